// libFuzzer target over the reading of CHD files: the header, the map, the
// metadata and its tracks, and the hunk codecs, as psxpack reads an image.
//
// An input that starts with the tag "MComprHD" is a whole CHD file: it is
// opened through the disc layer's one door, as a disc path naming it
// would be, and its disc read as the packer reads it, every byte (in a
// scrambled order of pieces, so that hunks are decoded, evicted and
// decoded again out of order) and then the whole checked (the SHA-1s). A
// disc of more than kMaxReadBytes is read in part, as most hunks can be
// reached from a small file only through self references.
//
// Any other input is one compressed hunk, for the codecs alone:
//   [0] u8   the codec: an index into kCodecs (modulo its size)
//   [1] u8   frames per hunk, less one, modulo 64 (so both widths of the
//            CD codecs' length field are reached)
//   [2]      the hunk's stored bytes
// It is decoded twice by one decoder, as a worker decodes hunk after
// hunk, and must give the same answer both times.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "disc/chd.h"
#include "disc/chd_codec.h"
#include "disc/image.h"

namespace {

using namespace disc::chd;

constexpr uint32_t kCodecs[] = {kCodecCdlz, kCodecCdzl, kCodecCdfl, kCodecCdzs, kCodecZlib,
                                kCodecLzma, kCodecHuff, kCodecFlac, kCodecZstd};
constexpr size_t kCodecCount = sizeof kCodecs / sizeof kCodecs[0];
constexpr uint32_t kMaxFrames = 64;
constexpr uint64_t kMaxReadBytes = 16u << 20;
constexpr size_t kPiece = 3 * 2352 + 100;  // pieces that straddle sectors and hunks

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

// The input as a file: the reader opens paths. One per fuzzing process.
std::string WriteInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/chd_fuzz-" + std::to_string(getpid()) + ".chd";
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  return path;
}

void FuzzFile(const uint8_t* data, size_t size) {
  const std::string path = WriteInput(data, size);
  disc::Disc disc;
  std::string problem;
  if (!disc::OpenDisc(path, &disc, &problem)) {
    if (problem.empty()) std::abort();  // a refusal must say why
    return;
  }
  const uint64_t disc_size = disc.bytes->Size();
  if (disc_size != disc.layout.size) std::abort();
  const uint64_t pieces = (disc_size + kPiece - 1) / kPiece;
  const uint64_t reads = std::min<uint64_t>(pieces, kMaxReadBytes / kPiece);
  // A stride prime to the count visits every piece once, out of order.
  uint64_t stride = pieces / 3 + 1;
  while (pieces > 0 && std::gcd(stride, pieces) != 1) ++stride;
  std::vector<uint8_t> piece(kPiece);
  for (uint64_t i = 0; i < reads; ++i) {
    const uint64_t pos = (i * stride % pieces) * kPiece;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, disc_size - pos));
    if (!disc.bytes->ReadChecked(pos, piece.data(), n, &problem)) {
      if (problem.empty()) std::abort();  // a damaged hunk must be named
      return;
    }
  }
  if (reads == pieces && !disc.bytes->CheckWhole(&problem) && problem.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= kTagSize && std::memcmp(data, kTag, kTagSize) == 0) {
    FuzzFile(data, size);
  } else {
    FuzzHunk(data, size);
  }
  return 0;
}
