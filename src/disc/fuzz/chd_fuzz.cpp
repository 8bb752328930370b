// libFuzzer target over the reading of CHD files: the hunk codecs on their
// own, each hunk as a map entry hands it to them.
//
// An input is one compressed hunk:
//   [0] u8   the codec: an index into kCodecs (modulo its size)
//   [1] u8   frames per hunk, less one, modulo 64 (so both widths of the
//            CD codecs' length field are reached)
//   [2]      the hunk's stored bytes
// It is decoded twice by one decoder, as a worker decodes hunk after
// hunk, and must give the same answer both times.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc/chd_codec.h"

namespace {

using namespace disc::chd;

constexpr uint32_t kCodecs[] = {kCodecCdlz, kCodecCdzl, kCodecCdfl, kCodecCdzs, kCodecZlib,
                                kCodecLzma, kCodecHuff, kCodecFlac, kCodecZstd};
constexpr size_t kCodecCount = sizeof kCodecs / sizeof kCodecs[0];
constexpr uint32_t kMaxFrames = 64;

void FuzzHunk(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const uint32_t tag = kCodecs[data[0] % kCodecCount];
  const uint32_t hunk_bytes = (data[1] % kMaxFrames + 1) * kFrameBytes;
  std::unique_ptr<HunkDecoder> decoder = MakeHunkDecoder(tag, hunk_bytes);
  if (!decoder) return;  // not in this build
  std::vector<uint8_t> first(hunk_bytes), second(hunk_bytes, 0x5A);
  std::string error_first, error_second;
  const bool ok_first = decoder->Decode(data + 2, size - 2, first.data(), first.size(), &error_first);
  const bool ok_second = decoder->Decode(data + 2, size - 2, second.data(), second.size(), &error_second);
  if (ok_first != ok_second || (ok_first && first != second) || (!ok_first && error_first.empty())) {
    std::abort();  // state left over from the hunk before, or a failure without a reason
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzHunk(data, size);
  return 0;
}
