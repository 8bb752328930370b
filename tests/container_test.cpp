// Whole runs of the tool, read back through the tests' own reader.
#include <gtest/gtest.h>

#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::Container;

using Packed = testkit::PackedSample;

// Fills p in place, so the caller checks p.result before it reads p.eboot.
void Pack(Packed& p, const std::vector<uint64_t>& sizes, const std::string& threads = "") {
  testkit::PackSample(p, sizes, "9", 100, threads);
}

// On one thread and on several (PSXPACK_THREADS), whatever the machine has.
TEST(Container, EveryDiscReadsBackBlockForBlock) {
  for (const std::string threads : {"1", "4"}) {
    for (size_t n : {2u, 5u}) {
      SCOPED_TRACE(std::to_string(n) + " discs, PSXPACK_THREADS=" + threads);
      Packed p;
      std::vector<uint64_t> sizes;
      // Even i gives whole blocks, odd i 1,234 bytes more: disc 1 is 3 * 0x9300 = 112,896 bytes,
      // disc 2 is 4 * 0x9300 + 1234 = 151,762, so both a full and a partly filled last block are
      // read back.
      for (size_t i = 0; i < n; ++i) sizes.push_back(0x9300 * (3 + i) + (i % 2 ? 1234 : 0));
      Pack(p, sizes, threads);
      ASSERT_EQ(p.result.status, 0) << p.result.out;
      Container c = testkit::Parse(p.eboot);
      ASSERT_EQ(c.discs.size(), n);
      EXPECT_EQ(c.disc_table[0], 0x8000u);
      // The table has five slots; with two discs, slots 2 to 4 must be zero.
      for (size_t k = n; k < 5; ++k) EXPECT_EQ(c.disc_table[k], 0u);
      for (size_t i = 0; i < n; ++i) {
        // Completed with zeros to a whole block, so the division below is exact: disc 2 takes 5
        // blocks.
        Bytes want = testkit::ZeroCompleted(p.images[i]);
        EXPECT_EQ(testkit::DiscContent(p.eboot, c, i, want.size() / 0x9300), want) << "disc " << i + 1;
      }
      EXPECT_EQ(c.special_offset % 16, 0u);
      EXPECT_EQ(c.second_special, c.special_offset + 0x2D31);
      // special_offset counts from psar, which is widened first so that the sum is made in 64
      // bits.
      EXPECT_EQ(testkit::Str(p.eboot, uint64_t{c.psar} + c.special_offset, 8), "STARTDAT");
    }
  }
}

TEST(Container, ProgressLinesOfAWholeRun) {
  Packed p;
  // The second disc is shorter than one sector, yet has the same four lines as the first.
  Pack(p, {0x9300 * 2, 100});
  ASSERT_EQ(p.result.status, 0);
  EXPECT_EQ(p.result.out,
            "Writing PBP header...\n"
            "Writing sfo...\n"
            "Writing icon0.png...\n"
            "Writing DATA.PSP...\n"
            "Writing PSTITLE header...\n"
            "Writing header (iso #1)\n"
            "Writing indexes (iso #1)...\n"
            "Writing iso #1 (disc1.bin)...\n"
            "Updating compressed indexes (iso #1)...\n"
            "Writing header (iso #2)\n"
            "Writing indexes (iso #2)...\n"
            "Writing iso #2 (disc2.bin)...\n"
            "Updating compressed indexes (iso #2)...\n"
            "Writing special data...\n"
            "Done.\n");
}

}  // namespace
