// The PSTITLE header that opens DATA.PSAR.
#pragma once

#include <array>
#include <cstdint>

#include "container/layout.h"
#include "eboot/file.h"

namespace eboot {

using DiscOffsetTable = std::array<uint32_t, kMaxDiscs>;
using PstitleHeader = std::array<uint8_t, kPstitleHeaderSize>;

// Absolute positions in the output of the three fields filled at the end.
struct PstitlePositions {
  uint64_t special_offset = 0;  // PSAR offset + 0x10
  uint64_t disc_table = 0;      // PSAR offset + 0x200
  uint64_t second_special = 0;  // PSAR offset + 0x284
};

// The header's bytes, with the deferred fields and the disc table zero.
PstitleHeader BuildPstitleHeader(const char* main_title, const char* main_game_code,
                                 const std::array<uint32_t, kPstitleRandomWordCount>& random_words);

}  // namespace eboot

// Writes the header at the output's current position (the PSAR offset),
// drawing its twelve random words from NextRandomWord (rand48.h), and zeroes the disc offset
// table. Returns the positions of the deferred fields.
eboot::PstitlePositions WritePstitleHeader(eboot::File& out, const char* main_title, const char* main_game_code,
                                           eboot::DiscOffsetTable& disc_offsets);
