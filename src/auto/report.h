// What psxpack-auto shows of a run: each game's text in a dry run and for
// games not packed, the lines of the games being packed with a bar of the
// whole run between them, and the table at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auto/plan.h"

namespace autopack {

enum class Result { kToPack, kPacked, kPresent, kSkipped, kFailed, kInterrupted };

// "to pack" in a dry run, "not packed" after a real one.
const char* ResultName(Result r, bool dry_run);

// One game of the run and where it stands.
struct Entry {
  Plan plan;
  Result result = Result::kToPack;
  std::string reason;  // of a skip or a failure
  std::string output;  // DIR/CODE/EBOOT.PBP
  uint64_t size = 0;   // of the container
  uint64_t input = 0;  // bytes of the discs
  double seconds = 0;
};

std::string Mib(uint64_t bytes);

// The container's size as a share of its discs', "-" for no discs.
std::string Ratio(uint64_t size, uint64_t input);

// What a dry run shows of a game: the discs, codes and titles found, and
// psxpack's command line, or why it is not packed. Games not packed are
// shown the same way before a real run, without the command line.
std::string Description(const Entry& e, const std::string& base, bool dry_run);

// The table of all games and the total line; seconds is the run's wall
// time, which gives its rate.
std::string Report(const std::vector<Entry>& entries, bool dry_run, double seconds = 0);

// The bar of the whole run, on standard error when it is a terminal:
//
//   [##########..............]  3/7 games  120.5 / 400.0 MiB  0:42 left  Game A 40%, Game B 12%
//
// Bytes count the discs of the games done, and of each game being packed
// the share of its blocks psxpack has stored, so the bar moves through a
// game as psxpack does; each game being packed follows with its own share.
// Time left is the bytes to go at the rate so far. Redrawn about four times
// a second, erased before each line of the run and at its end.
class Bar {
 public:
  static constexpr int kWidth = 24;

  explicit Bar(uint64_t total) : total_(total), start_(std::chrono::steady_clock::now()) {}

  // The members below are called with the run's print lock held; a game
  // is known by its number in the run.
  void Started(size_t game, const std::string& name, uint64_t input) { running_[game] = {name, input, 0.0}; }
  void Progress(size_t game, uint64_t stored, uint64_t total);
  void Finished(size_t game);
  // The run was interrupted: the bar is drawn no more.
  void Stop() { stopped_ = true; }
  void Erase();
  void Draw(size_t games);

  // The line drawn, elapsed seconds into the run, in columns - 1
  // characters at most.
  std::string Text(size_t games, double elapsed, size_t columns) const;

 private:
  struct Running {
    std::string name;
    uint64_t input = 0;  // bytes of its discs
    double share = 0;    // of its blocks stored
  };
  uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::map<size_t, Running> running_;
  uint64_t done_bytes_ = 0;
  size_t done_games_ = 0;
  bool drawn_ = false;
  bool stopped_ = false;
};

// The lines of a run on standard output under one lock, so that games
// never mix, with the bar (when there is one) erased before each and drawn
// again after.
class Lines {
 public:
  // bar may be null: no bar.
  Lines(std::unique_ptr<Bar> bar, size_t games) : bar_(std::move(bar)), games_(games) {}

  bool HasBar() const { return bar_ != nullptr; }
  // change (when given) tells the bar of a game that starts or ends.
  void Print(const std::string& line, const std::function<void(Bar&)>& change = nullptr);
  // Tells the bar how far psxpack is through a game.
  void Progress(size_t game, uint64_t stored, uint64_t total);
  void DrawBar();
  void EraseBar();

 private:
  std::mutex lock_;
  std::unique_ptr<Bar> bar_;
  size_t games_;
};

}  // namespace autopack
