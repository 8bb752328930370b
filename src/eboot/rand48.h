// The random words of the PSTITLE header: the POSIX 48-bit generator of
// srand48 and lrand48, written here so that every platform (Windows has no
// lrand48) draws the same words from the same seed.
//
//   seed:  X = (low 32 bits of the seed << 16) | 0x330E
//   draw:  X = (0x5DEECE66D * X + 0xB) mod 2^48, the word is X >> 17
//
// A word is below 2^31. The C library's first draw after srand48(s) equals
// Rand48(s).Next().
#pragma once

#include <cstdint>

namespace eboot {

class Rand48 {
 public:
  static constexpr uint64_t kMultiplier = 0x5DEECE66D;
  static constexpr uint64_t kIncrement = 0xB;
  static constexpr uint64_t kSeedLow = 0x330E;
  static constexpr uint64_t kMask = (uint64_t{1} << 48) - 1;

  explicit constexpr Rand48(uint64_t seed) : x_((seed & 0xFFFFFFFF) << 16 | kSeedLow) {}

  constexpr uint32_t Next() {
    x_ = (kMultiplier * x_ + kIncrement) & kMask;
    return static_cast<uint32_t>(x_ >> 17);
  }

 private:
  uint64_t x_;
};

// The process's generator, as srand48 and lrand48 keep one: seeded once by
// the tool from SOURCE_DATE_EPOCH or the time, drawn by the PSTITLE writer.
void SeedRandomWords(uint64_t seed);
uint32_t NextRandomWord();

}  // namespace eboot
