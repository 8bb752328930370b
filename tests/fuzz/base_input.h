// One input of the base fuzzer: the reads of BASE.PBP and the patch of its
// PARAM.SFO, run as the tool runs them, with the same functions in the same
// order, on bytes in memory.
//
// An input is a short prefix that stands for the rest of the run's
// directory, then the bytes of BASE.PBP:
//   [0x00]  u8      bits 0-5: ICON0.PNG, ICON1.PMF, PIC0.PNG, PIC1.PNG,
//                   SND0.AT3, DATA.PSP exist as override files;
//                   bits 6-7: which main title (kTitles)
//   [0x01]  u8      bits 0-5: that override's size is in units of 256 bytes
//   [0x02]  6 x u32 the override files' sizes
//   [0x1A]  ...     BASE.PBP
// Prefix bytes that an input lacks count as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

inline constexpr size_t kPrefixSize = 0x1A;
inline constexpr size_t kFlagsByte = 0x00;
inline constexpr size_t kScaleByte = 0x01;
inline constexpr size_t kSizesOffset = 0x02;
inline constexpr int kTitleShift = 6;
// The main titles an input can pick: plain, empty, the longest the command
// line takes, and one equal to the key it is written under.
extern const std::array<const char*, 4> kTitles;

// How far the run would get: the message it would end with, or through the
// lookup of the special data.
enum class Outcome { kNotPbp, kInvalidSfo, kInvalidSectionTable, kTooLarge, kNoSpecialData, kComplete };

// Runs one input. A broken invariant aborts the process, as a sanitizer
// finding does.
Outcome RunBaseInput(const uint8_t* data, size_t size);

// An input made of a prefix and a base (for seeds and tests).
std::vector<uint8_t> MakeInput(uint8_t flags, uint8_t scale, const std::array<uint32_t, 6>& sizes,
                               const std::vector<uint8_t>& base);

}  // namespace fuzz
