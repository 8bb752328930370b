// psxpack-auto: finds the games among its inputs, works out psxpack's
// command line for each, and packs them.
//
//   psxpack-auto [options] INPUT...
//
// A run goes in three steps. First the inputs become games (library.h):
// playlists, folders searched for discs grouped by their names, or the
// discs given. Then each game's discs are looked at (plan.h): their game
// codes from SYSTEM.CNF, their titles, and the checks that can fail a game
// before anything is written; two games of one main code share an output
// folder, so the first in name order is the one packed. Last each game is
// packed by the psxpack beside this program, run as a child in a work
// folder of its own inside the output folder (DIR/.psxpack-auto-CODE/,
// holding BASE.PBP and the menu files the game uses), with its output
// captured. Its EBOOT.PBP is moved to DIR/CODE/EBOOT.PBP only when the
// child ended with "Done.", so a failed game never replaces a container,
// and a failure of one game stops no other. With --jobs N, N children run
// at once, each given its share of the hardware threads (PSXPACK_THREADS),
// never more than a PSXPACK_THREADS the user set.
// Lines go to standard output under one lock, so that games never mix, and
// on a terminal a bar of the whole run is drawn on standard error between
// them.
//
// Exit status: 0 when every game was packed, present or skipped, 1 when
// any failed, 2 for a command line or a PSXPACK_THREADS that is not
// understood.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auto/library.h"
#include "auto/plan.h"
#include "eboot/blockpool.h"
#include "eboot/gamecode.h"
#include "inspect/text.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using autopack::Plan;
using inspect::Format;
using inspect::Printable;

constexpr const char kUsage[] =
    "Usage: psxpack-auto [options] INPUT...\n"
    "  INPUT: a folder of games, an .m3u playlist, or the 2 to 5 discs of one game\n"
    "  --out DIR        write DIR/GAMECODE/EBOOT.PBP (default: the current folder)\n"
    "  --base FILE      the template (default: BASE.PBP in the current folder)\n"
    "  --level N        compression level 1-9 for every disc (default 9)\n"
    "  --title TITLE    the main title of the one game given\n"
    "  --codes C1,C2,.. the game codes of its discs, for discs without SYSTEM.CNF\n"
    "  --jobs N         pack N games at once (default 1)\n"
    "  --force          pack again a game whose EBOOT.PBP is present\n"
    "  --dry-run        show what would be packed and how; write nothing\n"
    "  --help, --version\n";

// The menu files psxpack reads from its current folder, taken from the
// game's own folder or else from the template's.
constexpr const char* kMenuFiles[] = {"ICON0.PNG", "ICON1.PMF", "PIC0.PNG", "PIC1.PNG", "SND0.AT3"};

constexpr const char kWorkPrefix[] = ".psxpack-auto-";
constexpr const char kContainer[] = "EBOOT.PBP";
constexpr const char kDone[] = "Done.\n";

#ifdef _WIN32
constexpr const char kPacker[] = "psxpack.exe";
#else
constexpr const char kPacker[] = "psxpack";
#endif

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "psxpack-auto: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

struct Options {
  std::string out = ".";
  std::string base = "BASE.PBP";
  autopack::Settings settings;
  int jobs = 1;
  bool force = false;
  bool dry_run = false;
  std::vector<std::string> inputs;
};

bool ParseNumber(const std::string& text, int low, int high, int* value) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stoi(text);
  return *value >= low && *value <= high;
}

std::vector<std::string> SplitCodes(const std::string& text) {
  std::vector<std::string> codes;
  size_t begin = 0;
  while (true) {
    const size_t comma = text.find(',', begin);
    codes.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) return codes;
    begin = comma + 1;
  }
}

enum class Outcome { kParsed, kExit, kUsage };

Outcome ParseOptions(int argc, char** argv, Options* o, std::string* problem) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options_end || a.size() < 2 || a[0] != '-') {
      o->inputs.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return Outcome::kExit;
    }
    if (a == "--version") {
      std::printf("psxpack-auto %s\n", PSXPACK_VERSION);
      return Outcome::kExit;
    }
    if (a == "--force") {
      o->force = true;
      continue;
    }
    if (a == "--dry-run") {
      o->dry_run = true;
      continue;
    }
    // Options with a value: "--out DIR" or "--out=DIR".
    std::string value;
    const size_t eq = a.find('=');
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      *problem = a + " needs a value";
      return Outcome::kUsage;
    }
    if (a == "--out") {
      o->out = value;
    } else if (a == "--base") {
      o->base = value;
    } else if (a == "--title") {
      o->settings.title = value;
    } else if (a == "--codes") {
      o->settings.codes = SplitCodes(value);
      for (const std::string& code : o->settings.codes) {
        if (!eboot::IsValidGameCode(code)) {
          *problem = "--codes: " + code + " is no game code psxpack takes";
          return Outcome::kUsage;
        }
      }
    } else if (a == "--level") {
      if (!ParseNumber(value, 1, 9, &o->settings.level)) {
        *problem = "--level must be 1 to 9: " + value;
        return Outcome::kUsage;
      }
    } else if (a == "--jobs") {
      if (!ParseNumber(value, 1, 256, &o->jobs)) {
        *problem = "--jobs must be 1 to 256: " + value;
        return Outcome::kUsage;
      }
    } else {
      *problem = "unknown option " + a;
      return Outcome::kUsage;
    }
  }
  if (o->inputs.empty()) {
    *problem = "no input";
    return Outcome::kUsage;
  }
  return Outcome::kParsed;
}

std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(platform::Path(path), ec);
  return ec ? path : Utf8(absolute.lexically_normal());
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(platform::Path(path), ec);
}

// The files psxpack finds in its folder for a game, each as a name there
// and the file it is copied from: the template as BASE.PBP, and each menu
// file of the game's own folder or else of the template's.
std::vector<std::pair<std::string, std::string>> WorkFiles(const std::string& base, const autopack::Game& game) {
  std::vector<std::pair<std::string, std::string>> files = {{"BASE.PBP", base}};
  for (const char* name : kMenuFiles) {
    std::string from = platform::JoinPath(game.folder, name);
    if (!IsRegularFile(from)) from = platform::JoinPath(platform::FolderOf(base), name);
    if (IsRegularFile(from)) files.push_back({name, from});
  }
  return files;
}

enum class Result { kToPack, kPacked, kPresent, kSkipped, kFailed };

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

struct Entry {
  Plan plan;
  Result result = Result::kToPack;
  std::string reason;  // of a skip or a failure
  std::string output;  // DIR/CODE/EBOOT.PBP
  uint64_t size = 0;   // of the container
  uint64_t input = 0;  // bytes of the discs
  double seconds = 0;
};

std::string Codes(const Plan& plan) {
  std::string codes;
  for (const autopack::DiscPlan& d : plan.discs) codes += (codes.empty() ? "" : " ") + d.code;
  return codes;
}

std::string Mib(uint64_t bytes) { return Format("%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0)); }

std::string Ratio(uint64_t size, uint64_t input) {
  return input == 0 ? "-" : Format("%.1f %%", 100.0 * static_cast<double>(size) / static_cast<double>(input));
}

std::string CommandLine(const Plan& plan) {
  std::string line = "psxpack";
  for (const std::string& a : plan.arguments) line += " " + platform::QuoteArgument(a);
  return line;
}

// What a dry run shows of a game: the discs, codes and titles found, and
// psxpack's command line, or why it is not packed.
std::string Description(const Entry& e, const std::string& base, bool dry_run) {
  const Plan& p = e.plan;
  std::string text = Printable(p.game.name) + ": ";
  if (e.result == Result::kToPack) {
    text += Format("%zu discs, %s\n", p.discs.size(), ResultName(e.result, dry_run));
  } else {
    text += std::string(ResultName(e.result, dry_run)) + ": " + Printable(e.reason) + "\n";
  }
  for (size_t k = 0; k < p.game.discs.size(); ++k) {
    text += Format("  (Disc %zu) %s", k + 1, Printable(p.game.discs[k]).c_str());
    if (k < p.discs.size()) {
      const autopack::DiscPlan& d = p.discs[k];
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

// The bar of the whole run, on standard error when it is a terminal:
//
//   [##########..............]  3/7 games  120.5 / 400.0 MiB  0:42 left
//
// Bytes count the discs of the games done, and of each game being packed
// the part its container has reached (a container is smaller than its
// discs, so this runs behind, never ahead). Time left is the time so far
// for the bytes so far. Redrawn about four times a second, erased before
// each line of the run and at its end.
class Bar {
 public:
  static constexpr int kWidth = 24;

  explicit Bar(uint64_t total) : total_(total), start_(std::chrono::steady_clock::now()) {}

  // The members below are called with the run's print lock held.
  void Started(const std::string& container, uint64_t input) { running_[container] = input; }
  void Finished(const std::string& container) {
    done_bytes_ += running_[container];
    running_.erase(container);
    ++done_games_;
  }
  void Erase() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }
  void Draw(size_t games) {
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

 private:
  uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::map<std::string, uint64_t> running_;  // container being written: its game's disc bytes
  uint64_t done_bytes_ = 0;
  size_t done_games_ = 0;
  bool drawn_ = false;
};

struct Run {
  Options options;
  std::string packer;     // psxpack, absolute
  std::string base;       // the template, absolute
  std::string out;        // the output folder, absolute
  int threads_each = 0;   // PSXPACK_THREADS per child; 0 leaves it as it is
  std::mutex print_lock;  // lines of several games never mix, nor with the bar
  size_t count = 0;       // games to pack
  std::atomic<size_t> started{0};
  std::unique_ptr<Bar> bar;  // on a terminal

  // A line of the run, the bar erased before it and drawn again after.
  // change (when given) tells the bar of a game that starts or ends.
  void Print(const std::string& line, const std::function<void(Bar&)>& change = nullptr) {
    std::lock_guard<std::mutex> lock(print_lock);
    if (bar) bar->Erase();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (bar && change) change(*bar);
    if (bar) bar->Draw(count);
  }
  void DrawBar() {
    std::lock_guard<std::mutex> lock(print_lock);
    if (bar) bar->Draw(count);
  }
  void EraseBar() {
    std::lock_guard<std::mutex> lock(print_lock);
    if (bar) bar->Erase();
  }
};

bool Copy(const std::string& from, const std::string& to) {
  std::error_code ec;
  return fs::copy_file(platform::Path(from), platform::Path(to), fs::copy_options::overwrite_existing, ec);
}

std::string Slurp(const std::string& path) {
  std::ifstream f(platform::Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The line of psxpack's output that says why it failed: its last, less
// the usage line that follows a command-line fault.
std::string FailureLine(const std::string& output) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < output.size()) {
    size_t end = output.find('\n', begin);
    if (end == std::string::npos) end = output.size();
    if (end > begin) lines.push_back(output.substr(begin, end - begin));
    begin = end + 1;
  }
  while (!lines.empty() && lines.back().rfind("Usage:", 0) == 0) lines.pop_back();
  return lines.empty() ? "psxpack said nothing" : lines.back();
}

// Removes the work folder. Windows may still hold a file of it for a
// moment after the psxpack that wrote it has ended, and refuses to remove
// it meanwhile: a few more tries, a little later each.
void RemoveWorkFolder(const std::string& work) {
  std::error_code ec;
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::remove_all(platform::Path(work), ec);
    if (!fs::exists(platform::Path(work), ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * (attempt + 1)));
  }
}

// Packs one game: the work folder made and filled, psxpack run in it, its
// container moved into place when complete, the work folder removed.
void Pack(Run& run, Entry& e) {
  const Plan& p = e.plan;
  const auto start = std::chrono::steady_clock::now();
  const size_t number = ++run.started;
  const std::string counter = Format("[%zu/%zu] ", number, run.count);
  const std::string work = platform::JoinPath(run.out, kWorkPrefix + p.main_code);
  const std::string made = platform::JoinPath(work, kContainer);
  run.Print(counter + Printable(p.game.name) + ": packing " + std::to_string(p.discs.size()) + " discs into " +
                Printable(e.output) + "\n",
            [&](Bar& bar) { bar.Started(made, e.input); });

  const std::string folder = platform::JoinPath(run.out, p.main_code);
  std::error_code ec;
  fs::remove_all(platform::Path(work), ec);
  fs::create_directories(platform::Path(work), ec);
  std::string failure;
  if (ec) failure = "Cannot make the work folder " + work;
  for (const auto& [name, from] : WorkFiles(run.base, p.game)) {
    if (failure.empty() && !Copy(from, platform::JoinPath(work, name))) failure = "Cannot copy " + from;
  }

  if (failure.empty()) {
    std::vector<std::pair<std::string, std::string>> env;
    if (run.threads_each > 0) env.push_back({"PSXPACK_THREADS", std::to_string(run.threads_each)});
    const std::string log = platform::JoinPath(work, ".psxpack.out");
    const int status = platform::RunProgram(run.packer, p.arguments, work, env, log);
    const std::string output = Slurp(log);
    if (status < 0) {
      failure = "Cannot run " + run.packer;
    } else if (status != 0 || output.size() < sizeof kDone - 1 ||
               output.compare(output.size() - (sizeof kDone - 1), std::string::npos, kDone) != 0) {
      failure = FailureLine(output);
    }
  }
  if (failure.empty()) {
    e.size = fs::file_size(platform::Path(made), ec);
    fs::create_directories(platform::Path(folder), ec);
    fs::rename(platform::Path(made), platform::Path(e.output), ec);
    if (ec) failure = "Cannot move the new container to " + e.output;
  }
  if (failure.empty()) {
    // A LibCrypt disc's subchannel data beside its image goes beside the
    // container as EBOOT_N.sbi, where emulators look for disc N's.
    for (size_t k = 0; k < p.discs.size(); ++k) {
      const fs::path disc = platform::Path(p.discs[k].path);
      for (const char* extension : {".sbi", ".SBI"}) {
        const std::string sbi = Utf8(fs::path(disc).replace_extension(extension));
        if (!IsRegularFile(sbi)) continue;
        const std::string to = platform::JoinPath(folder, "EBOOT_" + std::to_string(k + 1) + ".sbi");
        if (!Copy(sbi, to)) failure = "Cannot copy " + sbi + " to " + to;
        break;
      }
    }
  }
  RemoveWorkFolder(work);

  e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failure.empty()) {
    e.result = Result::kPacked;
    run.Print(counter + Printable(p.game.name) + ": packed, " + Mib(e.size) + ", " + Ratio(e.size, e.input) +
                  Format(", %.1f s\n", e.seconds),
              [&](Bar& bar) { bar.Finished(made); });
  } else {
    e.result = Result::kFailed;
    e.reason = failure;
    run.Print(counter + Printable(p.game.name) + ": failed: " + Printable(failure) + "\n",
              [&](Bar& bar) { bar.Finished(made); });
  }
}

std::string Report(const std::vector<Entry>& entries, bool dry_run) {
  inspect::Table table({false, true, false, true, true, true, false});
  table.Row({"Game", "Discs", "Codes", "Size", "Ratio", "Seconds", "Result"});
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
    table.Row({Printable(e.plan.game.name), std::to_string(e.plan.game.discs.size()), Codes(e.plan), packed ? Mib(e.size) : "",
               packed ? Ratio(e.size, e.input) : "", packed ? Format("%.1f", e.seconds) : "",
               ResultName(e.result, dry_run)});
  }
  std::string text = "\n" + table.Render();
  text += Format("Total: %zu games", entries.size());
  for (const Result r : {Result::kToPack, Result::kPacked, Result::kPresent, Result::kSkipped, Result::kFailed}) {
    if ((r == Result::kToPack && !dry_run) || (r == Result::kPacked && dry_run)) continue;
    text += Format(", %zu %s", counts[r], ResultName(r, dry_run));
  }
  if (!dry_run) text += "; " + Mib(size) + " written, " + Ratio(size, input) + Format(", %.1f s", seconds);
  return text + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetUpStandardStreams();
  argv = platform::Utf8Arguments(argc, argv);

  Options o;
  std::string problem;
  switch (ParseOptions(argc, argv, &o, &problem)) {
    case Outcome::kExit: return 0;
    case Outcome::kUsage: return Usage(problem);
    case Outcome::kParsed: break;
  }
  // The threads of each psxpack: the user's PSXPACK_THREADS, checked as
  // psxpack checks it so that a value it refuses is said once, before any
  // game, rather than failing each; else all the hardware's.
  int threads = eboot::DefaultThreadCount();
  if (const char* env = std::getenv("PSXPACK_THREADS"); env != nullptr && !eboot::ParseThreadCount(env, &threads)) {
    std::fprintf(stderr, "psxpack-auto: Invalid PSXPACK_THREADS value: %s (must be 1-256)\n", Printable(env).c_str());
    return 2;
  }

  std::vector<autopack::Game> games;
  if (!autopack::FindGames(o.inputs, &games, &problem)) {
    std::printf("%s\n", Printable(problem).c_str());
    return 1;
  }
  if ((!o.settings.title.empty() || !o.settings.codes.empty()) && games.size() != 1) {
    return Usage(Format("--title and --codes are for one game; the inputs hold %zu", games.size()));
  }
  if (const size_t codes = o.settings.codes.size(); codes != 0 && codes != games.front().discs.size()) {
    const size_t discs = games.front().discs.size();
    return Usage(Format("--codes gives %zu code%s for %zu disc%s", codes, codes == 1 ? "" : "s", discs,
                        discs == 1 ? "" : "s"));
  }
  if (!o.settings.title.empty()) games.front().name = o.settings.title;

  // Each game looked at, and the output it would get.
  std::vector<Entry> entries;
  std::map<std::string, std::string> codes;  // main code: the game that has it
  for (const autopack::Game& game : games) {
    Entry e;
    if (!game.skip.empty()) {
      e.plan.game = game;
      e.plan.notes = game.notes;
      e.result = Result::kSkipped;
      e.reason = game.skip;
    } else {
      e.plan = autopack::MakePlan(game, o.settings);
      for (const autopack::DiscPlan& d : e.plan.discs) e.input += d.size;
      if (!e.plan.error.empty()) {
        e.result = Result::kFailed;
        e.reason = e.plan.error;
      } else if (auto [it, fresh] = codes.insert({e.plan.main_code, game.name}); !fresh) {
        e.result = Result::kSkipped;
        e.reason = "the same code " + e.plan.main_code + " as " + it->second + ", packed instead";
      } else {
        e.output = platform::JoinPath(platform::JoinPath(o.out, e.plan.main_code), kContainer);
        if (!o.force && platform::Exists(e.output)) {
          e.result = Result::kPresent;
          e.reason = e.output + " is there; --force packs it again";
        }
      }
    }
    entries.push_back(std::move(e));
  }

  size_t to_pack = 0;
  for (const Entry& e : entries) {
    if (e.result == Result::kToPack) ++to_pack;
  }

  if (o.dry_run) {
    for (const Entry& e : entries) std::printf("%s\n", Description(e, o.base, true).c_str());
  } else {
    for (const Entry& e : entries) {
      if (e.result != Result::kToPack) std::printf("%s", Description(e, o.base, false).c_str());
    }
  }
  std::fflush(stdout);

  if (!o.dry_run && to_pack > 0) {
    Run run;
    run.options = o;
    run.count = to_pack;
    run.base = Absolute(o.base);
    run.out = Absolute(o.out);
    const std::string self = platform::ExecutablePath();
    run.packer = platform::JoinPath(platform::FolderOf(self), kPacker);
    if (!IsRegularFile(run.base)) {
      std::printf("Cannot open %s\n", Printable(o.base).c_str());
      return 1;
    }
    if (self.empty() || !IsRegularFile(run.packer)) {
      std::printf("Cannot find %s beside psxpack-auto\n", kPacker);
      return 1;
    }
    const int jobs = static_cast<int>(std::min<size_t>(static_cast<size_t>(o.jobs), to_pack));
    // Games packed at once share the hardware's threads, never given more
    // than the user's PSXPACK_THREADS.
    if (o.jobs > 1) run.threads_each = std::min(threads, std::max(1, eboot::DefaultThreadCount() / jobs));
    if (platform::StderrIsTerminal()) {
      uint64_t total = 0;
      for (const Entry& e : entries) {
        if (e.result == Result::kToPack) total += e.input;
      }
      run.bar = std::make_unique<Bar>(total);
    }
    // The bar is redrawn while the games are packed.
    std::mutex ticker_lock;
    std::condition_variable ticker_wake;
    bool ticker_stop = false;
    std::thread ticker;
    if (run.bar) {
      ticker = std::thread([&] {
        std::unique_lock<std::mutex> lock(ticker_lock);
        while (!ticker_wake.wait_for(lock, std::chrono::milliseconds(250), [&] { return ticker_stop; })) {
          run.DrawBar();
        }
      });
    }
    std::atomic<size_t> next{0};
    auto worker = [&] {
      for (size_t k = next++; k < entries.size(); k = next++) {
        if (entries[k].result == Result::kToPack) Pack(run, entries[k]);
      }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j) workers.emplace_back(worker);
    worker();
    for (std::thread& t : workers) t.join();
    if (ticker.joinable()) {
      {
        std::lock_guard<std::mutex> lock(ticker_lock);
        ticker_stop = true;
      }
      ticker_wake.notify_one();
      ticker.join();
    }
    run.EraseBar();
  }

  const std::string report = Report(entries, o.dry_run);
  std::fwrite(report.data(), 1, report.size(), stdout);
  for (const Entry& e : entries) {
    if (e.result == Result::kFailed) return 1;
  }
  return 0;
}
