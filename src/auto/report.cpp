/*
 * Turns the results of a run into the text a user reads: a description of each game, a closing
 * table with totals, and a progress bar kept at the foot of the output. The text functions work
 * only from the entries and plans they are given, looking again at the disk for the .sbi and menu
 * files they name. Names, reasons and paths go through Printable before they are shown. Bar holds
 * the running games and the finished bytes but takes no lock; Lines owns the mutex, and its
 * methods reach the bar under it, so printed lines and redraws cannot mix.
 */
#include "auto/report.h"

#include <algorithm>
#include <cstdio>

#include "auto/pack.h"
#include "inspect/text.h"
#include "platform/platform.h"

namespace autopack {
namespace {

using inspect::Format;
using inspect::Printable;

std::string Codes(const Plan& plan) {
  std::string codes;
  for (const DiscPlan& d : plan.discs) codes += (codes.empty() ? "" : " ") + d.code;
  return codes;
}

// An argument as the command line shows it, safe to show and to paste:
// on POSIX one with control bytes or bytes that are not UTF-8 in the
// shell's $'...' form, those bytes as \xNN; on Windows, whose command line
// has no such form, quoted and made Printable.
std::string ShownArgument(const std::string& arg) {
#ifdef _WIN32
  return Printable(platform::QuoteArgument(arg));
#else
  // One pass decides the form for the whole argument: a sequence length of 0 marks a byte that is
  // not valid UTF-8, and that or a control byte ends the loop. Valid characters of several bytes
  // stay plain, so a Japanese title is quoted normally.
  bool plain = true;
  for (size_t k = 0; k < arg.size() && plain;) {
    const size_t n = inspect::Utf8SequenceLength(arg, k);
    plain = n != 0 && (n > 1 || (static_cast<unsigned char>(arg[k]) >= 0x20 && arg[k] != 0x7F));
    k += n == 0 ? 1 : n;
  }
  if (plain) return platform::QuoteArgument(arg);
  std::string shown = "$'";
  for (size_t k = 0; k < arg.size();) {
    const size_t n = inspect::Utf8SequenceLength(arg, k);
    const unsigned char c = static_cast<unsigned char>(arg[k]);
    if (n > 1) {
      shown.append(arg, k, n);
      k += n;
      continue;
    }
    // The test for 0 covers stray bytes of 0x80 and up, which the range checks alone would let
    // through. A line feed becomes \x0A.
    if (n == 0 || c < 0x20 || c == 0x7F) {
      shown += Format("\\x%02X", c);
    } else if (c == '\\' || c == '\'') {
      // Inside $'...' a backslash starts an escape and a quote ends the string, so both need a
      // backslash before them.
      shown += std::string("\\") + static_cast<char>(c);
    } else {
      shown += static_cast<char>(c);
    }
    ++k;
  }
  return shown + "'";
#endif
}

std::string CommandLine(const Plan& plan) {
  std::string line = "psxpack";
  for (const std::string& a : plan.arguments) line += " " + ShownArgument(a);
  return line;
}

// Where a game packed (or to pack, or present) goes: its container and
// the .sbi files beside it.
std::string Written(const Entry& e, bool dry_run) {
  // None for a game that failed, was skipped, or that an interrupt stopped
  // or never let start.
  const bool container = e.result == Result::kPacked || e.result == Result::kPresent ||
                         (e.result == Result::kToPack && dry_run);
  if (e.output.empty() || !container) return "";
  std::string written = e.output;
  for (const auto& [name, from] : SbiFiles(e.plan)) written += ", " + name;
  return written;
}

// The games packed (or to pack) of one disc and of more, counted apart.
std::string Kinds(const std::vector<Entry>& entries, bool dry_run) {
  const Result done = dry_run ? Result::kToPack : Result::kPacked;
  size_t one = 0, multi = 0;
  for (const Entry& e : entries) {
    if (e.result == done) (e.plan.discs.size() == 1 ? one : multi) += 1;
  }
  return Format("%s: %zu one-disc game%s, %zu multi-disc game%s\n", dry_run ? "To pack" : "Packed", one,
                one == 1 ? "" : "s", multi, multi == 1 ? "" : "s");
}

}  // namespace

// kToPack reads differently by mode: in a dry run it is the expected outcome, after a real run it
// means the game was never packed.
const char* ResultName(Result r, bool dry_run) {
  switch (r) {
    case Result::kToPack: return dry_run ? "to pack" : "not packed";
    case Result::kPacked: return "packed";
    case Result::kPresent: return "present";
    case Result::kSkipped: return "skipped";
    case Result::kFailed: return "failed";
    case Result::kInterrupted: return "interrupted";
  }
  return "";
}

std::string Mib(uint64_t bytes) { return Format("%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0)); }

// An input of 0 gives "-" instead of a division by zero; 300 bytes from 400 give "75.0 %".
std::string Ratio(uint64_t size, uint64_t input) {
  return input == 0 ? "-" : Format("%.1f %%", 100.0 * static_cast<double>(size) / static_cast<double>(input));
}

std::string Description(const Entry& e, const std::string& base, bool dry_run) {
  const Plan& p = e.plan;
  std::string text = Printable(p.game.name) + ": ";
  if (e.result == Result::kToPack) {
    text += Format("%zu disc%s, %s\n", p.discs.size(), p.discs.size() == 1 ? "" : "s", ResultName(e.result, dry_run));
  } else {
    text += std::string(ResultName(e.result, dry_run)) + ": " + Printable(e.reason) + "\n";
  }
  // Walks the game's discs, not the plan's: MakePlan returns at the first disc it refuses, so
  // p.discs may be shorter, and the discs after that are listed without a code.
  for (size_t k = 0; k < p.game.discs.size(); ++k) {
    // Discs numbered by their names by those numbers: a gap shows.
    const size_t number = k < p.game.numbers.size() ? static_cast<size_t>(p.game.numbers[k]) : k + 1;
    text += Format("  (Disc %zu) %s", number, Printable(p.game.discs[k]).c_str());
    if (k < p.discs.size()) {
      const DiscPlan& d = p.discs[k];
      // from_container is tested first because boot_file is empty in that case too, and the code
      // would otherwise be credited to --codes.
      const std::string from = d.from_container      ? " (its container)"
                               : d.boot_file.empty() ? " (--codes)"
                                                     : " (SYSTEM.CNF: " + Printable(d.boot_file) + ")";
      text += "  " + d.code + from;
    }
    text += "\n";
  }
  for (const std::string& w : p.warnings) text += "  warning: " + Printable(w) + "\n";
  for (const std::string& n : p.notes) text += "  note: " + Printable(n) + "\n";
  if (e.result == Result::kToPack || e.result == Result::kPresent) {
    text += "  title: " + Printable(p.main_title) + "\n";
    text += "  output: " + Printable(e.output) + "\n";
    if (dry_run) {
      std::string files;
      for (const auto& [name, from] : WorkFiles(base, p.game)) {
        files += (files.empty() ? "" : ", ") + name + (name == platform::PathText(platform::Path(from).filename()) ? "" : " as") +
                 " from " + from;
      }
      text += "  in a folder with: " + Printable(files) + "\n";
      text += "  " + CommandLine(p) + "\n";
    }
  }
  return text;
}

std::string Report(const std::vector<Entry>& entries, bool dry_run, double seconds) {
  inspect::Table table({false, true, false, true, true, true, false, false});
  table.Row({"Game", "Discs", "Codes", "Size", "Ratio", "Seconds", "Result", "Container"});
  // Indexing the map creates a missing result with a count of 0, so the totals below can ask for
  // results that no entry had.
  std::map<Result, size_t> counts;
  uint64_t size = 0, input = 0;
  for (const Entry& e : entries) {
    ++counts[e.result];
    const bool packed = e.result == Result::kPacked;
    // Only packed games add to both sums, so the total ratio compares containers with the very
    // discs they were made from.
    if (packed) {
      size += e.size;
      input += e.input;
    }
    table.Row({Printable(e.plan.game.name), std::to_string(e.plan.game.discs.size()), Codes(e.plan),
               packed ? Mib(e.size) : "", packed ? Ratio(e.size, e.input) : "", packed ? Format("%.1f", e.seconds) : "",
               ResultName(e.result, dry_run), Printable(Written(e, dry_run))});
  }
  std::string text = "\n" + table.Render() + Kinds(entries, dry_run);
  text += Format("Total: %zu games", entries.size());
  const std::vector<Result> shown =
      dry_run ? std::vector<Result>{Result::kToPack, Result::kPresent, Result::kSkipped, Result::kFailed}
              : std::vector<Result>{Result::kPacked, Result::kPresent, Result::kSkipped, Result::kFailed,
                                    Result::kToPack, Result::kInterrupted};
  for (const Result r : shown) {
    // After a real run, games not packed are those an interrupt stopped.
    if (!dry_run && (r == Result::kToPack || r == Result::kInterrupted) && counts[r] == 0) continue;
    text += Format(", %zu %s", counts[r], ResultName(r, dry_run));
  }
  if (!dry_run) {
    // The rate of the run: the discs packed (10^6 bytes, as psxpack's bar
    // counts) for the wall time.
    text += "; " + Mib(size) + " written, " + Ratio(size, input) + Format(", %.1f s", seconds);
    if (seconds > 0 && input > 0) text += Format(", %.1f MB/s", static_cast<double>(input) / 1e6 / seconds);
  }
  return text + "\n";
}

// Reports for a game that is not running, or with a total of 0, change nothing. The share is held
// to 1 so that a game cannot count for more than its input.
void Bar::Progress(size_t game, uint64_t stored, uint64_t total) {
  const auto it = running_.find(game);
  if (it == running_.end() || total == 0) return;
  it->second.share = std::min(1.0, static_cast<double>(stored) / static_cast<double>(total));
}

// The game's whole input moves to the finished bytes, whatever share was last reported. Its entry
// is read before it is erased, and a second call for the same game finds none and counts nothing.
void Bar::Finished(size_t game) {
  const auto it = running_.find(game);
  if (it == running_.end()) return;
  done_bytes_ += it->second.input;
  running_.erase(it);
  ++done_games_;
}

void Bar::Erase() {
  if (!drawn_) return;
  platform::ClearStatusLine();
  drawn_ = false;
}

std::string Bar::Text(size_t games, double elapsed, size_t columns) const {
  double bytes = static_cast<double>(done_bytes_);
  for (const auto& [game, r] : running_) bytes += r.share * static_cast<double>(r.input);
  // Without this limit filled could exceed kWidth, and the negative count of dots would become a
  // huge size_t.
  bytes = std::min(bytes, static_cast<double>(total_));
  // With 100 of 400 MiB finished and a 200 MiB game half done, bytes is 200 MiB and half the bar
  // is filled. A total of 0 shows a full bar.
  const double share = total_ == 0 ? 1.0 : bytes / static_cast<double>(total_);
  const int filled = static_cast<int>(share * kWidth);
  std::string text = "[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kWidth - filled), '.') + "]" +
                     Format("  %zu/%zu games  %.1f / %.1f MiB", done_games_, games, bytes / (1024.0 * 1024.0),
                            static_cast<double>(total_) / (1024.0 * 1024.0));
  if (bytes > 0 && elapsed > 0) {
    // The bytes left divided by the average rate so far, rounded to a second: 200 MiB done in 60 s
    // with 200 MiB to go gives "1:00 left", and 3725 s shows as 1:02:05.
    const long t = static_cast<long>((static_cast<double>(total_) - bytes) / (bytes / elapsed) + 0.5);
    text += t >= 3600 ? Format("  %ld:%02ld:%02ld left", t / 3600, t / 60 % 60, t % 60)
                      : Format("  %ld:%02ld left", t / 60, t % 60);
  }
  // One column stays free, since filling the last one can make a terminal wrap. A width of 0
  // leaves no room, and the result is then empty.
  const size_t room = columns > 0 ? columns - 1 : 0;
  // Each game being packed, its name cut to what the line has room for.
  std::string games_text;
  for (const auto& [game, r] : running_) {
    const std::string percent = Format(" %d%%", static_cast<int>(r.share * 100));
    const std::string name = Printable(r.name);
    // The limit of 24 is in bytes, so a name in a multi-byte script shows fewer characters.
    games_text += (games_text.empty() ? "  " : ", ") + CutTitle(name, 24) + percent;
  }
  if (inspect::DisplayWidth(text + games_text) <= room) return text + games_text;
  if (inspect::DisplayWidth(text) <= room) return text;
  // Cutting by bytes is sound here because text without the game names is plain ASCII.
  return text.substr(0, room);
}

void Bar::Draw(size_t games) {
  if (stopped_) return;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  platform::DrawStatusLine(Text(games, elapsed, platform::StderrColumns()));
  drawn_ = true;
}

// The order matters: the bar is cleared before the line is written, and the line is flushed before
// the bar is drawn again. change runs between the two, so the new bar already agrees with the
// line. It runs with the mutex held and must not call back into Lines; without a bar it is not
// called.
void Lines::Print(const std::string& line, const std::function<void(Bar&)>& change) {
  std::lock_guard<std::mutex> lock(lock_);
  if (bar_) bar_->Erase();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (bar_ && change) change(*bar_);
  if (bar_) bar_->Draw(games_);
}

// Only the stored share changes here; it shows at the next draw.
void Lines::Progress(size_t game, uint64_t stored, uint64_t total) {
  std::lock_guard<std::mutex> lock(lock_);
  if (bar_) bar_->Progress(game, stored, total);
}

void Lines::DrawBar() {
  std::lock_guard<std::mutex> lock(lock_);
  if (bar_) bar_->Draw(games_);
}

void Lines::EraseBar() {
  std::lock_guard<std::mutex> lock(lock_);
  if (bar_) bar_->Erase();
}

}  // namespace autopack
