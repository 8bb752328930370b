// A container's disc as a disc image (GAME.PBP, GAME.PBP#N). The oracle:
// packing a container's discs gives, byte for byte, the container that
// packing the cue sheets `psxpack-inspect extract` writes for them gives,
// for containers psxpack wrote (multi-disc and one-disc, data-only and
// with audio tracks, pregaps)
// and for containers made here to the public layout (blocks stored raw,
// no closing index entry, the classic table of contents), at every level.
// Then what is refused by name before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "disc/image.h"
#include "fixtures/container.h"
#include "fixtures/isodisc.h"
#include "fixtures/sample.h"
#include "platform/platform.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::RunResult;
using testkit::ScratchDir;

constexpr uint64_t kSector = 2352;

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
  return text;
}

RunResult Inspect(const std::vector<std::string>& args, const std::string& dir) {
  return testkit::Run(PSXPACK_INSPECT_BIN, args, dir);
}

// Packs the discs at these paths with the sample base, the same
// SOURCE_DATE_EPOCH every time.
RunResult Pack(const ScratchDir& dir, const std::vector<std::string>& discs, const std::string& level = "9") {
  dir.Write("BASE.PBP", fixtures::BuildBase());
  return testkit::RunPacker(testkit::PackArgs(discs, level), dir.path(), {{"SOURCE_DATE_EPOCH", "1"}});
}

// A cue sheet of one BINARY file: a data track of data_sectors, then an
// audio track per entry of audio (its sectors), each after a two-second
// INDEX 00 pregap, then a PREGAP of 30 frames before the last.
std::string WriteCueDisc(const ScratchDir& dir, const std::string& stem, uint64_t data_sectors,
                         const std::vector<uint64_t>& audio, uint64_t seed) {
  Bytes bin = fixtures::BuildDiscImage(data_sectors * kSector, seed);
  fixtures::IsoOptions iso;
  iso.files = {fixtures::SystemCnf("BOOT = cdrom:\\SLUS_000.0" + std::to_string(seed) + ";1")};
  fixtures::PutIsoFileSystem(bin, iso);
  std::string sheet = "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const auto time = [](uint64_t f) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(f / 4500), unsigned(f / 75 % 60), unsigned(f % 75));
    return std::string(text);
  };
  for (size_t i = 0; i < audio.size(); ++i) {
    const uint64_t at = bin.size() / kSector;
    const Bytes noise = fixtures::Noise(static_cast<size_t>((audio[i] + 150) * kSector), static_cast<uint32_t>(seed + i));
    bin.insert(bin.end(), noise.begin(), noise.end());
    sheet += "  TRACK 0" + std::to_string(i + 2) + " AUDIO\n";
    if (i + 1 == audio.size()) sheet += "    PREGAP 00:00:30\n";
    sheet += "    INDEX 00 " + time(at) + "\n    INDEX 01 " + time(at + 150) + "\n";
  }
  dir.Write(stem + ".bin", bin);
  dir.Write(stem + ".cue", Bytes(sheet.begin(), sheet.end()));
  return stem + ".cue";
}

// ---------------------------------------------------------------------------
// The same container as from the extracted cue sheets.
// ---------------------------------------------------------------------------

TEST(PbpDisc, PacksAsItsExtractedCueSheets) {
  ScratchDir dir;
  // A container psxpack wrote: a disc with three audio tracks and pregaps,
  // a data-only one cut inside its last block.
  const std::string one = WriteCueDisc(dir, "one", 40, {30, 20, 25}, 1);
  const std::string two = WriteCueDisc(dir, "two", 37, {}, 2);
  RunResult packed = Pack(dir, {one, two}, "5");
  ASSERT_EQ(packed.status, 0) << packed.out;
  dir.Write("packed.pbp", dir.Read("EBOOT.PBP"));
  // And a one-disc container it wrote.
  packed = testkit::RunPacker({"--single", "Solo", "SLUS00001", "9", one}, dir.path(), {{"SOURCE_DATE_EPOCH", "1"}});
  ASSERT_EQ(packed.status, 0) << packed.out;
  dir.Write("solo.pbp", dir.Read("EBOOT.PBP"));
  // Containers made to the public layout: every block stored raw, no
  // closing entry, the classic table.
  fixtures::ContainerDisc a, b;
  a.image = fixtures::BuildDiscImage(50 * kSector, 3);
  b.image = fixtures::BuildDiscImage(17 * kSector + 100, 4);  // a part sector at the end
  a.level = b.level = 0;
  dir.Write("multi.pbp", fixtures::BuildMultiDiscContainer({a, b}, "Made Elsewhere", "SLUS00001"));
  dir.Write("single1.PBP", fixtures::BuildSingleDiscContainer(a));
  b.level = 9;
  dir.Write("single2.pbp", fixtures::BuildSingleDiscContainer(b));

  // Each container extracted once: disc N of X as x-X/discN.cue.
  for (const char* container : {"packed.pbp", "solo.pbp", "multi.pbp", "single1.PBP", "single2.pbp"}) {
    const RunResult x = Inspect({"extract", container, std::string("x-") + container}, dir.path());
    ASSERT_EQ(x.status, 0) << x.out;
  }
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"packed.pbp#1", "x-packed.pbp/disc1.cue"}, {"packed.pbp#2", "x-packed.pbp/disc2.cue"}},
      {{"multi.pbp#2", "x-multi.pbp/disc2.cue"}, {"multi.pbp#1", "x-multi.pbp/disc1.cue"}},
      {{"single1.PBP", "x-single1.PBP/disc1.cue"}, {"single2.pbp#1", "x-single2.pbp/disc1.cue"}},
      {{"solo.pbp", "x-solo.pbp/disc1.cue"}, {"packed.pbp#2", "x-packed.pbp/disc2.cue"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> discs, cues;
    for (const auto& [disc, cue] : c) discs.push_back(disc), cues.push_back(cue);
    SCOPED_TRACE(discs[0]);
    for (const std::string level : {"1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
      SCOPED_TRACE(level);
      RunResult r = Pack(dir, discs, level);
      ASSERT_EQ(r.status, 0) << r.out;
      const Bytes from_container = dir.Read("EBOOT.PBP");
      r = Pack(dir, cues, level);
      ASSERT_EQ(r.status, 0) << r.out;
      ASSERT_TRUE(dir.Read("EBOOT.PBP") == from_container);
    }
  }
  // The inspector takes them as discs too: what disc finds in one (its
  // file system, read in parts of blocks) is what it finds in its sheet,
  // and verify checks a container against them.
  for (const auto& [disc, cue] : cases[0]) {
    const RunResult from_container = Inspect({"disc", disc}, dir.path());
    const RunResult from_cue = Inspect({"disc", cue}, dir.path());
    ASSERT_EQ(from_container.status, 0) << from_container.out;
    EXPECT_NE(from_container.out.find("Game code     SLUS0000"), std::string::npos) << from_container.out;
    EXPECT_EQ(from_container.out.substr(from_container.out.find('\n')), from_cue.out.substr(from_cue.out.find('\n')));
  }
  RunResult r = Pack(dir, {"packed.pbp#1", "packed.pbp#2"}, "5");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(dir.Read("EBOOT.PBP") == dir.Read("packed.pbp"));
  r = Inspect({"verify", "packed.pbp", "EBOOT.PBP#1", "EBOOT.PBP#2"}, dir.path());
  EXPECT_EQ(r.out, testkit::VerifyOk(testkit::Parse(dir.Read("packed.pbp"))));
}

}  // namespace

// ---------------------------------------------------------------------------
// Refused by name: exit status 255, the one message, and an earlier
// EBOOT.PBP as it was.
// ---------------------------------------------------------------------------

TEST(PbpDisc, RefusedByNameBeforeAnythingIsWritten) {
  fixtures::ContainerDisc a, b;
  a.image = fixtures::BuildDiscImage(40 * kSector, 5);
  b.image = fixtures::BuildDiscImage(20 * kSector, 6);
  const Bytes multi = fixtures::BuildMultiDiscContainer({a, b}, "Main", "SLUS00001");
  const Bytes single = fixtures::BuildSingleDiscContainer(a);
  const uint64_t psar = testkit::U32(multi, 0x24);
  // The store's containers: DATA.PSAR begins with "\0PGD".
  Bytes encrypted = single;
  encrypted[psar] = 0, encrypted[psar + 1] = 'P', encrypted[psar + 2] = 'G', encrypted[psar + 3] = 'D';
  // A multi-disc one of the store's: "\0PGD" where the disc table begins.
  Bytes encrypted_multi = multi;
  encrypted_multi[psar + 0x200] = 0, encrypted_multi[psar + 0x201] = 'P', encrypted_multi[psar + 0x202] = 'G',
  encrypted_multi[psar + 0x203] = 'D';
  // Disc 2's offset not a multiple of 0x8000.
  Bytes broken = multi;
  broken[psar + 0x204] += 0x10;
  // Disc 1's third block no deflate stream, or one that ends after 5 bytes
  // of output: found when it is read.
  const uint64_t entry = testkit::U32(single, 0x24) + 0x4000 + 2 * 32;
  const uint64_t stored = testkit::U32(single, 0x24) + 0x100000 + testkit::U32(single, entry);
  Bytes damaged = single;
  damaged[stored] = 0xFF;
  Bytes short_block = single;
  const Bytes five = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd', 'e'};  // one final stored block
  std::copy(five.begin(), five.end(), short_block.begin() + static_cast<std::ptrdiff_t>(stored));

  struct Case {
    std::string disc;  // disc 2; disc 1 is always disc1.bin
    std::string message;
  };
  const std::vector<Case> cases = {
      {"enc.pbp", "enc.pbp is encrypted, as games bought from the PlayStation Store are: it cannot be read\n"},
      {"encm.pbp#1", "encm.pbp is encrypted, as games bought from the PlayStation Store are: it cannot be read\n"},
      {"broken.pbp#2",
       "broken.pbp: disc offset table, disc 2 (at 0x" + Hex(psar + 0x204) +
           "): offset 0x" + Hex(testkit::U32(broken, psar + 0x204)) + " is not a multiple of 0x8000\n"},
      {"multi.pbp", "multi.pbp holds 2 discs: name one as multi.pbp#1 to multi.pbp#2\n"},
      {"multi.pbp#3", "multi.pbp holds 2 discs: it has no disc 3\n"},
      {"multi.pbp#100", "multi.pbp holds 2 discs: it has no disc 100\n"},
      {"single.pbp#0", "single.pbp holds 1 disc: it has no disc 0\n"},
      {"single.pbp#2", "single.pbp holds 1 disc: it has no disc 2\n"},
      {"none.pbp#1", "Cannot open none.pbp\n"},
      {"EBOOT.PBP#2", "EBOOT.PBP is the output file; disc 2 (EBOOT.PBP#2) cannot be read from it.\n"},
      {"./EBOOT.PBP#1", "EBOOT.PBP is the output file; disc 2 (./EBOOT.PBP#1) cannot be read from it.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disc);
    ScratchDir dir;
    dir.Write("enc.pbp", encrypted);
    dir.Write("encm.pbp", encrypted_multi);
    dir.Write("broken.pbp", broken);
    dir.Write("multi.pbp", multi);
    dir.Write("single.pbp", single);
    dir.Write("EBOOT.PBP", multi);
    dir.Write("disc1.bin", a.image);
    const RunResult r = Pack(dir, {"disc1.bin", c.disc});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.message);
    EXPECT_TRUE(dir.Read("EBOOT.PBP") == multi);
  }

  // No disc number after the '#' (none, a sign, or too long): the file
  // of that name, which is missing, told at its turn as any disc file is.
  for (const std::string disc : {"multi.pbp#", "multi.pbp#-1", "multi.pbp#99999999999"}) {
    SCOPED_TRACE(disc);
    ScratchDir dir;
    dir.Write("multi.pbp", multi);
    dir.Write("disc1.bin", a.image);
    const RunResult r = Pack(dir, {"disc1.bin", disc});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "Cannot open " + disc + "\n") << r.out;
  }

  // The one-disc form alike.
  {
    ScratchDir dir;
    dir.Write("BASE.PBP", fixtures::BuildBase());
    dir.Write("EBOOT.PBP", single);
    const RunResult r = testkit::RunPacker({"--single", "T", "SLUS00001", "9", "EBOOT.PBP"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "EBOOT.PBP is the output file; disc 1 (EBOOT.PBP) cannot be read from it.\n");
    EXPECT_TRUE(dir.Read("EBOOT.PBP") == single);
  }

  // A damaged block ends the run when it is read, with what verify says
  // of it; the run's output goes with it.
  for (const auto& [file, bytes, fault] :
       {std::tuple{"damaged.pbp", damaged, "not a valid raw deflate stream"},
        std::tuple{"short.pbp", short_block, "inflates to 5 bytes, expected 37632"}}) {
    SCOPED_TRACE(file);
    ScratchDir dir;
    dir.Write(file, bytes);
    dir.Write("disc1.bin", a.image);
    const RunResult v = Inspect({"verify", file}, dir.path());
    ASSERT_EQ(v.status, 1) << v.out;
    EXPECT_NE(v.out.find(fault), std::string::npos) << v.out;
    const RunResult r = Pack(dir, {"disc1.bin", file});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(file + (": " + v.out.substr(0, v.out.find('\n')))), std::string::npos) << r.out << v.out;
    EXPECT_FALSE(dir.Exists("EBOOT.PBP"));
  }
}

// A file whose name really ends in "#N" is that file; a path ending in
// .pbp is a container whatever it holds.
TEST(PbpDisc, NamesOfContainersAndTheirDiscs) {
  ScratchDir dir;
  fixtures::ContainerDisc a;
  a.image = fixtures::BuildDiscImage(20 * kSector, 7);
  dir.Write("game.pbp", fixtures::BuildSingleDiscContainer(a));
  dir.Write("game.pbp#1", a.image);
  struct Case {
    std::string path;
    disc::DiscKind kind;
    uint64_t size;
  };
  for (const Case& c : {Case{"game.pbp#1", disc::DiscKind::kRaw, 20 * kSector},
                        // The classic table: whole blocks, as extract writes it.
                        Case{"game.pbp", disc::DiscKind::kPbp, 2 * 0x9300},
                        Case{"game.pbp#01", disc::DiscKind::kPbp, 2 * 0x9300}}) {
    SCOPED_TRACE(c.path);
    disc::Disc d;
    std::string problem;
    ASSERT_TRUE(disc::OpenDisc(dir / c.path, &d, &problem)) << problem;
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.layout.size, c.size);
  }
}

// What the user should know of how a container's disc was read goes to
// standard error: a table of contents that breaks a rule (the disc read as
// one data track, as extract writes it) and a LibCrypt key left behind.
TEST(PbpDisc, NotesOfHowTheDiscWasRead) {
  ScratchDir dir;
  fixtures::ContainerDisc a;
  a.image = fixtures::BuildDiscImage(20 * kSector, 8);
  Bytes eboot = fixtures::BuildSingleDiscContainer(a);
  const uint64_t header = testkit::U32(eboot, 0x24);
  eboot[header + 0x800] = 0xFF;   // the table's first byte
  eboot[header + 0x12B0] = 0x71;  // key 0xA371
  eboot[header + 0x12B1] = 0xA3;
  dir.Write("game.pbp", eboot);
  dir.Write("disc1.bin", a.image);
  const RunResult r = Pack(dir, {"disc1.bin", "game.pbp"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.err.find("game.pbp: its table of contents breaks a rule (ISO header 0x0800: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("); read as one data track\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("game.pbp: its LibCrypt key 0xA371 is not packed from the container: an .sbi file beside it "
                       "gives it\n"),
            std::string::npos)
      << r.err;

  // A disc of a multi-disc container is named with its number.
  Bytes multi = fixtures::BuildMultiDiscContainer({a, a}, "Main", "SLUS00001");
  const uint64_t psar = testkit::U32(multi, 0x24);
  const uint64_t second = psar + testkit::U32(multi, psar + 0x204);
  multi[second + 0x12B0] = 0x34, multi[second + 0x12B1] = 0x12;
  dir.Write("multi.pbp", multi);
  const RunResult m = Pack(dir, {"disc1.bin", "multi.pbp#2"});
  ASSERT_EQ(m.status, 0) << m.out;
  EXPECT_NE(m.err.find("multi.pbp#2: its LibCrypt key 0x1234 is not packed"), std::string::npos) << m.err;

  // Each disc of a container takes the SBI file readers take for it,
  // multi_N.sbi; disc 1 falls back to multi.sbi. One multi.sbi for all
  // would put disc 1's key on every disc.
  dir.Write("multi.sbi", fixtures::BuildSbi({14105}));
  dir.Write("multi_2.sbi", fixtures::BuildSbi({16167}));
  const auto keys = [&] {
    const RunResult k = Pack(dir, {"multi.pbp#1", "multi.pbp#2"});
    EXPECT_EQ(k.status, 0) << k.out;
    std::string lines;
    for (size_t at = 0, end; (end = k.err.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = k.err.substr(at, end + 1 - at);
      if (line.find(": LibCrypt key ") != std::string::npos) lines += line;
    }
    return lines;
  };
  EXPECT_EQ(keys(), "disc 1: LibCrypt key 0x8000 from multi.sbi\ndisc 2: LibCrypt key 0x0001 from multi_2.sbi\n");
  dir.Write("multi_1.sbi", fixtures::BuildSbi({14231}));
  EXPECT_EQ(keys(), "disc 1: LibCrypt key 0x4000 from multi_1.sbi\ndisc 2: LibCrypt key 0x0001 from multi_2.sbi\n");
}

// psxpack-auto takes one-disc containers named like discs as the discs of
// one game, "Game (Disc 1).pbp" and "Game (Disc 2)/EBOOT.PBP" (in any case) alike, with
// the container's code for a disc without SYSTEM.CNF; never a multi-disc
// container, nor the containers it wrote itself into its output folder.
TEST(PbpDisc, AutoJoinsOneDiscContainersNamedLikeDiscs) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  fixtures::IsoOptions iso;
  iso.files = {fixtures::SystemCnf("BOOT = cdrom:\\SLUS_000.01;1")};
  fixtures::ContainerDisc one, two;
  one.image = fixtures::BuildIsoDisc(60, iso);
  one.game_code = "SLUS00001";
  two.image = fixtures::BuildDiscImage(40 * kSector, 9);  // no file system
  two.game_code = "SLUS00002";
  std::filesystem::create_directories(platform::Path(dir / "lib/Game (Disc 2)"));
  dir.Write("lib/Game (Disc 1).pbp", fixtures::BuildSingleDiscContainer(one));
  dir.Write("lib/Game (Disc 2)/Eboot.pbp", fixtures::BuildSingleDiscContainer(two));
  dir.Write("lib/Other (Disc 1).pbp", fixtures::BuildMultiDiscContainer({one, two}, "Other", "SLUS00001"));
  // A game of one disc: packed into a one-disc container of its own.
  fixtures::IsoOptions solo;
  solo.files = {fixtures::SystemCnf("BOOT = cdrom:\\SLUS_000.03;1")};
  dir.Write("lib/Solo.bin", fixtures::BuildIsoDisc(30, solo));

  const auto games = [&](const std::vector<std::string>& args) {
    const RunResult r = testkit::Run(PSXPACK_AUTO_BIN, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
  };
  const std::string plan = games({"--dry-run", "lib", "--out", "lib"});
  EXPECT_NE(plan.find("Game: 2 discs, to pack\n"), std::string::npos) << plan;
  EXPECT_NE(plan.find("  (Disc 2) lib/Game (Disc 2)/Eboot.pbp  SLUS00002 (its container)\n"), std::string::npos) << plan;
  EXPECT_NE(plan.find("note: (Disc 2) lib/Game (Disc 2)/Eboot.pbp has no game code psxpack takes (no file system found: "),
            std::string::npos)
      << plan;
  EXPECT_NE(plan.find("): taking its container's, SLUS00002"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("Other"), std::string::npos) << plan;
  EXPECT_NE(plan.find("Total: 2 games, 2 to pack"), std::string::npos) << plan;

  games({"lib", "--out", "lib"});
  const RunResult v = Inspect({"verify", "lib/SLUS00001/EBOOT.PBP", "lib/Game (Disc 1).pbp", "lib/Game (Disc 2)/Eboot.pbp"},
                              dir.path());
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_EQ(v.out.substr(v.out.size() - 3), "OK\n");
  // Packed again: the same games, not the containers it wrote.
  ASSERT_TRUE(dir.Exists("lib/SLUS00003/EBOOT.PBP"));
  const std::string again = games({"--dry-run", "--force", "lib", "--out", "lib"});
  EXPECT_NE(again.find("Game: 2 discs, to pack\n"), std::string::npos) << again;
  EXPECT_NE(again.find("Total: 2 games, 2 to pack"), std::string::npos) << again;

  // A container that cannot be read stays a disc of its game, which fails
  // by its reason; a disc whose ISO header has no code takes its
  // PARAM.SFO's.
  ScratchDir other;
  other.Write("BASE.PBP", fixtures::BuildBase());
  std::filesystem::create_directories(platform::Path(other / "lib"));
  fixtures::BaseOptions sfo;
  sfo.sfo = fixtures::BuildSfo(fixtures::Ps1SfoEntries("SLUS00005", "Broken"));
  Bytes first = fixtures::BuildSingleDiscContainer(two, sfo);
  first[testkit::U32(first, 0x24) + 0x400] = '?';
  other.Write("lib/Broken (Disc 1).pbp", first);
  other.Write("lib/Broken (Disc 2).pbp", Bytes(100, 'x'));
  const RunResult broken = testkit::Run(PSXPACK_AUTO_BIN, {"--dry-run", "lib", "--out", "out"}, other.path());
  EXPECT_NE(broken.out.find("  (Disc 1) lib/Broken (Disc 1).pbp  SLUS00005 (its container)\n"), std::string::npos)
      << broken.out;
  EXPECT_NE(broken.out.find("lib/Broken (Disc 2).pbp: PBP header, 0x00: magic 0x78787878"), std::string::npos)
      << broken.out;
}
