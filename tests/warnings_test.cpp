// The mistakes a run is warned of on standard error, before anything is
// packed: an audio track given as a disc, a disc booting another game code
// than the one given, the same disc twice, a track's image given where its
// cue sheet lies beside it. The run goes on, its standard output and its
// container as without the warning; psxpack-inspect verify warns of the
// first three in the container and still says OK.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disc/fingerprint.h"
#include "disc/source.h"
#include "fixtures/isodisc.h"
#include "platform/platform.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::RunResult;
using testkit::ScratchDir;

constexpr uint64_t S = 2352;

// A data disc of `sectors` sectors whose SYSTEM.CNF boots this file.
Bytes PlayStationDisc(uint32_t sectors, const std::string& boot_file, const std::string& label = "SAMPLE_GAME") {
  fixtures::IsoOptions o;
  o.label = label;
  o.files = {fixtures::SystemCnf("BOOT = cdrom:\\" + boot_file + ";1")};
  return fixtures::BuildIsoDisc(sectors, o);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// psxpack's standard output for a complete run of these discs.
std::string Lines(const std::vector<std::string>& discs) {
  std::string out = "Writing PBP header...\nWriting sfo...\nWriting icon0.png...\nWriting DATA.PSP...\n"
                    "Writing PSTITLE header...\n";
  for (size_t i = 0; i < discs.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    out += "Writing header (iso #" + n + ")\nWriting indexes (iso #" + n + ")...\nWriting iso #" + n + " (" + discs[i] +
           ")...\nUpdating compressed indexes (iso #" + n + ")...\n";
  }
  return out + "Writing special data...\nDone.\n";
}

const std::string kNotData = " does not look like a PlayStation data disc: is it an audio track? give the disc's .cue";

struct Case {
  const char* name;
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> discs;  // given with the codes SLUS00001, SLUS00002, ...
  std::string err;                 // psxpack's standard error
  std::string verify_err;          // psxpack-inspect verify's
};

std::vector<Case> Cases() {
  const Bytes disc1 = PlayStationDisc(40, "SLUS_000.01"), disc2 = PlayStationDisc(30, "SLUS_000.02");
  const Bytes audio = fixtures::Noise(50 * S, 3);
  const std::string three_tracks =
      "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
      "FILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";
  // Disc 2 with zero sectors past the fingerprint's, two sizes.
  Bytes longer = disc2, longest = disc2;
  longer.resize(disc::kFingerprintBytes + 10 * S, 0);
  longest.resize(disc::kFingerprintBytes + 20 * S, 0);
  return {
      {"NoMistake", {{"disc1.bin", disc1}, {"disc2.bin", disc2}}, {"disc1.bin", "disc2.bin"}, "", ""},
      {"AudioTrackAsDisc",
       {{"disc1.bin", disc1}, {"Game (Track 2).bin", audio}},
       {"disc1.bin", "Game (Track 2).bin"},
       "Game (Track 2).bin" + kNotData + "\n",
       "warning: disc 2" + kNotData + "\n"},
      {"AnotherCode",
       {{"disc1.bin", disc1}, {"X.cue", Text("FILE x.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n")},
        {"x.bin", PlayStationDisc(30, "SLUS_901.03")}},
       {"disc1.bin", "X.cue"},
       "disc 2 (X.cue) boots SLUS_901.03, but its game code is given as SLUS00002\n",
       "warning: disc 2 boots SLUS_901.03, but its game code is given as SLUS00002\n"},
      {"OutOfOrder",
       {{"disc1.bin", disc1}, {"disc2.bin", disc2}},
       {"disc2.bin", "disc1.bin"},
       "disc 1 (disc2.bin) boots SLUS_000.02, but its game code is given as SLUS00001\n"
       "disc 2 (disc1.bin) boots SLUS_000.01, but its game code is given as SLUS00002\n",
       "warning: disc 1 boots SLUS_000.02, but its game code is given as SLUS00001\n"
       "warning: disc 2 boots SLUS_000.01, but its game code is given as SLUS00002\n"},
      // The same disc as an image and through its cue sheet: one disc.
      {"SameDiscTwice",
       {{"disc1.bin", disc1},
        {"disc1.cue", Text("FILE disc1.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n")}},
       {"disc1.bin", "disc1.cue"},
       "disc 2 (disc1.cue) boots SLUS_000.01, but its game code is given as SLUS00002\n"
       "disc 2 (disc1.cue) has the same content as disc 1 (disc1.bin): the same disc given twice?\n",
       "warning: disc 2 boots SLUS_000.01, but its game code is given as SLUS00002\n"
       "warning: disc 2 has the same content as disc 1: the same disc given twice?\n"},
      // Not the same disc: another size, or the same size and volume
      // with other first sectors.
      {"SameStartOtherSize", {{"a.bin", longer}, {"b.bin", longest}}, {"a.bin", "b.bin"},
       "disc 1 (a.bin) boots SLUS_000.02, but its game code is given as SLUS00001\n",
       "warning: disc 1 boots SLUS_000.02, but its game code is given as SLUS00001\n"},
      {"SameSizeAndVolume", {{"a.bin", PlayStationDisc(30, "SLUS_000.01")}, {"b.bin", disc2}}, {"a.bin", "b.bin"},
       "", ""},
      {"TrackOfACueBeside",
       {{"sub/Game.cue", Text(three_tracks)}, {"sub/Game (Track 1).bin", disc1}, {"sub/Game (Track 2).bin", audio},
        {"sub/Game (Track 3).bin", audio}, {"disc2.bin", disc2}},
       {"sub/Game (Track 1).bin", "disc2.bin"},
       "sub/Game (Track 1).bin is track 1 of sub/Game.cue, which has 3 tracks: give sub/Game.cue to keep its audio\n",
       ""},
  };
}

TEST(Warnings, NamedOnStandardErrorAndTheRunGoesOn) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::filesystem::create_directory(platform::Path(dir / "sub"));
    for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
    dir.Write("BASE.PBP", fixtures::BuildBase());
    const RunResult r = testkit::RunPacker(testkit::PackArgs(c.discs, "1"), dir.path(), {{"SOURCE_DATE_EPOCH", "1"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Lines(c.discs));
    EXPECT_EQ(r.err, c.err);
    const RunResult v = testkit::Run(PSXPACK_INSPECT_BIN, {"verify", "EBOOT.PBP"}, dir.path());
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, testkit::VerifyOk(testkit::Parse(dir.Read("EBOOT.PBP"))));
    EXPECT_EQ(v.err, c.verify_err);
  }
}

// Warned of before anything is written: a run that fails at BASE.PBP has
// already said it.
TEST(Warnings, BeforeAnythingIsWritten) {
  ScratchDir dir;
  dir.Write("disc1.bin", PlayStationDisc(40, "SLUS_000.01"));
  dir.Write("disc2.bin", fixtures::Noise(20 * S, 4));
  const RunResult r = testkit::RunPacker(testkit::PackArgs({"disc1.bin", "disc2.bin"}), dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Cannot open BASE.PBP\n");
  EXPECT_EQ(r.err.find("disc2.bin" + kNotData + "\n"), 0u) << r.err;
  EXPECT_FALSE(dir.Exists("EBOOT.PBP"));
}

TEST(Warnings, FingerprintTellsDiscsApart) {
  const Bytes a = PlayStationDisc(40, "SLUS_000.01", "GAME_A");
  Bytes b = a;
  const auto print = [](const Bytes& bytes) {
    disc::MemorySource source(bytes.data(), bytes.size());
    disc::Fingerprint f;
    EXPECT_TRUE(disc::FingerprintOf(source, &f));
    return f;
  };
  const disc::Fingerprint fa = print(a);
  EXPECT_EQ(fa.size, a.size());
  EXPECT_EQ(fa.volume, "GAME_A");
  EXPECT_EQ(print(b), fa);
  b[30 * S + 100] ^= 1;  // a byte of a file
  EXPECT_NE(print(b).hash, fa.hash);
  EXPECT_EQ(print(Bytes(100, 0)).volume, "");  // no file system
}

}  // namespace
