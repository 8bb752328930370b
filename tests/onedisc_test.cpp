// psxpack --single: the one-disc container read back with the tests' own
// reader and against the multi-disc container's disc, the inspector's
// round trips on it, the command line's refusals, and the LibCrypt key
// from an SBI file beside a disc.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disc/sbi.h"
#include "fixtures/isodisc.h"
#include "support/json.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::RunResult;
using testkit::ScratchDir;

constexpr uint64_t S = 2352;

RunResult Inspect(const std::vector<std::string>& args, const std::string& dir) {
  return testkit::Run(PSXPACK_INSPECT_BIN, args, dir, {}, 120);
}

// psxpack --single on the sample base in dir, with SOURCE_DATE_EPOCH=1.
RunResult PackOne(const ScratchDir& dir, const std::string& title, const std::string& code, const std::string& level,
                  const std::string& image) {
  if (!dir.Exists("BASE.PBP")) dir.Write("BASE.PBP", fixtures::BuildBase());
  return testkit::RunPacker({"--single", title, code, level, image}, dir.path(), {{"SOURCE_DATE_EPOCH", "1"}});
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes Slice(const Bytes& b, uint64_t at, uint64_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// A WAVE file of 16-bit stereo PCM at 44.1 kHz holding these bytes.
Bytes Wav(const Bytes& samples) {
  Bytes b;
  const auto u16 = [&](uint32_t v) { b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8)); };
  const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
  };
  tag("RIFF"), u32(static_cast<uint32_t>(36 + samples.size())), tag("WAVE");
  tag("fmt "), u32(16), u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
  tag("data"), u32(static_cast<uint32_t>(samples.size()));
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

// A disc psxpack is given: the files to write and the path to pack, and
// the disc's bytes as psxpack joins them.
struct GivenDisc {
  const char* name;
  std::map<std::string, Bytes> files;
  std::string path;
  Bytes joined;
};

std::vector<GivenDisc> Discs() {
  fixtures::IsoOptions o;
  o.files = {fixtures::SystemCnf("BOOT = cdrom:\\SLUS_012.34;1")};
  const Bytes data = fixtures::BuildIsoDisc(300, o);
  const Bytes audio = fixtures::Noise(100 * S, 5);
  const std::string cue =
      "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"Game (Track 2).wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  Bytes joined = data;
  joined.insert(joined.end(), audio.begin(), audio.end());
  // A raw image whose end is no block boundary.
  const Bytes raw = fixtures::BuildDiscImage(0x9300 * 3 + S * 5, 9);
  return {
      {"raw image", {{"game.bin", raw}}, "game.bin", raw},
      {"cue sheet with an audio track",
       {{"Game (Track 1).bin", data}, {"Game (Track 2).wav", Wav(audio)}, {"Game.cue", Bytes(cue.begin(), cue.end())}},
       "Game.cue",
       joined},
  };
}

// The container as a reader takes it, field by field with the format's own
// numbers, and its disc region against disc 1 of the multi-disc container
// of the same disc, title and code: the same bytes but for the ISO
// header's word at 0x0C.
TEST(OneDisc, ContainerReadBackAndAsTheMultiDiscContainersDisc) {
  const Bytes special = fixtures::BaseOptions{}.special;
  for (const GivenDisc& g : Discs()) {
    SCOPED_TRACE(g.name);
    ScratchDir dir;
    for (const auto& [name, bytes] : g.files) dir.Write(name, bytes);
    const RunResult r = PackOne(dir, "Disc 1", "SLUS00001", "9", g.path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Writing PBP header...\nWriting sfo...\nWriting icon0.png...\nWriting DATA.PSP...\n"
              "Writing header (iso #1)\nWriting indexes (iso #1)...\nWriting iso #1 (" +
                  g.path + ")...\nUpdating compressed indexes (iso #1)...\nWriting special data...\nDone.\n");
    const Bytes eboot = dir.Read("EBOOT.PBP");
    const testkit::Container c = testkit::ParseOneDisc(eboot);
    ASSERT_EQ(c.discs.size(), 1u);
    const testkit::Disc& d = c.discs[0];

    // PARAM.SFO: DISC_ID (at 0x108 of the section) is the disc's code.
    EXPECT_EQ(testkit::Str(eboot, 0x28 + 0x108, 10), std::string("SLUS00001\0", 10));
    EXPECT_EQ(testkit::Str(eboot, d.header + 0x400, 11), "_SLUS_00001");
    EXPECT_EQ(testkit::Str(eboot, d.header + 0x122C, 7), std::string("Disc 1\0", 7));
    EXPECT_EQ(testkit::U32(eboot, d.header + 0x12B0), 0u) << "no LibCrypt key without an .sbi";

    // Every block inflates to the disc; the closing entry follows them.
    const size_t blocks = (g.joined.size() + 0x9300 - 1) / 0x9300;
    EXPECT_EQ(testkit::DiscContent(eboot, c, 0, blocks), testkit::ZeroCompleted(g.joined));
    uint64_t stored = 0;
    for (const testkit::IndexEntry& e : d.index) stored += e.length;
    ASSERT_TRUE(d.has_end);
    EXPECT_EQ(d.end.offset, stored);
    EXPECT_TRUE(d.end.tail_zero);

    // The special data: at DATA.PSAR + the word, a multiple of 16 after
    // '0' fill, the base's tail to the end of the file.
    const uint64_t end = d.data + stored;
    const uint64_t at = uint64_t{c.psar} + c.special_offset;
    EXPECT_EQ(c.special_offset % 16, 0u);
    ASSERT_GE(at, end);
    EXPECT_LT(at - end, 16u);
    EXPECT_EQ(Text(Slice(eboot, end, at - end)), std::string(at - end, '0'));
    ASSERT_EQ(eboot.size(), at + special.size());
    EXPECT_EQ(Slice(eboot, at, special.size()), special);

    // The multi-disc container of that disc twice: its disc 1 region.
    const RunResult m = testkit::RunPacker(testkit::PackArgs({g.path, g.path}), dir.path(), {{"SOURCE_DATE_EPOCH", "1"}});
    ASSERT_EQ(m.status, 0) << m.out;
    const Bytes multi = dir.Read("EBOOT.PBP");
    const testkit::Container mc = testkit::Parse(multi);
    ASSERT_EQ(mc.discs.size(), 2u);
    Bytes region = Slice(eboot, d.header, end - d.header);
    std::memset(&region[0x0C], 0, 4);
    EXPECT_TRUE(region == Slice(multi, mc.discs[0].header, end - d.header)) << "the disc regions differ";
    // And the front up to DATA.PSAR: the same but for PARAM.SFO's title.
    EXPECT_EQ(c.psar, mc.psar);
  }
}

// What psxpack writes passes psxpack-inspect's verify with the disc given,
// info names it, and extract gives the disc's bytes back.
TEST(OneDisc, InspectorVerifiesDescribesAndExtractsIt) {
  for (const GivenDisc& g : Discs()) {
    SCOPED_TRACE(g.name);
    ScratchDir dir;
    for (const auto& [name, bytes] : g.files) dir.Write(name, bytes);
    ASSERT_EQ(PackOne(dir, "One Disc Game", "SCES00344", "5", g.path).status, 0);
    const testkit::Container c = testkit::ParseOneDisc(dir.Read("EBOOT.PBP"));

    const RunResult v = Inspect({"verify", "EBOOT.PBP", g.path}, dir.path());
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, testkit::VerifyOk(c));

    const RunResult info = Inspect({"info", "--json", "EBOOT.PBP"}, dir.path());
    ASSERT_EQ(info.status, 0) << info.out;
    auto doc = testkit::JsonParser(info.out).Document();
    ASSERT_TRUE(doc) << info.out;
    EXPECT_EQ((*doc)["kind"].string, "single-disc");
    EXPECT_EQ((*doc)["main_title"].string, "One Disc Game");
    EXPECT_EQ((*doc)["main_game_code"].string, "SCES00344");
    EXPECT_EQ((*doc)["discs"][0]["game_code"].string, "SCES00344");
    EXPECT_EQ((*doc)["special_data"]["rule"].string, "section size");
    EXPECT_EQ((*doc)["special_data"]["offset"].number, static_cast<double>(c.special_offset));

    const RunResult x = Inspect({"extract", "EBOOT.PBP", "out"}, dir.path());
    ASSERT_EQ(x.status, 0) << x.out;
    const Bytes back = dir.Read("out/disc1.bin");
    // A raw image's classic table does not say where it ends: whole blocks.
    EXPECT_EQ(back, g.path == "game.bin" ? testkit::ZeroCompleted(g.joined) : g.joined);
  }
}

// With DATA.PSAR at 0x50000 both readings of the word at 0x0C put the
// special data at the same place: that is the section size's, and verify
// has no template to tell of.
TEST(OneDisc, PsarAt0x50000KeepsTheSectionSizeReading) {
  ScratchDir dir;
  dir.Write("game.bin", fixtures::BuildDiscImage(0x9300 * 2, 4));
  dir.Write("PIC1.PNG", Bytes(0x40000, 1));
  ASSERT_EQ(PackOne(dir, "T", "SLUS01234", "1", "game.bin").status, 0);
  const testkit::Container c = testkit::ParseOneDisc(dir.Read("EBOOT.PBP"));
  ASSERT_EQ(c.psar, 0x50000u);
  EXPECT_EQ(Inspect({"verify", "EBOOT.PBP", "game.bin"}, dir.path()).out, testkit::VerifyOk(c));
  auto doc = testkit::JsonParser(Inspect({"info", "--json", "EBOOT.PBP"}, dir.path()).out).Document();
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["special_data"]["rule"].string, "section size");
}

std::string SingleUsage() {
  return std::string("Usage: ") + PSXPACK_BIN + " --single title gamecode compressionlevel file\n";
}

// The one-disc form refuses as the multi-disc form does, with its own
// usage line, before any file is opened (no BASE.PBP here: a run that got
// further would say so).
TEST(OneDisc, RefusedAsTheMultiDiscFormIs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    std::string hint = "";  // on standard error; "": not looked at
    std::string usage = SingleUsage();
  };
  const std::string long_title(128, 'T');
  const std::string more = "\n(psxpack --help tells more)\n";
  const std::vector<Case> cases = {
      {"three arguments", {"--single", "T", "SLUS01234", "9"}, "Invalid number of arguments.\n",
       "3 arguments after --single; it takes 4: title, code, level, disc" + more},
      {"five arguments", {"--single", "T", "SLUS01234", "9", "a.bin", "b.bin"}, "Invalid number of arguments.\n",
       "5 arguments after --single; it takes 4: title, code, level, disc" + more},
      {"bad code", {"--single", "T", "SLUS-01234", "9", "a.bin"}, "Invalid game code SLUS-01234\n"},
      {"level 0", {"--single", "T", "SLUS01234", "0", "a.bin"}, "Invalid compression level: 0 (must be 1-9)\n"},
      {"level 10", {"--single", "T", "SLUS01234", "10", "a.bin"}, "Invalid compression level 10\n"},
      {"code before level", {"--single", "T", "SLUS0123", "0", "a.bin"}, "Invalid game code SLUS0123\n"},
      {"title of 128 bytes", {"--single", long_title, "SLUS01234", "9", "a.bin"},
       "Disc title too long (at most 127 bytes): " + long_title + "\n"},
      // Only "--single" itself asks for the one-disc form.
      {"a prefix of --single", {"--sing", "T", "SLUS01234", "9", "a.bin"}, "Invalid number of arguments.\n",
       "5 arguments; 2 discs, the fewest, take 10: main title, 2 titles, main code, 2 codes, 2 levels, 2 discs" + more,
       std::string("Usage: ") + PSXPACK_BIN + " main_title <titles> main_gamecode <gamecodes> <compressionlevels> <files>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const RunResult r = testkit::RunPacker(c.args, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.message + c.usage);
    if (!c.hint.empty()) {
      EXPECT_EQ(r.err, c.hint);
    }
    EXPECT_FALSE(dir.Exists("EBOOT.PBP"));
  }
  // A title of 127 bytes fits the disc's title field.
  ScratchDir dir;
  dir.Write("a.bin", fixtures::BuildDiscImage(0x9300, 1));
  EXPECT_EQ(PackOne(dir, std::string(127, 'T'), "SLUS01234", "1", "a.bin").status, 0);
}

// A failed run leaves an earlier EBOOT.PBP as it was and no file of its own.
TEST(OneDisc, FailedRunKeepsTheEarlierContainer) {
  ScratchDir dir;
  dir.Write("EBOOT.PBP", {'o', 'l', 'd'});
  dir.Write("BASE.PBP", fixtures::BuildBase());
  const RunResult r = PackOne(dir, "T", "SLUS01234", "9", "missing.bin");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "Cannot open missing.bin\n");
  EXPECT_EQ(dir.Read("EBOOT.PBP"), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(dir.List(), std::vector<std::string>({"BASE.PBP", "EBOOT.PBP"}));
}

// ---------------------------------------------------------------------------
// LibCrypt
// ---------------------------------------------------------------------------
// A data disc of `sectors` sectors whose SYSTEM.CNF boots this file.
Bytes PlayStationDisc(uint32_t sectors, const std::string& boot_file) {
  fixtures::IsoOptions o;
  o.files = {fixtures::SystemCnf("BOOT = cdrom:\\" + boot_file + ";1")};
  return fixtures::BuildIsoDisc(sectors, o);
}

const std::vector<uint32_t> kFrames(disc::kLibCryptFrames.begin(), disc::kLibCryptFrames.end());

TEST(LibCrypt, KeyFromSbiFiles) {
  struct Case {
    const char* name;
    Bytes sbi;
    int key;  // -1: refused
    std::string problem;
  };
  Bytes cut = fixtures::BuildSbi({14105, 14231});
  cut.pop_back();
  Bytes other_type = fixtures::BuildSbi({14105, 14231});
  other_type[4 + 14 + 3] = 2;
  Bytes not_bcd = fixtures::BuildSbi({14105});
  not_bcd[5] = 0x6A;
  // BCD digits, but no second or frame of a minute: 03:60:00, 03:08:75.
  Bytes second_60 = fixtures::BuildSbi({14105});
  second_60[5] = 0x60, second_60[6] = 0x00;
  Bytes frame_75 = fixtures::BuildSbi({14105});
  frame_75[5] = 0x08, frame_75[6] = 0x75;
  const std::vector<Case> cases = {
      {"no records", fixtures::BuildSbi({}), 0x0000, ""},
      {"all sixteen", fixtures::BuildSbi(kFrames), 0xFFFF, ""},
      {"the first and the last", fixtures::BuildSbi({16167, 14105}), 0x8001, ""},
      {"a few", fixtures::BuildSbi({14105, 14485, 15056, 15130, 15312, 15378, 15628, 16167}), 0xA371, ""},
      // Sectors beside the list, and far from it, give no bit.
      {"records outside the list", fixtures::BuildSbi({14104, 14106, 150, 14231, 99 * 4500}), 0x4000, ""},
      {"empty file", {}, -1, "not an SBI file: it does not begin with \"SBI\\0\""},
      {"bad magic", [] { Bytes b = fixtures::BuildSbi({14105}); b[2] = 'J'; return b; }(), -1,
       "not an SBI file: it does not begin with \"SBI\\0\""},
      {"truncated record", cut, -1, "record 2 (at 0x12) has 13 of its 14 bytes: the file is cut short"},
      {"a record of another type", other_type, -1, "record 2 (at 0x12) is of type 2, not 1 (a whole Q sub-channel)"},
      {"a time not in BCD", not_bcd, -1, "record 1 (at 0x4): its time 03:6A:05 is no BCD minute, second and frame"},
      {"second 60", second_60, -1, "record 1 (at 0x4): its time 03:60:00 is no BCD minute, second and frame"},
      {"frame 75", frame_75, -1, "record 1 (at 0x4): its time 03:08:75 is no BCD minute, second and frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t key = 0x1234;
    std::string problem;
    const bool ok = disc::LibCryptKey(c.sbi.data(), c.sbi.size(), &key, &problem);
    EXPECT_EQ(ok, c.key >= 0) << problem;
    if (ok) {
      EXPECT_EQ(key, c.key);
    }
    EXPECT_EQ(problem, c.problem);
  }
  // A file of "SBI", cut short in its magic, is read no further than its end.
  const Bytes magic = {'S', 'B', 'I', '\0'};
  uint16_t key = 0;
  std::string problem;
  EXPECT_FALSE(disc::LibCryptKey(magic.data(), 3, &key, &problem));
}

// The .sbi beside a disc image, named as the image in any letter case,
// puts its key into that disc's ISO header and nothing else changes; info
// shows it. Beside a cue sheet it is named as the sheet.
TEST(LibCrypt, KeyGoesIntoItsDiscsIsoHeader) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  dir.Write("a.bin", PlayStationDisc(40, "SLUS_000.01"));
  dir.Write("b.bin", PlayStationDisc(45, "SLUS_000.02"));
  const std::map<std::string, std::string> env = {{"SOURCE_DATE_EPOCH", "1"}};
  const RunResult plain = testkit::RunPacker(testkit::PackArgs({"a.bin", "b.bin"}), dir.path(), env);
  ASSERT_EQ(plain.status, 0);
  const Bytes without = dir.Read("EBOOT.PBP");

  const Bytes sbi = fixtures::BuildSbi({14105, 14485, 15056, 15130, 15312, 15378, 15628, 16167});
  dir.Write("B.SBI", sbi);
  const RunResult keyed = testkit::RunPacker(testkit::PackArgs({"a.bin", "b.bin"}), dir.path(), env);
  ASSERT_EQ(keyed.status, 0) << keyed.out;
  EXPECT_EQ(keyed.err, "disc 2: LibCrypt key 0xA371 from B.SBI\n");
  EXPECT_EQ(keyed.out, plain.out);
  const Bytes with = dir.Read("EBOOT.PBP");
  const testkit::Container c = testkit::Parse(with);
  ASSERT_EQ(c.discs.size(), 2u);
  EXPECT_EQ(testkit::U32(with, c.discs[1].header + 0x12B0), 0xA371u);
  Bytes unkeyed = with;
  std::memset(&unkeyed[c.discs[1].header + 0x12B0], 0, 4);
  EXPECT_TRUE(unkeyed == without) << "the key changes more than its own field";
  const RunResult info = Inspect({"info", "EBOOT.PBP"}, dir.path());
  EXPECT_NE(info.out.find("\nDisc 2  LibCrypt key 0xA371\n"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("Disc 1  LibCrypt"), std::string::npos);
  EXPECT_EQ(Inspect({"verify", "EBOOT.PBP", "a.bin", "b.bin"}, dir.path()).out, testkit::VerifyOk(c));

  // One disc, a cue sheet: the exact name before another case of it (one
  // that sorts first), and only the last extension replaced.
  const std::string cue = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  dir.Write("game.v1.cue", Bytes(cue.begin(), cue.end()));
  dir.Write("game.v1.sbi", fixtures::BuildSbi({16167}));
  dir.Write("game.sbi", fixtures::BuildSbi({14231}));
  // Where letter case tells names apart (not on Windows).
  if (!dir.Exists("Game.V1.SBI")) dir.Write("Game.V1.SBI", fixtures::BuildSbi({14105}));
  const RunResult one = PackOne(dir, "T", "SLUS00001", "1", "game.v1.cue");
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_EQ(one.err, "disc 1: LibCrypt key 0x0001 from game.v1.sbi\n");
  const Bytes single = dir.Read("EBOOT.PBP");
  const testkit::Container sc = testkit::ParseOneDisc(single);
  EXPECT_EQ(testkit::U32(single, sc.psar + 0x12B0), 0x0001u);
  auto doc = testkit::JsonParser(Inspect({"info", "--json", "EBOOT.PBP"}, dir.path()).out).Document();
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["discs"][0]["libcrypt_key"].number, 1);
}

// A damaged, foreign or oversized .sbi is refused by name before anything
// is written.
TEST(LibCrypt, DamagedSbiRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    Bytes sbi;
    std::string message;
    bool folder = false;  // a.sbi a folder
    std::string hint = "";  // the end of standard error; "": not looked at
  } cases[] = {
      {"foreign", fixtures::Noise(74, 3), "Cannot use a.sbi: not an SBI file: it does not begin with \"SBI\\0\".\n"},
      {"more than 1 MiB", [] { Bytes b = fixtures::BuildSbi({}); b.resize((1 << 20) + 4, 0); return b; }(),
       "Cannot use a.sbi: 1048580 bytes, more than an SBI file holds.\n"},
      {"a folder", {}, "Cannot open a.sbi\n", true, "a.sbi: not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("BASE.PBP", fixtures::BuildBase());
    dir.Write("a.bin", fixtures::BuildDiscImage(0x9300, 1));
    dir.Write("EBOOT.PBP", {'o', 'l', 'd'});
    if (c.folder) {
      std::filesystem::create_directory(dir / "a.sbi");
    } else {
      dir.Write("a.sbi", c.sbi);
    }
    const RunResult r = PackOne(dir, "T", "SLUS01234", "1", "a.bin");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.message);
    EXPECT_TRUE(r.err.size() >= c.hint.size() && r.err.compare(r.err.size() - c.hint.size(), c.hint.size(), c.hint) == 0)
        << r.err;
    EXPECT_EQ(dir.Read("EBOOT.PBP"), Bytes({'o', 'l', 'd'}));
    EXPECT_EQ(dir.List(), std::vector<std::string>({"BASE.PBP", "EBOOT.PBP", "a.bin", "a.sbi"}));
  }
}

}  // namespace
