// An independent reader of EBOOT.PBP for the tests. It spells out the
// format's numbers itself rather than taking them from the writer, so that
// a wrong constant in the writer cannot hide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/sample.h"

namespace testkit {

using fixtures::Bytes;

uint32_t U32(const Bytes& b, uint64_t pos);
std::string Str(const Bytes& b, uint64_t pos, size_t n);

struct IndexEntry {
  uint32_t offset = 0;
  uint32_t length = 0;
  bool tail_zero = true;  // the 24 bytes after offset and length
};

struct Disc {
  uint32_t offset = 0;          // from the PSAR offset
  uint64_t header = 0;          // absolute position of the ISO header
  std::vector<IndexEntry> index;  // entries up to the first of length 0
  bool has_end = false;         // the table has room after the last entry
  IndexEntry end;               // that entry, of length 0
  uint64_t data = 0;            // absolute position of the ISO data area
};

struct Container {
  uint32_t words[10] = {};  // the PBP header
  uint32_t psar = 0;
  uint32_t special_offset = 0;
  uint32_t second_special = 0;
  uint32_t disc_table[5] = {};
  std::vector<Disc> discs;

  uint32_t SectionOffset(int s) const { return words[2 + s]; }
  uint32_t SectionSize(int s, uint64_t file_size) const;
};

// Parses the container; structural faults are reported as test failures.
Container Parse(const Bytes& file);

// Parses a one-disc container: DATA.PSAR opens with the disc's ISO header
// (no PSTITLE header), its index table at PSAR + 0x4000, its blocks from
// PSAR + 0x100000. special_offset is the ISO header's word at 0x0C; the
// disc table and second_special stay zero.
Container ParseOneDisc(const Bytes& file);

// Raw inflate of one stored block; sets *complete when the stream ends.
Bytes InflateRaw(const uint8_t* data, size_t length, bool* complete);

// Disc d as the container holds it: every block, inflated or raw, in
// order; block_count entries are read from its index table.
Bytes DiscContent(const Bytes& file, const Container& c, size_t d, size_t block_count);

// What psxpack-inspect verify prints for a container as psxpack writes
// it: per disc its block count and the closing entry at the end of its
// stored blocks (none in a full table of 32,256), then "OK".
std::string VerifyOk(const Container& c);

// Source image completed with zeros to whole 0x9300-byte blocks.
Bytes ZeroCompleted(Bytes image);

}  // namespace testkit
