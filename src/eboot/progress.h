// The progress bar of the blocks on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace eboot {

// Where the run stands: one disc's blocks within all discs' blocks.
struct ProgressState {
  int disc_number = 1;        // counted from 1
  int disc_count = 1;
  uint32_t blocks_stored = 0;  // of this disc
  uint32_t block_count = 0;    // this disc's
  uint64_t run_stored = 0;     // of the whole run, this disc's included
  uint64_t run_blocks = 0;     // of all discs
  double seconds = 0;          // since the run's first block
};

// The bar's text: the disc, a bar and the percentage of its blocks, the
// rate of the run in MB/s (10^6 bytes of the images) and the time left for
// the whole run, all discs, e.g.
//   "disc 1/3 [##########..............]  42%   18.3 MB/s  0:07 left"
// It fits in columns - 1 characters (a terminal's last column would wrap
// the line): the bar narrows, then the rate goes, then the bar, then the
// text is cut.
std::string FormatProgress(const ProgressState& state, size_t columns = 80);

// The run as the bar counts it. Begin() once the disc count and all
// discs' blocks are known; a bar of a run never begun counts its disc
// alone.
struct RunProgress {
  int disc_count = 1;
  uint64_t run_blocks = 0;
  uint64_t blocks_before = 0;  // of the discs done
  bool started = false;
  std::chrono::steady_clock::time_point start;
};

// Drawn only when standard error is a terminal, redrawn in place at most
// every kRedrawInterval; nothing is written otherwise. Clear() erases the
// bar, so that the next line on standard output starts on a clean line.
// A parent that names a progress pipe (platform::kProgressPipeVariable,
// psxpack-auto) is sent the run's blocks stored and in all as a line
// "STORED TOTAL" as often, and at the end of each disc.
class ProgressBar {
 public:
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

  // run (may be null: this disc alone) is updated as the disc's blocks go.
  ProgressBar(int disc_number, uint32_t block_count, RunProgress* run = nullptr);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(uint32_t blocks_stored);
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;

  bool enabled_ = false;
  bool piped_ = false;
  bool drawn_ = false;
  int disc_number_;
  uint32_t block_count_;
  RunProgress own_;     // when no run is given
  RunProgress* run_;
  Clock::time_point next_draw_;
};

}  // namespace eboot
