/*
 * Runs one fuzz input through the CHD code and aborts the process when a rule is broken, so an
 * Outcome that comes back means the input was handled. RunChdInput picks the path by the tag:
 * RunFile writes the bytes out, opens them as a disc and reads it piece by piece, while RunHunk
 * gives one decoder the same bytes twice. The check of the whole comes last, reached when all
 * pieces were read without a failure.
 */
#include "fuzz/chd_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "disc/chd/chd.h"
#include "disc/image.h"
#include "platform/platform.h"

namespace chd_fuzz {
namespace {

using namespace disc::chd;

constexpr size_t kPiece = 3 * 2352 + 100;  // pieces that straddle sectors and hunks

Outcome RunHunk(const uint8_t* data, size_t size) {
  if (size < 2) return Outcome::kNoDecoder;
  const uint32_t tag = kFuzzCodecs[data[0] % std::size(kFuzzCodecs)];
  const uint32_t hunk_bytes = (data[1] % kMaxFrames + 1) * kFrameBytes;
  std::unique_ptr<HunkDecoder> decoder = MakeHunkDecoder(tag, hunk_bytes);
  if (!decoder) return Outcome::kNoDecoder;
  // The first buffer starts as zeros and the second as 0x5A, so bytes that a successful decode
  // leaves unwritten make the two compare unequal.
  std::vector<uint8_t> first(hunk_bytes), second(hunk_bytes, 0x5A);
  std::string error_first, error_second;
  const bool ok_first = decoder->Decode(data + 2, size - 2, first.data(), first.size(), &error_first);
  const bool ok_second = decoder->Decode(data + 2, size - 2, second.data(), second.size(), &error_second);
  if (ok_first != ok_second || (ok_first && first != second) || (!ok_first && error_first.empty())) {
    std::abort();  // state left over from the hunk before, or a failure without a reason
  }
  return ok_first ? Outcome::kHunkDecoded : Outcome::kHunkRefused;
}

Outcome RunFile(const uint8_t* data, size_t size, const std::string& path) {
  std::FILE* f = platform::OpenStream(path, "wb");
  // The close is checked as well, since buffered bytes may fail to reach the disk at that point.
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  disc::Disc disc;
  std::string problem;
  if (!disc::OpenDisc(path, &disc, &problem)) {
    if (problem.empty()) std::abort();  // a refusal must say why
    return Outcome::kFileRefused;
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
    // With 10 pieces the stride starts at 4 and is raised to 7, and the order runs 0, 7, 4, 1, 8
    // and on.
    const uint64_t pos = (i * stride % pieces) * kPiece;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, disc_size - pos));
    if (!disc.bytes->ReadChecked(pos, piece.data(), n, &problem)) {
      if (problem.empty()) std::abort();  // a damaged hunk must be named
      return Outcome::kReadFailed;
    }
  }
  if (reads < pieces) return Outcome::kFileRead;
  if (disc.bytes->CheckWhole(&problem)) return Outcome::kFileRead;
  if (problem.empty()) std::abort();
  return Outcome::kWholeFailed;
}

}  // namespace

Outcome RunChdInput(const uint8_t* data, size_t size, const std::string& file_path) {
  if (size >= kTagSize && std::memcmp(data, kTag, kTagSize) == 0) return RunFile(data, size, file_path);
  return RunHunk(data, size);
}

}  // namespace chd_fuzz
