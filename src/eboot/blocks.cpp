// The ISO data area of one disc: its blocks, stored one after another in
// block order, and the index table that points at them.
//
// One thread (PSXPACK_THREADS=1) reads, compresses and writes each block
// in turn. With more threads a BlockPool reads and compresses ahead while
// this function stays the one writer: it takes the stored blocks back in
// block order and writes them and their index entries exactly as the one
// thread would, so the output is the same byte for byte. Every failure is
// met here, in block order, and the pool is stopped and joined before the
// run ends.

#include "eboot/blocks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "container/bytes.h"
#include "disc/source.h"
#include "eboot/blockpool.h"
#include "eboot/error.h"
#include "eboot/progress.h"

int deflateCompress(const uint8_t* in, int in_length, uint8_t* out, int out_capacity, int level) {
  // Each call has a stream of its own, so blocks share no state and calls
  // on different threads do not meet.
  z_stream z;
  std::memset(&z, 0, sizeof z);
  z.zalloc = Z_NULL;
  z.zfree = Z_NULL;
  z.opaque = Z_NULL;
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return -1;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(out_capacity);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(in_length);
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
    deflateEnd(&z);
    return -1;
  }
  const int produced = out_capacity - static_cast<int>(z.avail_out);
  if (deflateEnd(&z) != Z_OK) return -1;
  return produced;
}

namespace eboot {

namespace {

// The stored form once the compressed length is known.
int Choose(const uint8_t* block, int length, uint8_t* out, const uint8_t** data) {
  if (length < 0) return -1;
  if (static_cast<uint32_t>(length) >= kBlockSize) {
    *data = block;
    return kBlockSize;
  }
  *data = out;
  return length;
}

}  // namespace

int StoreBlock(const uint8_t* block, int level, uint8_t* out, const uint8_t** data) {
  return Choose(block, deflateCompress(block, kBlockSize, out, kCompressedCapacity, level), out, data);
}

BlockCompressor::BlockCompressor(int level) : stream_(new z_stream_s{}) {
  z_stream& z = *stream_;
  z.zalloc = Z_NULL;
  z.zfree = Z_NULL;
  z.opaque = Z_NULL;
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) stream_.reset();
}

BlockCompressor::~BlockCompressor() {
  if (stream_) deflateEnd(stream_.get());
}

int BlockCompressor::Store(const uint8_t* block, uint8_t* out, const uint8_t** data) {
  if (!stream_) return -1;
  z_stream& z = *stream_;
  // A reset stream starts exactly as a new one: no history, no dictionary.
  if (deflateReset(&z) != Z_OK) return -1;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(kCompressedCapacity);
  z.next_in = const_cast<Bytef*>(block);
  z.avail_in = kBlockSize;
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return -1;
  const int length = static_cast<int>(kCompressedCapacity - z.avail_out);
  return Choose(block, length, out, data);
}

}  // namespace eboot

void WriteIsoBlocks(eboot::File& out, const disc::Source& disc, int level, uint32_t block_count,
                    uint64_t index_position, int disc_number, const char* disc_path, eboot::File& base, int threads,
                    eboot::RunProgress* run) {
  using namespace eboot;
  std::printf("Writing iso #%d (%s)...\n", disc_number, disc_path);

  std::unique_ptr<uint8_t[]> index;
  std::unique_ptr<BlockPool> pool;
  ProgressBar bar(disc_number, block_count, run);
  // Before any message: no worker may run when the process ends, and the
  // bar leaves the line.
  auto quiet = [&] {
    if (pool) pool->Stop();
    bar.Clear();
  };
  auto fail = [&](const std::string& message) {
    quiet();
    out.Abandon();
    base.Abandon();
    index.reset();
    ErrorExit("%s", message.c_str());
  };
  // A read the source could not serve: its reason, when it gives one.
  auto read_failed = [&](const std::string& problem) {
    fail(problem.empty() ? std::string("Some error happened.\n") : problem + "\n");
  };
  // The blocks' entries and, where the table has room for it, the closing
  // entry (layout.h).
  const size_t entries = size_t{block_count} + (block_count < kMaxBlocks ? 1 : 0);
  index.reset(new (std::nothrow) uint8_t[entries * kIndexEntrySize]);
  if (!index) fail("Cannot alloc memory for indexes!\n");

  uint32_t offset = 0;
  uint32_t counter = 0;
  // Block `counter` in its stored form: its index entry, then its bytes.
  auto store = [&](const uint8_t* data, int length) {
    if (length < 0) fail("Error in compression!\n");
    uint8_t* entry = &index[size_t{counter} * kIndexEntrySize];
    std::memset(entry, 0, kIndexEntrySize);
    put_u32le(entry + kIndexOffsetField, offset);
    put_u32le(entry + kIndexLengthField, static_cast<uint32_t>(length));
    const File::WriteResult written = out.TryWrite(data, static_cast<size_t>(length));
    if (written != File::WriteResult::kOk) {
      quiet();
      out.ReportWriteFailure(written);
    }
    offset += static_cast<uint32_t>(length);
    ++counter;
  };

  if (threads > 1) {
    pool = std::make_unique<BlockPool>(disc, block_count, level, threads);
    if (!pool->started()) pool.reset();  // no threads to be had: one thread does it
  }
  if (pool) {
    for (uint32_t n = pool->Take(); n != 0; n = pool->Take()) {
      for (uint32_t i = 0; i < n; ++i) {
        const StoredBlock& b = pool->Block(i);
        if (b.length == StoredBlock::kReadFailed) read_failed(b.problem);
        store(b.data, b.length);
      }
      bar.Update(counter);
    }
    pool.reset();
  } else {
    BlockCompressor compressor(level);
    auto block = std::make_unique<uint8_t[]>(kBlockSize);
    auto compressed = std::make_unique<uint8_t[]>(kCompressedCapacity);
    while (counter != block_count) {
      const uint64_t pos = uint64_t{counter} * kBlockSize;
      const size_t got = pos < disc.Size() ? static_cast<size_t>(std::min<uint64_t>(kBlockSize, disc.Size() - pos)) : 0;
      std::string problem;
      if (!disc.ReadChecked(pos, block.get(), got, &problem)) read_failed(problem);
      if (got < kBlockSize) std::memset(block.get() + got, 0, kBlockSize - got);
      const uint8_t* data = nullptr;
      const int length = compressor.Store(block.get(), compressed.get(), &data);
      store(data, length);
      bar.Update(counter);
    }
  }
  // What only the whole disc can tell (a CHD image's SHA-1, a file that
  // grew), before the disc is taken as written.
  std::string problem;
  if (!disc.CheckWhole(&problem)) fail(problem + "\n");
  bar.Clear();
  if (entries > block_count) {
    uint8_t* closing = &index[size_t{block_count} * kIndexEntrySize];
    std::memset(closing, 0, kIndexEntrySize);
    put_u32le(closing + kIndexOffsetField, offset);
  }

  const uint64_t end = out.Tell();
  std::printf("Updating compressed indexes (iso #%d)...\n", disc_number);
  out.Seek(index_position);
  out.Write(index.get(), entries * kIndexEntrySize);
  out.Seek(end);
  index.reset();
}
