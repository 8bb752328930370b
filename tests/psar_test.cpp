// DATA.PSAR read back: the PSTITLE header, each disc's ISO header, index
// table and stored blocks, the special data, and the runs that fail on the
// way.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disc/source.h"
#include "eboot/blocks.h"
#include "eboot/file.h"
#include "eboot/rand48.h"
#include "platform/platform.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using fixtures::Noise;
using testkit::Container;
using testkit::RunResult;
using testkit::ScratchDir;
using testkit::Str;
using testkit::U32;

constexpr uint64_t kBlock = 0x9300;

void PutU32(Bytes& b, size_t pos, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[pos + k] = static_cast<uint8_t>(v >> (8 * k));
}

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

Bytes Slice(const Bytes& b, uint64_t from, uint64_t size) {
  if (from + size > b.size()) {
    ADD_FAILURE() << "slice [" << from << ", +" << size << ") past the end " << b.size();
    return {};
  }
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + size));
}

bool AllZero(const Bytes& b, uint64_t from, uint64_t to) {
  for (uint64_t k = from; k < to && k < b.size(); ++k) {
    if (b[k] != 0) {
      ADD_FAILURE() << "byte " << k << " is " << int{b[k]} << ", not zero";
      return false;
    }
  }
  return to <= b.size();
}

// One raw deflate stream of in at level, as the format asks for it:
// window bits -15, memory level 8, the default strategy, one Z_FINISH.
Bytes RawDeflate(const uint8_t* in, size_t n, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(n)));
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// One block whose deflated length at level leaves residue modulo 16: a run
// of noise followed by zeros, the run grown until the length fits.
Bytes BlockDeflatingTo(int residue, int level) {
  for (size_t noise = 0; noise < 0x4000; ++noise) {
    Bytes block = Noise(noise, 77);
    block.resize(kBlock, 0);
    if (RawDeflate(block.data(), block.size(), level).size() % 16 == static_cast<size_t>(residue)) return block;
  }
  ADD_FAILURE() << "no block deflates to " << residue << " mod 16";
  return {};
}

// One block whose deflated length at level is exactly length (near 0x9300):
// noise with a tail of zeros, the tail grown until the length fits.
Bytes BlockDeflatingToLength(size_t length, int level) {
  for (uint32_t seed = 0; seed < 8; ++seed) {
    for (size_t zeros = 0; zeros < 0x800; ++zeros) {
      Bytes block = Noise(kBlock - zeros, seed);
      block.resize(kBlock, 0);
      const size_t got = RawDeflate(block.data(), block.size(), level).size();
      if (got == length) return block;
      if (got < length) break;
    }
  }
  ADD_FAILURE() << "no block deflates to " << length << " bytes";
  return Bytes(kBlock, 0);
}

std::string SplitCode(const std::string& code) { return "_" + code.substr(0, 4) + "_" + code.substr(4); }

// The ISO header of a disc as the format lays it out, spelled out here.
Bytes IsoHeader(const std::string& code, const std::string& title) {
  static const uint8_t kToc[40] = {
      0x41, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00,  //
      0x41, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  //
      0x41, 0x00, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x27, 0x19, 0x22,  //
      0x41, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0x02, 0x00,  //
  };
  Bytes h(0x4000, 0);
  std::memcpy(&h[0], "PSISOIMG0000", 12);
  const std::string split = SplitCode(code);
  std::memcpy(&h[0x400], split.data(), 11);
  std::memcpy(&h[0x800], kToc, sizeof kToc);
  h[0xBFE] = 0x10;
  h[0x1228] = 0xFF;
  h[0x1229] = 0x07;
  std::memcpy(&h[0x122C], title.data(), title.size());
  h[0x12AC] = 0x03;
  return h;
}

struct Job {
  std::string main_title = "Main Title";
  std::string main_code = "SCES12345";
  std::vector<std::string> titles, codes, levels;
  std::vector<Bytes> discs;
  fixtures::BaseOptions base;
  Bytes raw_base;  // when not empty, BASE.PBP as it stands instead of base
  std::string epoch = "1";
  std::string threads;  // PSXPACK_THREADS; empty: unset, all hardware threads

  void Add(Bytes image, const std::string& level = "9", std::string title = "") {
    const size_t i = discs.size() + 1;
    titles.push_back(title.empty() ? "Disc " + std::to_string(i) : title);
    codes.push_back("SLPS0000" + std::to_string(i));
    levels.push_back(level);
    discs.push_back(std::move(image));
  }
};

struct Packed {
  ScratchDir dir;
  RunResult result;
  Bytes base, eboot;
  Container c;
};

// Writes the base and the disc images and runs the tool. paths, when
// given, replace the images' names on the command line.
void Pack(Packed& p, const Job& job, std::vector<std::string> paths = {}) {
  p.base = job.raw_base.empty() ? fixtures::BuildBase(job.base) : job.raw_base;
  p.dir.Write("BASE.PBP", p.base);
  for (size_t i = 0; i < job.discs.size(); ++i) {
    const std::string name = "disc" + std::to_string(i + 1) + ".bin";
    p.dir.Write(name, job.discs[i]);
    if (paths.size() <= i) paths.push_back(name);
  }
  std::vector<std::string> args{job.main_title};
  args.insert(args.end(), job.titles.begin(), job.titles.end());
  args.push_back(job.main_code);
  args.insert(args.end(), job.codes.begin(), job.codes.end());
  args.insert(args.end(), job.levels.begin(), job.levels.end());
  args.insert(args.end(), paths.begin(), paths.end());
  p.result = testkit::RunPacker(args, p.dir.path(),
                                {{"SOURCE_DATE_EPOCH", job.epoch}, {"PSXPACK_THREADS", job.threads}, testkit::kKeepPartial});
  p.eboot = testkit::ReadOutput(p.dir);
  if (p.result.status == 0) p.c = testkit::Parse(p.eboot);
}

// Checks every rule of disc d's region, which follows what ends at
// `after`, and returns the end of its ISO data area.
uint64_t ExpectDisc(const Packed& p, const Job& job, size_t d, uint64_t after) {
  SCOPED_TRACE("disc " + std::to_string(d + 1));
  const Bytes& e = p.eboot;
  const Bytes& image = job.discs[d];
  const int level = job.levels[d][0] - '0';
  if (d >= p.c.discs.size()) {
    ADD_FAILURE() << "disc missing";
    return after;
  }
  const testkit::Disc& disc = p.c.discs[d];
  const uint64_t h = RoundUp(after, 0x8000);
  EXPECT_EQ(disc.header, h) << "ISO header at the next multiple of 0x8000";
  EXPECT_TRUE(AllZero(e, after, h));
  EXPECT_EQ(Slice(e, h, 0x4000), IsoHeader(job.codes[d], job.titles[d]));

  const uint64_t blocks = RoundUp(image.size(), kBlock) / kBlock;
  EXPECT_EQ(disc.index.size(), blocks);
  const uint64_t table_end = h + 0x4000 + 32 * blocks;
  // The closing entry (offset: the stored length; length 0) and zeros.
  uint64_t stored = 0;
  for (const testkit::IndexEntry& entry : disc.index) stored += entry.length;
  EXPECT_TRUE(disc.has_end);
  EXPECT_EQ(disc.end.offset, stored) << "the closing entry's offset";
  EXPECT_TRUE(disc.end.tail_zero);
  EXPECT_TRUE(AllZero(e, table_end + 32, h + 0x100000)) << "after the closing entry";

  const Bytes source = testkit::ZeroCompleted(image);
  uint64_t offset = 0;
  for (size_t k = 0; k < disc.index.size() && k < blocks; ++k) {
    SCOPED_TRACE("block " + std::to_string(k));
    const testkit::IndexEntry& entry = disc.index[k];
    EXPECT_EQ(entry.offset, offset);
    EXPECT_TRUE(entry.tail_zero);
    const uint8_t* block = &source[k * kBlock];
    const Bytes deflated = RawDeflate(block, kBlock, level);
    const Bytes stored = Slice(e, disc.data + entry.offset, entry.length);
    if (deflated.size() < kBlock) {
      EXPECT_EQ(entry.length, deflated.size());
      EXPECT_EQ(stored, deflated) << "the block's raw deflate stream at level " << level;
    } else {
      EXPECT_EQ(entry.length, kBlock);
      EXPECT_EQ(stored, Bytes(block, block + kBlock)) << "the raw block";
    }
    offset = uint64_t{entry.offset} + entry.length;
  }
  // The reader's own round trip: inflate or take each block, compare.
  EXPECT_EQ(testkit::DiscContent(e, p.c, d, blocks), source);
  return disc.data + offset;
}

// Checks the '0' fill after the last disc, the special data and the
// deferred special-data fields; returns the number of fill bytes.
uint64_t ExpectSpecialData(const Packed& p, uint64_t last_end, uint64_t base_position) {
  const Bytes& e = p.eboot;
  const uint64_t start = RoundUp(last_end, 16);
  if (start > e.size()) {
    ADD_FAILURE() << "the container ends before its special data";
    return 0;
  }
  for (uint64_t k = last_end; k < start && k < e.size(); ++k) EXPECT_EQ(e[k], '0') << "fill byte " << k;
  EXPECT_EQ(p.c.special_offset, start - p.c.psar);
  EXPECT_EQ(p.c.second_special, p.c.special_offset + 0x2D31u);
  EXPECT_EQ(Str(p.base, base_position, 8), "STARTDAT");
  EXPECT_EQ(Slice(e, start, e.size() - start), Slice(p.base, base_position, p.base.size() - base_position));
  return start - last_end;
}

// Where the sample base keeps its special data.
uint64_t SpecialPosition(const Bytes& base) { return uint64_t{U32(base, U32(base, 0x24) + 0x0C)} + 0x50000; }

// lrand48's first twelve draws after srand48(1), as the C library of Linux
// gives them.
constexpr uint32_t kLrand48Seed1[12] = {0x055424A4, 0x3A2CCEF5, 0x6ADB4A65, 0x2B019719, 0x4861F4EF, 0x0039E5EF,
                                        0x1802EEEC, 0x7EC68B3F, 0x60104A41, 0x2EE20DF8, 0x2CF46B72, 0x49635F54};

// The project's generator draws what the C library's srand48 and lrand48
// draw: only the low 32 bits of the seed count, and every word is below
// 2^31. Compared with the C library itself where it has them.
TEST(Pstitle, RandomWordsAreThoseOfLrand48) {
  eboot::Rand48 one(1);
  for (const uint32_t want : kLrand48Seed1) EXPECT_EQ(one.Next(), want);
  eboot::Rand48 wide(0x100000005), five(5);
  for (int k = 0; k < 100; ++k) EXPECT_EQ(wide.Next(), five.Next()) << "draw " << k;
#ifndef _WIN32
  for (const long seed : {0L, 1L, 7L, 1700000000L, 0x7FFFFFFFL, -1L, 0x123456789ABL}) {
    SCOPED_TRACE(seed);
    eboot::Rand48 mine(static_cast<uint64_t>(seed));
    srand48(seed);
    for (int k = 0; k < 1000; ++k) {
      const uint32_t word = mine.Next();
      ASSERT_EQ(word, static_cast<uint32_t>(lrand48())) << "draw " << k;
      ASSERT_LT(word, 0x80000000u);
    }
  }
#endif
}

TEST(Pstitle, HeaderFieldByField) {
  const struct {
    size_t discs;
    std::string title;
  } cases[] = {{2, ""}, {5, std::string(127, 'Q')}, {2, std::string(128, 'R')}, {3, "Example Quest"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.discs) + " discs, title of " + std::to_string(c.title.size()) + " bytes");
    Job job;
    job.main_title = c.title;
    for (size_t i = 0; i < c.discs; ++i) job.Add(fixtures::BuildDiscImage(kBlock + 100 * i, i));
    Packed p;
    Pack(p, job);
    ASSERT_EQ(p.result.status, 0) << p.result.out;
    const Bytes& e = p.eboot;
    const uint64_t t = p.c.psar;
    EXPECT_EQ(Str(e, t, 16), "PSTITLEIMG000000");
    EXPECT_EQ(p.c.special_offset % 16, 0u);
    EXPECT_EQ(Str(e, t + p.c.special_offset, 8), "STARTDAT");
    EXPECT_EQ(p.c.second_special, p.c.special_offset + 0x2D31u);
    EXPECT_EQ(U32(e, t + 0x14), 0u);
    EXPECT_TRUE(AllZero(e, t + 0x28, t + 0x200));
    EXPECT_EQ(p.c.disc_table[0], 0x8000u);
    for (size_t k = 0; k < 5; ++k) {
      if (k < c.discs) {
        EXPECT_EQ(p.c.disc_table[k] % 0x8000, 0u);
        if (k > 0) {
          EXPECT_GT(p.c.disc_table[k], p.c.disc_table[k - 1]);
        }
      } else {
        EXPECT_EQ(p.c.disc_table[k], 0u) << "slot " << k;
      }
    }
    EXPECT_EQ(p.c.discs.size(), c.discs);
    // The twelve words are lrand48's first draws after srand48 with
    // SOURCE_DATE_EPOCH, on every platform.
    for (size_t k = 0; k < 12; ++k) {
      EXPECT_EQ(U32(e, t + 0x214 + 4 * k), kLrand48Seed1[k]) << "word " << k;
    }
    EXPECT_TRUE(AllZero(e, t + 0x244, t + 0x264));
    EXPECT_EQ(Str(e, t + 0x264, 11), "_SCES_12345");
    EXPECT_TRUE(AllZero(e, t + 0x26F, t + 0x284));
    EXPECT_EQ(U32(e, t + 0x288), 0u);
    std::string field = c.title;
    field.resize(128, '\0');
    EXPECT_EQ(Str(e, t + 0x30C, 128), field);
    EXPECT_EQ(U32(e, t + 0x38C), 7u);
    EXPECT_TRUE(AllZero(e, t + 0x390, t + 0x8000)) << "the header's tail and the fill up to disc 1";
  }
}

// The seed decides the twelve words and nothing else.
TEST(Pstitle, SameEpochSameBytes) {
  Job job;
  job.Add(fixtures::BuildDiscImage(3 * kBlock, 5));
  job.Add(fixtures::BuildDiscImage(kBlock / 2, 6));
  Packed first, again, other;
  Pack(first, job);
  Pack(again, job);
  job.epoch = "1700000000";
  Pack(other, job);
  ASSERT_EQ(first.result.status, 0);
  ASSERT_EQ(again.result.status, 0);
  ASSERT_EQ(other.result.status, 0);
  EXPECT_TRUE(first.eboot == again.eboot) << "two runs with the same SOURCE_DATE_EPOCH";
  ASSERT_EQ(first.eboot.size(), other.eboot.size());
  const uint64_t words = first.c.psar + 0x214;
  for (size_t k = 0; k < first.eboot.size(); ++k) {
    if (k >= words && k < words + 48) continue;
    if (first.eboot[k] != other.eboot[k]) ADD_FAILURE() << "byte " << k << " depends on the seed";
  }
  for (size_t k = 0; k < 12; ++k) {
    EXPECT_NE(U32(first.eboot, words + 4 * k), U32(other.eboot, words + 4 * k)) << "word " << k;
  }
}

// Disc regions: placement, ISO header, index table and stored blocks, for
// the sizes and contents that matter, at levels 1 and 9, on one thread and
// on several.
TEST(Discs, RegionsReadBackBlockForBlock) {
  Bytes random_disc = Noise(3 * kBlock, 9);
  Bytes mixed = fixtures::BuildDiscImage(6 * kBlock + 1000, 10);
  const struct {
    const char* name;
    std::vector<std::pair<Bytes, std::string>> discs;  // image, level
  } runs[] = {
      {"edge sizes",
       {{Bytes(), "9"},
        {fixtures::BuildDiscImage(2 * kBlock, 1), "1"},
        {fixtures::BuildDiscImage(2 * kBlock + 1, 2), "9"},
        {random_disc, "1"},
        {Bytes(3 * kBlock, 0), "9"}}},
      {"levels 1 and 9 of one image", {{mixed, "1"}, {mixed, "9"}}},
      {"one byte, then empty", {{Bytes(1, 0xA5), "5"}, {Bytes(), "9"}}},
  };
  for (const std::string threads : {"1", "4"}) {
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(run.name) + ", PSXPACK_THREADS=" + threads);
      Job job;
      job.threads = threads;
      for (const auto& [image, level] : run.discs) job.Add(image, level);
      job.titles[0] = std::string(127, 'T');
      job.titles.back() = "";
      Packed p;
      Pack(p, job);
      ASSERT_EQ(p.result.status, 0) << p.result.out;
      ASSERT_EQ(p.c.discs.size(), job.discs.size());
      uint64_t end = p.c.psar + 0x400;
      for (size_t d = 0; d < job.discs.size(); ++d) end = ExpectDisc(p, job, d, end);
      ExpectSpecialData(p, end, SpecialPosition(p.base));
    }
  }
}

// The closing entry needs a slot of the index table after the last
// block's: a disc of 32,255 blocks has it in the table's last slot, one of
// 32,256 goes without, so that nothing is written over its first block at
// the ISO data area. Sparse images, zeros after a first block of data.
TEST(Discs, ClosingEntryUpToAFullIndexTable) {
  for (const uint64_t blocks : {uint64_t{32255}, uint64_t{32256}}) {
    SCOPED_TRACE(blocks);
    ScratchDir dir;
    dir.Write("BASE.PBP", fixtures::BuildBase());
    dir.Write("disc1.bin", fixtures::BuildDiscImage(2 * kBlock + 100, 3));
    const Bytes first = fixtures::BuildDiscImage(kBlock, 4);
    dir.Write("big.bin", first);
    std::filesystem::resize_file(dir / "big.bin", blocks * kBlock);
    const RunResult r = testkit::RunPacker(testkit::PackArgs({"disc1.bin", "big.bin"}, "1"), dir.path(),
                                           {{"SOURCE_DATE_EPOCH", "1"}});
    ASSERT_EQ(r.status, 0) << r.out;

    const Bytes e = dir.Read("EBOOT.PBP");
    const Container c = testkit::Parse(e);
    ASSERT_EQ(c.discs.size(), 2u);
    const testkit::Disc& big = c.discs[1];
    ASSERT_EQ(big.index.size(), blocks);
    uint64_t stored = 0;
    for (const testkit::IndexEntry& entry : big.index) stored += entry.length;
    EXPECT_EQ(big.has_end, blocks < 32256);
    if (big.has_end) {
      EXPECT_EQ(big.end.offset, stored);
      EXPECT_TRUE(big.end.tail_zero);
    }
    bool complete = false;
    ASSERT_LT(big.index[0].length, kBlock);
    EXPECT_EQ(testkit::InflateRaw(&e[big.data], big.index[0].length, &complete), first);
    EXPECT_TRUE(complete);

    const RunResult v = testkit::Run(PSXPACK_INSPECT_BIN, {"verify", "EBOOT.PBP", "disc1.bin", "big.bin"}, dir.path());
    EXPECT_EQ(v.out, testkit::VerifyOk(c));
  }
}

// The contents above do reach the cases they stand for: a random image
// stored raw throughout, a zero image compressed throughout, and levels 1
// and 9 storing one image differently; and at the edge of raw storage, a
// block whose stream takes exactly 0x9300 bytes (stored raw) next to one
// whose stream takes 0x92FF (stored compressed).
TEST(Discs, RawCompressedAndLevelDependentBlocks) {
  Bytes edge = BlockDeflatingToLength(kBlock, 9);
  const Bytes below = BlockDeflatingToLength(kBlock - 1, 9);
  edge.insert(edge.end(), below.begin(), below.end());
  Job job;
  job.Add(Noise(3 * kBlock, 9), "9");
  job.Add(Bytes(3 * kBlock, 0), "1");
  const Bytes mixed = fixtures::BuildDiscImage(6 * kBlock + 1000, 10);
  job.Add(mixed, "1");
  job.Add(mixed, "9");
  job.Add(edge, "9");
  Packed p;
  Pack(p, job);
  ASSERT_EQ(p.result.status, 0) << p.result.out;
  ASSERT_EQ(p.c.discs.size(), 5u);
  uint64_t end = p.c.psar + 0x400;
  for (size_t d = 0; d < job.discs.size(); ++d) end = ExpectDisc(p, job, d, end);
  for (const auto& entry : p.c.discs[0].index) EXPECT_EQ(entry.length, kBlock);
  for (const auto& entry : p.c.discs[1].index) EXPECT_LT(entry.length, 0x100u);
  ASSERT_EQ(p.c.discs[2].index.size(), p.c.discs[3].index.size());
  size_t differ = 0;
  for (size_t k = 0; k < p.c.discs[2].index.size(); ++k) {
    differ += p.c.discs[2].index[k].length != p.c.discs[3].index[k].length;
  }
  EXPECT_GT(differ, 0u);
  ASSERT_EQ(p.c.discs[4].index.size(), 2u);
  EXPECT_EQ(p.c.discs[4].index[0].length, kBlock);
  EXPECT_EQ(p.c.discs[4].index[1].length, kBlock - 1);
}

// The '0' fill after the last disc, and the special data copied whole.
TEST(SpecialData, FillAndCopy) {
  const Bytes fill1 = BlockDeflatingTo(15, 9), fill15 = BlockDeflatingTo(1, 9);
  struct Case {
    const char* name;
    Bytes last_disc;
    uint64_t fill;
    fixtures::BaseOptions base;
  };
  std::vector<Case> cases = {
      {"empty last disc", Bytes(), 0, {}},
      {"raw last disc", Noise(2 * kBlock, 3), 0, {}},
      {"one fill byte", fill1, 1, {}},
      {"fifteen fill bytes", fill15, 15, {}},
  };
  {
    Case big{"special data over 1 MiB", fill15, 15, {}};
    big.base.special = fixtures::BuildSpecialData(0x180007);
    cases.push_back(big);
    Case at_bias{"special-data word 0: STARTDAT at 0x50000", fill1, 1, {}};
    at_bias.base.special_position = 0x50000;
    cases.push_back(at_bias);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    job.base = c.base;
    job.Add(fixtures::BuildDiscImage(kBlock + 5, 4));
    job.Add(c.last_disc);
    Packed p;
    Pack(p, job);
    ASSERT_EQ(p.result.status, 0) << p.result.out;
    const uint64_t end = ExpectDisc(p, job, 1, ExpectDisc(p, job, 0, p.c.psar + 0x400));
    const uint64_t position = SpecialPosition(p.base);
    if (c.base.special_position != 0) {
      EXPECT_EQ(U32(p.base, U32(p.base, 0x24) + 0x0C), 0u);
      EXPECT_EQ(position, 0x50000u);
    }
    EXPECT_EQ(ExpectSpecialData(p, end, position), c.fill);
  }
}

// The whole run's progress lines.
TEST(Progress, WholeRunOfThreeDiscs) {
  Job job;
  job.Add(Bytes(10, 1));
  job.Add(Bytes());
  job.Add(Bytes(kBlock + 1, 2));
  Packed p;
  Pack(p, job, {"disc1.bin", "disc2.bin", "./disc3.bin"});
  EXPECT_EQ(p.result.status, 0);
  std::string want = "Writing PBP header...\nWriting sfo...\nWriting icon0.png...\nWriting DATA.PSP...\n"
                     "Writing PSTITLE header...\n";
  const char* names[] = {"disc1.bin", "disc2.bin", "./disc3.bin"};
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    want += "Writing header (iso #" + n + ")\nWriting indexes (iso #" + n + ")...\nWriting iso #" + n + " (" +
            names[i - 1] + ")...\nUpdating compressed indexes (iso #" + n + ")...\n";
  }
  want += "Writing special data...\nDone.\n";
  EXPECT_EQ(p.result.out, want);
}

// The container as a failed run leaves it, with the disc table taken from
// where the finished container would have it (the run left it zero).
Container ParseWithFirstDisc(Bytes eboot) {
  const uint32_t psar = U32(eboot, 0x24);
  eboot[psar + 0x201] = 0x80;  // slot 0 = 0x8000
  return testkit::Parse(eboot);
}

void ExpectDeferredFieldsZero(const Bytes& e) {
  const uint64_t t = U32(e, 0x24);
  EXPECT_EQ(U32(e, t + 0x10), 0u);
  EXPECT_TRUE(AllZero(e, t + 0x200, t + 0x214));
  EXPECT_EQ(U32(e, t + 0x284), 0u);
}

// A disc image that cannot be opened ends the run there: the discs before
// it are complete, nothing of it or after it is written, and the fields
// filled at the end are still zero.
// A directory is no disc image, even where the system lets it be opened.
TEST(Failures, MissingDiscImage) {
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "a directory" : "no such file");
    Job job;
    job.Add(fixtures::BuildDiscImage(2 * kBlock + 3, 1));
    job.Add(Bytes());
    job.Add(Bytes(10, 1));
    Packed p;
    const std::string path = directory ? "a %s directory" : "no such %s disc.bin";
    if (directory) std::filesystem::create_directory(p.dir / path);
    Pack(p, job, {"disc1.bin", path, "disc3.bin"});
    EXPECT_EQ(p.result.status, 255);
    const std::string tail = "Updating compressed indexes (iso #1)...\nCannot open " + path + "\n";
    ASSERT_GE(p.result.out.size(), tail.size());
    EXPECT_EQ(p.result.out.substr(p.result.out.size() - tail.size()), tail);
    ExpectDeferredFieldsZero(p.eboot);
    p.c = ParseWithFirstDisc(p.eboot);
    ASSERT_EQ(p.c.discs.size(), 1u);
    const uint64_t end = ExpectDisc(p, job, 0, p.c.psar + 0x400);
    EXPECT_EQ(p.eboot.size(), end);
  }
}

// A base without "STARTDAT" where its word points: everything up to the
// '0' fill is written, no special data, the deferred fields zero.
TEST(Failures, BaseWithoutStartdat) {
  const auto base_with = [](const std::function<void(Bytes&)>& edit) {
    Bytes b = fixtures::BuildBase();
    edit(b);
    return b;
  };
  const struct {
    const char* name;
    Bytes base;
  } cases[] = {
      {"marker misspelled", base_with([](Bytes& b) { b[SpecialPosition(b) + 7] = 'X'; })},
      {"marker cut by the end", base_with([](Bytes& b) { b.resize(SpecialPosition(b) + 4); })},
      {"word points far past the end", base_with([](Bytes& b) { b[U32(b, 0x24) + 0x0F] = 0xFF; })},
      {"base ends inside the word", base_with([](Bytes& b) { b.resize(U32(b, 0x24) + 0x0E); })},
      // Were the missing word taken as 0, STARTDAT would be found.
      {"base ends before the word, STARTDAT at 0x50000",
       [] {
         fixtures::BaseOptions o;
         o.special_position = 0x50000;
         Bytes b = fixtures::BuildBase(o);
         PutU32(b, 0x24, static_cast<uint32_t>(b.size() - 0x0C));
         return b;
       }()},
  };
  const Bytes fill15 = BlockDeflatingTo(1, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    job.raw_base = c.base;
    job.Add(fixtures::BuildDiscImage(kBlock + 5, 4));
    job.Add(fill15);
    Packed p;
    Pack(p, job);
    EXPECT_EQ(p.result.status, 255);
    const std::string tail = "Updating compressed indexes (iso #2)...\nWriting special data...\n"
                             "Cannot find STARTDAT in BASE.PBP.\n";
    ASSERT_GE(p.result.out.size(), tail.size());
    EXPECT_EQ(p.result.out.substr(p.result.out.size() - tail.size()), tail);
    ExpectDeferredFieldsZero(p.eboot);
    p.c = ParseWithFirstDisc(p.eboot);
    ASSERT_EQ(p.c.discs.size(), 1u);
    const uint64_t disc1_end = ExpectDisc(p, job, 0, p.c.psar + 0x400);
    // Disc 2's region follows at the next multiple of 0x8000: one block.
    const uint64_t h2 = RoundUp(disc1_end, 0x8000);
    const uint64_t end = h2 + 0x100000 + U32(p.eboot, h2 + 0x4000 + 4);
    ASSERT_EQ(p.eboot.size(), end + 15);
    EXPECT_EQ(Slice(p.eboot, end, 15), Bytes(15, '0'));
  }
}

// A raw image whose size changes after it was opened and measured, while
// WriteIsoBlocks stores it: one that shrank fails at the first block it no
// longer holds, one that grew once every block of its measured size is
// stored; either way with the image's name, the index table left as its
// placeholder, on one thread as on many.
TEST(Failures, ImageChangedWhilePacked) {
  const struct {
    const char* name;
    uint64_t size;     // when it was opened
    uint64_t changed;  // while it is packed
    uint64_t written;  // blocks stored before the failure
  } cases[] = {
      {"fewer blocks", 3 * kBlock, 2 * kBlock, 2},
      {"fewer, short last block", 3 * kBlock, 2 * kBlock - 5, 1},
      {"a short last block shorter", 2 * kBlock + 100, 2 * kBlock + 50, 2},
      {"nothing left", kBlock, 0, 0},
      {"more blocks", 2 * kBlock, 3 * kBlock, 2},
      {"one byte more", 2 * kBlock, 2 * kBlock + 1, 2},
      {"empty, then not", 0, 1, 0},
  };
  for (const auto& c : cases) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      ScratchDir dir;
      dir.Write("disc.bin", Bytes(c.size, 0));
      dir.Write("BASE.PBP", fixtures::BuildBase());
      const uint32_t block_count = static_cast<uint32_t>((c.size + kBlock - 1) / kBlock);
      const RunResult r = testkit::RunInChild([&] {
        eboot::File out = eboot::File::Open(dir / "out.bin", "wb");
        std::string problem;
        const auto disc = disc::FileSource::Open(dir / "disc.bin", &problem);
        eboot::File base = eboot::File::Open(dir / "BASE.PBP", "rb");
        if (!out.is_open() || !disc || !base.is_open()) std::_Exit(3);
        std::filesystem::resize_file(platform::Path(dir / "disc.bin"), c.changed);
        // The placeholder index table, then the data area.
        out.WriteZeros(32 * uint64_t{block_count});
        WriteIsoBlocks(out, *disc, 9, block_count, 0, 1, "disc.bin", base, threads);
        std::_Exit(4);
      });
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "Writing iso #1 (disc.bin)...\n" + (dir / "disc.bin") + " changed while it was packed\n");
      // The blocks stored before the failure are in the file; the index
      // table was not written over its placeholder.
      const Bytes out = dir.Read("out.bin");
      const Bytes zero_block(kBlock, 0);
      const uint64_t stored = RawDeflate(zero_block.data(), kBlock, 9).size();
      EXPECT_EQ(out.size(), 32 * block_count + c.written * stored);
      EXPECT_TRUE(AllZero(out, 0, 32 * block_count));
    }
  }
}

// deflateCompress gives the whole stream in the room the block writer
// offers, even for the least compressible block, and -1 when the stream
// does not fit or zlib refuses the level; WriteIsoBlocks ends the run on
// the -1.
TEST(Failures, CompressionFailure) {
  const Bytes noise = Noise(kBlock, 41);
  Bytes out(eboot::kCompressedCapacity);
  for (const int level : {1, 9}) {
    const Bytes want = RawDeflate(noise.data(), kBlock, level);
    const int n = deflateCompress(noise.data(), kBlock, out.data(), static_cast<int>(out.size()), level);
    ASSERT_EQ(n, static_cast<int>(want.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), want);
    EXPECT_EQ(deflateCompress(noise.data(), kBlock, out.data(), n - 1, level), -1);
  }
  EXPECT_EQ(deflateCompress(noise.data(), kBlock, out.data(), static_cast<int>(out.size()), 10), -1);

  const Bytes block = testkit::ZeroCompleted(fixtures::BuildDiscImage(kBlock, 3));

  ScratchDir dir;
  dir.Write("disc.bin", block);
  dir.Write("BASE.PBP", fixtures::BuildBase());
  const RunResult r = testkit::RunInChild([&] {
    eboot::File out_file = eboot::File::Open(dir / "out.bin", "wb");
    std::string problem;
    const auto disc = disc::FileSource::Open(dir / "disc.bin", &problem);
    eboot::File base = eboot::File::Open(dir / "BASE.PBP", "rb");
    WriteIsoBlocks(out_file, *disc, 10, 1, 0, 2, "disc.bin", base);
    std::_Exit(4);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Writing iso #2 (disc.bin)...\nError in compression!\n");
}

}  // namespace
