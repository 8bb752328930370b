// What chd_fuzz does with one input, shared with the test suite, which
// feeds every regression input (tests/fuzz/regressions/chd) through it.
//
// An input that starts with the tag "MComprHD" is a whole CHD file: it is
// written to file_path and opened through the disc layer's one door, as a
// disc path naming it would be, and its disc read as the packer reads it,
// every byte (in a scrambled order of pieces, so that hunks are decoded,
// evicted and decoded again out of order) and then the whole checked (the
// SHA-1s). A disc of more than kMaxReadBytes is read in part: most of its
// hunks can be reached from a small file only through self references.
//
// Any other input is one compressed hunk, for the codecs alone:
//   [0] u8   the codec: an index into kFuzzCodecs (modulo its size)
//   [1] u8   frames per hunk, less one, modulo 64 (so both widths of the
//            CD codecs' length field are reached)
//   [2]      the hunk's stored bytes
// It is decoded twice by one decoder, as a worker decodes hunk after
// hunk.
//
// A step that breaks a rule (a refusal or failed read that does not say
// why, two decodes of one hunk that differ) aborts the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "disc/chd/chd_codec.h"

namespace chd_fuzz {

inline constexpr uint32_t kFuzzCodecs[] = {
    disc::chd::kCodecCdlz, disc::chd::kCodecCdzl, disc::chd::kCodecCdfl, disc::chd::kCodecCdzs, disc::chd::kCodecZlib,
    disc::chd::kCodecLzma, disc::chd::kCodecHuff, disc::chd::kCodecFlac, disc::chd::kCodecZstd};
inline constexpr uint32_t kMaxFrames = 64;
inline constexpr uint64_t kMaxReadBytes = 16u << 20;

enum class Outcome {
  kNoDecoder,     // a hunk of a codec this build does not read
  kHunkDecoded,
  kHunkRefused,   // the decoder said why it cannot decode the hunk
  kFileRefused,   // the file does not open as a disc, and the message says why
  kReadFailed,    // a read failed, naming the hunk
  kWholeFailed,   // every byte read, the SHA-1s do not hold
  kFileRead,      // every byte read (or the first kMaxReadBytes), all checks held
};

Outcome RunChdInput(const uint8_t* data, size_t size, const std::string& file_path);

}  // namespace chd_fuzz
