// Many threads give the bytes of one: whole runs with different
// PSXPACK_THREADS, the failures of the block loop met through the tool and
// through WriteIsoBlocks itself, the block pool behind a slow writer, and
// the block compressor that one thread and many share.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "disc/source.h"
#include "eboot/blockpool.h"
#include "eboot/blocks.h"
#include "eboot/file.h"
#include "eboot/progress.h"
#include "platform/platform.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::ScratchDir;

constexpr size_t kBlock = 0x9300;

// The thread settings every run is repeated with; "" leaves the variable
// unset, which means all hardware threads.
const std::vector<std::string> kThreadSettings = {"1", "2", "8", ""};

Bytes RandomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes b(size);
  for (auto& byte : b) byte = static_cast<uint8_t>(rng());
  return b;
}

struct DiscSet {
  const char* name;
  std::vector<Bytes> images;
};

std::vector<DiscSet> DiscSets() {
  return {
      // More blocks than the ring of eight threads holds, a short last
      // block, and a disc one byte past a block multiple.
      {"short last block", {fixtures::BuildDiscImage(kBlock * 100 + 1234, 1), fixtures::BuildDiscImage(kBlock * 3 + 1, 2)}},
      {"incompressible", {RandomBytes(kBlock * 20 + 100, 3), fixtures::BuildDiscImage(kBlock * 2, 4)}},
      {"empty disc", {Bytes{}, fixtures::BuildDiscImage(kBlock * 5, 5)}},
  };
}

struct Packed {
  testkit::RunResult result;
  Bytes eboot;
};

Packed Pack(const ScratchDir& dir, const std::vector<std::string>& names, const std::string& level,
         const std::string& threads, const std::map<std::string, std::string>& extra = {}) {
  std::map<std::string, std::string> env{{"SOURCE_DATE_EPOCH", "7"}, {"PSXPACK_THREADS", threads}, testkit::kKeepPartial};
  env.insert(extra.begin(), extra.end());
  std::remove((dir / "EBOOT.PBP").c_str());
  Packed r;
  r.result = testkit::RunPacker(testkit::PackArgs(names, level), dir.path(), env);
  r.eboot = testkit::ReadOutput(dir);
  for (const std::string& name : dir.List()) {
    if (name.rfind("EBOOT.PBP", 0) == 0) std::filesystem::remove(platform::Path(dir / name));
  }
  return r;
}

TEST(Parallel, AnyThreadCountGivesTheSameFile) {
  for (const DiscSet& set : DiscSets()) {
    ScratchDir dir;
    dir.Write("BASE.PBP", fixtures::BuildBase());
    std::vector<std::string> names;
    for (size_t i = 0; i < set.images.size(); ++i) {
      names.push_back("disc" + std::to_string(i + 1) + ".bin");
      dir.Write(names.back(), set.images[i]);
    }
    // None of these is a PlayStation data disc, and standard error, no
    // terminal here, carries no progress bar: the warnings alone.
    std::string warnings;
    for (const std::string& name : names) {
      warnings += name + " does not look like a PlayStation data disc: is it an audio track? give the disc's .cue\n";
    }
    for (const std::string level : {"1", "9"}) {
      SCOPED_TRACE(std::string(set.name) + ", level " + level);
      const Packed one = Pack(dir, names, level, "1");
      ASSERT_EQ(one.result.status, 0) << one.result.out;
      EXPECT_EQ(one.result.err, warnings);
      // The one-thread file is right: every disc reads back.
      const testkit::Container c = testkit::Parse(one.eboot);
      ASSERT_EQ(c.discs.size(), set.images.size());
      for (size_t i = 0; i < set.images.size(); ++i) {
        const Bytes want = testkit::ZeroCompleted(set.images[i]);
        EXPECT_EQ(testkit::DiscContent(one.eboot, c, i, want.size() / kBlock), want) << "disc " << i + 1;
      }
      for (const std::string& threads : kThreadSettings) {
        SCOPED_TRACE("PSXPACK_THREADS=" + threads);
        const Packed many = Pack(dir, names, level, threads);
        EXPECT_EQ(many.result.status, 0);
        EXPECT_EQ(many.result.out, one.result.out);
        EXPECT_EQ(many.result.err, warnings) << "standard error is no terminal here";
        EXPECT_TRUE(many.eboot == one.eboot) << "files differ";
      }
    }
  }
}

TEST(Parallel, InvalidThreadCountIsRefusedBeforeAnyFileIsOpened) {
  ScratchDir dir;  // no BASE.PBP: the check comes before it is opened
  for (const std::string value : {"0", "abc", "-3", "1000", "257", "+4", " 4", "4 ", "0x10"}) {
    SCOPED_TRACE(value);
    const testkit::RunResult r =
        testkit::RunPacker(testkit::PackArgs({"a.bin", "b.bin"}), dir.path(), {{"PSXPACK_THREADS", value}});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Invalid PSXPACK_THREADS value: " + value + " (must be 1-256)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(dir.Exists("EBOOT.PBP"));
  }
  // Set but empty.
  const testkit::RunResult empty =
      testkit::RunPacker(testkit::PackArgs({"a.bin", "b.bin"}), dir.path(), {}, 0, {"PSXPACK_THREADS"});
  EXPECT_EQ(empty.status, 255);
  EXPECT_EQ(empty.out, "Invalid PSXPACK_THREADS value:  (must be 1-256)\n");

  // The command line is checked first; the bounds themselves are valid.
  const testkit::RunResult code = testkit::RunPacker({"M", "A", "B", "XXXX00001", "SLUS00001", "SLUS00002", "9", "9",
                                                      "a.bin", "b.bin"},
                                                     dir.path(), {{"PSXPACK_THREADS", "0"}});
  EXPECT_EQ(code.out.rfind("Invalid game code XXXX00001\nUsage: ", 0), 0u) << code.out;
  for (const std::string value : {"1", "256", "007"}) {
    const testkit::RunResult r =
        testkit::RunPacker(testkit::PackArgs({"a.bin", "b.bin"}), dir.path(), {{"PSXPACK_THREADS", value}});
    EXPECT_EQ(r.out, "Cannot open BASE.PBP\n") << value;
  }
}

TEST(Parallel, OutputLimitMidDiscStopsAtTheSameByte) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  dir.Write("disc1.bin", fixtures::BuildDiscImage(kBlock * 90, 11));
  dir.Write("disc2.bin", fixtures::BuildDiscImage(kBlock * 2, 12));
  const std::vector<std::string> names{"disc1.bin", "disc2.bin"};
  const Packed whole = Pack(dir, names, "6", "1");
  ASSERT_EQ(whole.result.status, 0);
  const testkit::Container c = testkit::Parse(whole.eboot);
  ASSERT_EQ(c.discs.size(), 2u);
  ASSERT_GT(c.discs[0].index.size(), 41u);
  // The limit falls inside block 40: blocks 0 to 39 are written, no more.
  const uint64_t block40 = c.discs[0].data + c.discs[0].index[40].offset;
  const std::map<std::string, std::string> limit{{"PSXPACK_TEST_SIZE_LIMIT", std::to_string(block40 + 10)}};
  const Packed one = Pack(dir, names, "6", "1", limit);
  EXPECT_EQ(one.result.status, 255);
  const std::string tail = "Writing iso #1 (disc1.bin)...\nEBOOT.PBP would exceed 4 GiB.\n";
  ASSERT_GE(one.result.out.size(), tail.size());
  EXPECT_EQ(one.result.out.substr(one.result.out.size() - tail.size()), tail);
  EXPECT_EQ(one.eboot.size(), block40);
  // Its blocks are those of the whole run (the fields filled in later are
  // still placeholders).
  const auto data = static_cast<std::ptrdiff_t>(c.discs[0].data);
  EXPECT_TRUE(std::equal(one.eboot.begin() + data, one.eboot.end(), whole.eboot.begin() + data));
  for (const std::string threads : {"2", "8"}) {
    const Packed many = Pack(dir, names, "6", threads, limit);
    EXPECT_EQ(many.result.status, 255) << threads;
    EXPECT_EQ(many.result.out, one.result.out) << threads;
    EXPECT_TRUE(many.eboot == one.eboot) << threads;
  }
}

// What a child said and left behind.
struct ChildResult {
  int status = -1;
  std::string out;
  Bytes file;
};

// Runs body as a child (testkit::RunInChild); body ends the child through
// ErrorExit, or it exits with status 0. The file is dir/out.bin.
ChildResult InChild(const ScratchDir& dir, const std::function<void()>& body) {
  const testkit::RunResult run = testkit::RunInChild(body);
  ChildResult r;
  r.status = run.status;
  r.out = run.out;
  r.file = dir.Read("out.bin");
  return r;
}

// WriteIsoBlocks on an image whose size may change after it was opened
// (changed: its size then; -1: unchanged): the index table at 0, the
// blocks from 0x10000.
constexpr uint64_t kDataStart = 0x10000;

ChildResult WriteBlocks(const ScratchDir& dir, int64_t changed, int level, int threads) {
  return InChild(dir, [&] {
    eboot::File out = eboot::File::Open(dir / "out.bin", "wb");
    std::string problem;
    const auto disc = disc::FileSource::Open(dir / "disc.bin", &problem);
    eboot::File base = eboot::File::Open(dir / "disc.bin", "rb");
    const auto block_count = static_cast<uint32_t>((disc->Size() + kBlock - 1) / kBlock);
    if (changed >= 0) std::filesystem::resize_file(platform::Path(dir / "disc.bin"), static_cast<uint64_t>(changed));
    out.WriteZeros(kDataStart);
    WriteIsoBlocks(out, *disc, level, block_count, 0, 1, "disc.bin", base, threads);
    out.Close();
  });
}

TEST(Parallel, FailuresMatchOneThread) {
  const Bytes image = fixtures::BuildDiscImage(kBlock * 40 + 5, 21);  // 41 blocks
  // Stored lengths of the blocks, as one thread makes them.
  const Bytes completed = testkit::ZeroCompleted(image);
  std::vector<uint64_t> ends{0};
  for (size_t k = 0; k < completed.size() / kBlock; ++k) {
    std::vector<uint8_t> out(eboot::kCompressedCapacity);
    const uint8_t* data = nullptr;
    ends.push_back(ends.back() + static_cast<uint64_t>(eboot::StoreBlock(&completed[k * kBlock], 9, out.data(), &data)));
  }
  struct Case {
    const char* name;
    int64_t changed;
    int level;
    std::string message;  // after the disc's line; the image's path for {}
    uint64_t blocks_written;
  };
  const std::vector<Case> cases = {
      {"unchanged", -1, 9, "Updating compressed indexes (iso #1)...\n", 41},
      {"grew by blocks", kBlock * 50, 9, "{} changed while it was packed\n", 41},
      {"grew by a byte", kBlock * 40 + 6, 9, "{} changed while it was packed\n", 41},
      {"shrank", kBlock * 30 + 1, 9, "{} changed while it was packed\n", 30},
      {"compression fails", -1, 10, "Error in compression!\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string message = c.message;
    if (message.rfind("{}", 0) == 0) message.replace(0, 2, dir / "disc.bin");
    dir.Write("disc.bin", image);
    const ChildResult one = WriteBlocks(dir, c.changed, c.level, 1);
    EXPECT_EQ(one.out, "Writing iso #1 (disc.bin)...\n" + message);
    const bool ok = c.changed < 0 && c.level == 9;
    EXPECT_EQ(one.status, ok ? 0 : 255);
    // Nothing beyond the blocks before the failure, and on failure the
    // index table is still the placeholder.
    EXPECT_EQ(one.file.size(), kDataStart + (c.level == 9 ? ends[c.blocks_written] : 0));
    const auto zeros = std::count(one.file.begin(), one.file.begin() + kDataStart, 0);
    EXPECT_EQ(zeros == static_cast<std::ptrdiff_t>(kDataStart), !ok);
    for (int threads : {2, 3, 8, 64}) {
      dir.Write("disc.bin", image);
      const ChildResult many = WriteBlocks(dir, c.changed, c.level, threads);
      EXPECT_EQ(many.status, one.status) << threads;
      EXPECT_EQ(many.out, one.out) << threads;
      EXPECT_TRUE(many.file == one.file) << threads << " threads";
    }
  }
}

// A writer slower than the pool, as on a memory stick: the blocks one
// Take hands out stay as StoreBlock makes them until the next Take, while
// the reader and the workers run ahead into the free slots. Every other
// block is incompressible: stored raw, it is handed out in the very buffer
// the reader fills, so a slot refilled too early shows at once.
TEST(Parallel, BlocksSurviveASlowWriter) {
  ScratchDir dir;
  const uint32_t count = 40;
  Bytes image = fixtures::BuildDiscImage(kBlock * count, 41);
  for (uint32_t k = 0; k < count; k += 2) {
    const Bytes noise = RandomBytes(kBlock, 42 + k);
    std::copy(noise.begin(), noise.end(), image.begin() + k * kBlock);
  }
  dir.Write("disc.bin", image);
  std::vector<Bytes> want;
  for (uint32_t k = 0; k < count; ++k) {
    Bytes out(eboot::kCompressedCapacity);
    const uint8_t* data = nullptr;
    const int length = eboot::StoreBlock(&image[k * kBlock], 9, out.data(), &data);
    ASSERT_GT(length, 0);
    want.emplace_back(data, data + length);
  }
  for (int workers : {1, 3}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    std::string problem;
    const auto disc = disc::FileSource::Open(dir / "disc.bin", &problem);
    ASSERT_TRUE(disc) << problem;
    eboot::BlockPool pool(*disc, count, 9, workers);
    ASSERT_TRUE(pool.started());
    uint32_t next = 0;
    while (const uint32_t n = pool.Take()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (uint32_t i = 0; i < n; ++i, ++next) {
        ASSERT_LT(next, count);
        const eboot::StoredBlock& got = pool.Block(i);
        ASSERT_TRUE(got.length == static_cast<int>(want[next].size()) &&
                    std::equal(want[next].begin(), want[next].end(), got.data))
            << "block " << next << ", one of " << n << " from one Take";
      }
    }
    EXPECT_EQ(next, count);
  }
}

TEST(Parallel, ResetStreamGivesTheBytesOfAStreamPerBlock) {
  // Blocks of every kind, in one run through one compressor per level.
  std::vector<Bytes> blocks{Bytes(kBlock, 0), RandomBytes(kBlock, 31), Bytes(kBlock, 0xAB)};
  const Bytes mixed = fixtures::BuildDiscImage(kBlock * 6, 32);
  for (size_t k = 0; k < 6; ++k) blocks.emplace_back(mixed.begin() + k * kBlock, mixed.begin() + (k + 1) * kBlock);
  Bytes tail = RandomBytes(kBlock, 33);
  std::fill(tail.begin() + 100, tail.end(), 0);
  blocks.push_back(tail);
  for (int level = 1; level <= 9; ++level) {
    eboot::BlockCompressor compressor(level);
    for (size_t b = 0; b < blocks.size(); ++b) {
      Bytes want_out(eboot::kCompressedCapacity), got_out(eboot::kCompressedCapacity);
      const uint8_t *want_data = nullptr, *got_data = nullptr;
      const int want = eboot::StoreBlock(blocks[b].data(), level, want_out.data(), &want_data);
      const int got = compressor.Store(blocks[b].data(), got_out.data(), &got_data);
      ASSERT_EQ(got, want) << "level " << level << ", block " << b;
      ASSERT_GT(got, 0);
      EXPECT_EQ(got_data == blocks[b].data(), want_data == blocks[b].data());
      EXPECT_TRUE(std::equal(got_data, got_data + got, want_data)) << "level " << level << ", block " << b;
    }
  }
  eboot::BlockCompressor broken(10);
  Bytes out(eboot::kCompressedCapacity);
  const uint8_t* data = nullptr;
  EXPECT_EQ(broken.Store(blocks[0].data(), out.data(), &data), -1);
}

// The bar's text: disc n of all, the disc's share, the run's rate and the
// time left for the whole run; on a narrow terminal it shortens itself and
// never reaches the last column.
TEST(Parallel, ProgressText) {
  const double mb = kBlock / 1e6;
  const auto state = [](int disc, int discs, uint32_t stored, uint32_t count, uint64_t run_stored,
                        uint64_t run_blocks, double seconds) {
    eboot::ProgressState s;
    s.disc_number = disc;
    s.disc_count = discs;
    s.blocks_stored = stored;
    s.block_count = count;
    s.run_stored = run_stored;
    s.run_blocks = run_blocks;
    s.seconds = seconds;
    return s;
  };
  const struct {
    eboot::ProgressState s;
    size_t columns;
    const char* text;
  } cases[] = {
      {state(1, 2, 0, 1000, 0, 2000, 0.0), 80, "disc 1/2 [........................]   0%    0.0 MB/s  --:-- left"},
      // Half of disc 1 of three equal discs in 1 s: 5 s to go for the run.
      {state(1, 3, 500, 1000, 500, 3000, 500 * mb / 18.816), 80,
       "disc 1/3 [############............]  50%   18.8 MB/s  0:05 left"},
      // Disc 2 of 2 at its start: disc 1's blocks count for the rate and
      // the time left is disc 2's.
      {state(2, 2, 0, 1000, 1000, 2000, 2.0), 80, "disc 2/2 [........................]   0%   18.8 MB/s  0:02 left"},
      {state(5, 5, 1000, 1000, 5000, 5000, 10.0), 80, "disc 5/5 [########################] 100%   18.8 MB/s  0:00 left"},
      {state(3, 3, 1, 32256, 1, 32256 * 3, 0.5), 80, "disc 3/3 [........................]   0%    0.1 MB/s  13:26:24 left"},
      {state(1, 2, 0, 0, 0, 0, 1.0), 80, "disc 1/2 [########################] 100%    0.0 MB/s  --:-- left"},
      // Narrower: the bar narrows (to 8), then the rate goes, then the
      // bar; the text is cut last.
      {state(1, 3, 500, 1000, 500, 3000, 500 * mb / 18.816), 60,
       "disc 1/3 [##########..........]  50%   18.8 MB/s  0:05 left"},
      {state(1, 3, 500, 1000, 500, 3000, 500 * mb / 18.816), 50,
       "disc 1/3 [#####.....]  50%   18.8 MB/s  0:05 left"},
      {state(1, 3, 500, 1000, 500, 3000, 500 * mb / 18.816), 36, "disc 1/3 [####....]  50%  0:05 left"},
      {state(1, 3, 500, 1000, 500, 3000, 500 * mb / 18.816), 30, "disc 1/3  50%  0:05 left"},
      {state(1, 3, 500, 1000, 500, 3000, 500 * mb / 18.816), 12, "disc 1/3  5"},
      {state(1, 3, 500, 1000, 500, 3000, 500 * mb / 18.816), 1, ""},
  };
  for (const auto& c : cases) {
    const std::string text = eboot::FormatProgress(c.s, c.columns);
    EXPECT_EQ(text, c.text) << c.columns;
    EXPECT_LT(text.size(), c.columns);
  }
}

}  // namespace
