// The LibCrypt key of each disc of a run, from the SBI file beside its
// image (disc/sbi.h).
#pragma once

#include <cstdint>
#include <vector>

namespace eboot {

// For each disc path: the key of the SBI file beside it, or 0 when there is
// none. Each key found is told on standard error ("disc 2: LibCrypt key
// 0xA371 from Game (Disc 2).sbi"). An SBI file that cannot be read or is
// no SBI file ends the run, named; callers ask before anything is written.
std::vector<uint32_t> ReadLibCryptKeys(int disc_count, const char* const* disc_paths);

}  // namespace eboot
