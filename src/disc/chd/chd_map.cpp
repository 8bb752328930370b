// The hunk map of a CHD, version 5.
//
// Uncompressed (no codec in the header): one u32 per hunk at the map
// offset, the hunk's file offset in hunks; 0 for a hunk never written.
//
// Compressed: a 16-byte header, then a bit stream, most significant bit
// first:
//
//   [ 0] u32  bytes of the bit stream
//   [ 4] u48  file offset of the first stored hunk; stored hunks follow
//             one another in hunk order
//   [10] u16  CRC-16 of the expanded map (12 bytes an entry: u8 type,
//             u24 length, u48 offset, u16 crc)
//   [12] u8   bits of a compressed length
//   [13] u8   bits of a self reference
//   [14] u8   bits of a parent reference
//   [15] u8   reserved
//
// The stream opens with a Huffman code of 16 symbols (lengths of 4 bits,
// run-length coded; codes assigned longest first). Pass one codes each
// hunk's type (0..6, or a shorthand: 7 and 8 repeat the last type, 9 and
// 10 refer to the last self hunk or the one after it, 11..13 parent
// units); pass two reads the lengths, CRCs and references the types need.
#include <cinttypes>
#include <cstdio>

#include "disc/chd/chd.h"
#include "platform/bytes.h"

namespace disc::chd {
namespace {

inline constexpr size_t kMapHeaderSize = 16;
inline constexpr size_t kMapBytes = 0;
inline constexpr size_t kMapFirstOffset = 4;
inline constexpr size_t kMapCrc = 10;
inline constexpr size_t kMapLengthBits = 12;
inline constexpr size_t kMapSelfBits = 13;
inline constexpr size_t kMapParentBits = 14;
inline constexpr size_t kMapRecordSize = 12;
inline constexpr size_t kUncompressedEntrySize = 4;

// Pass one's shorthands.
enum Symbol : uint8_t {
  kRepeatShort = 7,   // this and 2 + s more hunks of the last type
  kRepeatLong = 8,    // this and 18 + 16 s1 + s2 more
  kSelfSame = 9,      // self, the last self hunk
  kSelfNext = 10,     // self, the last self hunk + 1
  kParentSame = 11,   // parent, this hunk's own unit
  kParentLast = 12,   // parent, the last parent unit
  kParentNext = 13,   // parent, the last parent unit + a hunk's units
};

inline constexpr int kSymbols = 16;
inline constexpr int kMaxCodeBits = 8;

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(uint64_t{size} * 8) {}

  // n bits (at most 32); bits past the end read as zero, and overrun() tells.
  uint32_t Read(int n) {
    uint32_t v = Peek(n);
    pos_ += static_cast<uint64_t>(n);
    return v;
  }
  uint32_t Peek(int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t at = pos_ + static_cast<uint64_t>(i);
      const uint32_t bit = at < bits_ ? (data_[at / 8] >> (7 - at % 8)) & 1 : 0;
      v = v << 1 | bit;
    }
    return v;
  }
  void Skip(int n) { pos_ += static_cast<uint64_t>(n); }
  bool overrun() const { return pos_ > bits_; }

 private:
  const uint8_t* data_;
  uint64_t bits_;
  uint64_t pos_ = 0;
};

// The map's Huffman code: a table of the next eight bits.
class Huffman {
 public:
  bool Read(BitReader& bits, std::string* problem) {
    int lengths[kSymbols] = {};
    int n = 0;
    while (n < kSymbols) {
      uint32_t v = bits.Read(4);
      if (v != 1) {
        lengths[n++] = static_cast<int>(v);
        continue;
      }
      v = bits.Read(4);
      if (v == 1) {
        lengths[n++] = 1;
        continue;
      }
      const uint32_t repeat = bits.Read(4) + 3;
      if (n + static_cast<int>(repeat) > kSymbols) return Fail(problem);
      for (uint32_t i = 0; i < repeat; ++i) lengths[n++] = static_cast<int>(v);
    }
    int count[kMaxCodeBits + 1] = {};
    for (int l : lengths) {
      if (l > kMaxCodeBits) return Fail(problem);
      if (l > 0) ++count[l];
    }
    uint32_t first[kMaxCodeBits + 1] = {};
    uint32_t next = 0;
    for (int l = kMaxCodeBits; l >= 1; --l) {
      first[l] = next;
      const uint32_t total = next + static_cast<uint32_t>(count[l]);
      if (total > (1u << l)) return Fail(problem);
      if (l > 1 && total % 2 != 0) return Fail(problem);
      next = total / 2;
    }
    for (auto& e : table_) e = kInvalid;
    for (int s = 0; s < kSymbols; ++s) {
      const int l = lengths[s];
      if (l == 0) continue;
      const uint32_t code = first[l]++;
      const uint32_t from = code << (kMaxCodeBits - l), to = (code + 1) << (kMaxCodeBits - l);
      for (uint32_t i = from; i < to; ++i) table_[i] = static_cast<uint8_t>(s << 4 | l);
    }
    return true;
  }

  // The next symbol, or -1 for bits that are no code.
  int Decode(BitReader& bits) const {
    const uint8_t e = table_[bits.Peek(kMaxCodeBits)];
    if (e == kInvalid) return -1;
    bits.Skip(e & 15);
    return e >> 4;
  }

 private:
  static constexpr uint8_t kInvalid = 0;  // a real entry has a length of 1 at least
  static bool Fail(std::string* problem) {
    *problem = "its hunk map is damaged: the map's Huffman code is invalid";
    return false;
  }
  uint8_t table_[1 << kMaxCodeBits] = {};
};

std::string Damaged(const std::string& what) { return "its hunk map is damaged: " + what; }

// The problem of a map of size bytes at offset that the file does not
// hold to its end.
std::string CutShort(const Source& file, uint64_t offset, uint64_t size) {
  const uint64_t end = offset > UINT64_MAX - size ? UINT64_MAX : offset + size;
  return std::string(kCutShort) + "it ends at byte " + std::to_string(file.Size()) + ", its map needs " +
         std::to_string(end);
}

bool CheckEntries(const Source& file, const Header& header, std::vector<MapEntry>* map, std::string* problem) {
  for (uint32_t h = 0; h < header.hunk_count; ++h) {
    const MapEntry& e = (*map)[h];
    if (e.type < kStored && header.codecs[e.type] == 0) {
      *problem = Damaged("hunk " + std::to_string(h) + " names codec slot " + std::to_string(e.type) +
                         ", which the header leaves empty");
      return false;
    }
    if (e.type <= kStored && !file.Contains(e.offset, e.length)) {
      char text[160];
      std::snprintf(text, sizeof text, "hunk %" PRIu32 " lies outside the file (%" PRIu32 " bytes at %" PRIu64
                    "; the file has %" PRIu64 ")", h, e.length, e.offset, file.Size());
      *problem = text;
      return false;
    }
    if (e.type == kSelf && e.offset >= h) {
      *problem = Damaged("hunk " + std::to_string(h) + " refers to hunk " + std::to_string(e.offset) +
                         ", not an earlier one");
      return false;
    }
  }
  return true;
}

bool ReadUncompressedMap(const Source& file, const Header& header, std::vector<MapEntry>* map,
                         std::string* problem) {
  const uint64_t size = uint64_t{header.hunk_count} * kUncompressedEntrySize;
  if (!file.Contains(header.map_offset, size)) {
    *problem = CutShort(file, header.map_offset, size);
    return false;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(size));
  if (!file.ReadAt(header.map_offset, raw.data(), raw.size())) {
    *problem = "its hunk map cannot be read";
    return false;
  }
  map->assign(header.hunk_count, MapEntry{});
  for (uint32_t h = 0; h < header.hunk_count; ++h) {
    const uint32_t e = platform::get_u32be(&raw[size_t{h} * kUncompressedEntrySize]);
    if (e == 0) continue;  // never written: zeros
    (*map)[h] = MapEntry{kStored, header.hunk_bytes, uint64_t{e} * header.hunk_bytes, 0, false};
  }
  return CheckEntries(file, header, map, problem);
}

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc) {
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 8;
      for (int b = 0; b < 8; ++b) c = c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1;
      t[i] = static_cast<uint16_t>(c);
    }
    return t;
  }();
  for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>(crc << 8 ^ table[(crc >> 8 ^ data[i]) & 0xFF]);
  return crc;
}

bool ReadMap(const Source& file, const Header& header, std::vector<MapEntry>* map, std::string* problem) {
  if (!header.Compressed()) return ReadUncompressedMap(file, header, map, problem);

  uint8_t head[kMapHeaderSize];
  if (!file.Contains(header.map_offset, kMapHeaderSize)) {
    *problem = CutShort(file, header.map_offset, kMapHeaderSize);
    return false;
  }
  if (!file.ReadAt(header.map_offset, head, sizeof head)) {
    *problem = "its hunk map cannot be read";
    return false;
  }
  const uint32_t map_bytes = platform::get_u32be(&head[kMapBytes]);
  const uint64_t first_offset = platform::get_u48be(&head[kMapFirstOffset]);
  const uint16_t map_crc = platform::get_u16be(&head[kMapCrc]);
  const int length_bits = head[kMapLengthBits], self_bits = head[kMapSelfBits], parent_bits = head[kMapParentBits];
  if (!file.Contains(header.map_offset + kMapHeaderSize, map_bytes)) {
    *problem = CutShort(file, header.map_offset, kMapHeaderSize + uint64_t{map_bytes});
    return false;
  }
  if (length_bits > 32 || self_bits > 32 || parent_bits > 32) {
    *problem = Damaged("its field widths are out of range");
    return false;
  }
  std::vector<uint8_t> stream(map_bytes);
  if (!file.ReadAt(header.map_offset + kMapHeaderSize, stream.data(), stream.size())) {
    *problem = "its hunk map cannot be read";
    return false;
  }
  BitReader bits(stream.data(), stream.size());
  Huffman code;
  if (!code.Read(bits, problem)) return false;

  const uint32_t count = header.hunk_count;
  std::vector<uint8_t> types(count);
  uint8_t last = 0;
  uint32_t repeat = 0;
  for (uint32_t h = 0; h < count; ++h) {
    if (repeat > 0) {
      types[h] = last;
      --repeat;
      continue;
    }
    const int s = code.Decode(bits);
    if (s < 0 || bits.overrun()) {
      *problem = Damaged("the type of hunk " + std::to_string(h) + " is no code");
      return false;
    }
    if (s == kRepeatShort || s == kRepeatLong) {
      types[h] = last;
      const int a = code.Decode(bits);
      const int b = s == kRepeatLong ? code.Decode(bits) : 0;
      if (a < 0 || b < 0) {
        *problem = Damaged("the run at hunk " + std::to_string(h) + " is no code");
        return false;
      }
      repeat = s == kRepeatShort ? 2 + static_cast<uint32_t>(a) : 18 + 16 * static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
    } else {
      types[h] = last = static_cast<uint8_t>(s);
    }
  }

  map->assign(count, MapEntry{});
  std::vector<uint8_t> records(size_t{count} * kMapRecordSize);
  uint64_t cur = first_offset, last_self = 0, last_parent = 0;
  const uint64_t units_per_hunk = header.hunk_bytes / header.unit_bytes;
  for (uint32_t h = 0; h < count; ++h) {
    MapEntry& e = (*map)[h];
    e.has_crc = false;
    switch (types[h]) {
      case 0: case 1: case 2: case 3: case kStored:
        // A stored hunk is a whole hunk long; a compressed one says how long.
        e.type = types[h];
        e.offset = cur;
        e.length = types[h] == kStored ? header.hunk_bytes : bits.Read(length_bits);
        e.crc = static_cast<uint16_t>(bits.Read(16));
        e.has_crc = true;
        cur += e.length;
        break;
      case kSelf:
        e.type = kSelf;
        e.offset = last_self = bits.Read(self_bits);
        break;
      case kParent:
        e.type = kParent;
        e.offset = last_parent = bits.Read(parent_bits);
        break;
      case kSelfSame:
        e.type = kSelf;
        e.offset = last_self;
        break;
      case kSelfNext:
        e.type = kSelf;
        e.offset = ++last_self;
        break;
      case kParentSame:
        e.type = kParent;
        e.offset = last_parent = uint64_t{h} * header.hunk_bytes / header.unit_bytes;
        break;
      case kParentLast:
        e.type = kParent;
        e.offset = last_parent;
        break;
      case kParentNext:
        e.type = kParent;
        e.offset = last_parent += units_per_hunk;
        break;
      default:
        *problem = Damaged("hunk " + std::to_string(h) + " has the type " + std::to_string(types[h]));
        return false;
    }
    uint8_t* r = &records[size_t{h} * kMapRecordSize];
    r[0] = e.type;
    platform::put_be(r + 1, e.length, 3);
    platform::put_be(r + 4, e.offset, 6);
    platform::put_be(r + 10, e.crc, 2);
  }
  if (bits.overrun()) {
    *problem = Damaged("it ends before its last hunk");
    return false;
  }
  const uint16_t crc = Crc16(records.data(), records.size());
  if (crc != map_crc) {
    char text[96];
    std::snprintf(text, sizeof text, "its CRC-16 is 0x%04X, the map says 0x%04X", crc, map_crc);
    *problem = Damaged(text);
    return false;
  }
  return CheckEntries(file, header, map, problem);
}

}  // namespace disc::chd
