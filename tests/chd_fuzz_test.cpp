// The inputs the CHD fuzzer found faults with (tests/fuzz/regressions/chd),
// through the fuzzer's own steps (which abort on a broken rule, and which
// the sanitizer suite runs with every finding fatal) and, for whole files,
// through psxpack: a damaged CHD ends the run naming the file, with exit
// 255 and never "Done.".
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "disc/chd/chd.h"
#include "fuzz/chd_input.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using testkit::RunResult;
using testkit::ScratchDir;

TEST(ChdFuzzRegressions, EachInputEndsWithAReason) {
  size_t inputs = 0;
  for (const auto& entry : fs::directory_iterator(PSXPACK_CHD_FUZZ_REGRESSIONS)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ++inputs;
    const Bytes input = fixtures::ReadFile(entry.path().string());
    ScratchDir dir;
    const chd_fuzz::Outcome outcome = chd_fuzz::RunChdInput(input.data(), input.size(), dir / "input.chd");
    const bool file =
        input.size() >= disc::chd::kTagSize && std::memcmp(input.data(), disc::chd::kTag, disc::chd::kTagSize) == 0;
    if (!file) {
      EXPECT_TRUE(outcome == chd_fuzz::Outcome::kHunkRefused || outcome == chd_fuzz::Outcome::kHunkDecoded);
      continue;
    }
    // Each one was found damaged: refused, or read until a hunk or the
    // SHA-1 fails.
    EXPECT_TRUE(outcome == chd_fuzz::Outcome::kFileRefused || outcome == chd_fuzz::Outcome::kReadFailed ||
                outcome == chd_fuzz::Outcome::kWholeFailed);
    dir.Write("BASE.PBP", fixtures::BuildBase());
    const RunResult r = testkit::RunPacker(testkit::PackArgs({"input.chd", "input.chd"}, "1"), dir.path(), {}, 120);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("input.chd"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Done."), std::string::npos) << r.out;
  }
  EXPECT_GE(inputs, 2u);
}

}  // namespace
