// The progress bar of one disc's blocks on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace eboot {

// The bar's text for blocks_stored of block_count blocks after seconds:
// the disc number, a bar, the percentage, the rate in MB/s (10^6 bytes of
// the image) and the time left, e.g.
//   "iso #1 [##########..............]  42%   18.3 MB/s  0:07 left"
std::string FormatProgress(int disc_number, uint32_t blocks_stored, uint32_t block_count, double seconds);

// Drawn only when standard error is a terminal, redrawn in place at most
// every kRedrawInterval; nothing is written otherwise. Clear() erases the
// bar, so that the next line on standard output starts on a clean line.
class ProgressBar {
 public:
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

  ProgressBar(int disc_number, uint32_t block_count);
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(uint32_t blocks_stored);
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;

  bool enabled_ = false;
  bool drawn_ = false;
  int disc_number_;
  uint32_t block_count_;
  Clock::time_point start_;
  Clock::time_point next_draw_;
};

}  // namespace eboot
