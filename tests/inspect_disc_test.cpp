// psxpack-inspect disc: the ISO 9660 reader on generated discs and broken
// copies of them, the boot line of SYSTEM.CNF, and whole runs on a raw
// image and a cue sheet.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "disc/iso9660.h"
#include "disc/layout.h"
#include "disc/source.h"
#include "fixtures/isodisc.h"
#include "inspect/image.h"
#include "platform/platform.h"
#include "support/json.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::RunResult;
using testkit::ScratchDir;

// Size of a raw CD sector. Byte offsets into an image are built as lba * kSector plus an offset
// inside the sector, so an image of 60 sectors has 60 * 2352 = 141120 bytes, the figure the tool's
// report must show.
constexpr size_t kSector = 2352;

RunResult Inspect(const std::vector<std::string>& args, const std::string& dir) {
  return testkit::Run(PSXPACK_INSPECT_BIN, args, dir);
}

// The order of the files is part of the contract. SYSTEM.CNF comes first, so its record starts at
// byte 68 of the root directory and its data at sector 23, and tests erase or replace files[0] to
// change it. The default boot line also fixes the file's length at the 68 bytes that several
// expected messages quote.
fixtures::IsoOptions Options(const std::string& boot_line = "BOOT = cdrom:\\SLUS_012.34;1") {
  fixtures::IsoOptions o;
  o.label = "SAMPLE_GAME";
  o.files = {fixtures::SystemCnf(boot_line), {"SLUS_012.34;1", Bytes(5000, 0x5A)}};
  return o;
}

// Byte `at` of the user data of sector lba in a Mode 2 image.
uint8_t& User(Bytes& image, uint32_t lba, size_t at) { return image[lba * kSector + 24 + at]; }

// Writes v low byte first, so 40 becomes 28 00 00 00. ISO 9660 stores a record's extent and size
// twice, little-endian and then big-endian; this changes the little-endian copy alone, so the
// cases that use it depend on the reader taking that half.
void Le32(Bytes& image, uint32_t lba, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) User(image, lba, at + k) = static_cast<uint8_t>(v >> (8 * k));
}

// The root directory's records: ".", ".." (34 bytes each), then
// SYSTEM.CNF;1 at 68 (46 bytes) and SLUS_012.34;1 at 114.
constexpr size_t kCnfRecord = 68;
// A record is 33 fixed bytes plus the name, padded to an even length. SYSTEM.CNF;1 has 12 letters,
// so 33 + 12 + 1 = 46 and the next record starts at 68 + 46 = 114. SLUS_012.34;1 has 13 and needs
// no padding, so its record also takes 46 bytes and ends at 160.
constexpr size_t kExeRecord = 114;

// Builds a disc for each case and calls the reader directly, without the program. A missing
// SYSTEM.CNF or a missing BOOT line is not a failure: ReadIsoVolume still returns true and leaves
// the boot strings empty.
TEST(InspectDisc, ReadsTheLabelAndBootFile) {
  struct Case {
    const char* name;
    std::function<fixtures::IsoOptions()> options;
    std::string key, boot, file, code;  // key "" when no boot line
    // Tells apart the two cases whose four strings are all empty: a SYSTEM.CNF without a boot line
    // keeps true, a disc without the file sets false.
    bool system_cnf = true;
  };
  // The expected values show how a boot line is taken apart. The file is what follows the last
  // backslash or colon, without the version: cdrom0:\EXE\sces_003.44;1 gives sces_003.44. The code
  // is that name in capitals without underscore and dot, SCES00344. PSX.EXE does not have that
  // shape, so its code is empty.
  const std::vector<Case> cases = {
      {"Mode 2 Form 1", [] { return Options(); }, "BOOT", "cdrom:\\SLUS_012.34;1", "SLUS_012.34", "SLUS01234"},
      {"Mode 1",
       [] {
         // In Mode 1 the user data starts 16 bytes into the sector, not 24 as in Mode 2 Form 1.
         // The same expected strings therefore show that the reader picks the offset by the
         // sector's mode.
         auto o = Options();
         o.mode = 1;
         return o;
       },
       "BOOT", "cdrom:\\SLUS_012.34;1", "SLUS_012.34", "SLUS01234"},
      {"no spaces, cdrom0:, a folder, small letters", [] { return Options("boot=cdrom0:\\EXE\\sces_003.44;1"); },
       "BOOT", "cdrom0:\\EXE\\sces_003.44;1", "sces_003.44", "SCES00344"},
      {"a PlayStation 2 disc", [] { return Options("BOOT2 = cdrom0:\\SLUS_200.62;1\r\nVER = 1.00"); }, "BOOT2",
       "cdrom0:\\SLUS_200.62;1", "SLUS_200.62", "SLUS20062"},
      {"a boot file that is no game code", [] { return Options("BOOT = cdrom:PSX.EXE;1"); }, "BOOT", "cdrom:PSX.EXE;1",
       "PSX.EXE", ""},
      {"no BOOT line", [] { return Options("TITLE = x"); }, "", "", "", ""},
      {"no SYSTEM.CNF",
       [] {
         // Takes out SYSTEM.CNF, the first entry, and leaves the executable, so the root directory
         // still holds a file.
         auto o = Options();
         o.files.erase(o.files.begin());
         return o;
       },
       "", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = fixtures::BuildIsoDisc(40, c.options());
    disc::MemorySource source(image.data(), image.size());
    disc::IsoVolume v;
    std::string problem;
    // An assertion that stops the test, since the fields compared below mean nothing when the read
    // failed. The problem text is printed to say why.
    ASSERT_TRUE(disc::ReadIsoVolume(source, 40, &v, &problem)) << problem;
    EXPECT_EQ(v.system, "PLAYSTATION");
    EXPECT_EQ(v.label, "SAMPLE_GAME");
    EXPECT_EQ(v.has_system_cnf, c.system_cnf);
    EXPECT_EQ(v.boot_key, c.key);
    EXPECT_EQ(v.boot, c.boot);
    EXPECT_EQ(v.boot_file, c.file);
    EXPECT_EQ(v.game_code, c.code);
  }
}

// Each case makes one kind of damage to a good disc and expects the message for it. The text is
// matched as a part of the problem, so words around it may change without breaking the test.
TEST(InspectDisc, RefusesABrokenFileSystem) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> apply;
    std::string problem;
    // The length told to the reader, which need not be the length of the image: the image has at
    // least 40 sectors even when a case says 16 or 23. Those cases thus show that the limit comes
    // from this argument and not from where the bytes end.
    uint64_t sectors = 40;  // of the data track
  };
  // Sector 16 holds the volume descriptor, with the block size at byte 128 and the root
  // directory's record at 156; sector 22 holds the root directory. In a raw sector, byte 5 lies in
  // the sync pattern, byte 15 is the mode and bit 0x20 of byte 18 marks Form 2. The huge directory
  // is given 400 sectors so that its 257 blocks, sectors 22 to 278, fit the track and the limit of
  // 256 is what refuses it.
  const std::vector<Case> cases = {
      {"no volume descriptor", [](Bytes& b) { User(b, 16, 1) = 'X'; },
       "no ISO 9660 file system: sector 16 holds no primary volume descriptor"},
      {"too short for one", [](Bytes&) {}, "the data track has 16 whole sectors, too few", 16},
      {"no sync pattern", [](Bytes& b) { b[16 * kSector + 5] = 0; }, "sector 16 is no data sector: no sync pattern"},
      {"a Mode 2 Form 2 sector", [](Bytes& b) { b[16 * kSector + 18] |= 0x20; }, "sector 16 is a Mode 2 Form 2 sector"},
      {"mode 0", [](Bytes& b) { b[22 * kSector + 15] = 0; }, "sector 22 has mode 0, expected 1 or 2"},
      {"a root directory's record without the directory flag", [](Bytes& b) { User(b, 16, 156 + 25) = 0; },
       "primary volume descriptor: the root directory's record is not a directory's"},
      {"a root directory's record of 33 bytes", [](Bytes& b) { User(b, 16, 156) = 33; },
       "primary volume descriptor: the root directory's record is not a directory's"},
      {"blocks of 512 bytes", [](Bytes& b) { User(b, 16, 128) = 0, User(b, 16, 129) = 2; },
       "logical block size 512, expected 2048"},
      {"the root directory past the track", [](Bytes& b) { Le32(b, 16, 156 + 2, 40); },
       "the root directory: 2048 bytes at sector 40 run past the data track's 40 sectors"},
      {"a huge root directory", [](Bytes& b) { Le32(b, 16, 156 + 10, 257 * 2048); },
       "the root directory has 257 blocks, more than 256", 400},
      {"a record shorter than 34 bytes", [](Bytes& b) { User(b, 22, kCnfRecord) = 20; },
       "root directory, sector 22, byte 68: a record of 20 bytes does not fit its block"},
      {"a record past its block",
       [](Bytes& b) {
         // Records of 254 bytes after the last file's, up to 1938, then one
         // of 200 bytes that would end past the block.
         // SYSTEM.CNF renamed, so that the search goes on.
         User(b, 22, kCnfRecord + 33) = 'X';
         // The first free byte, 114 + 46 = 160. Seven records of 254 bytes bring it to 160 + 7 *
         // 254 = 1938, where the loop stops because 1938 + 254 is more than 2000.
         size_t at = kExeRecord + 46;
         // Byte 32 of a record is the length of its name. With 1 there, each filler is a
         // well-formed record that the search steps over, so it reaches the broken one.
         for (; at + 254 <= 2000; at += 254) User(b, 22, at) = 254, User(b, 22, at + 32) = 1;
         // 1938 + 200 = 2138 lies past the block's 2048 bytes. The length byte is enough to have
         // the record refused.
         User(b, 22, at) = 200;
       },
       "root directory, sector 22, byte 1938: a record of 200 bytes does not fit its block"},
      {"a name past its record", [](Bytes& b) { User(b, 22, kCnfRecord + 32) = 40; },
       "root directory, sector 22, byte 68: a name of 40 bytes runs past its record of 46"},
      {"SYSTEM.CNF past the track", [](Bytes& b) { Le32(b, 22, kCnfRecord + 2, 4000); },
       "SYSTEM.CNF: 68 bytes at sector 4000 run past the data track's 40 sectors"},
      {"a huge SYSTEM.CNF", [](Bytes& b) { Le32(b, 22, kCnfRecord + 10, 20000); },
       "SYSTEM.CNF has 20000 bytes, more than 16384"},
      // The file system of track 1 ends where track 2 begins.
      {"SYSTEM.CNF in track 2", [](Bytes&) {}, "SYSTEM.CNF: 68 bytes at sector 23 run past the data track's 23 sectors",
       23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds at least 40 sectors, so a case with a short data track still gets a whole file system
    // to be cut off by the limit, while the case with 400 sectors gets an image that long.
    Bytes image = fixtures::BuildIsoDisc(static_cast<uint32_t>(std::max<uint64_t>(c.sectors, 40)), Options());
    c.apply(image);
    disc::MemorySource source(image.data(), image.size());
    disc::IsoVolume v;
    std::string problem;
    const bool read = disc::ReadIsoVolume(source, c.sectors, &v, &problem);
    // A case with an empty problem would expect the read to succeed; one with a text expects it to
    // fail and to say so.
    EXPECT_EQ(read, c.problem.empty()) << problem;
    if (!c.problem.empty()) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

// Runs the program itself and compares its whole text output, then its JSON output with images it
// must refuse among the arguments, then a disc without a file system and two wrong command lines.
TEST(InspectDisc, RunOnARawImageAndACueSheet) {
  ScratchDir dir;
  dir.Write("game.bin", fixtures::BuildIsoDisc(60, Options()));
  // SLUX has the form of a game code but is not among the accepted prefixes. The report must still
  // give SLUX01234 and say that psxpack does not take it, while the exit status stays 0.
  auto other = Options("BOOT = cdrom:\\SLUX_012.34;1");
  other.label = "OTHER";
  dir.Write("data.bin", fixtures::BuildIsoDisc(30, other));
  dir.Write("audio.bin", fixtures::Noise(20 * kSector, 1));
  // The first track has 30 sectors in its file. The second starts at INDEX 01, five sectors into
  // audio.bin, and those five count with the first: 30 + 5 = 35 sectors for track 1, 20 - 5 = 15
  // for track 2, 50 in all.
  const std::string cue =
      "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:05\n";
  dir.Write("other.cue", Bytes(cue.begin(), cue.end()));
  Bytes iso(40 * 2048, 0);
  // 0x8001 is byte 1 of sector 16 when sectors have 2048 bytes: 16 * 2048 = 0x8000. This
  // identifier on an otherwise zero file is enough for it to be named as an ISO image in the JSON
  // run below.
  std::memcpy(&iso[0x8001], "CD001", 5);
  dir.Write("game.iso", iso);

  RunResult r = Inspect({"disc", "game.bin", "other.cue"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // Start and length are minutes, seconds and frames, with 75 frames to a second, so 60 sectors
  // are 00:00:60 and not a full second. The Mode column is wider for the cue sheet because
  // MODE2/2352 is longer than data.
  EXPECT_EQ(r.out,
            "game.bin: raw image, 1 track, 60 sectors, 141120 bytes\n"
            "  Track  Mode  Sector     Start  Sectors    Length\n"
            "     01  data       0  00:00:00       60  00:00:60\n"
            "  Volume label  SAMPLE_GAME\n"
            "  Boot file     SLUS_012.34 (SYSTEM.CNF: BOOT = cdrom:\\SLUS_012.34;1)\n"
            "  Game code     SLUS01234 (psxpack takes it)\n"
            "\n"
            "other.cue: cue sheet, 2 tracks, 50 sectors, 117600 bytes\n"
            "  Track  Mode        Sector     Start  Sectors    Length\n"
            "     01  MODE2/2352       0  00:00:00       35  00:00:35\n"
            "     02  AUDIO           35  00:00:35       15  00:00:15\n"
            "  Volume label  OTHER\n"
            "  Boot file     SLUX_012.34 (SYSTEM.CNF: BOOT = cdrom:\\SLUX_012.34;1)\n"
            "  Game code     SLUX01234 (not one psxpack takes: its prefix is none of SCUS, SLUS, SLES, SCES, SCED, "
            "SLPS, SLPM, SCPS, SLED, SIPS, ESPM)\n");

  // More blocks than a container holds: zeros, sparse where the system can.
  std::ofstream(platform::Path(dir / "huge.bin")).close();
  // A block is 0x9300 = 37632 bytes, or 16 raw sectors, so this is one block over the limit of
  // 32256. The file is created empty first because resize_file works on an existing file.
  std::filesystem::resize_file(platform::Path(dir / "huge.bin"), 32257ull * 0x9300);

  // One good image and three that fail. The status is 1, yet the list holds an entry for each
  // argument in the order given: a failure does not end the run or drop the results of the others.
  RunResult j = Inspect({"disc", "--json", "other.cue", "game.iso", "nothere.bin", "huge.bin"}, dir.path());
  EXPECT_EQ(j.status, 1);
  auto doc = testkit::JsonParser(j.out).Document();
  ASSERT_TRUE(doc) << j.out;
  const testkit::Json& images = (*doc)["images"];
  // Stops here if the count is wrong, before the entries are looked up by position.
  ASSERT_EQ(images.items.size(), 4u);
  EXPECT_EQ(images[0]["kind"].string, "cue sheet");
  EXPECT_EQ(images[0]["sectors"].number, 50);
  EXPECT_EQ(images[0]["tracks"][1]["mode"].string, "AUDIO");
  EXPECT_EQ(images[0]["tracks"][1]["start"].number, 35);
  EXPECT_EQ(images[0]["file_system"]["label"].string, "OTHER");
  EXPECT_EQ(images[0]["file_system"]["game_code"].string, "SLUX01234");
  EXPECT_FALSE(images[0]["file_system"]["accepted"].boolean);
  // The problem is null when the file system could be read. A code that is not accepted is no
  // problem of the file system.
  EXPECT_EQ(images[0]["file_system_problem"].type, testkit::Json::kNull);
  EXPECT_EQ(images[1]["error"].string,
            "game.iso is an ISO image of 2,048-byte sectors; psxpack needs a raw disc image of 2,352-byte sectors "
            "(.bin) or its .cue sheet");
  EXPECT_EQ(images[2]["error"].string, "cannot open nothere.bin: No such file or directory");
  EXPECT_EQ(images[3]["error"].string, "Disc image huge.bin is too large: 32257 blocks, at most 32256");

  // A disc without a file system is still described.
  dir.Write("noise.bin", fixtures::Noise(20 * kSector, 2));
  // Twenty sectors are enough to reach sector 16, so the reason given is the missing sync pattern
  // and not a track that is too short. Having no file system is reported inside the description
  // and does not change the exit status.
  RunResult n = Inspect({"disc", "noise.bin"}, dir.path());
  EXPECT_EQ(n.status, 0);
  EXPECT_NE(n.out.find("\n  File system  none found: sector 16 is no data sector: no sync pattern\n"), std::string::npos)
      << n.out;

  // No image at all, and an option that the disc command does not take. Both are errors of the
  // command line: status 2 with the usage on the error stream, not the status 1 of an image that
  // failed.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"disc"}, {"disc", "--force", "game.bin"}}) {
    RunResult u = Inspect(args, dir.path());
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(u.err.find("psxpack-inspect disc [--json] IMAGE...\n"), std::string::npos) << u.err;
  }
}

// The file system's edges: a label padded with NULs, a SYSTEM.CNF record
// that ends its directory block, a SYSTEM.CNF whose last line has no line
// end, and a cue sheet whose SYSTEM.CNF lies in its audio track; a raw
// image of a part sector more counts it.
TEST(InspectDisc, FileSystemAtItsEdges) {
  // The root directory's SYSTEM.CNF record moved to the end of its block,
  // bytes 2,002 to 2,047, after filler records from byte 68 (seven of 254
  // bytes, one of 156).
  const auto cnf_at_block_end = [](Bytes& b) {
    // The record must be saved first, because the next loop clears the block from byte 68 to its
    // end.
    const Bytes cnf(&User(b, 22, kCnfRecord), &User(b, 22, kCnfRecord) + 46);
    for (size_t at = kCnfRecord; at < 2048; ++at) User(b, 22, at) = 0;
    // Fills bytes 68 to 2001. Seven steps of 254 reach 68 + 1778 = 1846; there the rest is 2002 -
    // 1846 = 156, which becomes the last filler. The records must join without a gap, since a zero
    // length byte ends the records of a block.
    for (size_t at = kCnfRecord; at < 2048 - 46;) {
      const size_t length = at + 254 <= 2048 - 46 - 156 ? 254 : 2048 - 46 - at;
      User(b, 22, at) = static_cast<uint8_t>(length), User(b, 22, at + 32) = 1, User(b, 22, at + 33) = 'X';
      at += length;
    }
    // The record now ends exactly at byte 2048, with no zero byte after it, so the search must
    // accept a record that fills its block to the end.
    std::copy(cnf.begin(), cnf.end(), &User(b, 22, 2048 - 46));
  };
  struct Case {
    const char* name;
    fixtures::IsoOptions options;
    std::function<void(Bytes&)> apply;
    std::string lines;  // what the image's description ends with, after its track table
  };
  auto nul_label = Options();
  nul_label.label = "GAME";
  // A SYSTEM.CNF of two blocks whose BOOT line begins at byte 2,040 of
  // the first: 226 lines of 9 bytes and one of 6 before it.
  auto two_blocks = Options();
  std::string long_cnf;
  // 226 lines of 9 bytes make 2034, and the line of 6 added below brings it to 2040. The first
  // block then ends after the 8 characters "BOOT = c", so the line can be read only if the two
  // blocks are joined before it is parsed.
  for (int k = 0; k < 226; ++k) long_cnf += "TCB = 4\r\n";
  long_cnf += "E=12\r\nBOOT = cdrom:\\SLUS_012.34;1\r\nSTACK = 801FFF00\r\n";
  two_blocks.files[0] = {"SYSTEM.CNF;1", Bytes(long_cnf.begin(), long_cnf.end())};
  auto boot2_no_line_end = Options();
  boot2_no_line_end.files[0] = {"SYSTEM.CNF;1", {}};
  // The contents are given byte by byte so that the file ends right after 1.00. The BOOT2 line
  // before it has its line end; the test is that the unfinished last line does no harm to it.
  for (char c : std::string("BOOT2 = cdrom0:\\SLUS_200.62;1\r\nVER = 1.00")) {
    boot2_no_line_end.files[0].data.push_back(static_cast<uint8_t>(c));
  }
  auto no_line_end = Options();
  no_line_end.files[0] = {"SYSTEM.CNF;1", {}};
  // Here the BOOT line itself is the last one, without a line end and without the version ;1. The
  // expected text therefore quotes the line without ;1 but finds the same boot file and code.
  for (char c : std::string("TCB = 4\r\nBOOT = cdrom:\\SLUS_012.34")) no_line_end.files[0].data.push_back(static_cast<uint8_t>(c));
  const std::string found =
      "  Boot file     SLUS_012.34 (SYSTEM.CNF: BOOT = cdrom:\\SLUS_012.34;1)\n"
      "  Game code     SLUS01234 (psxpack takes it)\n";
  // Two cases settle a choice: BOOT is taken over BOOT2 even when BOOT2 comes first, and a
  // directory named SYSTEM.CNF counts as no SYSTEM.CNF at all rather than as an error.
  const std::vector<Case> cases = {
      {"a label padded with NULs", nul_label,
       [](Bytes& b) {
         // The label field is bytes 40 to 71 of the descriptor. GAME takes 40 to 43, and the rest
         // becomes NUL, which must be dropped from the label just as padding spaces are.
         for (size_t at = 40 + 4; at < 72; ++at) User(b, 16, at) = 0;
       },
       "  Volume label  GAME\n" + found},
      {"SYSTEM.CNF's record ending its block", Options(), cnf_at_block_end, "  Volume label  SAMPLE_GAME\n" + found},
      {"SYSTEM.CNF named in small letters", Options(),
       [](Bytes& b) {
         // Changes the ten letters of the name and leaves ;1 as it is, so the record's length and
         // name length stay valid.
         for (size_t k = 0; k < 10; ++k) User(b, 22, kCnfRecord + 33 + k) = static_cast<uint8_t>("system.cnf"[k]);
       },
       "  Volume label  SAMPLE_GAME\n" + found},
      {"a directory named SYSTEM.CNF", Options(), [](Bytes& b) { User(b, 22, kCnfRecord + 25) |= 0x02; },
       "  Volume label  SAMPLE_GAME\n  Boot file     none: no SYSTEM.CNF in the root directory\n"},
      {"a BOOT line across SYSTEM.CNF's two blocks", two_blocks, [](Bytes&) {}, "  Volume label  SAMPLE_GAME\n" + found},
      {"BOOT2 before BOOT", Options("BOOT2 = cdrom0:\\SLUS_200.62;1\r\nBOOT = cdrom:\\SLUS_012.34;1"), [](Bytes&) {},
       "  Volume label  SAMPLE_GAME\n" + found},
      {"no line end after a line after BOOT2", boot2_no_line_end, [](Bytes&) {},
       "  Volume label  SAMPLE_GAME\n"
       "  Boot file     SLUS_200.62 (SYSTEM.CNF: BOOT2 = cdrom0:\\SLUS_200.62;1, a PlayStation 2 disc)\n"
       "  Game code     SLUS20062 (psxpack takes it)\n"},
      {"no line end after the BOOT line", no_line_end, [](Bytes&) {},
       "  Volume label  SAMPLE_GAME\n"
       "  Boot file     SLUS_012.34 (SYSTEM.CNF: BOOT = cdrom:\\SLUS_012.34)\n"
       "  Game code     SLUS01234 (psxpack takes it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Bytes image = fixtures::BuildIsoDisc(40, c.options);
    c.apply(image);
    dir.Write("game.bin", image);
    RunResult r = testkit::Run(PSXPACK_INSPECT_BIN, {"disc", "game.bin"}, dir.path(), {}, 30);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "game.bin: raw image, 1 track, 40 sectors, 94080 bytes\n"
              "  Track  Mode  Sector     Start  Sectors    Length\n"
              "     01  data       0  00:00:00       40  00:00:40\n" +
                  c.lines);
  }

  ScratchDir dir;
  Bytes image = fixtures::BuildIsoDisc(40, Options());
  // A part sector more: 41 sectors, the last one cut short.
  Bytes longer = image;
  // The 100 bytes count as a 41st sector in the table, while the size stays exact: 94080 + 100 =
  // 94180.
  longer.resize(longer.size() + 100, 0x5A);
  dir.Write("longer.bin", longer);
  // The same disc split after sector 22 as a cue sheet's data and audio
  // tracks: SYSTEM.CNF, at sector 23, lies in the audio.
  dir.Write("data.bin", Bytes(image.begin(), image.begin() + 23 * kSector));
  // Sectors 0 to 22 are the data track, so the root directory is its last sector and SYSTEM.CNF
  // lies just outside, although the disc as a whole still holds it. The report must refuse it
  // rather than read on into the audio track.
  dir.Write("audio.bin", Bytes(image.begin() + 23 * kSector, image.end()));
  const std::string cue =
      "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  dir.Write("game.cue", Bytes(cue.begin(), cue.end()));
  // Split after sector 23 instead: SYSTEM.CNF is the data track's last
  // sector.
  dir.Write("data24.bin", Bytes(image.begin(), image.begin() + 24 * kSector));
  // One sector more in the data track puts SYSTEM.CNF, at sector 23 of 24, just inside. Together
  // with the split above this pins the limit from both sides.
  dir.Write("audio24.bin", Bytes(image.begin() + 24 * kSector, image.end()));
  const std::string cue24 =
      "FILE \"data24.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"audio24.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  dir.Write("game24.cue", Bytes(cue24.begin(), cue24.end()));
  RunResult r = testkit::Run(PSXPACK_INSPECT_BIN, {"disc", "longer.bin", "game.cue", "game24.cue"}, dir.path(), {}, 30);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "longer.bin: raw image, 1 track, 41 sectors, 94180 bytes (the last sector cut short)\n"
            "  Track  Mode  Sector     Start  Sectors    Length\n"
            "     01  data       0  00:00:00       41  00:00:41\n"
            "  Volume label  SAMPLE_GAME\n" + found +
            "\n"
            "game.cue: cue sheet, 2 tracks, 40 sectors, 94080 bytes\n"
            "  Track  Mode        Sector     Start  Sectors    Length\n"
            "     01  MODE2/2352       0  00:00:00       23  00:00:23\n"
            "     02  AUDIO           23  00:00:23       17  00:00:17\n"
            "  File system  none found: SYSTEM.CNF: 68 bytes at sector 23 run past the data track's 23 sectors\n"
            "\n"
            "game24.cue: cue sheet, 2 tracks, 40 sectors, 94080 bytes\n"
            "  Track  Mode        Sector     Start  Sectors    Length\n"
            "     01  MODE2/2352       0  00:00:00       24  00:00:24\n"
            "     02  AUDIO           24  00:00:24       16  00:00:16\n"
            "  Volume label  SAMPLE_GAME\n" + found);
}

}  // namespace
