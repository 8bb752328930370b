// The special data at the end of the container and the final fix-ups.
#pragma once

#include <cstdint>

#include "eboot/file.h"
#include "eboot/pstitle.h"

namespace eboot {

// Where the special data starts in the base: the u32 at its DATA.PSAR +
// 0x0C, plus 0x50000.
uint64_t SpecialDataPosition(uint32_t word);

// Looks the special data up in the base: the word at base_psar_offset +
// 0x0C gives its position, and "STARTDAT" must stand there. True, with
// *position set, when it does; false when the word or the marker cannot be
// read or the marker differs.
bool FindSpecialData(File& base, uint32_t base_psar_offset, uint64_t* position);

// Fills the deferred fields of the PSTITLE header and closes the output.
void FinishContainer(File& out, const PstitlePositions& positions, uint32_t special_offset,
                     const DiscOffsetTable& disc_offsets);

// For a one-disc container: writes the special data's offset into the ISO
// header's word at psar_offset + 0x0C and closes the output.
void FinishOneDiscContainer(File& out, uint32_t psar_offset, uint32_t special_offset);

}  // namespace eboot

// Pads the output with '0' to a multiple of 16 and appends the base's
// special data from its "STARTDAT" marker to its end. Returns the special
// data's offset from psar_offset.
uint32_t WriteSpecialData(eboot::File& out, eboot::File& base, uint32_t base_psar_offset, uint32_t psar_offset);
