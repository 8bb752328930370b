// A container's model and the reader that builds it: what the inspector
// shows and checks, and what a container read as a disc is made of.
//
// ReadContainer walks the file front to back with bounded reads: the PBP
// header, PARAM.SFO, the head of DATA.PSAR, the disc offset table, each
// disc's ISO header and index table, and the special data. Every offset
// and size is checked against the file before it is used, and memory is
// bounded whatever the file says (PARAM.SFO at most 1 MiB, one index table
// of 1 MiB at a time, 8 bytes per index entry kept). The first rule that
// the file breaks ends the walk with a message that names its place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "container/layout.h"
#include "disc/source.h"
#include "disc/toc.h"

namespace disc::pbp {

struct Section {
  uint32_t offset = 0;
  uint64_t size = 0;  // up to the next section's offset; DATA.PSAR to the end
};

struct SfoItem {
  std::string key;
  uint16_t format = 0;
  uint32_t max_length = 0;
  std::string value;  // the bytes in use (data length)
};

struct IndexEntry {
  uint32_t offset = 0;  // from the ISO data area
  uint32_t length = 0;  // 0x9300: stored raw
};

// What follows the last block's index entry: the closing entry (offset
// where the stored blocks end, length 0; for a disc of no blocks the same
// as a zero entry), a zero entry (containers made before the closing
// entry), no entry at all (a full table of 32,256 blocks), or, read with
// Rules::kReadable only, an entry of length 0 with another offset.
enum class IndexEnd { kClosing, kZero, kFull, kOther };

struct Disc {
  uint32_t offset = 0;  // of the ISO header from the PSAR offset
  uint64_t header = 0;  // absolute position of the ISO header
  uint64_t data = 0;    // absolute position of the ISO data area
  std::string game_code;  // "SLUS01234" from the split form, else the raw field
  std::string title;
  uint32_t libcrypt_key = 0;  // ISO header 0x12B0; 0: none
  std::vector<IndexEntry> index;  // entries up to the first of length 0
  IndexEnd index_end = IndexEnd::kFull;
  uint64_t stored_bytes = 0;
  uint32_t raw_blocks = 0;
  uint64_t data_end = 0;  // absolute end of the furthest stored block
  // The table of contents: the bytes of its area (ISO header 0x800 to
  // 0xBFB); has_toc when ParseToc read them into toc; toc_problem the
  // first rule the table breaks, ParseToc's or TocFitsBlocks', its
  // message "" when it keeps them all.
  std::vector<uint8_t> toc_area;
  bool has_toc = false;
  disc::Toc toc;
  disc::TocProblem toc_problem;

  bool TocHolds() const { return has_toc && toc_problem.message.empty(); }

  uint32_t BlockCount() const { return static_cast<uint32_t>(index.size()); }
  uint64_t EntryPosition(uint32_t block) const {
    return header + eboot::kIndexTableOffset + uint64_t{block} * eboot::kIndexEntrySize;
  }
};

enum class Kind { kMultiDisc, kSingleDisc };

// How a one-disc container's ISO header word at 0x0C places the special
// data: as its offset from DATA.PSAR (the section's size, as psxpack and
// the PSP's own containers have it), or by a template's rule, the word +
// 0x50000 from the file's start, taken only where "STARTDAT" stands there
// instead.
enum class SpecialRule { kSectionSize, kTemplate };

struct Container {
  uint64_t file_size = 0;
  uint32_t version = 0;
  std::array<Section, eboot::kSectionCount> sections{};
  std::vector<SfoItem> sfo;
  Kind kind = Kind::kMultiDisc;
  uint32_t psar = 0;
  std::string main_title;
  std::string main_game_code;
  std::vector<Disc> discs;
  // Special data: found when "STARTDAT" stands where the container says.
  bool has_special = false;
  uint64_t special_position = 0;  // absolute
  uint64_t special_size = 0;      // to the end of the file
  uint32_t special_offset = 0;    // PSTITLE header 0x10 (multi-disc)
  uint32_t second_special = 0;    // PSTITLE header 0x284 (multi-disc)
  // Set when ReadContainer refused the file for being encrypted.
  bool encrypted = false;
  uint32_t special_word = 0;      // ISO header 0x0C (one-disc)
  SpecialRule special_rule = SpecialRule::kSectionSize;  // one-disc
};

enum class Rules {
  // What reading needs: the PBP header and its sections, PARAM.SFO, the
  // tags, the disc offset table, and index entries that stay inside their
  // disc's data area. Used by info and extract.
  kReadable,
  // Every rule of the layout as the packer writes it (verify).
  kAll,
};

// Reads the container. True on success; else *problem names the first
// broken rule and where it is. Encrypted containers are refused.
bool ReadContainer(const disc::Source& source, Rules rules, Container* container, std::string* problem);

// The rules a table of contents read by ParseToc keeps against the
// blocks that hold its disc (blocks x 16 sectors, the last block
// zero-completed): every track starts inside the blocks; the lead-out
// (the disc's end, its sector count) lies inside the last block, or at
// 99:59:74 when the disc is longer than that; only the classic table's
// lead-out may lie beyond the blocks, and that only for a disc that may
// have at most 122,797 sectors (a longer one has its end in A2); a table
// of one data track has its lead-out moved only for a disc longer than
// 122,797 sectors. An empty disc keeps the classic table. On failure
// *problem names the byte of the area and the rule.
bool TocFitsBlocks(const disc::Toc& toc, uint32_t blocks, disc::TocProblem* problem);

// "ISO header 0x081B: WHY" for a problem of a table of contents.
std::string TocProblemText(const disc::TocProblem& problem);

// "SLUS01234" from the eleven bytes "_SLUS_01234"; false when the bytes
// are not in that form (an underscore, four capital letters, an
// underscore, five digits).
bool SplitGameCode(const uint8_t* field, std::string* code);

}  // namespace disc::pbp
