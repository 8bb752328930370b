// The tests' own reader of the CHD files chdman writes, as far as the codec
// tests need it: the header's codecs and sizes, and the compressed map
// expanded to one entry per hunk. Faults are reported as test failures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/sample.h"

namespace testkit {

struct ChdHunk {
  uint8_t type = 0;     // 0..3: codec slot, 4: stored, 5: same as hunk `offset`, 6: parent
  uint32_t length = 0;  // stored bytes (types 0..4)
  uint64_t offset = 0;  // file offset (types 0..4), or the hunk or unit referred to
  uint16_t crc = 0;     // CRC-16 of the decoded hunk (types 0..4)
};

struct ChdFile {
  uint32_t codecs[4] = {};
  uint64_t map_offset = 0;
  uint64_t logical_bytes = 0;
  uint32_t hunk_bytes = 0;
  std::vector<ChdHunk> hunks;
};

// Parses the header and the map of a version 5 CHD with a compressed map.
ChdFile ReadChd(const fixtures::Bytes& file);

// The file with its compressed map, which chdman writes at the end of the
// file, written anew from chd.hunks: each type as a symbol of its own (no
// runs or shorthands), with the CRC-16 of the entries as they now are.
fixtures::Bytes WithChdMap(const fixtures::Bytes& file, const ChdFile& chd);

// The stored bytes of hunk h, after self references; empty for other types.
fixtures::Bytes ChdHunkData(const fixtures::Bytes& file, const ChdFile& chd, size_t h, ChdHunk* entry);

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF), as CHD hunks and maps use.
uint16_t Crc16(const uint8_t* data, size_t size);

// chdman's path when it is installed and can run here, else "".
std::string FindChdman();

}  // namespace testkit
