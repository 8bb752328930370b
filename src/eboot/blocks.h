// Block compression and the index fix-up of one disc.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "container/layout.h"
#include "eboot/file.h"
#include "eboot/progress.h"

struct z_stream_s;

namespace disc {
class Source;
}

// Compresses in_length bytes into one complete raw deflate stream (window
// bits -15, memory level 8, default strategy) in one pass. Returns the
// bytes written to out, or -1 when zlib fails or out is too small.
int deflateCompress(const uint8_t* in, int in_length, uint8_t* out, int out_capacity, int level);

namespace eboot {

// Room for the compressed form of any block: above deflate's bound.
inline constexpr size_t kCompressedCapacity = kBlockSize + kBlockSize / 8 + 1024;

// The stored form of one 0x9300-byte block: its raw deflate stream when
// that is shorter than the block, else the block itself. Returns the
// stored length (0x9300 for raw), or -1 when compression fails; *data
// points into block or into out (kCompressedCapacity bytes).
int StoreBlock(const uint8_t* block, int level, uint8_t* out, const uint8_t** data);

// StoreBlock for a run of blocks: one deflate stream with the parameters
// of deflateCompress, set up once and reset (deflateReset) before every
// block instead of set up and ended per block. Every block is still one
// complete stream by itself, byte for byte what StoreBlock gives. One
// object serves one thread.
class BlockCompressor {
 public:
  explicit BlockCompressor(int level);
  ~BlockCompressor();
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  // As StoreBlock at the level given to the constructor.
  int Store(const uint8_t* block, uint8_t* out, const uint8_t** data);

 private:
  std::unique_ptr<z_stream_s> stream_;  // null when the set-up failed
};

}  // namespace eboot

// Stores the blocks of one disc at the output's position (the start of
// the disc's ISO data area), then rewrites its index table at
// index_position, the closing entry included (layout.h). Block k is the
// bytes at k * kBlockSize of disc (a short last block completed with
// zeros), read by the worker that compresses it; with threads above 1 on
// that many worker threads (see blockpool.h), the output the same byte for
// byte. A read that fails ends the run with the source's reason ("X.chd,
// hunk 17: ...", "X changed while it was packed"), or "Some error
// happened." when it gives none; once every block is stored, the source's
// CheckWhole (a CHD image's SHA-1, a file's size still that at its open)
// must hold. On failure it stops the workers, closes the output and the
// base, in this order, and ends the run. The progress bar counts the disc
// within run (null: the disc alone).
void WriteIsoBlocks(eboot::File& out, const disc::Source& disc, int level, uint32_t block_count,
                    uint64_t index_position, int disc_number, const char* disc_path, eboot::File& base,
                    int threads = 1, eboot::RunProgress* run = nullptr);
