// Blocks are loaded by a small pool of workers. The blocks of the chosen
// discs form one sequence in (disc, block) order; workers claim short runs
// of it from an atomic counter, and each keeps its own buffers and inflate
// stream. A worker that meets a problem records it under a mutex if it is
// earlier than the one held, and no worker starts a block past the
// earliest problem known. Every block before the final answer has thus
// been loaded and found good, so the answer does not depend on timing.
#include "inspect/blocks.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "container/layout.h"
#include "inspect/text.h"

namespace inspect {

using eboot::kBlockSize;

std::string ForEachBlock(const disc::Source& source, const Container& c, const std::vector<size_t>& discs, unsigned threads,
                         const BlockVisitor& visit) {
  // Item i of the sequence is block i - starts[j] of discs[j].
  std::vector<size_t> starts;
  size_t total = 0;
  for (size_t d : discs) {
    starts.push_back(total);
    total += c.discs[d].index.size();
  }
  if (total == 0) return "";
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, total));

  constexpr size_t kRun = 8;
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_bad{total};
  std::mutex mutex;
  std::string answer;

  auto work = [&] {
    BlockLoader loader;
    std::vector<uint8_t> block(kBlockSize);
    size_t j = 0;  // the disc of the current item
    for (;;) {
      const size_t run = next.fetch_add(kRun);
      if (run >= total || run >= first_bad.load()) return;
      for (size_t i = run; i < std::min(run + kRun, total); ++i) {
        if (i >= first_bad.load()) return;
        while (j + 1 < starts.size() && starts[j + 1] <= i) ++j;
        while (starts[j] > i) --j;
        const size_t disc = discs[j];
        const auto k = static_cast<uint32_t>(i - starts[j]);
        std::string problem = loader.Load(source, c, disc, k, block.data());
        if (problem.empty()) problem = visit(disc, k, block.data());
        if (!problem.empty()) {
          std::lock_guard<std::mutex> lock(mutex);
          if (i < first_bad.load()) {
            first_bad.store(i);
            answer = std::move(problem);
          }
          return;
        }
      }
    }
  };

  if (threads == 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    try {
      for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: those that started do all the work.
    }
    if (pool.empty()) work();
    for (auto& t : pool) t.join();
  }
  return answer;
}

StoredDisc::StoredDisc(const disc::Source& source, const Container& c, size_t disc)
    : source_(source), c_(c), disc_(disc), block_(eboot::kBlockSize) {}

uint64_t StoredDisc::Size() const { return uint64_t{c_.discs[disc_].BlockCount()} * eboot::kBlockSize; }

bool StoredDisc::ReadAt(uint64_t pos, void* dst, size_t n) const {
  if (!Contains(pos, n)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const auto block = static_cast<uint32_t>(pos / eboot::kBlockSize);
    if (loaded_ != block) {
      loaded_ = -1;
      if (!loader_.Load(source_, c_, disc_, block, block_.data()).empty()) return false;
      loaded_ = block;
    }
    const size_t into = static_cast<size_t>(pos % eboot::kBlockSize);
    const size_t take = std::min(n, eboot::kBlockSize - into);
    std::memcpy(out, block_.data() + into, take);
    out += take;
    pos += take;
    n -= take;
  }
  return true;
}

}  // namespace inspect
