#include "auto/report.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "auto/pack.h"
#include "inspect/text.h"
#include "platform/platform.h"

namespace autopack {
namespace {

namespace fs = std::filesystem;
using inspect::Format;
using inspect::Printable;

std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string Codes(const Plan& plan) {
  std::string codes;
  for (const DiscPlan& d : plan.discs) codes += (codes.empty() ? "" : " ") + d.code;
  return codes;
}

std::string CommandLine(const Plan& plan) {
  std::string line = "psxpack";
  for (const std::string& a : plan.arguments) line += " " + platform::QuoteArgument(a);
  return line;
}

// Where a game packed (or to pack, or present) goes: its container and
// the .sbi files beside it.
std::string Written(const Entry& e) {
  if (e.output.empty()) return "";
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

const char* ResultName(Result r, bool dry_run) {
  switch (r) {
    case Result::kToPack: return dry_run ? "to pack" : "not packed";
    case Result::kPacked: return "packed";
    case Result::kPresent: return "present";
    case Result::kSkipped: return "skipped";
    case Result::kFailed: return "failed";
  }
  return "";
}

std::string Mib(uint64_t bytes) { return Format("%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0)); }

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
  for (size_t k = 0; k < p.game.discs.size(); ++k) {
    text += Format("  (Disc %zu) %s", k + 1, Printable(p.game.discs[k]).c_str());
    if (k < p.discs.size()) {
      const DiscPlan& d = p.discs[k];
      text += "  " + d.code + (d.boot_file.empty() ? " (--codes)" : " (SYSTEM.CNF: " + Printable(d.boot_file) + ")");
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
        files += (files.empty() ? "" : ", ") + name + (name == Utf8(platform::Path(from).filename()) ? "" : " as") +
                 " from " + from;
      }
      text += "  in a folder with: " + Printable(files) + "\n";
      text += "  " + CommandLine(p) + "\n";
    }
  }
  return text;
}

std::string Report(const std::vector<Entry>& entries, bool dry_run) {
  inspect::Table table({false, true, false, true, true, true, false, false});
  table.Row({"Game", "Discs", "Codes", "Size", "Ratio", "Seconds", "Result", "Container"});
  std::map<Result, size_t> counts;
  uint64_t size = 0, input = 0;
  double seconds = 0;
  for (const Entry& e : entries) {
    ++counts[e.result];
    const bool packed = e.result == Result::kPacked;
    if (packed) {
      size += e.size;
      input += e.input;
      seconds += e.seconds;
    }
    table.Row({Printable(e.plan.game.name), std::to_string(e.plan.game.discs.size()), Codes(e.plan),
               packed ? Mib(e.size) : "", packed ? Ratio(e.size, e.input) : "", packed ? Format("%.1f", e.seconds) : "",
               ResultName(e.result, dry_run), Printable(Written(e))});
  }
  std::string text = "\n" + table.Render() + Kinds(entries, dry_run);
  text += Format("Total: %zu games", entries.size());
  for (const Result r : {Result::kToPack, Result::kPacked, Result::kPresent, Result::kSkipped, Result::kFailed}) {
    if ((r == Result::kToPack && !dry_run) || (r == Result::kPacked && dry_run)) continue;
    text += Format(", %zu %s", counts[r], ResultName(r, dry_run));
  }
  if (!dry_run) text += "; " + Mib(size) + " written, " + Ratio(size, input) + Format(", %.1f s", seconds);
  return text + "\n";
}

void Bar::Finished(const std::string& container) {
  done_bytes_ += running_[container];
  running_.erase(container);
  ++done_games_;
}

void Bar::Erase() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void Bar::Draw(size_t games) {
  uint64_t bytes = done_bytes_;
  for (const auto& [container, input] : running_) {
    std::error_code ec;
    const uint64_t written = fs::file_size(platform::Path(container), ec);
    if (!ec) bytes += std::min(written, input);
  }
  bytes = std::min(bytes, total_);
  const double share = total_ == 0 ? 1.0 : static_cast<double>(bytes) / static_cast<double>(total_);
  const int filled = static_cast<int>(share * kWidth);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string left = "";
  if (bytes > 0) {
    const long seconds = static_cast<long>(elapsed / share - elapsed + 0.5);
    left = Format("  %ld:%02ld left", seconds / 60, seconds % 60);
  }
  const std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                           std::string(static_cast<size_t>(kWidth - filled), '.') + "]" +
                           Format("  %zu/%zu games  %.1f / %.1f MiB", done_games_, games,
                                  static_cast<double>(bytes) / (1024.0 * 1024.0),
                                  static_cast<double>(total_) / (1024.0 * 1024.0)) +
                           left + "\033[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Lines::Print(const std::string& line, const std::function<void(Bar&)>& change) {
  std::lock_guard<std::mutex> lock(lock_);
  if (bar_) bar_->Erase();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (bar_ && change) change(*bar_);
  if (bar_) bar_->Draw(games_);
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
