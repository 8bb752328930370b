// Parallel block compression behind one small interface.
//
// One reader thread fills a ring of slots with the blocks of a disc image,
// worker threads compress them (each with a BlockCompressor of its own),
// and the caller, the one writer, takes the stored blocks back strictly in
// block order. At most slot-count blocks are in flight: the reader waits
// for a free slot, so memory does not grow with the disc. A disc given as
// a disc::Source (positioned reads) has no reader thread: each worker
// reads its own block through the source, so that work the source does to
// deliver its bytes (decoding a CHD image's hunks) runs on all workers.
//
// Block k lives in slot k % slots while it is in flight. Four counters
// under one mutex say where every block stands:
//
//   released_ <= taken_ <= claimed_ <= read_ <= released_ + slots
//
//   [released_, taken_)  with the writer (the last Take), slots still busy
//   [taken_, read_)      read (from a source: free to be claimed and read);
//                        claimed by a worker below claimed_, and done once
//                        its stored form is ready
//
// A worker only claims a block that was read, so it never holds a result
// it has no slot for. The writer takes every consecutive finished block
// under one lock. A thread is only notified when it waits for what just
// happened: a worker when a block was read and a worker is idle, the
// writer when the block it waits for is done or the input ended, the
// reader when slots came free while the ring was full.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "container/threads.h"
#include "eboot/file.h"
#include "eboot/input.h"

namespace disc {
class Source;
}

namespace eboot {

// Blocks in flight per worker, about 75 KiB each once used. The slack lets
// the other workers carry on while the oldest block is held up (a worker
// that loses its processor for a while); four per worker stalled visibly
// more often at level 1.
inline constexpr uint32_t kSlotsPerWorker = 8;
// Memory stays bounded whatever PSXPACK_THREADS says: each worker holds a
// deflate stream (about 270 KiB at the format's settings) and each slot
// about 80 KiB, so at most 48 workers and 256 slots keep a run well under
// 64 MiB. More workers than that would not be faster on any machine this
// is meant for.
inline constexpr int kMaxWorkers = 48;
inline constexpr uint32_t kMaxSlots = 256;

// The stored form of one block, as StoreBlock gives it.
struct StoredBlock {
  static constexpr int kReadFailed = -2;
  const uint8_t* data = nullptr;
  int length = -1;  // -1: the compression failed; kReadFailed: the source's read
  std::string problem;  // with kReadFailed: why, as the source says it ("" when it does not)
};

class BlockPool {
 public:
  // Starts `workers` (at most kMaxWorkers) compressing threads and then the reader, which reads
  // disc from where it stands: block_count blocks (a short read completed
  // with zeros), then one byte more to learn whether the image holds more
  // than that. If a thread cannot be started, the pool stops again before
  // anything is read and started() is false.
  BlockPool(DiscInput& disc, uint32_t block_count, int level, int workers);
  // The same for a disc read through its source: block k is the bytes at
  // k * kBlockSize (a short last block completed with zeros), read by the
  // worker that compresses it.
  BlockPool(const disc::Source& source, uint32_t block_count, int level, int workers);
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  bool started() const { return started_; }

  // Frees the slots of the blocks the last call handed out, waits until
  // the next block in block order is stored, and returns how many
  // consecutive blocks from it are stored: Block(0) to Block(n - 1).
  // Returns 0 once every block the disc delivered has been handed out.
  uint32_t Take();
  const StoredBlock& Block(uint32_t i) const { return SlotOf(released_ + i).stored; }

  // After Take returned 0: the image held bytes beyond block_count blocks.
  bool surplus() const { return surplus_; }

  // Stops and joins every thread; blocks not yet taken are dropped. The
  // disc image is the caller's again afterwards. Safe to call twice.
  void Stop();

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> block;
    std::unique_ptr<uint8_t[]> compressed;
    StoredBlock stored;
    bool done = false;
  };

  void Start(int workers, bool reader);
  void ReadLoop();
  void WorkLoop();
  // Reads block k into its slot from the source; false when that fails.
  void ReadFromSource(uint32_t k, Slot& slot);
  Slot& SlotOf(uint32_t k) { return slots_[k % slots_.size()]; }
  const Slot& SlotOf(uint32_t k) const { return slots_[k % slots_.size()]; }

  DiscInput* disc_ = nullptr;
  const disc::Source* source_ = nullptr;
  const uint32_t block_count_;
  const int level_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  bool started_ = false;

  std::mutex mutex_;
  std::condition_variable reader_cv_, worker_cv_, writer_cv_;
  uint32_t released_ = 0, taken_ = 0, claimed_ = 0, read_ = 0;
  bool ended_ = false, surplus_ = false, stopping_ = false;
  bool reader_waits_ = false, writer_waits_ = false;
  int idle_workers_ = 0;
};

}  // namespace eboot
