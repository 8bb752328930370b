#include "eboot/progress.h"

#include <cstdio>

#include "container/layout.h"
#include "platform/platform.h"

namespace eboot {

namespace {

inline constexpr int kBarWidth = 24;
inline constexpr int kNarrowestBar = 8;

std::string Bar(double fraction, int width) {
  // Rounds down: 0.42 of width 24 gives 10 '#' and 14 '.'. The fraction must stay within 0 to 1,
  // or one count turns negative and converts to a huge size_t.
  const int filled = static_cast<int>(fraction * width);
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
         "]";
}

}  // namespace

std::string FormatProgress(const ProgressState& s, size_t columns) {
  const double fraction = s.block_count == 0 ? 1.0 : static_cast<double>(s.blocks_stored) / s.block_count;
  const double bytes = static_cast<double>(s.run_stored) * kBlockSize;
  const double rate = s.seconds > 0 ? bytes / s.seconds : 0;
  char left[32] = "--:--";
  if (rate > 0) {
    // Discs that could not be measured up front are missing from run_blocks, so run_stored can
    // pass it; the unsigned difference would then wrap.
    const uint64_t to_go = s.run_blocks > s.run_stored ? s.run_blocks - s.run_stored : 0;
    const long t = static_cast<long>(static_cast<double>(to_go) * kBlockSize / rate + 0.5);
    if (t >= 3600) {
      std::snprintf(left, sizeof left, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    } else {
      std::snprintf(left, sizeof left, "%ld:%02ld", t / 60, t % 60);
    }
  }
  char disc[32], percent[8], speed[32];
  std::snprintf(disc, sizeof disc, "disc %d/%d", s.disc_number, s.disc_count);
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  std::snprintf(speed, sizeof speed, "%6.1f MB/s", rate / 1e6);
  const std::string tail = std::string(left) + " left";

  const size_t room = columns > 0 ? columns - 1 : 0;
  const auto line = [&](int bar, bool with_rate) {
    std::string text = disc;
    if (bar > 0) text += " " + Bar(fraction, bar);
    text += std::string(" ") + percent;
    if (with_rate) text += std::string(" ") + speed;
    return text + "  " + tail;
  };
  // With "disc 1/3" and "0:07 left", the full bar needs 63 characters; at 60 columns the room is
  // 59, so the bar shrinks to 20.
  for (int bar = kBarWidth; bar >= kNarrowestBar; --bar) {
    const std::string text = line(bar, true);
    if (text.size() <= room) return text;
  }
  for (int bar = kBarWidth; bar >= kNarrowestBar; --bar) {
    const std::string text = line(bar, false);
    if (text.size() <= room) return text;
  }
  const std::string text = line(0, false);
  return text.size() <= room ? text : text.substr(0, room);
}

namespace {

// The progress pipe of a parent that asked for one; -1 for none.
platform::Handle ProgressPipe() {
  static const platform::Handle pipe = [] {
    platform::Handle h = -1;
    return platform::ProgressPipe(&h) ? h : platform::Handle{-1};
  }();
  return pipe;
}

// Tells the parent the blocks of the run stored so far, as a line
// "STORED TOTAL"; a parent that went away is no fault of the run.
void SendProgress(uint64_t stored, uint64_t total) {
  char line[48];
  const int n = std::snprintf(line, sizeof line, "%llu %llu\n", static_cast<unsigned long long>(stored),
                              static_cast<unsigned long long>(total));
  if (n > 0) platform::WritePipe(ProgressPipe(), line, static_cast<size_t>(n));
}

}  // namespace

ProgressBar::ProgressBar(int disc_number, uint32_t block_count, RunProgress* run)
    : enabled_(platform::StderrIsTerminal()),
      piped_(ProgressPipe() != -1),
      disc_number_(disc_number),
      block_count_(block_count),
      run_(run != nullptr ? run : &own_) {
  if (run_ == &own_) {
    own_.disc_count = disc_number;
    own_.run_blocks = block_count;
  }
  if (!run_->started) {
    run_->started = true;
    run_->start = Clock::now();
  }
  next_draw_ = Clock::now() + kRedrawInterval;
}

ProgressBar::~ProgressBar() {
  Clear();
  run_->blocks_before += block_count_;
  if (piped_) SendProgress(run_->blocks_before, run_->run_blocks);
}

void ProgressBar::Update(uint32_t blocks_stored) {
  if (!enabled_ && !piped_) return;
  const Clock::time_point now = Clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + kRedrawInterval;
  if (piped_) SendProgress(run_->blocks_before + blocks_stored, run_->run_blocks);
  if (!enabled_) return;
  ProgressState s;
  s.disc_number = disc_number_;
  s.disc_count = run_->disc_count;
  s.blocks_stored = blocks_stored;
  s.block_count = block_count_;
  s.run_stored = run_->blocks_before + blocks_stored;
  s.run_blocks = run_->run_blocks;
  s.seconds = std::chrono::duration<double>(now - run_->start).count();
  platform::DrawStatusLine(FormatProgress(s, platform::StderrColumns()));
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!drawn_) return;
  platform::ClearStatusLine();
  drawn_ = false;
}

}  // namespace eboot
