// The fuzzers' sparse files: small inputs that stand for large files,
// so that fuzzing reaches what lies a mebibyte into a container or at
// sector 16 of a disc.
//
//   [0] u32 size of the file (at most 256 MiB)
//   then records: u32 position, u16 length, `length` bytes
//
// Bytes that no record covers are zero; a later record wins.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "container/bytes.h"
#include "disc/source.h"

namespace inspect_fuzz {

// The file of an input of at least 4 bytes.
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

}  // namespace inspect_fuzz
