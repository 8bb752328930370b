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
  const uint32_t slots = kSlotsPerWorker * static_cast<uint32_t>(workers);
  return slots < kMaxSlots ? slots : kMaxSlots;
}

}  // namespace

BlockPool::BlockPool(DiscInput& disc, uint32_t block_count, int level, int requested_workers)
    : disc_(&disc),
      block_count_(block_count),
      level_(level),
      slots_(SlotCount(WorkerCount(requested_workers))) {
  Start(WorkerCount(requested_workers), true);
}

BlockPool::BlockPool(const disc::Source& source, uint32_t block_count, int level, int requested_workers)
    : source_(&source),
      block_count_(block_count),
      level_(level),
      slots_(SlotCount(WorkerCount(requested_workers))) {
  // Every block of the first window is free to be claimed at once.
  read_ = std::min<uint32_t>(block_count_, static_cast<uint32_t>(slots_.size()));
  ended_ = read_ == block_count_;
  Start(WorkerCount(requested_workers), false);
}

void BlockPool::Start(int workers, bool reader) {
  // Left uninitialised: a slot's pages are only touched once it is used.
  for (Slot& slot : slots_) {
    slot.block.reset(new uint8_t[kBlockSize]);
    slot.compressed.reset(new uint8_t[kCompressedCapacity]);
  }
  try {
    threads_.reserve(static_cast<size_t>(workers) + 1);
    for (int i = 0; i < workers; ++i) threads_.emplace_back(&BlockPool::WorkLoop, this);
    if (reader) threads_.emplace_back(&BlockPool::ReadLoop, this);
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
  reader_cv_.notify_all();
  worker_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void BlockPool::ReadLoop() {
  for (;;) {
    uint32_t k = 0;
    {
      std::unique_lock lock(mutex_);
      while (!stopping_ && read_ - released_ == slots_.size()) {
        reader_waits_ = true;
        reader_cv_.wait(lock);
      }
      reader_waits_ = false;
      if (stopping_) return;
      k = read_;
    }
    // The slot of block k is free: nobody else touches it until read_ moves.
    bool end = false, more = false;
    if (k == block_count_) {
      uint8_t probe = 0;
      end = true;
      more = disc_->Read(&probe, 1) != 0;
    } else {
      Slot& slot = SlotOf(k);
      const size_t got = disc_->Read(slot.block.get(), kBlockSize);
      end = got == 0;
      if (got != 0 && got < kBlockSize) std::memset(slot.block.get() + got, 0, kBlockSize - got);
    }
    // Notified after the unlock, so that the woken thread does not run
    // straight into the held mutex.
    std::unique_lock lock(mutex_);
    if (end) {
      ended_ = true;
      surplus_ = more;
      const bool wake = writer_waits_;
      lock.unlock();
      if (wake) writer_cv_.notify_one();
      return;
    }
    ++read_;
    const bool wake = idle_workers_ > 0;
    lock.unlock();
    if (wake) worker_cv_.notify_one();
  }
}

void BlockPool::ReadFromSource(uint32_t k, Slot& slot) {
  const uint64_t pos = uint64_t{k} * kBlockSize;
  const uint64_t size = source_->Size();
  const size_t n = pos < size ? static_cast<size_t>(std::min<uint64_t>(kBlockSize, size - pos)) : 0;
  slot.stored.problem.clear();
  slot.stored.length = -1;
  if (!source_->ReadChecked(pos, slot.block.get(), n, &slot.stored.problem)) {
    slot.stored.length = StoredBlock::kReadFailed;
    return;
  }
  if (n < kBlockSize) std::memset(slot.block.get() + n, 0, kBlockSize - n);
}

void BlockPool::WorkLoop() {
  BlockCompressor compressor(level_);
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopping_ && claimed_ == read_) {
      ++idle_workers_;
      worker_cv_.wait(lock);
      --idle_workers_;
    }
    if (stopping_) return;
    const uint32_t k = claimed_++;
    Slot& slot = SlotOf(k);
    lock.unlock();
    if (source_ != nullptr) ReadFromSource(k, slot);
    if (source_ == nullptr || slot.stored.length != StoredBlock::kReadFailed) {
      slot.stored.length = compressor.Store(slot.block.get(), slot.compressed.get(), &slot.stored.data);
    }
    lock.lock();
    slot.done = true;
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
    if (source_ != nullptr && !ended_) {
      // The freed slots take the next blocks.
      read_ = static_cast<uint32_t>(std::min<uint64_t>(block_count_, uint64_t{released_} + slots_.size()));
      ended_ = read_ == block_count_;
      if (idle_workers_ > 0) {
        lock.unlock();
        worker_cv_.notify_all();
        lock.lock();
      }
    }
    if (reader_waits_) {
      lock.unlock();
      reader_cv_.notify_one();
      lock.lock();
    }
  }
  // Block taken_ is done, or every block the disc delivered was handed out.
  while (!stopping_ && !SlotOf(taken_).done && !(ended_ && taken_ == read_)) {
    writer_waits_ = true;
    writer_cv_.wait(lock);
  }
  writer_waits_ = false;
  uint32_t n = 0;
  while (taken_ + n != read_ && SlotOf(taken_ + n).done) ++n;
  taken_ += n;
  return n;
}

}  // namespace eboot
