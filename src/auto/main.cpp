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
// packed by the psxpack beside this program (pack.h), and a failure of one
// game stops no other. With --jobs N, N children run at once, each given
// its share of the hardware threads (PSXPACK_THREADS), never more than a
// PSXPACK_THREADS the user set. What the user sees of it, the lines, the
// bar and the table, is report.h's.
//
// Exit status: 0 when every game was packed, present or skipped, 1 when
// any failed or the run cannot start (no BASE.PBP, no games, an output
// folder that takes no file), 2 for a command line or a PSXPACK_THREADS
// that is not understood, 130 when an interrupt (Ctrl-C, SIGTERM, SIGHUP, a
// console's close) stopped it: then the psxpacks running are stopped,
// their work folders removed, and the table shows the games done.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auto/library.h"
#include "auto/pack.h"
#include "auto/plan.h"
#include "auto/report.h"
#include "container/gamecode.h"
#include "container/threads.h"
#include "inspect/text.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using autopack::Entry;
using autopack::Plan;
using autopack::Result;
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

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "psxpack-auto: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// The status of a run an interrupt stopped: as a shell gives a program
// that Ctrl-C ended.
constexpr int kInterruptedStatus = 130;

struct Options {
  std::string out = ".";
  std::string base = "BASE.PBP";
  bool base_given = false;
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
      o->base_given = true;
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

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(platform::Path(path), ec);
}

// Packs one game, its lines before and after; number counts it in the run.
void Pack(const autopack::PackSetup& setup, autopack::Lines& lines, size_t number, size_t count, Entry& e) {
  const Plan& p = e.plan;
  const auto start = std::chrono::steady_clock::now();
  const std::string counter = Format("[%zu/%zu] ", number, count);
  const char* discs = p.discs.size() == 1 ? " disc into " : " discs into ";
  lines.Print(counter + Printable(p.game.name) + ": packing " + std::to_string(p.discs.size()) + discs +
                  Printable(e.output) + "\n",
              [&](autopack::Bar& bar) { bar.Started(number, p.game.name, e.input); });
  const std::string failure = autopack::PackGame(
      setup, p, e.output, [&](uint64_t stored, uint64_t total) { lines.Progress(number, stored, total); }, &e.size);
  e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto finished = [&](autopack::Bar& bar) { bar.Finished(number); };
  if (failure.empty()) {
    e.result = Result::kPacked;
    lines.Print(counter + Printable(p.game.name) + ": packed, " + autopack::Mib(e.size) + ", " +
                    autopack::Ratio(e.size, e.input) + Format(", %.1f s\n", e.seconds),
                finished);
  } else if (failure == autopack::kInterrupted) {
    e.result = Result::kInterrupted;
    lines.Print(counter + Printable(p.game.name) + ": interrupted\n", [](autopack::Bar& bar) { bar.Stop(); });
  } else {
    e.result = Result::kFailed;
    e.reason = failure;
    lines.Print(counter + Printable(p.game.name) + ": failed: " + Printable(failure) + "\n", finished);
  }
}

// psxpack-auto's own mistakes of set-up, found before any game starts.
int SetUpFailure(const std::string& problem) {
  std::fprintf(stderr, "psxpack-auto: %s\n", Printable(problem).c_str());
  return 1;
}

// Why the template cannot be used; "" when it can.
std::string BaseProblem(const Options& o) {
  std::error_code ec;
  const fs::file_status status = fs::status(platform::Path(o.base), ec);
  if (!o.base_given && !fs::exists(status)) {
    return "no BASE.PBP in " + platform::CurrentFolder() +
           ": give --base FILE, the EBOOT.PBP of a PlayStation classic you own";
  }
  if (fs::is_directory(status)) return "Cannot use " + o.base + " as BASE.PBP: it is a folder";
  std::FILE* f = platform::OpenStream(o.base, "rb");
  if (f == nullptr) return "Cannot open " + o.base + ": " + std::strerror(errno);
  std::fclose(f);
  return {};
}

// Makes the output folder and finds that it takes new files: "" when it
// does, else the system's reason.
std::string OutProblem(const std::string& out) {
  std::error_code ec;
  fs::create_directories(platform::Path(out), ec);
  if (ec) return "Cannot make the output folder " + out + ": " + ec.message();
  const std::string probe = platform::JoinPath(
      out, std::string(autopack::kWorkPrefix) + "check-" + std::to_string(platform::ProcessId()));
  platform::Handle h = -1;
  if (!platform::CreateNew(probe, &h)) return "Cannot write in the output folder " + out + ": " + std::strerror(errno);
  platform::Close(h);
  platform::RemoveFile(probe);
  return {};
}

void OnInterrupt() { autopack::StopPacking(); }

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

  // What the run needs, checked before any game is looked at.
  if (problem = BaseProblem(o); !problem.empty()) return SetUpFailure(problem);
  const std::string self = platform::ExecutablePath();
  autopack::PackSetup setup;
  setup.packer = platform::JoinPath(platform::FolderOf(self), autopack::kPacker);
  if (!o.dry_run && (self.empty() || !IsRegularFile(setup.packer))) {
    return SetUpFailure(std::string("Cannot find ") + autopack::kPacker + " beside psxpack-auto");
  }

  std::vector<autopack::Game> games;
  if (!autopack::FindGames(o.inputs, &games, &problem)) return SetUpFailure(problem);
  if (games.empty()) {
    std::string inputs;
    for (const std::string& input : o.inputs) inputs += (inputs.empty() ? "" : ", ") + input;
    return SetUpFailure("no games found in " + inputs + " (looked for .cue, .chd, .bin, .m3u)");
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
        e.output = platform::JoinPath(platform::JoinPath(o.out, e.plan.main_code), autopack::kContainer);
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

  double seconds = 0;
  if (!o.dry_run && to_pack > 0) {
    setup.base = platform::AbsolutePath(o.base);
    setup.out = platform::AbsolutePath(o.out);
    if (problem = OutProblem(setup.out); !problem.empty()) return SetUpFailure(problem);
    for (const std::string& path : autopack::RemoveLeftovers(setup.out)) {
      std::printf("note: removed %s, the work folder of a run that did not finish\n", Printable(path).c_str());
    }
    std::fflush(stdout);
    const int jobs = static_cast<int>(std::min<size_t>(static_cast<size_t>(o.jobs), to_pack));
    // Games packed at once share the hardware's threads, never given more
    // than the user's PSXPACK_THREADS.
    if (o.jobs > 1) setup.threads_each = std::min(threads, std::max(1, eboot::DefaultThreadCount() / jobs));
    std::unique_ptr<autopack::Bar> bar;
    if (platform::StderrIsTerminal()) {
      uint64_t total = 0;
      for (const Entry& e : entries) {
        if (e.result == Result::kToPack) total += e.input;
      }
      bar = std::make_unique<autopack::Bar>(total);
    }
    autopack::Lines lines(std::move(bar), to_pack);
    // From here an interrupt stops the games being packed and starts no
    // other; the table shows where the run stood.
    platform::OnInterrupt(OnInterrupt);
    const auto start = std::chrono::steady_clock::now();
    // The bar is redrawn while the games are packed.
    std::mutex ticker_lock;
    std::condition_variable ticker_wake;
    bool ticker_stop = false;
    std::thread ticker;
    if (lines.HasBar()) {
      ticker = std::thread([&] {
        std::unique_lock<std::mutex> lock(ticker_lock);
        while (!ticker_wake.wait_for(lock, std::chrono::milliseconds(250), [&] { return ticker_stop; })) {
          lines.DrawBar();
        }
      });
    }
    std::atomic<size_t> next{0};
    std::atomic<size_t> started{0};
    auto worker = [&] {
      for (size_t k = next++; k < entries.size() && !autopack::PackingStopped(); k = next++) {
        if (entries[k].result == Result::kToPack) Pack(setup, lines, ++started, to_pack, entries[k]);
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
    lines.EraseBar();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  const std::string report = Report(entries, o.dry_run, seconds);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  if (autopack::PackingStopped()) return kInterruptedStatus;
  for (const Entry& e : entries) {
    if (e.result == Result::kFailed) return 1;
  }
  return 0;
}
