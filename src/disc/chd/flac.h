// A decoder of FLAC frames as CHD hunks hold them: 16-bit stereo at CD
// rate, frames back to back with no stream marker and no STREAMINFO, each
// frame header giving its own block size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace disc::flac {

class FrameDecoder {
 public:
  // Decodes frames from in[0, in_size) until exactly pairs sample pairs are
  // out, written at out as left then right, each sample big-endian when
  // big_endian (else little-endian). Every frame's CRC-8 and CRC-16 must
  // hold. On success *used is the number of bytes the frames took (the end
  // of the last frame's CRC-16). False, with *error, on anything else.
  bool Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t pairs, bool big_endian, size_t* used,
              std::string* error);

 private:
  std::vector<int32_t> channels_[2];  // one frame's samples, kept from frame to frame
};

}  // namespace disc::flac
