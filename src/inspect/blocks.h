// Loading the blocks of a container's discs, on many threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inspect/reader.h"
#include "disc/source.h"

namespace inspect {

// A disc of the container read as the disc it holds: all of its blocks,
// block count x 0x9300 bytes, each loaded when a read reaches it (the last
// one kept). A block that does not load fails the read.
class StoredDisc final : public disc::Source {
 public:
  StoredDisc(const disc::Source& source, const Container& c, size_t disc);
  uint64_t Size() const override;
  bool ReadAt(uint64_t pos, void* dst, size_t n) const override;

 private:
  const disc::Source& source_;
  const Container& c_;
  size_t disc_;
  mutable std::mutex mutex_;  // over what follows: reads may come from several threads
  mutable BlockLoader loader_;
  mutable std::vector<uint8_t> block_;
  mutable int64_t loaded_ = -1;  // the block in block_
};

// Called with each loaded block; returns "" or a problem with it.
using BlockVisitor = std::function<std::string(size_t disc, uint32_t block, const uint8_t* content)>;

// Loads every block of the given discs, in the order (disc, block), on
// `threads` threads (0: one per core; 1: the calling thread only), and
// hands each to visit, which may run on any of them at once. Returns the
// problem of the first block in that order that fails to load or that
// visit refuses, whatever the number of threads; "" when none does.
std::string ForEachBlock(const disc::Source& source, const Container& c, const std::vector<size_t>& discs, unsigned threads,
                         const BlockVisitor& visit);

}  // namespace inspect
