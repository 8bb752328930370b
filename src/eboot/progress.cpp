#include "eboot/progress.h"

#include <cstdio>

#include "eboot/layout.h"
#include "platform/platform.h"

namespace eboot {

namespace {

inline constexpr int kBarWidth = 24;

}  // namespace

std::string FormatProgress(int disc_number, uint32_t blocks_stored, uint32_t block_count, double seconds) {
  const double fraction = block_count == 0 ? 1.0 : static_cast<double>(blocks_stored) / block_count;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');

  const double bytes = static_cast<double>(blocks_stored) * kBlockSize;
  const double rate = seconds > 0 ? bytes / seconds : 0;
  char left[32] = "--:--";
  if (rate > 0) {
    const double remaining = static_cast<double>(block_count - blocks_stored) * kBlockSize / rate;
    const long s = static_cast<long>(remaining + 0.5);
    if (s >= 3600) {
      std::snprintf(left, sizeof left, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
      std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
    }
  }
  char text[128];
  std::snprintf(text, sizeof text, "iso #%d [%s] %3d%% %6.1f MB/s  %s left", disc_number, bar.c_str(),
                static_cast<int>(fraction * 100), rate / 1e6, left);
  return text;
}

ProgressBar::ProgressBar(int disc_number, uint32_t block_count)
    : enabled_(platform::StderrIsTerminal()),
      disc_number_(disc_number),
      block_count_(block_count),
      start_(Clock::now()),
      next_draw_(start_ + kRedrawInterval) {}

void ProgressBar::Update(uint32_t blocks_stored) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + kRedrawInterval;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Back to the line's start, the text, and the rest of the line erased.
  const std::string line = "\r" + FormatProgress(disc_number_, blocks_stored, block_count_, seconds) + "\033[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace eboot
