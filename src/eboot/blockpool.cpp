#include "eboot/blockpool.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "container/layout.h"
#include "disc/source.h"
#include "eboot/blocks.h"

namespace eboot {

namespace {

int WorkerCount(int requested) { return requested < kMaxWorkers ? requested : kMaxWorkers; }

uint32_t SlotCount(int workers) {
  // 4 workers get 32 slots; 48 would get 384 and are held to 256.
  const uint32_t slots = kSlotsPerWorker * static_cast<uint32_t>(workers);
  return slots < kMaxSlots ? slots : kMaxSlots;
}

}  // namespace

BlockPool::BlockPool(const disc::Source& source, uint32_t block_count, int level, int requested_workers)
    : source_(source),
      block_count_(block_count),
      level_(level),
      slots_(SlotCount(WorkerCount(requested_workers))) {
  // Every block of the first window has a slot at once.
  open_ = std::min<uint32_t>(block_count_, static_cast<uint32_t>(slots_.size()));
  // Left uninitialised: a slot's pages are only touched once it is used.
  for (Slot& slot : slots_) {
    slot.block.reset(new uint8_t[kBlockSize]);
    slot.compressed.reset(new uint8_t[kCompressedCapacity]);
  }
  const int workers = WorkerCount(requested_workers);
  try {
    threads_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) threads_.emplace_back(&BlockPool::WorkLoop, this);
    started_ = true;
  } catch (const std::system_error&) {
    Stop();
  }
}

BlockPool::~BlockPool() { Stop(); }

void BlockPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  worker_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void BlockPool::Read(uint32_t k, Slot& slot) {
  const uint64_t pos = uint64_t{k} * kBlockSize;
  const uint64_t size = source_.Size();
  const size_t n = pos < size ? static_cast<size_t>(std::min<uint64_t>(kBlockSize, size - pos)) : 0;
  slot.stored.problem.clear();
  slot.stored.length = -1;
  if (!source_.ReadChecked(pos, slot.block.get(), n, &slot.stored.problem)) {
    slot.stored.length = StoredBlock::kReadFailed;
    return;
  }
  if (n < kBlockSize) std::memset(slot.block.get() + n, 0, kBlockSize - n);
}

void BlockPool::WorkLoop() {
  BlockCompressor compressor(level_);
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopping_ && claimed_ == open_) {
      ++idle_workers_;
      worker_cv_.wait(lock);
      --idle_workers_;
    }
    if (stopping_) return;
    const uint32_t k = claimed_++;
    Slot& slot = SlotOf(k);
    // Nobody else touches the slot of block k until it is done.
    lock.unlock();
    Read(k, slot);
    if (slot.stored.length != StoredBlock::kReadFailed) {
      slot.stored.length = compressor.Store(slot.block.get(), slot.compressed.get(), &slot.stored.data);
    }
    lock.lock();
    slot.done = true;
    // Notified after the unlock, so that the woken writer does not run
    // straight into the held mutex.
    if (writer_waits_ && k == taken_) {
      lock.unlock();
      writer_cv_.notify_one();
      lock.lock();
    }
  }
}

uint32_t BlockPool::Take() {
  std::unique_lock lock(mutex_);
  if (released_ != taken_) {
    for (uint32_t k = released_; k != taken_; ++k) SlotOf(k).done = false;
    released_ = taken_;
    // The freed slots take the next blocks.
    const uint32_t open = static_cast<uint32_t>(std::min<uint64_t>(block_count_, uint64_t{released_} + slots_.size()));
    if (open != open_) {
      open_ = open;
      if (idle_workers_ > 0) {
        lock.unlock();
        worker_cv_.notify_all();
        lock.lock();
      }
    }
  }
  // Block taken_ is done, or every block was handed out.
  while (!stopping_ && taken_ != open_ && !SlotOf(taken_).done) {
    writer_waits_ = true;
    writer_cv_.wait(lock);
  }
  writer_waits_ = false;
  uint32_t n = 0;
  while (taken_ + n != open_ && SlotOf(taken_ + n).done) ++n;
  taken_ += n;
  return n;
}

}  // namespace eboot
