// What the CHD codecs share inside the disc layer: the streams that several
// codecs combine, and the reassembly of a CD hunk from its two blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "disc/chd/chd_codec.h"

namespace disc::chd {

// Raw deflate to exactly the requested size; the stream must end there.
std::unique_ptr<HunkDecoder> MakeInflater();

// Raw LZMA (lc 3, lp 0, pb 2, no end mark) of data_bytes bytes, decoded to
// exactly the requested size.
std::unique_ptr<HunkDecoder> MakeLzmaDecoder(uint32_t data_bytes);
// The dictionary a writer gives data of that many bytes: the smallest
// 2 * 2^i or 3 * 2^i (i >= 11) not below it.
uint32_t LzmaDictionarySize(uint32_t data_bytes);

// One zstd frame to exactly the requested size; null where this build has
// no zstd (Windows).
std::unique_ptr<HunkDecoder> MakeZstdDecoder();

// The hunk holds the sector block (frames sectors of 2352 bytes) at its
// start; puts each sector at the start of its 2448-byte frame and the
// frame's 96 subcode bytes from subcode after it.
void SpreadFrames(uint8_t* hunk, uint32_t frames, const uint8_t* subcode);

}  // namespace disc::chd
