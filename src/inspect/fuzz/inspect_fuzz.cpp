// libFuzzer target over the container reader: ReadContainer under both
// rule sets, the info reports, and the loading of every block that the
// reader accepts (the work of verify and extract, without files).
//
// An input that begins with "\0PBP" is the container itself. Any other is
// a sparse container, so that small inputs reach the discs, which start a
// mebibyte and more into a real file:
//   [0] u32 size of the container (at most 256 MiB)
//   then records: u32 position, u16 length, `length` bytes
// Bytes that no record covers are zero; a later record wins.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "eboot/bytes.h"
#include "inspect/blocks.h"
#include "inspect/container.h"
#include "inspect/report.h"
#include "disc/source.h"
#include "inspect/verify.h"

namespace {

class SparseSource final : public disc::Source {
 public:
  SparseSource(const uint8_t* data, size_t size) {
    size_ = std::min<uint64_t>(eboot::get_u32le(data), kMaxSize);
    size_t i = 4;
    while (i + 6 <= size) {
      Patch p;
      p.pos = eboot::get_u32le(data + i);
      const size_t length = std::min<size_t>(eboot::get_u16le(data + i + 4), size - i - 6);
      p.bytes = data + i + 6;
      p.length = length;
      patches_.push_back(p);
      i += 6 + length;
    }
  }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t pos, void* dst, size_t n) const override {
    if (!Contains(pos, n)) return false;
    auto* out = static_cast<uint8_t*>(dst);
    std::memset(out, 0, n);
    for (const Patch& p : patches_) {
      const uint64_t from = std::max<uint64_t>(pos, p.pos), to = std::min<uint64_t>(pos + n, p.pos + p.length);
      if (from < to) std::memcpy(out + (from - pos), p.bytes + (from - p.pos), to - from);
    }
    return true;
  }

 private:
  static constexpr uint64_t kMaxSize = 256u << 20;
  struct Patch {
    uint64_t pos;
    const uint8_t* bytes;
    size_t length;
  };
  uint64_t size_ = 0;
  std::vector<Patch> patches_;
};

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
  (void)inspect::Verify(source, {}, {}, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "\0PBP", 4) == 0) {
    disc::MemorySource source(data, size);
    Exercise(source);
  } else if (size >= 4) {
    SparseSource source(data, size);
    Exercise(source);
  }
  return 0;
}
