// Parallel block compression behind one small interface.
//
// Worker threads read the blocks of a disc through its disc::Source
// (positioned reads) and compress them, each with a BlockCompressor of its
// own, so that work the source does to deliver its bytes (decoding a CHD
// image's hunks) runs on all workers; the caller, the one writer, takes
// the stored blocks back strictly in block order. At most slot-count
// blocks are in flight: a block is free to be claimed only once it has a
// slot, so memory does not grow with the disc.
//
// Block k lives in slot k % slots while it is in flight. Four counters
// under one mutex say where every block stands:
//
//   released_ <= taken_ <= claimed_ <= open_ <= released_ + slots
//
//   [released_, taken_)  with the writer (the last Take), slots still busy
//   [taken_, open_)      in a slot: claimed by a worker below claimed_,
//                        and done once it is read and stored
//
// A worker only claims a block that has a slot, so it never holds a result
// it has nowhere to put. The writer takes every consecutive finished block
// under one lock. A thread is only notified when it waits for what just
// happened: the workers when freed slots opened blocks while one of them
// is idle, the writer when the block it waits for is done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "container/threads.h"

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
  // Starts `workers` (at most kMaxWorkers) compressing threads over the
  // disc read through source: block k is the bytes at k * kBlockSize (a
  // short last block completed with zeros), read by the worker that
  // compresses it. If a thread cannot be started, the pool stops again
  // before anything is read and started() is false.
  BlockPool(const disc::Source& source, uint32_t block_count, int level, int workers);
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  bool started() const { return started_; }

  // Frees the slots of the blocks the last call handed out, waits until
  // the next block in block order is stored, and returns how many
  // consecutive blocks from it are stored: Block(0) to Block(n - 1).
  // Returns 0 once every block has been handed out.
  uint32_t Take();
  const StoredBlock& Block(uint32_t i) const { return SlotOf(released_ + i).stored; }

  // Stops and joins every thread; blocks not yet taken are dropped. Safe to
  // call twice.
  void Stop();

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> block;
    std::unique_ptr<uint8_t[]> compressed;
    StoredBlock stored;
    bool done = false;
  };

  void WorkLoop();
  // Reads block k into its slot; a failed read leaves kReadFailed there.
  void Read(uint32_t k, Slot& slot);
  Slot& SlotOf(uint32_t k) { return slots_[k % slots_.size()]; }
  const Slot& SlotOf(uint32_t k) const { return slots_[k % slots_.size()]; }

  const disc::Source& source_;
  const uint32_t block_count_;
  const int level_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  bool started_ = false;

  std::mutex mutex_;
  std::condition_variable worker_cv_, writer_cv_;
  uint32_t released_ = 0, taken_ = 0, claimed_ = 0, open_ = 0;
  bool stopping_ = false, writer_waits_ = false;
  int idle_workers_ = 0;
};

}  // namespace eboot
