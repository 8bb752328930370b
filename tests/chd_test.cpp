// CD images kept as CHD files, through the built programs, with chdman as
// the oracle: packing X.chd must give the container that packing the
// bin/cue `chdman extractcd` writes from it gives, byte for byte, on one
// thread and on many; the inspector describes and verifies with X.chd as
// with that cue sheet; what cannot be packed is refused before BASE.PBP is
// opened, and a damaged hunk or SHA-1 ends the run naming the file.
//
// The images are made once per test run by chd_fixtures.cmake (the
// Chd.Fixtures test) in PSXPACK_CHD_DIR; without chdman the tests that
// need its images skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disc/chd/chd_codec.h"
#include "disc/chd/sha1.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "support/chd_map.h"
#include "support/chdman.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::RunResult;
using testkit::ScratchDir;

const std::string kDir = PSXPACK_CHD_DIR;

std::string Fixture(const std::string& name) { return kDir + "/" + name; }

bool HaveChdman() { return std::filesystem::exists(Fixture("data.chd")); }

#define REQUIRE_CHDMAN() \
  if (!HaveChdman()) GTEST_SKIP() << "chdman is not installed: no CHD images in " << kDir

struct Packed {
  RunResult result;
  Bytes eboot;
};

// Packs the discs in dir on the sample base at level 1 with
// SOURCE_DATE_EPOCH=1; threads "" for all hardware threads.
Packed Pack(const ScratchDir& dir, const std::vector<std::string>& discs, const std::string& threads = "") {
  if (!dir.Exists("BASE.PBP")) dir.Write("BASE.PBP", fixtures::BuildBase());
  std::map<std::string, std::string> env = {{"SOURCE_DATE_EPOCH", "1"}};
  if (!threads.empty()) env["PSXPACK_THREADS"] = threads;
  Packed p;
  p.result = testkit::RunPacker(testkit::PackArgs(discs, "1"), dir.path(), env, 120);
  if (dir.Exists("EBOOT.PBP")) p.eboot = dir.Read("EBOOT.PBP");
  std::filesystem::remove(dir / "EBOOT.PBP");
  return p;
}

RunResult Inspect(const std::vector<std::string>& args, const std::string& dir) {
  return testkit::Run(PSXPACK_INSPECT_BIN, args, dir, {}, 120);
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The first codec of the CHD's header that this build cannot read, or "".
std::string UnreadableCodec(const Bytes& chd) {
  const uint32_t hunk_bytes = platform::get_u32be(&chd[56]);
  for (size_t slot = 0; slot < 4; ++slot) {
    const uint32_t tag = platform::get_u32be(&chd[16 + 4 * slot]);
    if (tag != 0 && !disc::chd::MakeHunkDecoder(tag, hunk_bytes)) return disc::chd::CodecName(tag);
  }
  return "";
}

// The images chd_fixtures.cmake makes, each with its extracted cue sheet.
const char* const kImages[] = {
    "data",      "split",     "one",       "gaps",      "mode1",     "noise",    "noise-cdzl", "zeros",
    "datagap",   "repeat",
    "one-cdlz",  "one-cdzl",  "one-cdfl",  "one-zlib",  "one-lzma",  "one-huff", "one-flac", "one-none",
    "one-hs1",   "one-hs3",   "one-hs16",  "one-hs30",  "one-hs64",
};

class ChdImage : public testing::TestWithParam<const char*> {};

TEST_P(ChdImage, PacksAsItsExtractedCueSheet) {
  REQUIRE_CHDMAN();
  ScratchDir dir;
  const std::string second = Fixture("data.bin");
  const std::string name = GetParam();
  const std::string chd = Fixture(name + ".chd"), cue = Fixture(name + ".x.cue");
  const std::string unreadable = UnreadableCodec(fixtures::ReadFile(chd));
  const Packed want = Pack(dir, {cue, second});
  ASSERT_EQ(want.result.status, 0) << want.result.out;
  for (const std::string threads : {"1", "4"}) {
    const Packed got = Pack(dir, {chd, second}, threads);
    if (!unreadable.empty()) {
      EXPECT_EQ(got.result.out, chd + " is compressed with " + unreadable + ", a codec this build cannot read\n");
      EXPECT_EQ(got.result.status, 255);
      continue;
    }
    EXPECT_EQ(got.result.status, 0) << got.result.out;
    EXPECT_EQ(got.result.out, Replace(want.result.out, cue, chd)) << threads << " threads";
    EXPECT_TRUE(got.eboot == want.eboot) << threads << " threads: the containers differ";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ChdImage, testing::ValuesIn(kImages),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST(ChdInspect, DescribesAndVerifiesAsItsCueSheet) {
  REQUIRE_CHDMAN();
  ScratchDir dir;
  for (const char* name : {"split", "gaps", "one"}) {
    SCOPED_TRACE(name);
    const std::string chd = Fixture(std::string(name) + ".chd"), cue = Fixture(std::string(name) + ".x.cue");
    if (!UnreadableCodec(fixtures::ReadFile(chd)).empty()) continue;
    const RunResult from_cue = Inspect({"disc", cue}, dir.path());
    const RunResult from_chd = Inspect({"disc", chd}, dir.path());
    EXPECT_EQ(from_chd.status, 0);
    EXPECT_EQ(from_chd.out, Replace(Replace(from_cue.out, cue, chd), ": cue sheet, ", ": CHD image, "));
    const Packed p = Pack(dir, {chd, Fixture("data.bin")});
    ASSERT_EQ(p.result.status, 0) << p.result.out;
    dir.Write("EBOOT.PBP", p.eboot);
    const RunResult v = Inspect({"verify", "EBOOT.PBP", chd, Fixture("data.bin")}, dir.path());
    const RunResult v_cue = Inspect({"verify", "EBOOT.PBP", cue, Fixture("data.bin")}, dir.path());
    EXPECT_EQ(v.out, v_cue.out);
    EXPECT_EQ(v.out.substr(v.out.size() - 3), "OK\n");
    EXPECT_EQ(v.status, 0);
  }
  // The file system shows through: label, boot file and game code.
  const RunResult d = Inspect({"disc", Fixture("split.chd")}, dir.path());
  EXPECT_NE(d.out.find("  Volume label  CHD_GAME\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("  Game code     SLUS01234 (psxpack takes it)\n"), std::string::npos) << d.out;
}

// A CHD image given to --single: the one-disc container of its extracted
// cue sheet, byte for byte; verify takes it with the CHD, and the disc
// extract gives back packs into the same container again.
TEST(ChdPack, OneDiscContainerAsFromItsCueSheet) {
  REQUIRE_CHDMAN();
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  const auto pack = [&](const std::string& image) {
    Packed p;
    p.result = testkit::RunPacker({"--single", "Split", "SLUS01234", "1", image}, dir.path(),
                                  {{"SOURCE_DATE_EPOCH", "1"}}, 120);
    if (dir.Exists("EBOOT.PBP")) p.eboot = dir.Read("EBOOT.PBP");
    return p;
  };
  const std::string chd = Fixture("split.chd"), cue = Fixture("split.x.cue");
  if (!UnreadableCodec(fixtures::ReadFile(chd)).empty()) GTEST_SKIP() << "split.chd's codec is not built in";
  const Packed want = pack(cue);
  ASSERT_EQ(want.result.status, 0) << want.result.out;
  const Packed got = pack(chd);
  ASSERT_EQ(got.result.status, 0) << got.result.out;
  EXPECT_EQ(got.result.out, Replace(want.result.out, cue, chd));
  EXPECT_TRUE(got.eboot == want.eboot) << "the containers differ";

  const RunResult v = Inspect({"verify", "EBOOT.PBP", chd}, dir.path());
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_EQ(v.out.substr(v.out.size() - 3), "OK\n");
  const RunResult x = Inspect({"extract", "EBOOT.PBP", "out"}, dir.path());
  ASSERT_EQ(x.status, 0) << x.out;
  const Packed again = pack("out/disc1.cue");
  ASSERT_EQ(again.result.status, 0) << again.result.out;
  EXPECT_TRUE(again.eboot == want.eboot) << "the extracted disc packs into another container";
}

// At the limit a disc packs as the same zeros in a raw image do; one
// sector more is refused with the cue sheets' words.
TEST(ChdPack, NearTheSectorLimit) {
  ScratchDir dir;
  dir.Write("near.bin", {});
  std::filesystem::resize_file(dir / "near.bin", uint64_t{449849} * 2352);
  const Packed raw = Pack(dir, {"near.bin", Fixture("data.bin")});
  ASSERT_EQ(raw.result.status, 0) << raw.result.out;
  const Packed chd = Pack(dir, {Fixture("near.chd"), Fixture("data.bin")});
  EXPECT_EQ(chd.result.status, 0) << chd.result.out;
  EXPECT_EQ(chd.result.out, Replace(raw.result.out, "near.bin", Fixture("near.chd")));
  EXPECT_TRUE(chd.eboot == raw.eboot);

  const Packed over = Pack(dir, {Fixture("over.chd"), Fixture("data.bin")});
  EXPECT_EQ(over.result.out,
            Fixture("over.chd") + ": the disc reaches 449,850 sectors, more than the 449,849 that a CD's times can say\n");
  EXPECT_EQ(over.result.status, 255);
}

Bytes Patched(Bytes b, size_t at, const std::string& bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string hex;
  for (size_t i = 0; i < n; ++i) hex += "0123456789abcdef"[bytes[i] >> 4], hex += "0123456789abcdef"[bytes[i] & 15];
  return hex;
}

// What psxpack says of the child CHD at child whose parent, found beside
// it, is parent ("" for none there).
std::string ParentMessage(const std::string& child, const std::string& parent) {
  const Bytes data = fixtures::ReadFile(Fixture("data.chd"));
  const std::string copy = "chdman copy -i " + platform::QuoteArgument(child) + " -ip " +
                           (parent.empty() ? "PARENT.chd" : platform::QuoteArgument(parent)) + " -o WHOLE.chd";
  return child + " needs its parent CHD, whose SHA-1 is " + Hex(&data[84], 20) +
         (parent.empty() ? " and which is not in its folder: " : ": that is " + parent + ", and ") + copy +
         " makes it whole";
}

std::string Be(uint64_t v, int n) {
  std::string s(static_cast<size_t>(n), '\0');
  platform::put_be(reinterpret_cast<uint8_t*>(s.data()), v, n);
  return s;
}

// chd with its track records replaced: a new metadata chain, one entry
// tagged tag for each text, after the file's end (the old chain unused).
Bytes WithTracks(Bytes chd, const std::vector<std::string>& texts, const char* tag = "CHT2") {
  platform::put_be(&chd[48], chd.size(), 8);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string data = texts[i] + '\0';
    const size_t at = chd.size();
    chd.resize(at + 16 + data.size(), 0);
    platform::put_bytes(&chd[at], tag);
    chd[at + 4] = 0x01;  // in the overall SHA-1
    platform::put_be(&chd[at + 5], data.size(), 3);
    if (i + 1 < texts.size()) platform::put_be(&chd[at + 8], chd.size(), 8);
    platform::put_bytes(&chd[at + 16], data);
  }
  return chd;
}

TEST(ChdRefusal, BeforeAnythingIsWritten) {
  REQUIRE_CHDMAN();
  ScratchDir dir;
  const Bytes cdzl = fixtures::ReadFile(Fixture("one-cdzl.chd"));
  const Bytes none = fixtures::ReadFile(Fixture("one-none.chd"));
  const uint64_t map = platform::get_u64be(&cdzl[40]);
  const uint32_t map_bytes = platform::get_u32be(&cdzl[map]);
  const uint64_t none_map = platform::get_u64be(&none[40]);
  // A self reference to its own hunk, which would send a reader round
  // for ever: zeros.chd's hunks after the first all refer to hunk 0.
  const Bytes zeros = fixtures::ReadFile(Fixture("zeros.chd"));
  testkit::ChdFile looped = testkit::ReadChd(zeros);
  ASSERT_GT(looped.hunks.size(), 5u);
  ASSERT_EQ(looped.hunks[5].type, 5);
  looped.hunks[5].offset = 5;
  // chdman writes a negative pregap for a track whose INDEX 00 ended the
  // FILE before, and loses data in that CHD: as if track 3's were so.
  const Bytes split = fixtures::ReadFile(Fixture("split.chd"));
  const std::string pregap = "TRACK:3 TYPE:AUDIO SUBTYPE:NONE FRAMES:225 PREGAP:150";
  const size_t pregap_at = static_cast<size_t>(std::search(split.begin(), split.end(), pregap.begin(), pregap.end()) -
                                               split.begin()) + pregap.size() - 3;
  ASSERT_LT(pregap_at, split.size());
  // mode1.chd's tracks, to be changed: a MODE1_RAW track, then audio.
  const Bytes mode1 = fixtures::ReadFile(Fixture("mode1.chd"));
  const std::string track2 = "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:225 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
  const auto track1 = [](const std::string& type, const std::string& frames) {
    return "TRACK:1 TYPE:" + type + " SUBTYPE:NONE FRAMES:" + frames + " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
  };
  // one-cdzl.chd's hunk 0 put in the second codec slot, which is empty.
  testkit::ChdFile slot = testkit::ReadChd(cdzl);
  ASSERT_EQ(slot.hunks[0].type, 0);
  slot.hunks[0].type = 1;
  struct Case {
    std::string name;
    Bytes file;  // written to name in the scratch folder; empty: name is a fixture
    std::string message;  // the whole output, the path first
  };
  const std::vector<Case> cases = {
      {"hd.chd", {}, " holds a hard disk, not a CD"},
      {"raw.chd", {}, " is not a CD image: it has no track metadata (CHT2)"},
      // data.chd, its parent, lies beside it.
      {"child.chd", {}, ParentMessage(Fixture("child.chd"), Fixture("data.chd")).substr(Fixture("child.chd").size())},
      {"v4.chd", Patched(cdzl, 8, Be(108, 4) + Be(4, 4)), " is a version 4 CHD: chdman copy converts it to version 5"},
      {"codec.chd", Patched(cdzl, 16, "avhu"), " is compressed with avhu, a codec this build cannot read"},
      // 428 frames: chdman writes such hunks when asked, and reads them.
      {"big-hunks.chd", Patched(cdzl, 56, Be(428 * 2448, 4)),
       " has hunks of 1,047,744 bytes; psxpack reads hunks of at most 524,288 (chdman copy -hs 19584 rewrites it "
       "with the usual size)"},
      {"over.chd", {}, ": the disc reaches 449,850 sectors, more than the 449,849 that a CD's times can say"},
      // As their cue sheets are (below).
      {"audio1.chd", {}, ", track 01 is AUDIO: the first track must be a data track"},
      {"pregap1.chd", {}, ", track 01 has a pregap: the first track must start at sector 0"},
      {"self.chd", testkit::WithChdMap(zeros, looped), ": its hunk map is damaged: hunk 5 refers to hunk 5, not an earlier one"},
      // The map's CRC-16 covers every entry: a type, length or CRC changed
      // in the middle of its bit stream is seen.
      {"map.chd", Patched(cdzl, map + 16 + map_bytes / 2, std::string(1, static_cast<char>(cdzl[map + 16 + map_bytes / 2] ^ 0x20))),
       ": its hunk map is damaged: "},
      {"outside.chd", Patched(none, none_map + 4 * 3, Be(0x00FFFFFF, 4)),
       ": hunk 3 lies outside the file (19584 bytes at " + std::to_string(uint64_t{0x00FFFFFF} * 19584) +
           "; the file has " + std::to_string(none.size()) + ")"},
      {"negative.chd", Patched(split, pregap_at, "-50"),
       ": track record 3 is damaged: the value of PREGAP is not a number it can be: -50"},
      {"short.chd", Bytes(cdzl.begin(), cdzl.begin() + 100), ": its header is damaged: 100 bytes, a version 5 header has 124"},
      {"units.chd", Patched(cdzl, 60, Be(512, 4)),
       " is not a CD image: units of 512 bytes and hunks of 19,584, where a CD has frames of 2,448 bytes"},
      {"slots.chd", Patched(cdzl, 24, "cdlz"), ": its header is damaged: a codec after an empty slot"},
      {"slot.chd", testkit::WithChdMap(cdzl, slot),
       ": its hunk map is damaged: hunk 0 names codec slot 1, which the header leaves empty"},
      // Track records that cannot be, and other media's.
      {"frames.chd", WithTracks(mode1, {track1("MODE1_RAW", "700"), track2}),
       ": its tracks need 928 frames, its data holds 832"},
      {"order.chd", WithTracks(mode1, {track2, track1("MODE1_RAW", "602")}),
       ", track 01: the record says track 02: the tracks are out of order"},
      {"type.chd", WithTracks(mode1, {track1("MODE3", "602"), track2}), ", track 01 has the unknown type MODE3"},
      {"cooked.chd", WithTracks(mode1, {track1("MODE2_FORM1", "602"), track2}),
       ", track 01 is MODE2_FORM1, sectors of 2,048 bytes: psxpack needs 2,352-byte sectors (MODE1_RAW, MODE2_RAW or "
       "AUDIO)"},
      {"gap.chd",
       WithTracks(mode1, {track1("MODE1_RAW", "602"),
                          "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:150 PREGAP:150 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0"}),
       ", track 02: 150 frames, all of them pregap"},
      {"fields.chd", WithTracks(mode1, {"TRACK:1 TYPE:MODE1_RAW", track2}),
       ": track record 1 is damaged: it lacks TRACK, TYPE or FRAMES"},
      {"field.chd", WithTracks(mode1, {track1("MODE1_RAW", "602") + " EXTRA", track2}),
       ": track record 1 is damaged: \"EXTRA\" is no KEY:value field"},
      {"chcd.chd", WithTracks(mode1, {"", ""}, "CHCD"),
       " describes its tracks in the oldest CD form (CHCD), which psxpack does not read"},
      {"gd.chd", WithTracks(mode1, {track1("MODE1_RAW", "602")}, "CHGD"), " holds a GD-ROM, not a CD"},
      // chdman writes the map last: a file cut short loses it first.
      {"cut.chd", Bytes(cdzl.begin(), cdzl.end() - 10),
       " is cut short: it ends at byte " + std::to_string(cdzl.size() - 10) + ", its map needs " +
           std::to_string(cdzl.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.name;
    if (c.file.empty()) {
      path = Fixture(c.name);
    } else {
      dir.Write(c.name, c.file);
    }
    dir.Write("BASE.PBP", fixtures::BuildBase());
    const Bytes earlier = {'o', 'l', 'd'};
    dir.Write("EBOOT.PBP", earlier);
    const RunResult r = testkit::RunPacker(testkit::PackArgs({Fixture("data.bin"), path}, "1"), dir.path(), {}, 60);
    EXPECT_EQ(r.status, 255);
    if (c.message.back() == ' ') {
      EXPECT_EQ(r.out.rfind(path + c.message, 0), 0u) << r.out;
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    } else {
      EXPECT_EQ(r.out, path + c.message + "\n");
    }
    EXPECT_TRUE(dir.Read("EBOOT.PBP") == earlier);
    // The inspector refuses it for the same reason.
    const RunResult d = Inspect({"disc", path}, dir.path());
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.out.substr(0, d.out.find('\n')), r.out.substr(0, r.out.find('\n')));
  }
  for (const std::string name : {"audio1", "pregap1"}) {
    const RunResult r =
        testkit::RunPacker(testkit::PackArgs({Fixture("data.bin"), Fixture(name + ".x.cue")}, "1"), dir.path(), {}, 60);
    EXPECT_EQ(r.status, 255) << name << ": " << r.out;
  }
}

// Hunks that repeat earlier ones are stored as references to them:
// repeat.chd (64 sectors and the same 64 again) has a run of them, each
// to the hunk after the last one's, and packs as its cue sheet (ChdImage).
// A reference may lead to another one, which chdman does not write but
// the format allows: followed to the end, zeros.chd so chained packs as
// its cue sheet.
TEST(ChdPack, SelfReferences) {
  REQUIRE_CHDMAN();
  const testkit::ChdFile repeat = testkit::ReadChd(fixtures::ReadFile(Fixture("repeat.chd")));
  ASSERT_EQ(repeat.hunk_bytes, 8u * 2448);
  ASSERT_EQ(repeat.hunks.size(), 16u);
  for (size_t h = 8; h < 16; ++h) {
    EXPECT_EQ(repeat.hunks[h].type, 5) << h;
    EXPECT_EQ(repeat.hunks[h].offset, h - 8) << h;
  }

  ScratchDir dir;
  const Bytes zeros = fixtures::ReadFile(Fixture("zeros.chd"));
  testkit::ChdFile chained = testkit::ReadChd(zeros);
  for (size_t h = 5; h <= 7; ++h) {
    ASSERT_EQ(chained.hunks[h].type, 5);
    ASSERT_EQ(chained.hunks[h].offset, 0u);
    chained.hunks[h].offset = h - 1;  // 7 to 6 to 5 to 4 to 0
  }
  dir.Write("chained.chd", testkit::WithChdMap(zeros, chained));
  const Packed want = Pack(dir, {Fixture("zeros.x.cue"), Fixture("data.bin")});
  ASSERT_EQ(want.result.status, 0) << want.result.out;
  const Packed got = Pack(dir, {"chained.chd", Fixture("data.bin")});
  EXPECT_EQ(got.result.status, 0) << got.result.out;
  EXPECT_EQ(got.result.out, Replace(want.result.out, Fixture("zeros.x.cue"), "chained.chd"));
  EXPECT_TRUE(got.eboot == want.eboot);
}

// A child CHD names the parent it needs by its SHA-1, and the CHD beside
// it that has that SHA-1, in the chdman command that makes it whole: run,
// that command gives a CHD that packs as the parent does.
TEST(ChdmanParent, NamedWithTheCommandThatMakesTheChildWhole) {
  REQUIRE_CHDMAN();
  ScratchDir dir;
  dir.Write("child.chd", fixtures::ReadFile(Fixture("child.chd")));
  const RunResult alone =
      testkit::RunPacker(testkit::PackArgs({"child.chd", Fixture("data.bin")}, "1"), dir.path(), {}, 60);
  EXPECT_EQ(alone.out, ParentMessage("child.chd", "") + "\n");
  EXPECT_EQ(alone.status, 255);
  // Among other files and CHDs (a copy of the child has the parent's
  // SHA-1 too, and comes first), under a name that needs quoting; of two
  // copies of the parent, the first in name order.
  const std::string parent = "Game (USA) 'parent'.chd";
  dir.Write("A copy.chd", fixtures::ReadFile(Fixture("child.chd")));
  dir.Write("another.chd", fixtures::ReadFile(Fixture("split.chd")));
  dir.Write("short.CHD", Bytes(10, 'M'));
  dir.Write("notes.txt", Bytes(200, 'x'));
  dir.Write(parent, fixtures::ReadFile(Fixture("data.chd")));
  dir.Write("parent copy.chd", fixtures::ReadFile(Fixture("data.chd")));  // after it by name
  const RunResult found =
      testkit::RunPacker(testkit::PackArgs({"child.chd", Fixture("data.bin")}, "1"), dir.path(), {}, 60);
  EXPECT_EQ(found.out, ParentMessage("child.chd", parent) + "\n");
  EXPECT_EQ(found.status, 255);
  const RunResult d = Inspect({"disc", "child.chd"}, dir.path());
  EXPECT_EQ(d.out, ParentMessage("child.chd", parent) + "\n");

  const RunResult copy =
      testkit::RunChdman({"copy", "-i", "child.chd", "-ip", parent, "-o", "WHOLE.chd"}, dir.path(), 60);
  ASSERT_EQ(copy.status, 0) << copy.out << copy.err;
  const Packed want = Pack(dir, {Fixture("data.chd"), Fixture("data.bin")});
  ASSERT_EQ(want.result.status, 0) << want.result.out;
  const Packed whole = Pack(dir, {"WHOLE.chd", Fixture("data.bin")});
  EXPECT_EQ(whole.result.out, Replace(want.result.out, Fixture("data.chd"), "WHOLE.chd"));
  EXPECT_TRUE(whole.eboot == want.eboot);
}

// A CHD is known by its name's extension in any case.
TEST(ChdPack, ExtensionInAnyCase) {
  REQUIRE_CHDMAN();
  ScratchDir dir;
  const Packed want = Pack(dir, {Fixture("split.x.cue"), Fixture("data.bin")});
  ASSERT_EQ(want.result.status, 0) << want.result.out;
  for (const std::string name : {"GAME.CHD", "Game.Chd"}) {
    SCOPED_TRACE(name);
    dir.Write(name, fixtures::ReadFile(Fixture("split.chd")));
    const Packed got = Pack(dir, {name, Fixture("data.bin")});
    EXPECT_EQ(got.result.status, 0) << got.result.out;
    EXPECT_EQ(got.result.out, Replace(want.result.out, Fixture("split.x.cue"), name));
    EXPECT_TRUE(got.eboot == want.eboot);
    const RunResult d = Inspect({"disc", name}, dir.path());
    EXPECT_NE(d.out.find(name + ": CHD image, "), std::string::npos) << d.out;
  }
}

// CHDs of older chdman describe their tracks in CHTR records, without
// pregaps and postgaps: mode1.chd's records rewritten so (and its SHA-1
// with them) packs as the cue sheet chdman extracts from it.
TEST(ChdmanOracle, OlderTrackRecordsPackAsTheirExtractedCueSheet) {
  REQUIRE_CHDMAN();
  ScratchDir dir;
  Bytes chd = fixtures::ReadFile(Fixture("mode1.chd"));
  std::vector<std::string> texts;
  for (uint64_t at = platform::get_u64be(&chd[48]); at != 0; at = platform::get_u64be(&chd[at + 8])) {
    ASSERT_EQ(platform::get_u32be(&chd[at]), disc::chd::CodecTag('C', 'H', 'T', '2'));
    const auto text = chd.begin() + static_cast<std::ptrdiff_t>(at + 16);
    const std::string cht2(text, text + platform::get_u24be(&chd[at + 5]) - 1);
    // TRACK, TYPE, SUBTYPE and FRAMES, then the fields CHTR lacks, all 0.
    ASSERT_NE(cht2.find(" PREGAP:0 "), std::string::npos) << cht2;
    ASSERT_NE(cht2.find(" POSTGAP:0"), std::string::npos) << cht2;
    texts.push_back(cht2.substr(0, cht2.find(" PREGAP")));
  }
  ASSERT_EQ(texts.size(), 2u);
  chd = WithTracks(chd, texts, "CHTR");
  std::vector<std::array<uint8_t, 24>> records;
  for (const std::string& text : texts) {
    std::array<uint8_t, 24> r{};
    platform::put_bytes(r.data(), "CHTR");
    const disc::Sha1::Digest d = disc::Sha1::Of(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
    std::copy(d.begin(), d.end(), r.begin() + 4);
    records.push_back(r);
  }
  // The overall SHA-1: the raw one, then the records in byte order.
  std::sort(records.begin(), records.end());
  disc::Sha1 overall;
  overall.Update(&chd[64], 20);
  for (const auto& r : records) overall.Update(r.data(), r.size());
  const disc::Sha1::Digest sha1 = overall.Finish();
  std::copy(sha1.begin(), sha1.end(), chd.begin() + 84);
  dir.Write("old.chd", chd);

  const RunResult verify = testkit::RunChdman({"verify", "-i", dir / "old.chd"}, dir.path(), 60);
  ASSERT_EQ(verify.status, 0) << verify.out << verify.err;
  const RunResult x =
      testkit::RunChdman({"extractcd", "-i", dir / "old.chd", "-o", dir / "old.x.cue", "-ob", dir / "old.x.bin"},
                         dir.path(), 60);
  ASSERT_EQ(x.status, 0) << x.out << x.err;
  const Bytes cue = dir.Read("old.x.cue"), was = fixtures::ReadFile(Fixture("mode1.x.cue"));
  EXPECT_EQ(std::string(cue.begin(), cue.end()), Replace(std::string(was.begin(), was.end()), "mode1.x.bin", "old.x.bin"));
  const Packed want = Pack(dir, {"old.x.cue", Fixture("data.bin")});
  ASSERT_EQ(want.result.status, 0) << want.result.out;
  const Packed got = Pack(dir, {"old.chd", Fixture("data.bin")});
  EXPECT_EQ(got.result.status, 0) << got.result.out;
  EXPECT_EQ(got.result.out, Replace(want.result.out, "old.x.cue", "old.chd"));
  EXPECT_TRUE(got.eboot == want.eboot);
}

TEST(ChdPack, DamageFoundWhilePackingEndsTheRun) {
  REQUIRE_CHDMAN();
  ScratchDir dir;
  const Bytes cdzl = fixtures::ReadFile(Fixture("one-cdzl.chd"));
  const uint64_t map = platform::get_u64be(&cdzl[40]);
  const uint64_t first = platform::get_u48be(&cdzl[map + 4]);
  // A hunk stored as it is (random sectors do not compress), found with
  // the codec tests' reader of the map: only its CRC-16 tells a change.
  const Bytes noise = fixtures::ReadFile(Fixture("noise-cdzl.chd"));
  const testkit::ChdFile parsed = testkit::ReadChd(noise);
  size_t stored = 1;
  while (stored < parsed.hunks.size() && parsed.hunks[stored].type != 4) ++stored;
  ASSERT_LT(stored, parsed.hunks.size());
  const uint64_t stored_at = parsed.hunks[stored].offset + 1000;
  struct Case {
    std::string name;
    Bytes file;
    std::string message;  // the last line, after the path
  };
  const std::vector<Case> cases = {
      // Hunk 0's deflate stream begins after its bitmap and length.
      {"hunk.chd", Patched(cdzl, first + 20, "\xFF\xFF\xFF\xFF"), ", hunk 0: "},
      {"crc.chd", Patched(noise, stored_at, std::string(1, static_cast<char>(noise[stored_at] ^ 1))),
       ", hunk " + std::to_string(stored) + ": its CRC-16 is "},
      {"sha1.chd", Patched(cdzl, 64, std::string(1, static_cast<char>(cdzl[64] ^ 1))),
       ": the SHA-1 of its data is "},
      {"meta-sha1.chd", Patched(cdzl, 84, std::string(1, static_cast<char>(cdzl[84] ^ 1))),
       ": the SHA-1 of its data and metadata is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(c.name, c.file);
    std::string one_thread;
    for (const std::string threads : {"1", "4"}) {
      const Packed p = Pack(dir, {c.name, Fixture("data.bin")}, threads);
      EXPECT_EQ(p.result.status, 255);
      const std::string& out = p.result.out;
      const size_t last = out.rfind('\n', out.size() - 2) + 1;
      EXPECT_EQ(out.compare(last, c.name.size() + c.message.size(), c.name + c.message), 0) << out;
      EXPECT_EQ(out.find("Done."), std::string::npos);
      if (one_thread.empty()) one_thread = out;
      EXPECT_EQ(out, one_thread);
    }
    // disc and verify name the same fault.
    const RunResult d = Inspect({"disc", c.name}, dir.path());
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.out.find(c.name + c.message), std::string::npos) << d.out;
    const std::string original = c.name == "crc.chd" ? "noise-cdzl.chd" : "one-cdzl.chd";
    const Packed good = Pack(dir, {Fixture(original), Fixture("data.bin")});
    ASSERT_EQ(good.result.status, 0) << good.result.out;
    dir.Write("EBOOT.PBP", good.eboot);
    const RunResult v = Inspect({"verify", "EBOOT.PBP", c.name, Fixture("data.bin")}, dir.path());
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find(c.name + c.message), std::string::npos) << v.out;
  }
}

}  // namespace
