/*
 * Takes a PBP file apart independently enough to check its layout: section offsets, disc headers,
 * block index and block data. Parse and ParseOneDisc fill a Container from the two forms of
 * DATA.PSAR, and DiscContent then uses its index to rebuild a disc's bytes from the same file.
 * Mismatches are reported as test failures and parsing goes on where it can; where a needed region
 * is absent it stops, leaving the Container partly filled.
 */
#include "support/reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

namespace testkit {

// Little-endian. A read past the end fails the test and gives 0, so callers need no check of their
// own.
uint32_t U32(const Bytes& b, uint64_t pos) {
  if (pos + 4 > b.size()) {
    ADD_FAILURE() << "u32 at " << pos << " lies past the end (" << b.size() << ")";
    return 0;
  }
  return uint32_t{b[pos]} | uint32_t{b[pos + 1]} << 8 | uint32_t{b[pos + 2]} << 16 | uint32_t{b[pos + 3]} << 24;
}

// Past the end this gives an empty string without a failure; it is the caller's comparison that
// then fails.
std::string Str(const Bytes& b, uint64_t pos, size_t n) {
  if (pos + n > b.size()) return {};
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
}

// The section offsets start at words[2], and a section ends where the next begins. Section 7 is
// the last, so the file's end closes it.
uint32_t Container::SectionSize(int s, uint64_t file_size) const {
  uint64_t end = s == 7 ? file_size : words[3 + s];
  return static_cast<uint32_t>(end - words[2 + s]);
}

namespace {

// The PBP header; false when there is no DATA.PSAR head of `head` bytes.
bool ParseFront(const Bytes& file, Container& c, uint64_t head) {
  if (file.size() < 0x28) {
    ADD_FAILURE() << "file shorter than a PBP header";
    return false;
  }
  for (int k = 0; k < 10; ++k) c.words[k] = U32(file, 4 * k);
  EXPECT_EQ(c.words[0], 0x50425000u) << "PBP magic";
  EXPECT_EQ(c.words[1], 0x00010000u) << "PBP version";
  EXPECT_EQ(c.words[2], 0x28u) << "PARAM.SFO offset";
  for (int k = 3; k < 10; ++k) EXPECT_LE(c.words[k - 1], c.words[k]) << "section offsets ascend at word " << k;
  c.psar = c.words[9];
  EXPECT_EQ(c.psar % 0x10000, 0u) << "PSAR offset alignment";
  // Once this holds, the callers can read the fields within the first head bytes.
  if (c.psar + head > file.size()) {
    ADD_FAILURE() << "DATA.PSAR ends before its first " << head << " bytes";
    return false;
  }
  return true;
}

// Disc number k + 1 whose ISO header is `offset` bytes into DATA.PSAR.
bool ParseDisc(const Bytes& file, Container& c, size_t k, uint32_t offset) {
  Disc d;
  d.offset = offset;
  d.header = uint64_t{c.psar} + d.offset;
  d.data = d.header + 0x100000;
  EXPECT_EQ(d.offset % 0x8000, 0u) << "disc " << k + 1 << " offset alignment";
  if (d.data > file.size()) {
    ADD_FAILURE() << "disc " << k + 1 << " region lies past the end";
    return false;
  }
  EXPECT_EQ(Str(file, d.header, 12), "PSISOIMG0000") << "disc " << k + 1;
  // The index fills the space from 0x4000 up to the data at 0x100000, which is room for 0xFC000 /
  // 32 = 32256 entries. A length of 0 closes it earlier; a full table has no closing entry, and
  // has_end is then not set here.
  for (uint64_t e = d.header + 0x4000; e + 32 <= d.data; e += 32) {
    IndexEntry entry{U32(file, e), U32(file, e + 4), true};
    for (int t = 8; t < 32; ++t) entry.tail_zero = entry.tail_zero && file[e + t] == 0;
    if (entry.length == 0) {
      d.has_end = true;
      d.end = entry;
      break;
    }
    d.index.push_back(entry);
  }
  c.discs.push_back(d);
  return true;
}

}  // namespace

Container Parse(const Bytes& file) {
  Container c;
  if (!ParseFront(file, c, 0x400)) return c;
  EXPECT_EQ(Str(file, c.psar, 16), "PSTITLEIMG000000");
  c.special_offset = U32(file, c.psar + 0x10);
  c.second_special = U32(file, c.psar + 0x284);
  for (int k = 0; k < 5; ++k) c.disc_table[k] = U32(file, c.psar + 0x200 + 4 * k);
  // The first zero ends the disc table.
  for (int k = 0; k < 5 && c.disc_table[k] != 0; ++k) {
    if (!ParseDisc(file, c, static_cast<size_t>(k), c.disc_table[k])) break;
  }
  return c;
}

Container ParseOneDisc(const Bytes& file) {
  Container c;
  if (!ParseFront(file, c, 0x4000)) return c;
  c.special_offset = U32(file, c.psar + 0x0C);
  // In this form the disc header is at the very start of DATA.PSAR, hence offset 0.
  ParseDisc(file, c, 0, 0);
  return c;
}

Bytes InflateRaw(const uint8_t* data, size_t length, bool* complete) {
  // Room for two blocks, so that a stream inflating to more than 0x9300 bytes shows its excess
  // instead of being cut at the expected size.
  Bytes out(0x9300 * 2);
  z_stream z{};
  // Negative window bits mean raw deflate, without zlib header or checksum. Input left over after
  // the stream's end also counts as incomplete.
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  *complete = rc == Z_STREAM_END && z.avail_in == 0;
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

Bytes DiscContent(const Bytes& file, const Container& c, size_t d, size_t block_count) {
  Bytes content;
  if (d >= c.discs.size()) {
    ADD_FAILURE() << "no disc " << d + 1;
    return content;
  }
  const Disc& disc = c.discs[d];
  EXPECT_EQ(disc.index.size(), block_count) << "index entries of disc " << d + 1;
  uint32_t expect_offset = 0;
  for (size_t k = 0; k < disc.index.size() && k < block_count; ++k) {
    const IndexEntry& e = disc.index[k];
    // Blocks must follow each other without gaps: after lengths 0x100 and 0x80 the third starts at
    // 0x180.
    EXPECT_EQ(e.offset, expect_offset) << "disc " << d + 1 << " block " << k << " offset";
    EXPECT_LE(e.length, 0x9300u) << "disc " << d + 1 << " block " << k << " length";
    EXPECT_TRUE(e.tail_zero) << "disc " << d + 1 << " block " << k << " entry tail";
    expect_offset = e.offset + e.length;
    const uint64_t at = disc.data + e.offset;
    if (at + e.length > file.size()) {
      ADD_FAILURE() << "disc " << d + 1 << " block " << k << " lies past the end";
      return content;
    }
    // A length of exactly 0x9300 marks a block stored as it is; other lengths are inflated.
    if (e.length == 0x9300) {
      content.insert(content.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + e.length));
    } else {
      bool complete = false;
      Bytes block = InflateRaw(&file[at], e.length, &complete);
      EXPECT_TRUE(complete) << "disc " << d + 1 << " block " << k << " is not one complete raw deflate stream";
      EXPECT_EQ(block.size(), 0x9300u) << "disc " << d + 1 << " block " << k << " inflated size";
      // After a wrong inflated size, padding or cutting keeps the later blocks at their places in
      // the content.
      block.resize(0x9300);
      content.insert(content.end(), block.begin(), block.end());
    }
  }
  return content;
}

// Builds the expected report from the parsed index alone; the closing OK is added without any
// check.
std::string VerifyOk(const Container& c) {
  std::string out;
  for (size_t k = 0; k < c.discs.size(); ++k) {
    const Disc& d = c.discs[k];
    uint64_t stored = 0;
    // As blocks are contiguous, the sum of their lengths is the offset expected in the closing
    // entry.
    for (const IndexEntry& e : d.index) stored += e.length;
    char line[128];
    if (d.index.size() == 32256) {
      std::snprintf(line, sizeof line, "disc %zu: 32256 blocks, the index table full (no room for a closing entry)\n",
                    k + 1);
    } else {
      std::snprintf(line, sizeof line, "disc %zu: %zu block%s, closed by an index entry at offset 0x%llX\n", k + 1,
                    d.index.size(), d.index.size() == 1 ? "" : "s", static_cast<unsigned long long>(stored));
    }
    out += line;
  }
  return out + "OK\n";
}

Bytes ZeroCompleted(Bytes image) {
  // Rounds up to whole blocks: 0x9301 bytes become 0x12600, while an exact multiple or an empty
  // image keeps its size.
  image.resize((image.size() + 0x9300 - 1) / 0x9300 * 0x9300, 0);
  return image;
}

}  // namespace testkit
