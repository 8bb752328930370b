// Layout of the PS1 containers for the PSP (EBOOT.PBP): multi-disc and
// one-disc.
//
// One definition of every offset, tag and size of the format. The writer,
// the test reader and the inspector all take them from here. All integers
// on disk are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "disc/toc.h"

namespace eboot {

// ---------------------------------------------------------------------------
// Raw CD data and blocks
// ---------------------------------------------------------------------------
inline constexpr uint32_t kSectorSize = 2352;
inline constexpr uint32_t kSectorsPerBlock = 16;
inline constexpr uint32_t kBlockSize = kSectorSize * kSectorsPerBlock;  // 0x9300
static_assert(kBlockSize == 0x9300);

// Work buffer for section copies and special data pieces.
inline constexpr size_t kWorkBufferSize = 0x100000;

// ---------------------------------------------------------------------------
// PBP header: 40 bytes, ten u32.
//   [0x00] u32 magic        0x50425000 ("\0PBP")
//   [0x04] u32 version      0x00010000 in what we write
//   [0x08] u32 PARAM.SFO offset     (0x28 in what we write)
//   [0x0C] u32 ICON0.PNG offset
//   [0x10] u32 ICON1.PMF offset
//   [0x14] u32 PIC0.PNG offset
//   [0x18] u32 PIC1.PNG offset
//   [0x1C] u32 SND0.AT3 offset
//   [0x20] u32 DATA.PSP offset
//   [0x24] u32 DATA.PSAR offset     (multiple of 0x10000 in what we write)
// A section runs from its offset to the next one's; DATA.PSAR to the end.
// ---------------------------------------------------------------------------
inline constexpr size_t kPbpHeaderSize = 0x28;
inline constexpr size_t kPbpMagicOffset = 0x00;
inline constexpr size_t kPbpVersionOffset = 0x04;
inline constexpr size_t kPbpFirstSectionOffset = 0x08;
inline constexpr uint32_t kPbpMagic = 0x50425000;
inline constexpr uint32_t kPbpVersion = 0x00010000;
inline constexpr uint32_t kPsarAlign = 0x10000;

enum Section : int {
  kParamSfo = 0,
  kIcon0,
  kIcon1,
  kPic0,
  kPic1,
  kSnd0,
  kDataPsp,
  kDataPsar,
  kSectionCount
};

inline constexpr std::array<std::string_view, kSectionCount> kSectionNames = {
    "PARAM.SFO", "ICON0.PNG", "ICON1.PMF", "PIC0.PNG",
    "PIC1.PNG",  "SND0.AT3",  "DATA.PSP",  "DATA.PSAR"};

// Offset inside the PBP header of the word that holds section s's offset.
constexpr size_t PbpSectionField(int s) { return kPbpFirstSectionOffset + 4 * static_cast<size_t>(s); }

// The first 0x30 bytes of a DATA.PSP section; the u32 at 0x2C is its size.
inline constexpr size_t kPspHeaderSize = 0x30;
inline constexpr size_t kPspSizeOffset = 0x2C;

// ---------------------------------------------------------------------------
// PARAM.SFO, as far as the title patch reads and writes it.
//   header:
//   [0x00] 4   signature            [0x04] 4   version
//   [0x08] u32 key table start      [0x0C] u32 data table start
//   [0x10] u32 entry count
//   entries of 16 bytes from 0x14:
//   [0x00] u16 key offset (from key table start; NUL-terminated key)
//   [0x02] u16 data format
//   [0x04] u32 data length in use
//   [0x08] u32 maximum data length (size of the value field)
//   [0x0C] u32 data offset (from data table start; low 16 bits are used)
// The main game code and its NUL go to bytes 0x108..0x111 of the image.
// ---------------------------------------------------------------------------
inline constexpr size_t kSfoHeaderSize = 0x14;
inline constexpr size_t kSfoKeyTableField = 0x08;
inline constexpr size_t kSfoDataTableField = 0x0C;
inline constexpr size_t kSfoEntryCountField = 0x10;
inline constexpr size_t kSfoEntrySize = 16;
inline constexpr size_t kSfoEntryKeyOffset = 0x00;
inline constexpr size_t kSfoEntryFormat = 0x02;
inline constexpr size_t kSfoEntryDataLength = 0x04;
inline constexpr size_t kSfoEntryMaxLength = 0x08;
inline constexpr size_t kSfoEntryDataOffset = 0x0C;
inline constexpr size_t kSfoGameCodeOffset = 0x108;
inline constexpr size_t kSfoMinSize = kSfoGameCodeOffset + 10;  // 0x112
inline constexpr size_t kSfoMaxSize = kWorkBufferSize;
inline constexpr std::string_view kSfoTitleKey = "TITLE";
// Data formats of PARAM.SFO values.
inline constexpr uint16_t kSfoFormatUtf8Special = 0x0004;
inline constexpr uint16_t kSfoFormatUtf8 = 0x0204;
inline constexpr uint16_t kSfoFormatInt32 = 0x0404;
inline constexpr std::string_view kSfoSignature{"\0PSF", 4};

// ---------------------------------------------------------------------------
// Game codes: nine characters, a four-letter prefix and five digits. Written
// in split form ("_SLUS_01234", eleven bytes) in the PSTITLE and ISO headers.
// ---------------------------------------------------------------------------
inline constexpr size_t kGameCodeLength = 9;
inline constexpr size_t kGameCodePrefixLength = 4;
inline constexpr size_t kSplitGameCodeLength = 11;

// ---------------------------------------------------------------------------
// PSTITLE header: 0x400 bytes at the start of DATA.PSAR (offsets from there).
//   [0x000] 16  "PSTITLEIMG000000" (no NUL)
//   [0x010] u32 special-data offset (from the PSAR offset), filled at the end
//   [0x014] u32 0
//   [0x018] 16  fixed field (four u32)
//   [0x028] 472 zero
//   [0x200] 20  disc offset table: five u32, filled at the end
//   [0x214] 48  twelve u32 drawn from the 48-bit generator of lrand48 (rand48.h)
//   [0x244] 32  zero
//   [0x264] 11  main game code, split form
//   [0x26F] 21  zero
//   [0x284] u32 special-data offset + 0x2D31, filled at the end
//   [0x288] u32 0
//   [0x28C] 128 fixed block data3
//   [0x30C] 128 main title, zero-filled (no NUL for a 128-byte title)
//   [0x38C] u32 7
//   [0x390] 112 zero
// ---------------------------------------------------------------------------
inline constexpr size_t kPstitleHeaderSize = 0x400;
inline constexpr std::string_view kPstitleTag = "PSTITLEIMG000000";
inline constexpr size_t kPstitleSpecialOffsetField = 0x010;
inline constexpr size_t kPstitleFixedField = 0x018;
inline constexpr size_t kPstitleFixedFieldWords = 4;
inline constexpr size_t kPstitleDiscTable = 0x200;
inline constexpr size_t kPstitleRandomWords = 0x214;
inline constexpr size_t kPstitleRandomWordCount = 12;
inline constexpr size_t kPstitleGameCode = 0x264;
inline constexpr size_t kPstitleSecondSpecialField = 0x284;
inline constexpr size_t kPstitleData3 = 0x28C;
inline constexpr size_t kPstitleData3Size = 128;
inline constexpr size_t kPstitleTitle = 0x30C;
inline constexpr size_t kPstitleTitleSize = 128;
inline constexpr size_t kPstitleSeven = 0x38C;
inline constexpr uint32_t kPstitleSevenValue = 7;
inline constexpr uint32_t kSecondSpecialDelta = 0x2D31;
inline constexpr int kMinDiscs = 2;
inline constexpr int kMaxDiscs = 5;
inline constexpr size_t kMaxMainTitle = kPstitleTitleSize;  // 128 bytes, no NUL needed

// ---------------------------------------------------------------------------
// One disc's region in DATA.PSAR. H = its ISO header, a multiple of 0x8000
// from the PSAR offset (the first disc's is 0x8000).
//   H + 0x000000  ISO header, 0x4000 bytes
//   H + 0x004000  index table, 32 bytes per block
//   H + 0x100000  ISO data area: the stored blocks, back to back
// ISO header:
//   [0x0000] 12  "PSISOIMG0000" (no NUL)
//   [0x0400] 11  disc game code, split form
//   [0x0800] 1020 CD table of contents: 10-byte Q entries, zeros after them
//   [0x0BFE] 1   0x10
//   [0x1220] u32 0
//   [0x1228] u32 0x7FF
//   [0x122C] 128 disc title and its NUL, zero-filled
//   [0x12AC] 1   0x03
//   [0x12B0] u32 LibCrypt key, 0 without one
//   every other byte zero (a one-disc container: also [0x000C] u32, below)
// Index entry, 32 bytes:
//   [0x00] u32 offset of the stored block from the ISO data area
//   [0x04] u32 stored length (0x9300 means stored raw)
//   [0x08] 24  zero
// After the last block's entry comes a closing entry: offset = where the
// last block's bytes end (the disc's stored length), length 0, the rest
// zero. Readers that take a block's end from the next entry's offset need
// it to read the last block; a length of 0 is no block to any reader. A
// disc of kMaxBlocks blocks has no room for it and goes without.
// ---------------------------------------------------------------------------
inline constexpr uint32_t kDiscAlign = 0x8000;
inline constexpr uint32_t kFirstDiscOffset = 0x8000;
inline constexpr size_t kIsoHeaderSize = 0x4000;
inline constexpr std::string_view kIsoTag = "PSISOIMG0000";
inline constexpr size_t kIsoGameCode = 0x0400;
// The table of contents (disc/toc.h) fills 0x800 up to 0xBFC at most:
// room for A0, A1, A2 and 99 tracks.
inline constexpr size_t kIsoToc = 0x0800;
inline constexpr size_t kIsoTocArea = 0x03FC;
inline constexpr size_t kIsoMarker10 = 0x0BFE;
inline constexpr size_t kIsoZeroWord = 0x1220;
inline constexpr size_t kIso7FF = 0x1228;
inline constexpr size_t kIsoTitle = 0x122C;
inline constexpr size_t kIsoTitleSize = 128;
inline constexpr size_t kIsoMarker03 = 0x12AC;
// The disc's 16-bit LibCrypt key, a u32 (sbi.h); 0 for a disc without one.
inline constexpr size_t kIsoLibCryptKey = 0x12B0;
inline constexpr size_t kMaxDiscTitle = kIsoTitleSize - 1;  // 127 bytes and the NUL
static_assert(kIsoToc + kIsoTocArea == 0x0BFC && kIsoTocArea == disc::kTocMaxSize);

inline constexpr uint64_t kIndexTableOffset = 0x4000;
inline constexpr uint64_t kIsoDataOffset = 0x100000;
inline constexpr size_t kIndexEntrySize = 32;
inline constexpr size_t kIndexOffsetField = 0x00;
inline constexpr size_t kIndexLengthField = 0x04;
inline constexpr size_t kIndexTailField = 0x08;  // 24 zero bytes to the entry's end
inline constexpr uint32_t kMaxBlocks = (kIsoDataOffset - kIndexTableOffset) / kIndexEntrySize;
static_assert(kMaxBlocks == 32256);

// Blocks a disc of size bytes fills, a short last block counting whole.
constexpr uint64_t BlockCount(uint64_t size) { return (size + kBlockSize - 1) / kBlockSize; }

// ---------------------------------------------------------------------------
// Special data: the tail of BASE.PBP from "STARTDAT" to its end, appended
// after the last disc at a multiple of 16 (fill bytes '0'). Its position in
// the base is the u32 at the base's DATA.PSAR + 0x0C, plus 0x50000.
// ---------------------------------------------------------------------------
inline constexpr size_t kBaseSpecialWord = 0x0C;
inline constexpr uint64_t kBaseSpecialBias = 0x50000;
inline constexpr std::string_view kStartdatTag = "STARTDAT";
inline constexpr uint8_t kSpecialFill = '0';
inline constexpr uint32_t kSpecialAlign = 16;

// ---------------------------------------------------------------------------
// One-disc containers: DATA.PSAR opens with the disc's ISO header itself
// ("PSISOIMG0000" at the PSAR offset; index table at PSAR + 0x4000, ISO
// data area at PSAR + 0x100000, blocks and index entries as above, the
// closing entry included); no PSTITLE header and no disc offset table.
// After the blocks, '0' fill to a multiple of 16 and the special data;
// the ISO header's u32 at 0x0C is its offset from the ISO header (the
// section's size: the special data's position minus the PSAR offset).
// Containers made from a template's layout hold the template's rule there
// instead: the special data at that word plus 0x50000, from the file's
// start. PARAM.SFO's DISC_ID is the disc's game code.
// Encrypted containers carry "\0PGD" where a tag, the disc offset table or
// the ISO header's game code would be; they cannot be read.
// ---------------------------------------------------------------------------
inline constexpr size_t kIsoSpecialWord = 0x0C;
inline constexpr std::string_view kPgdTag{"\0PGD", 4};

// Offsets written into the container are u32: it must stay below 4 GiB.
inline constexpr uint64_t kMaxContainerSize = 0xFFFFFFFFull;

}  // namespace eboot
