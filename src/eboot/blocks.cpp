#include "eboot/blocks.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "eboot/bytes.h"
#include "eboot/error.h"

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

int StoreBlock(const uint8_t* block, int level, uint8_t* out, const uint8_t** data) {
  const int length = deflateCompress(block, kBlockSize, out, kCompressedCapacity, level);
  if (length < 0) return -1;
  if (static_cast<uint32_t>(length) >= kBlockSize) {
    *data = block;
    return kBlockSize;
  }
  *data = out;
  return length;
}

}  // namespace eboot

void WriteIsoBlocks(eboot::File& out, eboot::File& disc, int level, uint32_t block_count, uint64_t index_position,
                    int disc_number, const char* disc_path, eboot::File& base) {
  using namespace eboot;
  std::printf("Writing iso #%d (%s)...\n", disc_number, disc_path);

  std::unique_ptr<uint8_t[]> index;
  auto fail = [&](const char* message) {
    disc.Abandon();
    out.Abandon();
    base.Abandon();
    index.reset();
    ErrorExit("%s", message);
  };
  index.reset(new (std::nothrow) uint8_t[size_t{block_count} * kIndexEntrySize]);
  if (!index) fail("Cannot alloc memory for indexes!\n");

  auto block = std::make_unique<uint8_t[]>(kBlockSize);
  auto compressed = std::make_unique<uint8_t[]>(kCompressedCapacity);
  uint32_t offset = 0;
  uint32_t counter = 0;
  for (;;) {
    const size_t got = disc.Read(block.get(), kBlockSize);
    if (got == 0) break;
    if (counter == block_count) {
      fail("Some error happened.\n");
    }
    if (got < kBlockSize) std::memset(block.get() + got, 0, kBlockSize - got);
    const uint8_t* data = nullptr;
    const int length = StoreBlock(block.get(), level, compressed.get(), &data);
    if (length < 0) {
      fail("Error in compression!\n");
    }
    uint8_t* entry = &index[size_t{counter} * kIndexEntrySize];
    std::memset(entry, 0, kIndexEntrySize);
    put_u32le(entry + kIndexOffsetField, offset);
    put_u32le(entry + kIndexLengthField, static_cast<uint32_t>(length));
    out.Write(data, static_cast<size_t>(length));
    offset += static_cast<uint32_t>(length);
    ++counter;
  }
  if (counter != block_count) {
    fail("Some error happened.\n");
  }

  const uint64_t end = out.Tell();
  std::printf("Updating compressed indexes (iso #%d)...\n", disc_number);
  out.Seek(index_position);
  out.Write(index.get(), size_t{block_count} * kIndexEntrySize);
  out.Seek(end);
  index.reset();
  disc.Close();
}
