// One disc's region in DATA.PSAR: placement, ISO header, placeholder index
// table and the zero fill up to the ISO data area.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disc/image.h"
#include "eboot/file.h"
#include "eboot/input.h"
#include "eboot/pstitle.h"

namespace eboot {

// Blocks in an image of size bytes, a short last block counting whole.
uint64_t BlockCount(uint64_t size);

// The 0x4000-byte ISO header of a disc with this table of contents (at
// most kIsoTocArea bytes; the rest of the area stays zero) and LibCrypt
// key (0: none).
std::vector<uint8_t> BuildIsoHeader(const char* game_code, const char* title, const std::vector<uint8_t>& toc,
                                    uint32_t libcrypt_key = 0);

struct DiscImage {
  std::unique_ptr<disc::Source> source;  // the disc's bytes
  uint32_t block_count = 0;
  std::vector<uint8_t> toc;          // its table of contents
};

// Before anything of a run is opened: opens every disc path (a cue sheet
// read and checked, its files opened) and refuses a raw image that is
// plainly something else, and a disc read from output_path (a container
// being repacked in place); the first fault ends the run. A raw image that
// does not open is left to its turn. Returns each path's disc, open, or an
// empty one for an image left to its turn. Then the notes of how each disc
// was read and the warnings of disc::DiscWarnings (the discs with their
// game codes) go to standard error.
std::vector<disc::Disc> CheckDiscPaths(int disc_count, const char* const* disc_paths, const char* const* game_codes,
                                       const char* output_path);

// A disc at its turn: as CheckDiscPaths gave it (opened now when none is
// given), measured. "Cannot open", a fault of the disc or "too large" end
// the run.
DiscImage OpenDiscImage(const char* path, disc::Disc checked = {});

}  // namespace eboot

// Aligns the output to 0x8000, records disc i's offset in its slot, writes
// the ISO header (with the disc's table of contents and LibCrypt key), the
// placeholder index table and zeros up to the ISO data area. Returns the
// absolute position of the index table.
uint64_t WriteIsoHeader(eboot::File& out, int disc_index, const char* title, const char* game_code,
                        uint32_t block_count, const std::vector<uint8_t>& toc, uint32_t psar_offset,
                        eboot::DiscOffsetTable& disc_offsets, uint32_t libcrypt_key = 0);
