/*
 * Reads a version 5 CHD's header and compressed map into one ChdHunk per hunk, and can write the
 * map anew from such a list. ReadChd takes the map through BitReader and MapCode in two passes,
 * types first and then each type's fields, and checks the result by a CRC over 12-byte rows.
 * WithChdMap builds the same rows and the same bit order with BitWriter, so the two must change
 * together. Format faults become gtest failures, after which the code mostly carries on with what
 * it has.
 */
#include "support/chd_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace testkit {
namespace {

// Header (big-endian):
//   [  0] char[8] "MComprHD"  [  8] u32 length (124)  [ 12] u32 version (5)
//   [ 16] u32[4] codecs       [ 32] u64 logical bytes [ 40] u64 map offset
//   [ 48] u64 metadata offset [ 56] u32 hunk bytes    [ 60] u32 unit bytes
// Compressed map header at the map offset:
//   [  0] u32 map bytes  [  4] u48 first offset  [ 10] u16 map CRC
//   [ 12] u8 length bits [ 13] u8 self bits      [ 14] u8 parent bits
constexpr size_t kHeaderBytes = 124;
constexpr size_t kMapHeaderBytes = 16;

uint64_t GetBe(const fixtures::Bytes& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b.at(at + i);
  return v;
}

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Takes bits from the top of each byte down. Past the end it yields zeros but still advances, so
  // a decode runs on and Overrun tells of it afterwards.
  uint32_t Read(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i, ++pos_) {
      const size_t byte = pos_ / 8;
      const uint32_t bit = byte < size_ ? (data_[byte] >> (7 - pos_ % 8)) & 1 : 0;
      v = v << 1 | bit;
    }
    return v;
  }
  bool Overrun() const { return pos_ > 8 * size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The map's Huffman code of 16 symbols: canonical, longest codes lowest.
class MapCode {
 public:
  // Reads sixteen code lengths from 4-bit values, where 1 is an escape: 1 1 means one length of 1,
  // and 1 v n means n + 3 lengths of v. So 1 0 5 gives eight symbols without a code. The reader is
  // held by reference and must outlive this object, as Symbol goes on from where the lengths end.
  explicit MapCode(BitReader& bits) : bits_(bits) {
    std::vector<int> lengths;
    while (lengths.size() < 16) {
      int v = static_cast<int>(bits.Read(4));
      if (v != 1) {
        lengths.push_back(v);
      } else if ((v = static_cast<int>(bits.Read(4))) == 1) {
        lengths.push_back(1);
      } else {
        const int n = static_cast<int>(bits.Read(4)) + 3;
        for (int i = 0; i < n; ++i) lengths.push_back(v);
      }
    }
    // The last run may overshoot 16, which is reported here; the loops below use the first sixteen
    // only.
    EXPECT_EQ(lengths.size(), 16u);
    int count[9] = {}, first[9] = {};
    for (int s = 0; s < 16; ++s) {
      EXPECT_LE(lengths[s], 8);
      // Keeps the length inside count and first, and leaves the symbol without a code.
      if (lengths[s] > 8) lengths[s] = 0;
      count[lengths[s]]++;
    }
    int next = 0;
    // Codes start at 0 for the longest length, and halving the next free code gives the start one
    // bit shorter. With two codes of length 2 and one of length 1, the former get 00 and 01, next
    // becomes (0 + 2) / 2 = 1, and the latter gets 1.
    for (int l = 8; l >= 1; --l) {
      first[l] = next;
      next = (next + count[l]) / 2;
    }
    for (int s = 0; s < 16; ++s) {
      length_[s] = lengths[s];
      if (lengths[s] > 0) code_[s] = first[lengths[s]]++;
    }
  }
  // Adds one bit at a time until both length and value match, since codes of different lengths can
  // have the same value. If eight bits match nothing, the test fails and 0 is returned so that the
  // caller can go on.
  int Symbol() {
    uint32_t acc = 0;
    for (int l = 1; l <= 8; ++l) {
      acc = acc << 1 | bits_.Read(1);
      for (int s = 0; s < 16; ++s)
        if (length_[s] == l && code_[s] == static_cast<int>(acc)) return s;
    }
    ADD_FAILURE() << "a map code matches no symbol";
    return 0;
  }

 private:
  BitReader& bits_;
  int length_[16] = {};
  int code_[16] = {};
};

class BitWriter {
 public:
  void Write(uint64_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i, ++pos_) {
      if (pos_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() = static_cast<uint8_t>(bytes_.back() | ((v >> i) & 1) << (7 - pos_ % 8));
    }
  }
  const fixtures::Bytes& bytes() const { return bytes_; }

 private:
  fixtures::Bytes bytes_;
  size_t pos_ = 0;
};

void PutBe(fixtures::Bytes& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

}  // namespace

// Takes over everything before the map and the map header's first offset from the file, which must
// be the one chd was read from. Offsets of types 0 to 4 have no field in the map: a reader adds up
// lengths from the first offset, so they enter only the CRC.
fixtures::Bytes WithChdMap(const fixtures::Bytes& file, const ChdFile& chd) {
  constexpr int kLengthBits = 24, kRefBits = 32;
  EXPECT_EQ(chd.map_offset + kMapHeaderBytes + GetBe(file, chd.map_offset, 4), file.size())
      << "the map is not at the end of the file";
  BitWriter bits;
  // Sixteen code lengths of 4: symbol s is the 4-bit code s.
  for (int s = 0; s < 16; ++s) bits.Write(4, 4);
  // All types precede the first field, the order in which ReadChd takes them.
  for (const ChdHunk& e : chd.hunks) bits.Write(e.type, 4);
  fixtures::Bytes records;
  for (const ChdHunk& e : chd.hunks) {
    if (e.type <= 3) bits.Write(e.length, kLengthBits);
    if (e.type <= 4) bits.Write(e.crc, 16);
    if (e.type == 5 || e.type == 6) bits.Write(e.offset, kRefBits);
    const bool stored = e.type <= 4;
    fixtures::Bytes row(12, 0);
    row[0] = e.type;
    // References carry no length or CRC, so their rows hold zeros there, just as in ReadChd.
    PutBe(row, 1, stored ? e.length : 0, 3);
    PutBe(row, 4, e.offset, 6);
    PutBe(row, 10, stored ? e.crc : 0, 2);
    records.insert(records.end(), row.begin(), row.end());
  }
  fixtures::Bytes out(file.begin(), file.begin() + static_cast<ptrdiff_t>(chd.map_offset + kMapHeaderBytes));
  const size_t head = static_cast<size_t>(chd.map_offset);
  PutBe(out, head, bits.bytes().size(), 4);
  PutBe(out, head + 10, Crc16(records.data(), records.size()), 2);
  out[head + 12] = kLengthBits;
  out[head + 13] = kRefBits;
  out[head + 14] = kRefBits;
  out.insert(out.end(), bits.bytes().begin(), bits.bytes().end());
  return out;
}

// Each byte enters at the top of the register and is shifted out through eight steps. Empty input
// gives 0xFFFF.
uint16_t Crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

ChdFile ReadChd(const fixtures::Bytes& file) {
  ChdFile chd;
  EXPECT_GE(file.size(), kHeaderBytes);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "MComprHD");
  EXPECT_EQ(GetBe(file, 12, 4), 5u);
  for (int i = 0; i < 4; ++i) chd.codecs[i] = static_cast<uint32_t>(GetBe(file, 16 + 4 * i, 4));
  chd.logical_bytes = GetBe(file, 32, 8);
  const uint64_t map_offset = chd.map_offset = GetBe(file, 40, 8);
  chd.hunk_bytes = static_cast<uint32_t>(GetBe(file, 56, 4));
  // Rounds up so that a partly filled last hunk counts: 5000 bytes in hunks of 2448 make 3.
  const size_t hunk_count = static_cast<size_t>((chd.logical_bytes + chd.hunk_bytes - 1) / chd.hunk_bytes);
  EXPECT_NE(chd.codecs[0], 0u) << "an uncompressed CHD has no compressed map";

  const size_t map_bytes = static_cast<size_t>(GetBe(file, map_offset, 4));
  uint64_t cur = GetBe(file, map_offset + 4, 6);
  const uint16_t map_crc = static_cast<uint16_t>(GetBe(file, map_offset + 10, 2));
  const int length_bits = file.at(map_offset + 12), self_bits = file.at(map_offset + 13),
            parent_bits = file.at(map_offset + 14);
  EXPECT_LE(map_offset + kMapHeaderBytes + map_bytes, file.size());
  BitReader bits(file.data() + map_offset + kMapHeaderBytes, map_bytes);
  MapCode code(bits);

  std::vector<int> types(hunk_count);
  int last = 0, rep = 0;
  for (size_t h = 0; h < hunk_count; ++h) {
    if (rep > 0) {
      types[h] = last;
      --rep;
      continue;
    }
    const int s = code.Symbol();
    // Symbols 7 and 8 repeat the last type for this hunk and rep more. 7 followed by 0 covers
    // three hunks; 8 followed by 1 and 2 gives rep = 18 + 16 + 2 = 36, so 37 hunks. Two statements
    // keep the high digit read first.
    if (s == 7) {
      types[h] = last;
      rep = 2 + code.Symbol();
    } else if (s == 8) {
      types[h] = last;
      rep = 18 + 16 * code.Symbol();
      rep += code.Symbol();
    } else {
      // The shorthands 9 to 13 are kept as they are in last, so a run of 10 steps on at each hunk
      // in the second pass.
      types[h] = last = s;
    }
  }
  fixtures::Bytes expanded;
  uint64_t last_self = 0, last_parent = 0;
  // Parent offsets count units of 2448 bytes, so a hunk of 19584 bytes spans 8.
  const uint64_t units_per_hunk = chd.hunk_bytes / 2448;
  for (size_t h = 0; h < hunk_count; ++h) {
    ChdHunk e;
    int t = types[h];
    if (t <= 3) {
      e.offset = cur;
      e.length = bits.Read(length_bits);
      e.crc = static_cast<uint16_t>(bits.Read(16));
      cur += e.length;
    } else if (t == 4) {
      e.offset = cur;
      e.length = chd.hunk_bytes;
      e.crc = static_cast<uint16_t>(bits.Read(16));
      cur += e.length;
    } else if (t == 5) {
      e.offset = last_self = bits.Read(self_bits);
    } else if (t == 6) {
      e.offset = last_parent = bits.Read(parent_bits);
    } else if (t == 9) {
      // The shorthands become plain type 5 or 6 here, because the map CRC covers the expanded
      // entries. 9 repeats the last self reference and 10 names the hunk after it; 11 points at
      // this hunk's own position in the parent, 12 repeats the last parent reference and 13 moves
      // it on by one hunk.
      t = 5, e.offset = last_self;
    } else if (t == 10) {
      t = 5, e.offset = ++last_self;
    } else if (t == 11) {
      t = 6, e.offset = last_parent = h * units_per_hunk;
    } else if (t == 12) {
      t = 6, e.offset = last_parent;
    } else if (t == 13) {
      t = 6, e.offset = last_parent += units_per_hunk;
    } else {
      ADD_FAILURE() << "map type " << t;
    }
    e.type = static_cast<uint8_t>(t);
    chd.hunks.push_back(e);
    const uint32_t len = t <= 4 ? e.length : 0;
    const uint16_t crc = t <= 4 ? e.crc : 0;
    const uint8_t row[12] = {e.type, uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len),
                             uint8_t(e.offset >> 40), uint8_t(e.offset >> 32), uint8_t(e.offset >> 24),
                             uint8_t(e.offset >> 16), uint8_t(e.offset >> 8), uint8_t(e.offset),
                             uint8_t(crc >> 8), uint8_t(crc)};
    expanded.insert(expanded.end(), row, row + 12);
  }
  EXPECT_FALSE(bits.Overrun());
  EXPECT_EQ(Crc16(expanded.data(), expanded.size()), map_crc) << "the map did not expand as chdman wrote it";
  return chd;
}

fixtures::Bytes ChdHunkData(const fixtures::Bytes& file, const ChdFile& chd, size_t h, ChdHunk* entry) {
  while (chd.hunks.at(h).type == 5) h = static_cast<size_t>(chd.hunks[h].offset);
  *entry = chd.hunks[h];
  // The caller still gets the entry of a parent hunk, though no bytes.
  if (entry->type > 4) return {};
  EXPECT_LE(entry->offset + entry->length, file.size());
  return fixtures::Bytes(file.begin() + static_cast<ptrdiff_t>(entry->offset),
                         file.begin() + static_cast<ptrdiff_t>(entry->offset + entry->length));
}

std::string FindChdman() {
#if defined(_WIN32)
  return "";  // chdman of this machine does not run from a Windows program
#else
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  // An empty part of PATH stands for the current directory.
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/chdman";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
#endif
}

}  // namespace testkit
