/*
 * Finds where the samples of a WAVE file lie and hands back their position and length, without
 * reading the samples. After the RIFF header it walks from chunk to chunk until it has met both
 * the format and the data chunk, in either order, and skips other chunks. *data may already be set
 * when a later chunk makes the call fail, so it counts only when true is returned.
 */
#include "disc/wave.h"

#include <cstring>

#include "platform/bytes.h"

namespace disc {
namespace {

inline constexpr size_t kRiffHeaderSize = 12;
inline constexpr size_t kChunkHeaderSize = 8;
inline constexpr size_t kFmtSize = 16;
inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kChannels = 2;
inline constexpr uint32_t kSampleRate = 44100;
inline constexpr uint16_t kBitsPerSample = 16;
// A file with more chunks than this before its audio is no WAVE file.
inline constexpr int kMaxChunks = 4096;

}  // namespace

bool FindWaveData(const Source& file, FileData* data, std::string* problem) {
  using platform::get_u16le;
  using platform::get_u32le;
  uint8_t riff[kRiffHeaderSize];
  if (!file.ReadAt(0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    *problem = "is not a WAVE file (no RIFF WAVE header)";
    return false;
  }
  bool have_format = false, have_data = false;
  uint64_t at = kRiffHeaderSize;
  for (int n = 0; n < kMaxChunks && !(have_format && have_data); ++n) {
    uint8_t chunk[kChunkHeaderSize];
    // The end of the file is no error in itself: the checks after the loop tell which chunk was
    // not met.
    if (!file.ReadAt(at, chunk, sizeof chunk)) break;
    // Held in 64 bits so that adding a 32-bit size to the position cannot wrap.
    const uint64_t size = get_u32le(chunk + 4);
    const uint64_t body = at + kChunkHeaderSize;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t fmt[kFmtSize];
      // A longer format chunk is accepted; only its first 16 bytes are looked at.
      if (size < kFmtSize || !file.ReadAt(body, fmt, sizeof fmt)) {
        *problem = "is not a valid WAVE file (short format chunk)";
        return false;
      }
      if (get_u16le(fmt) != kFormatPcm || get_u16le(fmt + 2) != kChannels || get_u32le(fmt + 4) != kSampleRate ||
          get_u16le(fmt + 14) != kBitsPerSample) {
        *problem = "is not CD audio: a WAVE file must hold 44.1 kHz 16-bit stereo PCM";
        return false;
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!file.Contains(body, size)) {
        *problem = "is cut short: its data chunk of " + std::to_string(size) + " bytes runs past the end of the file";
        return false;
      }
      *data = FileData{body, size};
      have_data = true;
    }
    // The pad byte is not part of the size: a chunk at 12 with 5 bytes has its body at 20, and the
    // next chunk starts at 20 + 5 + 1 = 26.
    at = body + size + (size & 1);
  }
  if (!have_format) {
    *problem = "is not a valid WAVE file (no format chunk)";
    return false;
  }
  if (!have_data) {
    *problem = "is not a valid WAVE file (no data chunk)";
    return false;
  }
  return true;
}

}  // namespace disc
