// Hostile inputs and the container's limits. Every run here ends with its
// one message and status 255, or gives a valid container; never a signal.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "container/bytes.h"
#include "container/layout.h"
#include "eboot/file.h"
#include "eboot/isoheader.h"
#include "fuzz/base_input.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using testkit::RunResult;
using testkit::ScratchDir;

constexpr uint64_t kBlock = 0x9300;
const char* const kOverrideNames[] = {"ICON0.PNG", "ICON1.PMF", "PIC0.PNG", "PIC1.PNG", "SND0.AT3", "DATA.PSP"};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

size_t Count(const Bytes& b, const std::string& what) {
  size_t n = 0;
  for (auto it = b.begin(); (it = std::search(it, b.end(), what.begin(), what.end())) != b.end(); ++it) ++n;
  return n;
}

// A run that failed as it should: status 255, the message last, no "Done.".
void ExpectFailure(const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_TRUE(EndsWith(r.out, message)) << r.out;
  EXPECT_EQ(r.out.find("Done.\n"), std::string::npos) << r.out;
}

// Packs two small discs in dir with base as BASE.PBP.
RunResult Pack(const ScratchDir& dir, const Bytes& base, const std::map<std::string, std::string>& env = {},
               const std::string& title = "Main Title", unsigned time_limit = 0) {
  dir.Write("BASE.PBP", base);
  dir.Write("disc1.bin", fixtures::BuildDiscImage(2 * kBlock + 100, 1));
  dir.Write("disc2.bin", fixtures::BuildDiscImage(kBlock, 2));
  auto merged = env;
  merged.emplace("SOURCE_DATE_EPOCH", "1");
  return testkit::RunPacker(testkit::PackArgs({"disc1.bin", "disc2.bin"}, "9", title), dir.path(), merged,
                            time_limit);
}

// Where the parts of the sample base lie.
struct BaseMap {
  Bytes base = fixtures::BuildBase();
  uint32_t sfo = eboot::get_u32le(&base[0x08]);
  uint32_t psp = eboot::get_u32le(&base[0x20]);
  uint32_t psar = eboot::get_u32le(&base[0x24]);
  uint64_t special = uint64_t{eboot::get_u32le(&base[psar + 0x0C])} + 0x50000;
  // Field f of PARAM.SFO entry i.
  uint8_t* Entry(size_t i, size_t f) { return &base[sfo + 0x14 + 16 * i + f]; }
  size_t TitleEntry() const { return 8; }  // the last of fixtures::Ps1SfoEntries
};

struct BrokenBase {
  const char* name;
  std::function<void(BaseMap&)> mutate;
  const char* message;  // nullptr: a valid container
  std::string title = "Main Title";
};

TEST(Robust, BrokenBasesEndWithTheirMessage) {
  const char* not_pbp = "BASE.PBP is not a PBP file.\n";
  const char* bad_sfo = "BASE.PBP has an invalid PARAM.SFO.\n";
  const char* bad_table = "BASE.PBP has an invalid section table.\n";
  const char* no_special = "Cannot find STARTDAT in BASE.PBP.\n";
  auto cut = [](uint64_t at) { return [at](BaseMap& m) { m.base.resize(at); }; };
  auto cut_at = [](std::function<uint64_t(const BaseMap&)> at) { return [at](BaseMap& m) { m.base.resize(at(m)); }; };
  const std::vector<BrokenBase> cases = {
      {"truncated at 0", cut(0), not_pbp},
      {"truncated at 3", cut(3), not_pbp},
      // The header is whole but for its last byte (zero anyway); the
      // sections it names lie beyond the end.
      {"truncated at 39", cut(39), bad_table},
      {"truncated inside PARAM.SFO's key table", cut_at([](const BaseMap& m) { return m.sfo + 0xB0; }), bad_table},
      {"truncated inside the TITLE field", cut_at([](const BaseMap& m) { return m.sfo + 0x340; }), bad_table},
      // The unread size word counts as zero: an empty DATA.PSP.
      {"truncated before DATA.PSP's size word", cut_at([](const BaseMap& m) { return m.psp + 0x10; }), no_special},
      {"truncated inside DATA.PSP", cut_at([](const BaseMap& m) { return m.psp + 0x1000; }), bad_table},
      {"truncated before the word at PSAR + 0x0C", cut_at([](const BaseMap& m) { return m.psar + 0x0E; }), no_special},
      {"truncated before STARTDAT ends", cut_at([](const BaseMap& m) { return m.special + 4; }), no_special},
      {"entry count 0xFFFFFFFF", [](BaseMap& m) { eboot::put_u32le(&m.base[m.sfo + 0x10], 0xFFFFFFFF); }, bad_sfo},
      {"key table outside the image", [](BaseMap& m) { eboot::put_u32le(&m.base[m.sfo + 0x08], 0xFFFFFF00); }, bad_sfo},
      {"a key offset outside the image",
       [](BaseMap& m) { eboot::put_u16le(m.Entry(m.TitleEntry(), 0x00), 0xFFFF); }, bad_sfo},
      {"data table outside the image", [](BaseMap& m) { eboot::put_u32le(&m.base[m.sfo + 0x0C], 0xFFFFFFF0); }, bad_sfo},
      {"TITLE's data offset outside the image",
       [](BaseMap& m) { eboot::put_u32le(m.Entry(m.TitleEntry(), 0x0C), 0xFFFF); }, bad_sfo},
      {"TITLE's field too long for the image",
       [](BaseMap& m) { eboot::put_u32le(m.Entry(m.TitleEntry(), 0x08), 0x10000); }, bad_sfo},
      // A data offset of another entry is never followed.
      {"another entry's data offset outside the image",
       [](BaseMap& m) { eboot::put_u32le(m.Entry(0, 0x0C), 0xFFFFFFFF); }, nullptr},
      // The TITLE field lies over the entry table: a 128-byte title turns
      // the next entry's key offset into 0x5454, outside the image.
      {"TITLE field over the entries after it",
       [](BaseMap& m) {
         auto entries = fixtures::Ps1SfoEntries("SLUS00000", "Old");
         std::rotate(entries.begin(), entries.end() - 1, entries.end());  // TITLE first
         Bytes sfo = fixtures::BuildSfo(entries);
         eboot::put_u32le(&sfo[0x0C], 0x14);  // its value, at data offset 0, lands on entry 0
         std::copy(sfo.begin(), sfo.end(), m.base.begin() + m.sfo);
       },
       bad_sfo, std::string(128, 'T')},
      {"DATA.PSP size word 0xFFFFFFFF", [](BaseMap& m) { eboot::put_u32le(&m.base[m.psp + 0x2C], 0xFFFFFFFF); },
       bad_table},
      {"ICON0.PNG before PARAM.SFO", [](BaseMap& m) { eboot::put_u32le(&m.base[0x0C], 0x20); }, bad_sfo},
      {"ICON1.PMF before ICON0.PNG", [](BaseMap& m) { eboot::put_u32le(&m.base[0x10], m.sfo + 0x200); }, bad_table},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseMap m;
    c.mutate(m);
    ScratchDir dir;
    const RunResult r = Pack(dir, m.base, {}, c.title);
    if (c.message == nullptr) {
      ASSERT_EQ(r.status, 0) << r.out;
      testkit::Container parsed = testkit::Parse(dir.Read("EBOOT.PBP"));
      EXPECT_EQ(parsed.discs.size(), 2u);
    } else {
      ExpectFailure(r, c.message);
    }
  }
}

// Inputs the base fuzzer found (tests/fuzz/regressions/base): PARAM.SFO images
// whose TITLE field covers entries, keys or the header, so that writing the
// title moved the patch outside the image. Each one, through the same
// steps as the fuzzer and through the tool, is refused as invalid.
TEST(Robust, FuzzFindingsAreRefused) {
  // The harness itself reaches the end of a valid base.
  const Bytes valid = fuzz::MakeInput(0, 0, {}, fixtures::BuildBase());
  EXPECT_EQ(fuzz::RunBaseInput(valid.data(), valid.size()), fuzz::Outcome::kComplete);

  size_t inputs = 0;
  for (const auto& entry : fs::directory_iterator(PSXPACK_FUZZ_REGRESSIONS)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++inputs;
    const Bytes input = fixtures::ReadFile(entry.path().string());
    ASSERT_GE(input.size(), fuzz::kPrefixSize);
    EXPECT_EQ(fuzz::RunBaseInput(input.data(), input.size()), fuzz::Outcome::kInvalidSfo);

    // The same directory for the tool: the override files the prefix names,
    // of their sizes (sparse), and its title.
    ScratchDir dir;
    const uint8_t flags = input[fuzz::kFlagsByte];
    for (int i = 0; i < 6; ++i) {
      if ((flags >> i & 1) == 0) continue;
      const uint64_t unit = (input[fuzz::kScaleByte] >> i & 1) != 0 ? 256 : 1;
      const uint64_t size = eboot::get_u32le(&input[fuzz::kSizesOffset + 4 * i]) * unit;
      dir.Write(kOverrideNames[i], {});
      fs::resize_file(dir / kOverrideNames[i], size);
    }
    const RunResult r = Pack(dir, Bytes(input.begin() + fuzz::kPrefixSize, input.end()), {},
                             fuzz::kTitles[flags >> fuzz::kTitleShift]);
    ExpectFailure(r, "BASE.PBP has an invalid PARAM.SFO.\n");
  }
  EXPECT_GE(inputs, 4u);
}

// Only regular files are read. A FIFO with no writer (what a shell's <(...)
// gives) must not block the open, nor a device be read as an endless disc:
// BASE.PBP or a disc image of that kind cannot be opened, at its turn, and
// an override file of that kind is absent. Each run is killed after a few
// seconds, so that an open that blocks fails here instead of hanging.
TEST(Robust, InputsThatAreNotRegularFiles) {
  constexpr unsigned kTimeLimit = 5;
#ifdef _WIN32
  // Windows keeps no FIFO among its files: there only a device, its NUL.
  constexpr bool kFifos = false;
  const std::string device = "NUL";
  const auto make_fifo = [](const ScratchDir&, const std::string&) {};
#else
  constexpr bool kFifos = true;
  const std::string device = "/dev/zero";
  const auto make_fifo = [](const ScratchDir& dir, const std::string& name) {
    if (mkfifo((dir / name).c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << name;
  };
#endif
  if (kFifos) {
    SCOPED_TRACE("BASE.PBP is a FIFO");
    ScratchDir dir;
    make_fifo(dir, "BASE.PBP");
    dir.Write("disc1.bin", fixtures::BuildDiscImage(kBlock, 1));
    const RunResult r = testkit::RunPacker(testkit::PackArgs({"disc1.bin", "disc1.bin"}), dir.path(), {}, kTimeLimit);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot open BASE.PBP\n");
    EXPECT_FALSE(dir.Exists("EBOOT.PBP"));
  }
  for (const bool fifo : {true, false}) {
    if (fifo && !kFifos) continue;
    SCOPED_TRACE(fifo ? "disc 2 is a FIFO" : "disc 2 is a character device");
    ScratchDir dir;
    const std::string disc2 = fifo ? "pipe.bin" : device;
    if (fifo) make_fifo(dir, disc2);
    dir.Write("BASE.PBP", fixtures::BuildBase());
    dir.Write("disc1.bin", fixtures::BuildDiscImage(kBlock, 1));
    const RunResult r = testkit::RunPacker(testkit::PackArgs({"disc1.bin", disc2}), dir.path(), {}, kTimeLimit);
    ExpectFailure(r, "Cannot open " + disc2 + "\n");
    EXPECT_NE(r.out.find("Updating compressed indexes (iso #1)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(iso #2)"), std::string::npos) << r.out;
  }
  if (kFifos) {
    SCOPED_TRACE("every override file is a FIFO");
    const Bytes base = fixtures::BuildBase();
    ScratchDir plain, dir;
    ASSERT_EQ(Pack(plain, base).status, 0);
    for (const char* name : kOverrideNames) make_fifo(dir, name);
    const RunResult r = Pack(dir, base, {}, "Main Title", kTimeLimit);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.Read("EBOOT.PBP"), plain.Read("EBOOT.PBP"));
  }
}

// One block over the limit is refused as soon as the image is measured:
// nothing of that disc reaches the output, not even its alignment. The
// limit itself is accepted.
TEST(Robust, DiscImageOverTheBlockLimit) {
  ScratchDir dir;
  const Bytes disc1 = fixtures::BuildDiscImage(2 * kBlock, 1);
  dir.Write("BASE.PBP", fixtures::BuildBase());
  dir.Write("disc1.bin", disc1);
  dir.Write("huge.bin", {});
  fs::resize_file(dir / "huge.bin", 32256 * kBlock + 1);  // sparse: 32,257 blocks
  const RunResult r =
      testkit::RunPacker(testkit::PackArgs({"disc1.bin", "huge.bin"}), dir.path(), {testkit::kKeepPartial});
  ExpectFailure(r, "Disc image huge.bin is too large: 32257 blocks, at most 32256.\n");
  EXPECT_EQ(r.out.find("(iso #2)"), std::string::npos) << r.out;

  const Bytes out = testkit::ReadOutput(dir);
  EXPECT_EQ(Count(out, "PSISOIMG0000"), 1u);
  // The file ends with disc 1's last stored block.
  const uint64_t header1 = uint64_t{testkit::U32(out, 0x24)} + 0x8000;
  const uint64_t index1 = header1 + 0x4000;
  EXPECT_EQ(out.size(), header1 + 0x100000 + testkit::U32(out, index1 + 32) + testkit::U32(out, index1 + 32 + 4));

  dir.Write("limit.bin", {});
  fs::resize_file(dir / "limit.bin", 32256 * kBlock);
  EXPECT_EQ(eboot::OpenDiscImage((dir / "limit.bin").c_str()).block_count, 32256u);

  // Images past 2 and 4 GiB are measured with 64-bit positions: refused
  // with their true block count, never taken for small ones.
  for (const uint64_t size : {(uint64_t{3} << 30) + 7, (uint64_t{5} << 30) + 1}) {
    dir.Write("big.bin", {});
    fs::resize_file(dir / "big.bin", size);
    const RunResult big = testkit::RunPacker(testkit::PackArgs({"disc1.bin", "big.bin"}), dir.path());
    ExpectFailure(big, "Disc image big.bin is too large: " + std::to_string((size + kBlock - 1) / kBlock) +
                           " blocks, at most 32256.\n");
  }
}

// The first write that fails stops the run: DATA.PSP (0x6000 bytes) is
// more than a stream buffer holds, so that is inside the front. A device
// in EBOOT.PBP's place is written into, not replaced.
TEST(Robust, WriteFailureIsReported) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device that refuses every write, as /dev/full does";
#endif
  ScratchDir dir;
  ASSERT_TRUE(testkit::MakeSymlink("/dev/full", dir / "EBOOT.PBP"));
  const RunResult r = Pack(dir, fixtures::BuildBase());
  ExpectFailure(r, "Cannot write EBOOT.PBP\n");
  EXPECT_EQ(r.out.find("Writing PSTITLE header"), std::string::npos) << r.out;
}

// The writes of a run fail at the first full buffer; a failed flush by a
// seek back or by the final close must end the run just the same.
TEST(RobustDeathTest, FailedSeekOrCloseEndsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device that refuses every write, as /dev/full does";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](bool close) {
    dup2(STDERR_FILENO, STDOUT_FILENO);  // the message, where the death test reads
    eboot::File f = eboot::File::Open("/dev/full", "wb");
    f.Write("x", 1);  // buffered: succeeds
    if (close) {
      f.Close();
    } else {
      f.Seek(0);
    }
    std::fprintf(stderr, "no failure\n");
    std::exit(0);
  };
  EXPECT_EXIT(run(false), testing::ExitedWithCode(255), "Cannot write /dev/full\n");
  EXPECT_EXIT(run(true), testing::ExitedWithCode(255), "Cannot write /dev/full\n");
#endif
}

// The 4 GiB limit, lowered through the test seam: a limit of exactly the
// container's size lets the same bytes through, and any lower one stops the
// run with the output never past the limit.
TEST(Robust, SizeLimit) {
  EXPECT_EQ(eboot::File::SizeLimit(), 0xFFFFFFFFull) << "the real limit: below 2^32";

  const Bytes base = fixtures::BuildBase();
  ScratchDir full;
  ASSERT_EQ(Pack(full, base).status, 0);
  const Bytes whole = full.Read("EBOOT.PBP");
  const uint64_t size = whole.size();
  const testkit::Container c = testkit::Parse(whole);
  ASSERT_EQ(c.discs.size(), 2u);

  const struct {
    const char* name;
    uint64_t limit;
  } limits[] = {
      {"one byte short", size - 1},
      {"inside disc 2's first block", c.discs[1].data + c.discs[1].index.at(0).length / 2},
      {"inside disc 1's index table", c.discs[0].header + 0x4010},
      {"one byte short of the PSTITLE header", uint64_t{c.psar} + 0x3FF},
      {"zero", 0},
  };
  for (const auto& l : limits) {
    SCOPED_TRACE(l.name);
    ScratchDir dir;
    const RunResult r = Pack(dir, base, {{"PSXPACK_TEST_SIZE_LIMIT", std::to_string(l.limit)}, testkit::kKeepPartial});
    ExpectFailure(r, "EBOOT.PBP would exceed 4 GiB.\n");
    EXPECT_FALSE(dir.Exists("EBOOT.PBP"));
    EXPECT_LE(testkit::ReadOutput(dir).size(), l.limit);
  }

  ScratchDir exact;
  const RunResult r = Pack(exact, base, {{"PSXPACK_TEST_SIZE_LIMIT", std::to_string(size)}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(exact.Read("EBOOT.PBP"), whole);
}

}  // namespace
