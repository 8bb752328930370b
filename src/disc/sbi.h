// LibCrypt: the subchannel data some PAL discs check, which a raw image
// cannot hold, kept beside the image as an SBI file, and the 16-bit key
// that readers take from a container in its place.
//
// SBI file:
//   [0x00] 4   "SBI\0"
//   then records of 14 bytes, one per sector whose Q sub-channel differs:
//   [0x00] 3   the sector's absolute time: minute, second, frame in BCD
//   [0x03] 1   type 1: a whole Q sub-channel follows
//   [0x04] 10  the replacement Q (without its CRC)
//
// The key: bit 15 - i is set when the file replaces the Q of the i-th of
// the 16 LibCrypt sectors of minute 3 (kLibCryptFrames); records of other
// sectors leave it as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace disc {

inline constexpr std::string_view kSbiMagic{"SBI\0", 4};
inline constexpr size_t kSbiRecordSize = 14;
inline constexpr size_t kSbiTimeField = 0x00;
inline constexpr size_t kSbiTypeField = 0x03;
inline constexpr uint8_t kSbiTypeQ = 1;
// An SBI file of a whole disc's sectors is far smaller than this.
inline constexpr uint64_t kSbiMaxSize = 1 << 20;

// The LibCrypt sectors as absolute frames (a sector's number + 150), in
// the key's order: the first is bit 15.
inline constexpr std::array<uint32_t, 16> kLibCryptFrames = {14105, 14231, 14485, 14579, 14649, 14899, 15056, 15130,
                                                             15242, 15312, 15378, 15628, 15919, 16031, 16101, 16167};

// The key of an SBI file's bytes. False, with *problem saying why (without
// a line end), for bytes that are no SBI file psxpack reads: no "SBI\0"
// at the start, a record cut short, a type other than 1, a time not in
// BCD.
bool LibCryptKey(const uint8_t* data, size_t size, uint16_t* key, std::string* problem);

// The SBI file beside a disc image: in disc_path's folder, named as the
// image with ".sbi" in place of its extension, in any letter case
// ("Game.bin" finds "Game.sbi", "game.SBI"; the exact name first); for
// disc N of a container, GAME.PBP#N, GAME_N.sbi beside the container (and
// for #1 GAME.sbi after it). "" when there is none.
std::string FindSbi(const std::string& disc_path);

}  // namespace disc
