// CD basics: raw sectors, times on a disc and their BCD form.
//
// A CD addresses its sectors by time, minutes:seconds:frames with 75
// frames (sectors) a second. Sector 0 of the data lies 2 seconds (150
// frames) into the disc, so a sector's absolute time is its number plus
// 150. The table of contents writes times in BCD, two decimal digits a
// byte, so 99:59:74 is the last time it can say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace disc {

inline constexpr uint32_t kSectorSize = 2352;
inline constexpr uint32_t kFramesPerSecond = 75;
inline constexpr uint32_t kSecondsPerMinute = 60;
inline constexpr uint32_t kFramesPerMinute = kFramesPerSecond * kSecondsPerMinute;
// Sector 0 lies at 00:02:00.
inline constexpr uint32_t kLeadInFrames = 2 * kFramesPerSecond;
// 99:59:74, the last time BCD can say.
inline constexpr uint32_t kMaxFrame = 99 * kFramesPerMinute + 59 * kFramesPerSecond + 74;
static_assert(kMaxFrame == 449999);
// The longest disc whose end has a time: the lead-out, its sector count
// plus 150 frames, at 99:59:74 at most.
inline constexpr uint32_t kMaxDiscSectors = kMaxFrame - kLeadInFrames;
static_assert(kMaxDiscSectors == 449849);

// The sync pattern that opens every raw data sector: 00, ten FF, 00.
inline constexpr uint8_t kSectorSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

struct Msf {
  uint8_t minute = 0, second = 0, frame = 0;
};

// mm:ss:ff of a frame count (at most kMaxFrame).
constexpr Msf ToMsf(uint32_t frames) {
  return {static_cast<uint8_t>(frames / kFramesPerMinute),
          static_cast<uint8_t>(frames / kFramesPerSecond % kSecondsPerMinute),
          static_cast<uint8_t>(frames % kFramesPerSecond)};
}
constexpr uint32_t ToFrames(Msf t) {
  return t.minute * kFramesPerMinute + t.second * kFramesPerSecond + t.frame;
}

// Two decimal digits in one byte: 27 -> 0x27.
constexpr uint8_t ToBcd(uint8_t value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }
// The value of a BCD byte, or nothing when a digit is above 9.
constexpr std::optional<uint8_t> FromBcd(uint8_t bcd) {
  if ((bcd >> 4) > 9 || (bcd & 0x0F) > 9) return std::nullopt;
  return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F));
}

// Sectors needed for size bytes, a part sector counting whole.
constexpr uint64_t SectorsFor(uint64_t size) { return (size + kSectorSize - 1) / kSectorSize; }

// "mm:ss:ff" as cue sheets write times: digits, seconds below 60, frames
// below 75. Returns the frame count, or nothing.
std::optional<uint32_t> ParseTime(std::string_view text);
// The same form for messages.
std::string FormatTime(uint32_t frames);

}  // namespace disc
