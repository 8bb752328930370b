// libFuzzer target over the container reader: ReadContainer under both
// rule sets, the info reports, the loading of every block that the
// reader accepts (the work of verify and extract, without files), and
// each disc of the container opened as a disc image through OpenDisc
// (GAME.PBP, GAME.PBP#N) and read in pieces that straddle its blocks.
//
// An input that begins with "\0PBP" is the container itself. Any other is
// a sparse container (sparse.h), so that small inputs reach the discs,
// which start a mebibyte and more into a real file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "container/bytes.h"
#include "disc/image.h"
#include "disc/source.h"
#include "fuzz/sparse.h"
#include "inspect/blocks.h"
#include "inspect/reader.h"
#include "inspect/report.h"
#include "inspect/verify.h"

namespace {

// The input's bytes as the file OpenDisc reads, not owned.
class Borrowed final : public disc::Source {
 public:
  explicit Borrowed(const disc::Source& source) : source_(source) {}
  uint64_t Size() const override { return source_.Size(); }
  bool ReadAt(uint64_t pos, void* dst, size_t n) const override { return source_.ReadAt(pos, dst, n); }

 private:
  const disc::Source& source_;
};

// Pieces of a block and a bit more, so that reads straddle blocks; at
// most this many read of each disc.
constexpr size_t kPiece = 0x9300 + 100;
constexpr uint64_t kMaxPieces = 64;

void ExerciseAsDisc(const disc::Source& source) {
  for (const std::string path : {"fuzz.pbp", "fuzz.pbp#1", "fuzz.pbp#2", "fuzz.pbp#5", "fuzz.pbp#6"}) {
    disc::Disc d;
    std::string problem;
    if (!disc::OpenDisc(path, std::make_unique<Borrowed>(source), &d, &problem)) {
      if (problem.empty()) std::abort();  // a refusal must say why
      continue;
    }
    if (d.bytes->Size() != d.layout.size || d.layout.tracks.empty()) std::abort();
    std::vector<uint8_t> piece(kPiece);
    const uint64_t pieces = (d.layout.size + kPiece - 1) / kPiece;
    for (uint64_t i = 0; i < std::min(pieces, kMaxPieces); ++i) {
      const uint64_t pos = i * kPiece;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, d.layout.size - pos));
      if (!d.bytes->ReadChecked(pos, piece.data(), n, &problem)) {
        if (problem.empty()) std::abort();  // a block that does not load is named
        break;
      }
    }
  }
}

void Exercise(const disc::Source& source) {
  inspect::Container c;
  std::string problem;
  if (inspect::ReadContainer(source, inspect::Rules::kReadable, &c, &problem)) {
    // What info prints and extract reads.
    (void)inspect::InfoText(c, "fuzz");
    (void)inspect::InfoJson(c, "fuzz");
    std::vector<size_t> discs;
    for (size_t k = 0; k < c.discs.size(); ++k) discs.push_back(k);
    (void)inspect::ForEachBlock(source, c, discs, 1, [](size_t, uint32_t, const uint8_t*) { return std::string(); });
  } else {
    (void)inspect::InfoJsonProblem("fuzz", problem);
  }
  // With the warnings: the discs as stored read as discs (file system,
  // fingerprint).
  std::vector<std::string> warnings;
  (void)inspect::Verify(source, {}, {}, 1, {}, &warnings);
  ExerciseAsDisc(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "\0PBP", 4) == 0) {
    disc::MemorySource source(data, size);
    Exercise(source);
  } else if (size >= 4) {
    inspect_fuzz::SparseSource source(data, size);
    Exercise(source);
  }
  return 0;
}
