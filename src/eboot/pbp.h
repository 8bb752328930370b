// The conversion driver and the PBP container front: header, section
// sizing, the menu-section copies and the zero fill up to DATA.PSAR.
#pragma once

#include <array>
#include <cstdint>

#include "container/layout.h"
#include "eboot/file.h"

namespace eboot {

// The six sections an override file in the current directory can supply,
// in the order they are probed and copied.
enum Override : int { kOverrideIcon0 = 0, kOverrideIcon1, kOverridePic0, kOverridePic1, kOverrideSnd0, kOverrideDataPsp, kOverrideCount };
inline constexpr std::array<const char*, kOverrideCount> kOverrideFiles = {
    "ICON0.PNG", "ICON1.PMF", "PIC0.PNG", "PIC1.PNG", "SND0.AT3", "DATA.PSP"};
inline constexpr std::array<const char*, kOverrideCount> kOverrideProgress = {
    "Writing icon0.png...\n", "Writing icon1.pmf...\n", "Writing pic0.png...\n",
    "Writing pic1.png...\n",  "Writing snd0.at3...\n",  "Writing DATA.PSP...\n"};

struct OverrideProbe {
  bool present = false;
  uint64_t size = 0;
};

// Sizes and presence flags of the sections before DATA.PSAR.
struct SectionTable {
  uint32_t sfo_size = 0;
  uint32_t icon0_size = 0, icon1_size = 0, pic0_size = 0, pic1_size = 0, snd_size = 0, prx_size = 0;
  bool icon0 = false, icon1 = false, pic0 = false, pic1 = false, snd = false, prx = false;

  uint32_t Size(int section) const;
  bool FromOverride(int override_index) const;
};

enum class FrontError { kNone, kInvalidSfo, kInvalidSectionTable, kTooLarge };

// Sizes the sections from the base's PBP header, the override probes and,
// when DATA.PSP has no override, the first 0x30 bytes of the base's
// DATA.PSP. Every section copied from the base (PARAM.SFO, and ICON0.PNG
// and DATA.PSP without their override files) must lie wholly inside its
// base_size bytes; one that does not is kInvalidSectionTable. On success
// fills table and the output's PBP header.
FrontError PlanFront(const uint8_t (&base_header)[kPbpHeaderSize], uint64_t base_size,
                     const std::array<OverrideProbe, kOverrideCount>& probes,
                     const uint8_t (&psp_header)[kPspHeaderSize], SectionTable& table,
                     uint8_t (&header)[kPbpHeaderSize]);

// The reads of the base container before anything is written, in the
// order of a run. Bytes the base cannot deliver count as zero; nothing
// here writes, prints or ends the run.

// Probes the override files in the current directory: each one that opens
// is present, with its size.
std::array<OverrideProbe, kOverrideCount> ProbeOverrides();

// Reads the base's PBP header; false when it lacks the PBP magic.
bool ReadBaseHeader(File& base, uint8_t (&base_header)[kPbpHeaderSize]);

// Sizes the sections: without a DATA.PSP override, first reads the 0x30
// bytes at the base's DATA.PSP offset into psp_header; then PlanFront.
// base_size is the base's size, taken once when it was opened.
FrontError PlanBaseFront(File& base, uint64_t base_size, const uint8_t (&base_header)[kPbpHeaderSize],
                         const std::array<OverrideProbe, kOverrideCount>& probes,
                         uint8_t (&psp_header)[kPspHeaderSize], SectionTable& table,
                         uint8_t (&header)[kPbpHeaderSize]);

// Copies size bytes from src (at src_pos, or from where it stands) to out
// through buffer (kWorkBufferSize bytes), in pieces. Bytes the source
// cannot deliver (an override file that shrank after it was measured) are
// written as zeros, so the section always has its full size.
void CopySection(File& out, File& src, const uint64_t* src_pos, uint64_t size, uint8_t* buffer);

// Reads sfo_size bytes (as PlanFront found it) at the base's PARAM.SFO
// offset into image and patches the title and game code in (PatchSfo).
// False when the image is not valid.
bool ReadPatchedSfo(File& base, const uint8_t (&base_header)[kPbpHeaderSize], uint32_t sfo_size, uint8_t* image,
                    const char* title, const char* game_code);

}  // namespace eboot

// Size of an open file; leaves it positioned at its start.
uint64_t getsize(eboot::File& file);

// Writes the whole container at output_path from the base container
// "BASE.PBP" in the current directory and the disc images, compressing
// blocks on `threads` threads (the bytes do not depend on it). Every
// failure ends the process through ErrorExit.
void convert(int disc_count, const char* const* disc_paths, const char* output_path, const char* main_title,
             const char* const* disc_titles, const char* main_game_code, const char* const* disc_game_codes,
             const int* levels, int threads = 1);

// The one-disc container of the disc image at disc_path: as convert for
// one disc, but DATA.PSAR opens with the disc's ISO header (no PSTITLE
// header), whose word at 0x0C gets the special data's offset, and
// PARAM.SFO takes title and game_code, as the ISO header does.
void convert_single(const char* disc_path, const char* output_path, const char* title, const char* game_code,
                    int level, int threads = 1);
