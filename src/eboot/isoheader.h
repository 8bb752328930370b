// One disc's region in DATA.PSAR: placement, ISO header, placeholder index
// table and the zero fill up to the ISO data area.
#pragma once

#include <cstdint>
#include <vector>

#include "eboot/file.h"
#include "eboot/pstitle.h"

namespace eboot {

// Blocks in an image of size bytes, a short last block counting whole.
uint64_t BlockCount(uint64_t size);

// The 0x4000-byte ISO header of a disc.
std::vector<uint8_t> BuildIsoHeader(const char* game_code, const char* title);

struct DiscImage {
  File file;
  uint32_t block_count = 0;
};

// Opens and measures disc image path ("Cannot open" or "too large" end the
// run). The image is left at its start.
DiscImage OpenDiscImage(const char* path);

}  // namespace eboot

// Aligns the output to 0x8000, records disc i's offset in its slot, writes
// the ISO header, the placeholder index table and zeros up to the ISO data
// area. Returns the absolute position of the index table.
uint64_t WriteIsoHeader(eboot::File& out, int disc_index, const char* title, const char* game_code,
                        uint32_t block_count, uint32_t psar_offset, eboot::DiscOffsetTable& disc_offsets);
