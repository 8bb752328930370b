// psxpack-inspect: whole runs of info, verify and extract on containers
// from the packer, on corrupted copies of them and on a hand-made
// single-disc container; the reader's thread pool called directly.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "fixtures/container.h"
#include "disc/source.h"
#include "inspect/verify.h"
#include "platform/platform.h"
#include "support/json.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::Container;
using testkit::Json;
using testkit::JsonParser;
using testkit::RunResult;
using testkit::ScratchDir;

// Runs the tool as a process of its own, with file names in args taken relative to dir. The
// messages the tests expect therefore hold the short names given here, not the scratch folder's
// path.
RunResult Inspect(const std::vector<std::string>& args, const std::string& dir) {
  return testkit::Run(PSXPACK_INSPECT_BIN, args, dir);
}

// Overwrites four bytes in place, lowest byte first: 0x9301 becomes 01 93 00 00. It does not grow
// b, so pos + 3 must lie inside it.
void PutU32(Bytes& b, uint64_t pos, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[pos + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Writes the number as the tool's messages do, in upper-case digits without leading zeros: 226291
// gives 0x373F3. The longest result, 0x and 16 digits with the closing zero, takes 19 of the 24
// bytes.
std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, v);
  return text;
}

// The tests of --json output rely on this parser, so it has to be strict: a lenient one would let
// malformed output pass. The bad texts include a trailing comma, a missing comma, a raw line break
// in a string, a leading zero, a point without digits and text after the value.
TEST(InspectJsonParser, RejectsWhatIsNotJson) {
  for (const char* bad : {"", "{", "{\"a\":1,}", "[1 2]", "\"a\nb\"", "01", "1.", "tru", "{\"a\" 1}", "[]x",
                          "\"\\x\""}) {
    EXPECT_FALSE(JsonParser(bad).Document()) << bad;
  }
  auto doc = JsonParser(R"({"a": [1, -2.5e3, true, null, "x\"y\u00e9"], "b": {}})").Document();
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["a"][1].number, -2500);
  EXPECT_EQ((*doc)["a"][4].string, "x\"y\\u00e9");
}

// ---------------------------------------------------------------------------
// Containers from the packer.
// ---------------------------------------------------------------------------
using Packed = testkit::PackedSample;

// Packs discs of the given sizes with the sample base; disc i is titled
// "Disc i" with code SLUS0000i, the main title is "Main Title".
void Pack(Packed& p, const std::vector<uint64_t>& sizes) {
  testkit::PackSample(p, sizes, "9", 200);
  // A fatal failure here leaves this helper alone, not the test that called it. That is why the
  // tests wrap the call in ASSERT_NO_FATAL_FAILURE; without the wrapper they would go on with a
  // container that was not made.
  ASSERT_EQ(p.result.status, 0) << p.result.out;
}

// Takes a by value, so the caller's list stays as it was. It is used to put the source images'
// names after a command and its container.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Inspect, ExtractGivesBackEveryDiscAndVerifyAgrees) {
  const std::vector<std::vector<uint64_t>> runs = {
      {0x9300 * 2, 0x9300 * 3 + 777},
      // An empty disc before the last: the next ISO header follows its
      // index table directly.
      {0x9300 * 2, 0x9300 * 3 + 777, 0, 0x9300 * 5 + 777, 0x9300 * 6},
  };
  for (const std::vector<uint64_t>& sizes : runs) {
    const size_t n = sizes.size();
    // Names the number of discs in a failure, which tells the two runs apart: 2 or 5.
    SCOPED_TRACE(n);
    Packed p;
    ASSERT_NO_FATAL_FAILURE(Pack(p, sizes));

    // Here verify gets the source images and compares the discs with them. The same command
    // without sources, further down, must print the same text, so a successful comparison adds no
    // line of its own.
    RunResult v = Inspect(Concat({"verify", "EBOOT.PBP"}, p.names), p.dir.path());
    EXPECT_EQ(v.status, 0) << v.out;
    const std::string ok = testkit::VerifyOk(testkit::Parse(p.eboot));
    EXPECT_EQ(v.out, ok);
    EXPECT_EQ(Inspect({"verify", "EBOOT.PBP"}, p.dir.path()).out, ok);

    // Neither out nor out/sub exists yet, so this also shows that extract makes the missing
    // folders on the way.
    RunResult x = Inspect({"extract", "EBOOT.PBP", "out/sub"}, p.dir.path());
    ASSERT_EQ(x.status, 0) << x.out;
    std::string playlist;
    for (size_t i = 0; i < n; ++i) {
      const std::string bin = "disc" + std::to_string(i + 1) + ".bin";
      const std::string cue = "disc" + std::to_string(i + 1) + ".cue";
      // A disc comes back in whole blocks, so it is compared with the source after its zero
      // completion. The source of 0x9300 * 3 + 777 bytes fills three blocks and part of a fourth,
      // and the rest of that fourth block must be zeros.
      EXPECT_EQ(p.dir.Read("out/sub/" + bin), testkit::ZeroCompleted(p.images[i])) << bin;
      const Bytes sheet = p.dir.Read("out/sub/" + cue);
      EXPECT_EQ(std::string(sheet.begin(), sheet.end()),
                "FILE \"" + bin + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
      playlist += cue + "\n";
    }
    const Bytes m3u = p.dir.Read("out/sub/discs.m3u");
    EXPECT_EQ(std::string(m3u.begin(), m3u.end()), playlist);
    // Each disc gives a .bin and a .cue, and discs.m3u is one more: 5 files for two discs, 11 for
    // five. Counting the folder's entries catches temporary files left behind, which the reads
    // above would not notice.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(p.dir / "out/sub"), {}),
              static_cast<std::ptrdiff_t>(2 * n + 1));
  }
}

TEST(Inspect, InfoJsonMatchesWhatWasPacked) {
  Packed p;
  // The sizes cover the rounding to blocks: three whole blocks, four blocks and one byte, and less
  // than one block.
  const std::vector<uint64_t> sizes = {0x9300 * 3, 0x9300 * 4 + 1, 100};
  ASSERT_NO_FATAL_FAILURE(Pack(p, sizes));
  RunResult r = Inspect({"info", "--json", "EBOOT.PBP"}, p.dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  auto doc = JsonParser(r.out).Document();
  ASSERT_TRUE(doc) << r.out;
  const Json& j = *doc;
  EXPECT_EQ(j["kind"].string, "multi-disc");
  EXPECT_EQ(j["main_title"].string, "Main Title");
  EXPECT_EQ(j["main_game_code"].string, "SLUS00001");
  EXPECT_EQ(j["size"].number, static_cast<double>(p.eboot.size()));
  ASSERT_EQ(j["discs"].items.size(), sizes.size());
  const Container c = testkit::Parse(p.eboot);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const Json& d = j["discs"][i];
    EXPECT_EQ(d["title"].string, "Disc " + std::to_string(i + 1));
    EXPECT_EQ(d["game_code"].string, "SLUS0000" + std::to_string(i + 1));
    // Rounds up, so the three discs have 3, 5 and 1 blocks. The division is done on integers
    // before the cast; done on doubles it would give fractions.
    EXPECT_EQ(d["blocks"].number, static_cast<double>((sizes[i] + 0x9300 - 1) / 0x9300));
    // The expected offset is the raw value of the disc offset table, as the test's own parser read
    // it, and not a position from the start of the file.
    EXPECT_EQ(d["offset"].number, c.disc_table[i]);
    // The stored size is summed from the index entries as the test's own parser reads them, so the
    // tool's figure is checked against a second reading of the same table.
    uint64_t stored = 0;
    for (const auto& e : c.discs[i].index) stored += e.length;
    EXPECT_EQ(d["stored_bytes"].number, static_cast<double>(stored));
  }
  EXPECT_EQ(j["special_data"]["offset"].number, c.special_offset);
  // The special data runs to the end of the file. Its offset counts from DATA.PSAR, so both that
  // offset and the start of DATA.PSAR are taken from the file's size.
  EXPECT_EQ(j["special_data"]["size"].number, static_cast<double>(p.eboot.size() - c.psar - c.special_offset));
  // All eight sections are listed, absent ones too, which is what lets the checks below pick a
  // section by its place: 0 is PARAM.SFO and 2 is ICON1.PMF, missing from this base.
  ASSERT_EQ(j["sections"].items.size(), 8u);
  EXPECT_EQ(j["sections"][0]["name"].string, "PARAM.SFO");
  EXPECT_TRUE(j["sections"][0]["present"].boolean);
  EXPECT_FALSE(j["sections"][2]["present"].boolean);  // ICON1.PMF
  bool title_seen = false;
  for (const Json& e : j["param_sfo"].items) {
    // The flag is set again at each TITLE entry, so with several of them the last would decide.
    if (e["key"].string == "TITLE") title_seen = e["format"].string == "utf8" && e["value"].string == "Main Title";
    if (e["key"].string == "REGION") {
      EXPECT_EQ(e["value"].number, 0x8000);
    }
  }
  EXPECT_TRUE(title_seen);

  // The text form: the same facts in columns.
  RunResult t = Inspect({"info", "EBOOT.PBP"}, p.dir.path());
  ASSERT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("multi-disc (\"PSTITLEIMG000000\"), 3 discs"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("Main game code  SLUS00001\n"), std::string::npos) << t.out;
  // The third disc has 100 bytes and so one block. The run of spaces is part of the expectation: a
  // change of the column widths breaks this check.
  EXPECT_NE(t.out.find("SLUS00003       1"), std::string::npos) << t.out;
}

// The text fields where the bytes put them, at offsets spelled out here
// rather than taken from the format's constants: written by hand into a
// packed container, they are what info reports, and verify still finds
// the container valid.
TEST(Inspect, InfoReadsTheFieldsAtTheirOffsets) {
  Packed p;
  ASSERT_NO_FATAL_FAILURE(Pack(p, {0x9300 * 2, 0x9300 + 5}));
  const Container c = testkit::Parse(p.eboot);
  ASSERT_EQ(c.discs.size(), 2u);
  // Main fields are placed from the start of DATA.PSAR and a disc's fields from its own ISO
  // header, so the same two offsets, 0x400 and 0x122C, serve both discs.
  const uint64_t psar = c.psar, iso1 = c.discs[0].header, iso2 = c.discs[1].header;
  const struct {
    uint64_t at;
    size_t size;  // of the field; zero after the text
    std::string text;
  } fields[] = {
      {psar + 0x264, 11, "_SCES_00344"},         {psar + 0x30C, 128, "Placed Main Title"},
      {iso1 + 0x400, 11, "_SLES_01001"},         {iso1 + 0x122C, 128, "Placed Disc One"},
      {iso2 + 0x400, 11, "_SLES_01002"},         {iso2 + 0x122C, 128, "Placed Disc Two"},
  };
  Bytes placed = p.eboot;
  for (const auto& f : fields) {
    // The field is cleared first, since the new text may be shorter than the old one and the old
    // tail would otherwise be read as part of it. A game code of 11 characters fills its field to
    // the last byte, with no zero after it.
    std::fill_n(&placed[f.at], f.size, 0);
    std::copy(f.text.begin(), f.text.end(), &placed[f.at]);
  }
  p.dir.Write("PLACED.PBP", placed);
  // The sources are given as well: the text fields lie outside the blocks, so the discs must still
  // match their images.
  EXPECT_EQ(Inspect(Concat({"verify", "PLACED.PBP"}, p.names), p.dir.path()).out, testkit::VerifyOk(testkit::Parse(placed)));
  RunResult r = Inspect({"info", "--json", "PLACED.PBP"}, p.dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  auto doc = JsonParser(r.out).Document();
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ((*doc)["main_title"].string, "Placed Main Title");
  // The stored code is _SCES_00344; info reports it without the two underscores.
  EXPECT_EQ((*doc)["main_game_code"].string, "SCES00344");
  ASSERT_EQ((*doc)["discs"].items.size(), 2u);
  EXPECT_EQ((*doc)["discs"][0]["title"].string, "Placed Disc One");
  EXPECT_EQ((*doc)["discs"][0]["game_code"].string, "SLES01001");
  EXPECT_EQ((*doc)["discs"][1]["title"].string, "Placed Disc Two");
  EXPECT_EQ((*doc)["discs"][1]["game_code"].string, "SLES01002");
}

// ---------------------------------------------------------------------------
// Corruptions of a good container.
// ---------------------------------------------------------------------------
class InspectCorrupt : public ::testing::Test {
 protected:
  // Packs once for the whole suite, because each test needs the same good container. Disc 1 has
  // six blocks and 500 bytes more, thus 7 blocks, and disc 2 has 5; the block numbers and messages
  // in the tests below depend on these sizes.
  static void SetUpTestSuite() {
    good_ = new Packed;
    Pack(*good_, {0x9300 * 6 + 500, 0x9300 * 5});
    parsed_ = new Container(testkit::Parse(good_->eboot));
  }
  static void TearDownTestSuite() {
    delete parsed_;
    delete good_;
  }
  // Shared by all tests of the suite, so a test changes a copy of the container's bytes and not
  // eboot itself. Files written into the shared folder stay there for later cases, which is why
  // folders to extract into are removed before they are used.
  static Packed* good_;
  static Container* parsed_;
};
Packed* InspectCorrupt::good_ = nullptr;
Container* InspectCorrupt::parsed_ = nullptr;

// The position in the file of one index entry: the table starts 0x4000 after the disc's ISO header
// and has 32 bytes an entry, the block's offset at +0 and its stored length at +4. A block number
// equal to the count of blocks gives the closing entry: block 7 of disc 1 lies at header + 0x40E0.
uint64_t EntryAt(const Container& c, size_t disc, size_t block) {
  return c.discs[disc].header + 0x4000 + 32 * block;
}

// The first compressed block of a disc.
size_t CompressedBlock(const Container& c, size_t disc) {
  // A stored length below 0x9300 marks a compressed block; a block of the full length is stored as
  // it is. The search begins at block 1, and 0 comes back when none is found, after a failure has
  // been recorded.
  for (size_t k = 1; k < c.discs[disc].index.size(); ++k) {
    if (c.discs[disc].index[k].length < 0x9300) return k;
  }
  ADD_FAILURE() << "no compressed block";
  return 0;
}

// One way to break the good container and what the three commands make of it. The function changes
// a copy of the file and gets the parsed good container to find its places. An empty text in
// contains matches any message, and an extract without a value accepts status 0 or 1.
struct Corruption {
  const char* name;
  std::function<void(Bytes&, const Container&)> apply;
  std::string verify;      // what verify's message starts with
  std::string contains;    // and what it says
  int info;                // info's exit status
  std::optional<int> extract;  // extract's, when fixed
};

// Each case breaks one copy and runs verify, info and extract on it. Verify has to refuse them all
// with a single line that names the place. Info and extract are looser: a rule that does not stop
// them from finding and inflating the blocks, such as the PBP version or the fill byte, leaves
// their status at 0.
TEST_F(InspectCorrupt, VerifyNamesTheFirstBrokenRule) {
  const auto special = [](const Container& c) { return uint64_t{c.psar} + c.special_offset; };
  // The end of disc 2's last stored block; the fixture has 14 bytes of
  // '0' fill after it.
  const auto data_end = [](const Container& c) {
    // The list of blocks does not hold the closing entry, which the parser keeps apart as end, so
    // its last item is a real block.
    const auto& last = c.discs[1].index.back();
    return c.discs[1].data + last.offset + last.length;
  };
  const std::vector<Corruption> cases = {
      {"flipped byte in a compressed block",
       [](Bytes& b, const Container& c) {
         // The byte is changed in the middle of the stream. If the damaged stream should still
         // inflate, the comparison with the source finds the difference, and both messages start
         // with the disc and block. Extract has no source to compare with, so its status is left
         // open.
         const auto& e = c.discs[0].index[CompressedBlock(c, 0)];
         b[c.discs[0].data + e.offset + e.length / 2] ^= 0xFF;
       },
       "disc 1, block ", "", 0, std::nullopt},
      {"index length 0x9301", [](Bytes& b, const Container& c) { PutU32(b, EntryAt(c, 1, 1) + 4, 0x9301); },
       "disc 2, block 1 (index entry at 0x", "stored length 37633 (0x9301), at most 37632 (0x9300)", 1, 1},
      {"index offset past the data area",
       [](Bytes& b, const Container& c) { PutU32(b, EntryAt(c, 0, 2), 0x7FFFFF00); },
       "disc 1, block 2 (index entry at 0x", "run past disc 2's ISO header at 0x", 1, 1},
      {"disc offset table slot inside another disc",
       [](Bytes& b, const Container& c) { PutU32(b, c.psar + 0x204, c.disc_table[0] + 0x8000); },
       "disc offset table, disc 2 (at 0x", "offset 0x10000 lies inside disc 1's ISO header and index table", 1, 1},
      {"fill of 16 bytes",
       [&](Bytes& b, const Container& c) {
         // Disc 2's last block shortened: its last bytes, made '0', are
         // fill too.
         const auto cut = static_cast<uint32_t>(16 - (special(c) - data_end(c)));
         // With 14 bytes of fill, cut is 2: the last block loses two bytes, the closing entry
         // moves back by two so that it still stands where the blocks end, and the two freed bytes
         // become '0'. The fill is then 16 bytes, and it is the fill that verify names. Extract
         // fails because the shortened block lacks the end of its stream.
         const size_t last = c.discs[1].index.size() - 1;
         PutU32(b, EntryAt(c, 1, last) + 4, c.discs[1].index[last].length - cut);
         PutU32(b, EntryAt(c, 1, last + 1), c.discs[1].end.offset - cut);
         std::fill_n(&b[data_end(c) - cut], cut, '0');
       },
       "special data at 0x", "16 bytes after the end of disc 2's data at 0x", 0, 1},
      {"fill byte not '0'", [&](Bytes& b, const Container& c) { b[special(c) - 1] = '1'; }, "fill at 0x",
       "byte 0x31, expected 0x30 ('0') up to the special data at 0x", 0, 0},
      {"missing STARTDAT", [&](Bytes& b, const Container& c) { std::memcpy(&b[special(c)], "XTARTDAT", 8); },
       "special data at 0x", "begins with \"XTARTDAT\", expected \"STARTDAT\"", 0, 0},
      {"truncated file",
       [](Bytes& b, const Container& c) { b.resize(c.discs[1].data + c.discs[1].index[3].offset + 10); },
       "disc 2, block 3 (index entry at 0x", "run past the end of the file", 1, 1},
      {"wrong ISO tag", [](Bytes& b, const Container& c) { b[c.discs[1].header + 11] = '1'; },
       "disc 2, ISO header at 0x", "tag \"PSISOIMG0001\", expected \"PSISOIMG0000\"", 1, 1},
      {"encrypted", [](Bytes& b, const Container& c) { std::memcpy(&b[c.psar], "\0PGD", 4); },
       "DATA.PSAR: encrypted container", "not supported", 1, 1},
      {"second special-data field",
       [](Bytes& b, const Container& c) { PutU32(b, c.psar + 0x284, c.special_offset + 0x2D30); },
       "PSTITLE header, 0x284 (at 0x", "+ 0x2D31", 0, 0},
      {"ISO header byte outside the fields", [](Bytes& b, const Container& c) { b[c.discs[0].header + 0x2000] = 1; },
       "disc 1, ISO header 0x2000 (at 0x", "byte 0x01, expected 0x00 (zero outside the header's fields)", 0, 0},
      {"stored length one byte past the deflate stream",
       [](Bytes& b, const Container& c) {
         // Block 6 is disc 1's last, so it can claim one more byte without running into another
         // block. The closing entry moves along by one; left where it was, it would no longer
         // stand at the blocks' end and the index table would be wrong as well.
         PutU32(b, EntryAt(c, 0, 6) + 4, c.discs[0].index[6].length + 1);
         PutU32(b, EntryAt(c, 0, 7), c.discs[0].end.offset + 1);
       },
       "disc 1, block 6: its deflate stream ends after 367 of the 368 stored bytes", "", 0, 1},
      {"gap between blocks",
       [](Bytes& b, const Container& c) { PutU32(b, EntryAt(c, 0, 1), c.discs[0].index[1].offset + 1); },
       "disc 1, block 1 (index entry at 0x", "expected 0x", 0, std::nullopt},
      {"PSAR offset not aligned", [](Bytes& b, const Container&) { PutU32(b, 0x24, 0x10010); },
       "PBP header, 0x24: DATA.PSAR offset 0x10010 is not a multiple of 0x10000", "", 1, 1},
      {"PBP version", [](Bytes& b, const Container&) { PutU32(b, 0x04, 0x00010001); },
       "PBP header, 0x04: version 0x00010001, expected 0x00010000", "", 0, 0},
      {"not a PBP file", [](Bytes& b, const Container&) { b[1] = 'X'; }, "PBP header, 0x00: magic 0x5042580", "", 1,
       1},
      {"empty file", [](Bytes& b, const Container&) { b.clear(); }, "PBP header: the file has 0 bytes", "", 1, 1},
      // The closing entry after the last block: its offset is where the
      // blocks end, or 0; nothing else in it or after it.
      {"closing entry one byte past the blocks' end",
       [](Bytes& b, const Container& c) { PutU32(b, EntryAt(c, 1, 5), c.discs[1].end.offset + 1); },
       "disc 2, index table: the entry at " + Hex(EntryAt(*parsed_, 1, 5)) +
           " has length 0 and ends the table after 5 blocks, but its offset is " + Hex(parsed_->discs[1].end.offset + 1) +
           ": expected " + Hex(parsed_->discs[1].end.offset) + " (where the blocks end) or 0",
       "", 0, 0},
      {"closing entry at the start of the last block",
       [](Bytes& b, const Container& c) { PutU32(b, EntryAt(c, 0, 7), c.discs[0].index[6].offset); },
       "disc 1, index table: the entry at " + Hex(EntryAt(*parsed_, 0, 7)) + " has length 0", "but its offset is", 0, 0},
      {"closing entry with a byte in its tail", [](Bytes& b, const Container& c) { b[EntryAt(c, 0, 7) + 31] = 1; },
       "disc 1, index table: the entry at " + Hex(EntryAt(*parsed_, 0, 7)) + " has length 0 and ends the table after 7 "
           "blocks, but byte " + Hex(EntryAt(*parsed_, 0, 7) + 31) + " after it is not zero",
       "", 0, 0},
      {"an entry after the closing one", [](Bytes& b, const Container& c) { PutU32(b, EntryAt(c, 0, 8), 0x123); },
       "disc 1, index table: the entry at " + Hex(EntryAt(*parsed_, 0, 7)) + " has length 0", "but byte ", 0, 0},
  };
  // The cases share one folder and one file name, so each starts from a fresh copy of the good
  // bytes and overwrites BAD.PBP.
  for (const Corruption& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes bad = good_->eboot;
    k.apply(bad, *parsed_);
    good_->dir.Write("BAD.PBP", bad);

    RunResult v = Inspect(Concat({"verify", "BAD.PBP"}, good_->names), good_->dir.path());
    EXPECT_EQ(v.status, 1);
    // A search backwards from position 0 can match there alone, so this asks whether the output
    // starts with the text.
    EXPECT_EQ(v.out.rfind(k.verify, 0), 0u) << v.out;
    EXPECT_NE(v.out.find(k.contains), std::string::npos) << v.out;
    // Verify stops at the first broken rule: one line, however many rules a change breaks.
    EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 1) << v.out;

    RunResult i = Inspect({"info", "BAD.PBP"}, good_->dir.path());
    EXPECT_EQ(i.status, k.info) << i.out;
    if (k.info == 1) {
      EXPECT_EQ(std::count(i.out.begin(), i.out.end(), '\n'), 1) << i.out;
    }

    // Files from the case before would make extract refuse to replace them, and its status would
    // then say nothing about this container.
    std::filesystem::remove_all(good_->dir / "x");
    RunResult x = Inspect({"extract", "BAD.PBP", "x"}, good_->dir.path());
    if (k.extract) {
      EXPECT_EQ(x.status, *k.extract) << x.out;
    } else {
      EXPECT_TRUE(x.status == 0 || x.status == 1) << x.status;
    }
    // The playlist names all discs, so it must not appear when one of them failed.
    if (x.status != 0) {
      EXPECT_FALSE(good_->dir.Exists("x/discs.m3u"));
    }
    // Info at 0 with extract at 1 means that the structure could be read and a block's data could
    // not. Extract may then have finished an earlier disc, which is allowed to stay.
    if (x.status == 1 && k.info == 0) {
      // Discs are written whole or not at all: the one extract names is
      // not there.
      for (const char* bin : {"x/disc1.bin", "x/disc2.bin"}) {
        if (good_->dir.Exists(bin)) {
          // A disc that is there must consist of whole blocks, which a file cut off in the middle
          // of one would not.
          EXPECT_EQ(good_->dir.Read(bin).size() % 0x9300, 0u);
        }
      }
      // Takes the last line, since lines about finished discs may come before it. Starting at size
      // - 2 skips the line break that ends the output. With a single line no other break is found,
      // and the result npos + 1 wraps to 0, so the whole output is taken.
      const std::string problem = x.out.substr(x.out.find_last_of('\n', x.out.size() - 2) + 1);
      ASSERT_EQ(problem.rfind("disc ", 0), 0u) << x.out;
      // The character after "disc " is the disc's number; one digit is enough for a container of
      // two discs.
      EXPECT_FALSE(good_->dir.Exists("x/disc" + problem.substr(5, 1) + ".bin")) << x.out;
    }
  }
}

// The container stays good here and the given sources differ from it. The whole output is
// compared, because each of these messages states exactly which disc, block, byte or file is at
// fault.
TEST_F(InspectCorrupt, VerifyComparesWithTheSources) {
  const std::string names[] = {"disc1.bin", "disc2.bin"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> prepare;
    std::string out;
  };
  Bytes changed = good_->images[1];
  // Byte 3 * 37632 + 17 = 112913 of the second disc, which is byte 17 of block 3. Flipping one bit
  // makes sure that the byte differs, whatever it was.
  changed[0x9300 * 3 + 17] ^= 1;
  // The source one byte shorter: its last byte is the container's, but
  // the zero completion of the shorter source has 0 there.
  Bytes shorter = good_->images[0];
  // The case needs a last byte other than 0. A zero there would equal the completion of the
  // shorter source, and verify would rightly find no difference.
  ASSERT_NE(shorter.back(), 0);
  shorter.pop_back();
  // The length of the shortened source is also the position of the byte it lost: 6 * 37632 + 500 -
  // 1 = 226291, or 0x373F3, in block 6.
  const std::string last = std::to_string(shorter.size());
  const std::vector<Case> cases = {
      {"a changed byte", {"disc1.bin", "changed.bin"}, [&] { good_->dir.Write("changed.bin", changed); },
       "disc 2, block 3: differs from changed.bin at byte 112913 (0x1B911)\n"},
      {"sources swapped", {"disc2.bin", "disc1.bin"}, [] {},
       "disc 1: 7 blocks, but disc2.bin has 188160 bytes, 5 blocks\n"},
      {"one source for two discs", {"disc1.bin"}, [] {}, "1 disc image given, the container holds 2 discs\n"},
      {"a byte of the zero completion", {"shorter.bin", "disc2.bin"},
       [&] { good_->dir.Write("shorter.bin", shorter); },
       "disc 1, block 6: differs from shorter.bin at byte " + last + " (0x373F3), in the zero completion\n"},
      {"a source that cannot be opened", {"disc1.bin", "nothere.bin"}, [] {},
       "cannot open nothere.bin: No such file or directory\n"},
      // A source is admitted as psxpack admits a disc: measured with 64-bit
      // sizes (never as a small file), and refused as psxpack refuses it.
      {"a source past 4 GiB", {"big.bin", "disc2.bin"},
       [&] {
         // The file is created empty and then extended, so the test writes no 5 GiB of data. The
         // size is chosen for its low 32 bits: cut to them it would be 1 GiB + 1, or 28533 blocks,
         // which is under the limit of 32256 and would not be refused as too large.
         good_->dir.Write("big.bin", {});
         std::filesystem::resize_file(good_->dir / "big.bin", (uint64_t{5} << 30) + 1);
       },
       "Disc image big.bin is too large: 142664 blocks, at most 32256\n"},
      {"a source that is no raw image", {"disc1.bin", "zipped.bin"},
       [&] {
         // The image keeps its length and changes in its first four bytes alone, the signature of
         // a zip entry. The refusal must therefore come from looking at the content, not from the
         // size or the name.
         Bytes zipped = good_->images[1];
         std::memcpy(zipped.data(), "PK\3\4", 4);
         good_->dir.Write("zipped.bin", zipped);
       },
       "zipped.bin is a zip archive; psxpack needs a raw disc image of 2,352-byte sectors (.bin) or its .cue sheet\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases write their source file here, so this has to run before verify does.
    c.prepare();
    RunResult v = Inspect(Concat({"verify", "EBOOT.PBP"}, c.args), good_->dir.path());
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, c.out);
  }
}

// Containers made before the closing entry end each index table with a
// zero entry: verify takes either and says which; info and extract read
// them alike.
TEST_F(InspectCorrupt, ZeroOrClosingEntryAfterTheLastBlock) {
  ASSERT_TRUE(parsed_->discs[0].has_end && parsed_->discs[1].has_end);
  // The closing entry's offset is the place where the next block would start: the last block's
  // offset plus its stored length.
  EXPECT_EQ(parsed_->discs[0].end.offset, parsed_->discs[0].index.back().offset + parsed_->discs[0].index.back().length);
  Bytes zero = good_->eboot;
  // Block 5 of disc 2 is its closing entry. Its length and tail are zero already, so clearing the
  // offset turns it into an entry of zeros. Disc 1 keeps its closing entry, and verify must tell
  // the two apart in one run.
  PutU32(zero, EntryAt(*parsed_, 1, 5), 0);
  good_->dir.Write("ZERO.PBP", zero);

  RunResult v = Inspect(Concat({"verify", "ZERO.PBP"}, good_->names), good_->dir.path());
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "disc 1: 7 blocks, closed by an index entry at offset " + Hex(parsed_->discs[0].end.offset) +
                       "\ndisc 2: 5 blocks, a zero index entry after the last (no closing entry)\nOK\n");

  const std::string info = Inspect({"info", "EBOOT.PBP"}, good_->dir.path()).out;
  RunResult zero_info = Inspect({"info", "ZERO.PBP"}, good_->dir.path());
  EXPECT_EQ(zero_info.status, 0);
  // The first line holds the file name, which differs between the two runs. From the first line
  // break on, the reports must be the same.
  EXPECT_EQ(zero_info.out.substr(zero_info.out.find('\n')), info.substr(info.find('\n')));  // after the file name
  // Extract without --force refuses files that exist, so the folder is cleared first.
  std::filesystem::remove_all(good_->dir / "z");
  RunResult x = Inspect({"extract", "ZERO.PBP", "z"}, good_->dir.path());
  ASSERT_EQ(x.status, 0) << x.out;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(good_->dir.Read("z/disc" + std::to_string(i + 1) + ".bin"), testkit::ZeroCompleted(good_->images[i]));
  }
}

// A disc image that differs from the container in one block, and takes a
// while to read it.
class SlowImage final : public disc::Source {
 public:
  // The image is copied and the copy is changed, so the suite's shared images stay as they are.
  // The flipped bit is at byte 100 of the given block: for block 2 that is 2 * 37632 + 100 =
  // 75364. The image must reach that far.
  SlowImage(const Bytes& image, uint32_t block, int delay_ms) : bytes_(image), block_(block), delay_ms_(delay_ms) {
    bytes_[uint64_t{block} * 0x9300 + 100] ^= 1;
  }
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t pos, void* dst, size_t n) const override {
    // The block is judged by where the read begins. A read that begins in an earlier block and
    // runs into this one is not delayed.
    if (pos / 0x9300 == block_) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    return disc::MemorySource(bytes_.data(), bytes_.size()).ReadAt(pos, dst, n);
  }

 private:
  Bytes bytes_;
  uint32_t block_;
  int delay_ms_;
};

// The first broken block is named whatever the number of threads.
TEST_F(InspectCorrupt, FirstBrokenBlockDoesNotDependOnThreads) {
  Bytes bad = good_->eboot;
  // 0xFF bytes open a deflate block of the reserved type: never valid.
  for (auto [disc, block] : {std::pair<size_t, size_t>{1, 4}, {0, 5}, {1, 1}}) {
    // The pairs count discs from 0 and the messages from 1, so {0, 5} is the "disc 1, block 5"
    // expected below. It is not the first of the list, so the order of damaging has no part in the
    // result.
    const auto& e = parsed_->discs[disc].index[block];
    // A block of the full length is stored uncompressed, and 0xFF bytes would be ordinary data
    // there. It is left alone, as it could not give the deflate error this half looks for.
    if (e.length < 0x9300) std::memset(&bad[parsed_->discs[disc].data + e.offset], 0xFF, e.length);
  }
  disc::MemorySource source(bad.data(), bad.size());
  // The run with one thread sets the text that the other runs must repeat exactly.
  const std::string one = inspect::Verify(source, {}, {}, 1);
  EXPECT_EQ(one.rfind("disc 1, block 5: not a valid raw deflate stream: invalid block type (stored at 0x", 0), 0u)
      << one;
  // The count 0 is tried too and must give the same text. Each count is run five times, since an
  // order that depends on timing may come out right in a single run.
  for (unsigned threads : {2u, 3u, 8u, 0u}) {
    for (int repeat = 0; repeat < 5; ++repeat) EXPECT_EQ(inspect::Verify(source, {}, {}, threads), one) << threads;
  }

  // The earliest problem wins when a later one is found after it: disc 1's
  // seven blocks and disc 2's first make the first run of eight that a
  // thread claims, disc 2's block 1 opens the second, and its comparison
  // is under way when block 2 of disc 1 fails.
  disc::MemorySource intact(good_->eboot.data(), good_->eboot.size());
  // The delays are set against each other: the mismatch in disc 1 takes 10 ms to read and the one
  // in disc 2 takes 40 ms. On several threads both can be in progress at once, and the message
  // must still be that of disc 1.
  const SlowImage image1(good_->images[0], 2, 10), image2(good_->images[1], 1, 40);
  for (unsigned threads : {1u, 2u, 8u}) {
    EXPECT_EQ(inspect::Verify(intact, {&image1, &image2}, {"disc1.bin", "disc2.bin"}, threads),
              "disc 1, block 2: differs from disc1.bin at byte 75364 (0x12664)")
        << threads;
  }
}

// ---------------------------------------------------------------------------
// A single-disc container and the command line.
// ---------------------------------------------------------------------------
// Its special data by either reading of the ISO header's word at 0x0C:
// the offset from DATA.PSAR, or a template's rule where STARTDAT stands
// there instead, which info and verify name.
TEST(Inspect, SingleDiscContainerWorksWithAllThree) {
  // Both variants hold the same disc and differ in how the word at 0x0C leads to the special data.
  // The same checks run on both, so either reading has to work for info, verify and extract.
  for (const bool template_rule : {false, true}) {
    SCOPED_TRACE(template_rule ? "template rule" : "section size");
    ScratchDir dir;
    fixtures::ContainerDisc disc;
    // Four whole blocks and three sectors of 2352 bytes, so 5 blocks with the last one partly
    // filled.
    disc.image = fixtures::BuildDiscImage(0x9300 * 4 + 2352 * 3, 7);
    disc.game_code = "SCES00344";
    disc.title = "Single";
    fixtures::BaseOptions base;
    base.sfo = fixtures::BuildSfo(fixtures::Ps1SfoEntries("SCES00344", "One Disc Game"));
    dir.Write("EBOOT.PBP", fixtures::BuildSingleDiscContainer(disc, base, template_rule));
    dir.Write("disc.bin", disc.image);
    const Bytes good = dir.Read("EBOOT.PBP");
    const uint32_t psar = testkit::U32(good, 0x24);
    const uint32_t word = testkit::U32(good, psar + 0x0C);
    // The special data has 0x3000 bytes and ends the file, so its position follows from the file's
    // size without using the word under test.
    const uint64_t special = good.size() - 0x3000;

    RunResult info = Inspect({"info", "--json", "EBOOT.PBP"}, dir.path());
    ASSERT_EQ(info.status, 0) << info.out;
    auto doc = JsonParser(info.out).Document();
    ASSERT_TRUE(doc) << info.out;
    EXPECT_EQ((*doc)["kind"].string, "single-disc");
    EXPECT_EQ((*doc)["tag"].string, "PSISOIMG0000");
    EXPECT_EQ((*doc)["main_title"].string, "One Disc Game");
    EXPECT_EQ((*doc)["main_game_code"].string, "SCES00344");
    ASSERT_EQ((*doc)["discs"].items.size(), 1u);
    EXPECT_EQ((*doc)["discs"][0]["blocks"].number, 5);
    EXPECT_EQ((*doc)["discs"][0]["title"].string, "Single");
    EXPECT_EQ((*doc)["special_data"]["size"].number, 0x3000);
    EXPECT_EQ((*doc)["special_data"]["position"].number, static_cast<double>(special));
    EXPECT_EQ((*doc)["special_data"]["rule"].string, template_rule ? "template" : "section size");
    // Checks the fixture rather than the tool: the word plus 0x50000 gives the position under the
    // template's rule, and the word plus the start of DATA.PSAR gives it otherwise. If the fixture
    // wrote the same word for both, the loop would test one variant twice.
    EXPECT_EQ(word, template_rule ? special - 0x50000 : special - psar);

    // Built as containers were before the closing entry: a zero entry.
    const std::string rule_note =
        template_rule ? "special data: found by a template's rule: the ISO header's word " + Hex(word) +
                            " at 0x0C + 0x50000, from the file's start (no \"STARTDAT\" at DATA.PSAR + the word)\n"
                      : "";
    EXPECT_EQ(Inspect({"verify", "EBOOT.PBP", "disc.bin"}, dir.path()).out,
              "disc 1: 5 blocks, a zero index entry after the last (no closing entry)\n" + rule_note + "OK\n");
    RunResult x = Inspect({"extract", "EBOOT.PBP", "out"}, dir.path());
    ASSERT_EQ(x.status, 0) << x.out;
    EXPECT_EQ(dir.Read("out/disc1.bin"), testkit::ZeroCompleted(disc.image));
    const Bytes m3u = dir.Read("out/discs.m3u");
    EXPECT_EQ(std::string(m3u.begin(), m3u.end()), "disc1.cue\n");

    // Its own two ways to fail: encrypted, and special data where neither
    // reading of the word puts it.
    Bytes encrypted = good, moved = good, unaligned = good;
    // The mark begins with a zero byte, so the four bytes are copied by count; a string copy would
    // stop at once.
    std::memcpy(&encrypted[psar + 0x400], "\0PGD", 4);
    // Moving the word by 16 keeps it a multiple of 16, so verify cannot complain of the alignment
    // and has to report that STARTDAT stands at neither place.
    PutU32(moved, psar + 0x0C, word + 16);
    dir.Write("ENCRYPTED.PBP", encrypted);
    dir.Write("MOVED.PBP", moved);
    for (const char* command : {"info", "verify"}) {
      RunResult r = Inspect({command, "ENCRYPTED.PBP"}, dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "disc 1: encrypted container (\"\\0PGD\" at " + Hex(psar + 0x400) + "): not supported\n");
    }
    RunResult r = Inspect({"verify", "MOVED.PBP"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "special data: \"STARTDAT\" stands neither at " + Hex(psar + word + 16) + " (DATA.PSAR + " +
                         Hex(word + 16) + ", the word at " + Hex(psar + 0x0C) + ", ISO header 0x0C) nor at " +
                         Hex(word + 16 + 0x50000) + " (that word + 0x50000, a template's rule)\n");
    // Info gives the special data no such check: a wrong word alone does not make it fail.
    EXPECT_EQ(Inspect({"info", "MOVED.PBP"}, dir.path()).status, 0);
    // One more '0' of fill: the special data where the word says, at an
    // offset that is no multiple of 16.
    unaligned.insert(unaligned.begin() + static_cast<std::ptrdiff_t>(special), '0');
    PutU32(unaligned, psar + 0x0C, word + 1);
    dir.Write("UNALIGNED.PBP", unaligned);
    r = Inspect({"verify", "UNALIGNED.PBP"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ISO header, 0x0C (at " + Hex(psar + 0x0C) + "): special data offset " +
                         Hex(special + 1 - psar) + " is not a multiple of 16\n");
  }
}

// Two names are taken before extract runs: disc2.cue by a plain file and disc1.bin by a link that
// leads out of the folder. Following the link would overwrite a file that the user never named.
TEST(Inspect, ExtractReplacesFilesOnlyWithForceAndNeverFollowsLinks) {
  ScratchDir dir;
  fixtures::ContainerDisc a, b;
  a.image = fixtures::BuildDiscImage(0x9300 * 2, 1);
  b.image = fixtures::BuildDiscImage(0x9300, 2);
  dir.Write("EBOOT.PBP", fixtures::BuildMultiDiscContainer({a, b}, "Two", "SLUS00001"));
  std::filesystem::create_directory(dir / "out");
  dir.Write("out/disc2.cue", {'k', 'e', 'e', 'p'});
  dir.Write("outside.bin", {'o', 'l', 'd'});
  const bool linked = testkit::MakeSymlink(dir / "outside.bin", dir / "out/disc1.bin");
#ifdef _WIN32
  // Where this user may make no link, a file in its place: the refusal and
  // the replacement still hold.
  if (!linked) dir.Write("out/disc1.bin", {'o', 'l', 'd'});
#else
  ASSERT_TRUE(linked);
#endif

  RunResult refused = Inspect({"extract", "EBOOT.PBP", "out"}, dir.path());
  EXPECT_EQ(refused.status, 1);
  // Two of the files are in the way, and the refusal names the first in the order of writing.
  EXPECT_EQ(refused.out, "out/disc1.bin exists; use --force to replace it\n");
  EXPECT_EQ(dir.Read("out/disc2.cue"), (Bytes{'k', 'e', 'e', 'p'}));
  // The name disc1.cue was free, so its absence shows that the names are checked before any file
  // is written.
  EXPECT_FALSE(dir.Exists("out/disc1.cue"));

  // A read-only file is replaced as well.
  std::filesystem::permissions(platform::Path(dir / "out/disc2.cue"), std::filesystem::perms::owner_read |
                                                                        std::filesystem::perms::group_read |
                                                                        std::filesystem::perms::others_read);
  RunResult forced = Inspect({"extract", "--force", "EBOOT.PBP", "out"}, dir.path());
  ASSERT_EQ(forced.status, 0) << forced.out;
  // A new cue sheet starts with FILE and the old content with k, so one character tells which of
  // them is there.
  EXPECT_EQ(dir.Read("out/disc2.cue").front(), 'F');
  // The link's target keeps its old content, and the check below sees a regular file in the link's
  // place. Symlink_status is used there because it looks at the name itself; status would follow a
  // link and report its target.
  EXPECT_EQ(dir.Read("outside.bin"), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "out/disc1.bin")));
  // Both images are whole blocks, two and one, so the extracted files equal them without any zero
  // completion.
  EXPECT_EQ(dir.Read("out/disc1.bin"), a.image);
  EXPECT_EQ(dir.Read("out/disc2.bin"), b.image);
  EXPECT_EQ(forced.out.find("out/disc1.bin: 2 blocks, 75264 bytes\n"), 0u) << forced.out;
}

// A link whose target is missing is a file that exists all the same:
// without --force, extract refuses it before it writes anything.
TEST(Inspect, ExtractRefusesADanglingLinkBeforeWritingAnything) {
  ScratchDir dir;
  fixtures::ContainerDisc a, b;
  a.image = fixtures::BuildDiscImage(0x9300, 1);
  b.image = fixtures::BuildDiscImage(0x9300, 2);
  dir.Write("EBOOT.PBP", fixtures::BuildMultiDiscContainer({a, b}, "Two", "SLUS00001"));
  std::filesystem::create_directory(dir / "out");
  // The target does not exist, so a test that follows the link would report that the name is free,
  // and writing through it would create nowhere.cue.
  if (!testkit::MakeSymlink(dir / "nowhere.cue", dir / "out/disc1.cue")) {
    GTEST_SKIP() << "no symbolic link can be made here";
  }
  RunResult refused = Inspect({"extract", "EBOOT.PBP", "out"}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "out/disc1.cue exists; use --force to replace it\n");
  // The .bin is written before the .cue that is in the way, so this fails if names were checked
  // one at a time while writing.
  EXPECT_FALSE(dir.Exists("out/disc1.bin"));
  EXPECT_FALSE(dir.Exists("nowhere.cue"));

  // With it, the link is replaced, not followed. A folder given with a
  // slash at its end names the same files.
  RunResult forced = Inspect({"extract", "--force", "EBOOT.PBP", "out/"}, dir.path());
  EXPECT_EQ(forced.status, 0) << forced.out;
  // The folder was given as out/ and the lines show one slash, not two. The order is each disc's
  // .bin and .cue, then the playlist.
  EXPECT_EQ(forced.out,
            "out/disc1.bin: 1 blocks, 37632 bytes\nout/disc1.cue\nout/disc2.bin: 1 blocks, 37632 bytes\n"
            "out/disc2.cue\nout/discs.m3u\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "out/disc1.cue")));
  EXPECT_FALSE(dir.Exists("nowhere.cue"));
}

// Reads at positions past 2 and 4 GiB come from there (a sparse file).
TEST(Inspect, FileSourceReadsPast4GiB) {
  ScratchDir dir;
  // The first position does not fit a signed 32-bit number and the second does not fit 32 bits at
  // all: cut to them, 4.5 GiB + 3 becomes 0.5 GiB + 3. That place lies in a hole of zeros, so a
  // wrong position gives zeros instead of the letters.
  const uint64_t at[] = {(uint64_t{2} << 30) + 5, (uint64_t{9} << 29) + 3};  // 2 GiB + 5, 4.5 GiB + 3
  platform::Handle out = 0;
  ASSERT_TRUE(platform::CreateNew(dir / "sparse.bin", &out));
  for (size_t k = 0; k < 2; ++k) {
    // The last character differs, 0 or 1, so a read that lands on the other mark is noticed as
    // well.
    const uint8_t bytes[4] = {'a', 'b', 'c', static_cast<uint8_t>('0' + k)};
    ASSERT_TRUE(platform::WriteAt(out, at[k], bytes, sizeof bytes));
  }
  ASSERT_TRUE(platform::Close(out));
  std::string problem;
  const auto source = disc::FileSource::Open(dir / "sparse.bin", &problem);
  ASSERT_TRUE(source) << problem;
  EXPECT_EQ(source->Size(), at[1] + 4);
  for (size_t k = 0; k < 2; ++k) {
    uint8_t got[6] = {};
    // The read starts one byte early, in the hole, to show that the position is exact. The first
    // read also takes a byte after the mark; the second is one shorter because the mark ends the
    // file, and a sixth byte would lie past it.
    ASSERT_TRUE(source->ReadAt(at[k] - 1, got, k == 0 ? 6 : 5));
    // The length 4 is given because the text starts with a zero byte; without it the string would
    // be empty.
    EXPECT_EQ(std::string(got, got + 5), std::string("\0abc", 4) + static_cast<char>('0' + k));
  }
  uint8_t past[2];
  // Starts on the file's last byte and asks for two. A read that lies partly past the end fails as
  // a whole and does not count as a short one.
  EXPECT_FALSE(source->ReadAt(at[1] + 3, past, 2));
}

// Compared character by character, both after a command line error and at the head of the tool's
// help. A change to the tool's usage text has to be made here too.
constexpr const char kInspectUsage[] =
    "Usage: psxpack-inspect info [--json] EBOOT.PBP\n"
    "       psxpack-inspect verify EBOOT.PBP [DISC_IMAGE...]\n"
    "       psxpack-inspect extract [--force] EBOOT.PBP DIR\n"
    "       psxpack-inspect disc [--json] IMAGE...\n"
    "       psxpack-inspect --version\n";

// The closing part of each command's own help, kept once so that the four texts below cannot drift
// apart. The help of the whole tool does not have it.
constexpr const char kExitStatus[] =
    "Exit status: 0 on success, 1 when a file breaks a rule or cannot be read\n"
    "or written (one line on standard output says why), 2 for a command line\n"
    "that is not understood.\n";

// A command line that is not understood: exit 2, nothing on standard
// output, the problem and the usage text on standard error.
TEST(Inspect, CommandLineErrorsExitTwoWithTheUsage) {
  ScratchDir dir;
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{}, ""},
      {{"frobnicate", "EBOOT.PBP"}, "unknown command frobnicate"},
      {{"info"}, "info takes one EBOOT.PBP"},
      {{"info", "a.pbp", "b.pbp"}, "info takes one EBOOT.PBP"},
      {{"info", "--force", "a.pbp"}, "unknown option --force for info"},
      {{"verify"}, "verify takes an EBOOT.PBP and its disc images"},
      {{"verify", "--json", "a.pbp"}, "unknown option --json for verify"},
      {{"extract", "a.pbp"}, "extract takes an EBOOT.PBP and a directory"},
      {{"extract", "--json", "a.pbp", "dir"}, "unknown option --json for extract"},
      {{"disc", "--force", "a.bin"}, "unknown option --force for disc"},
      // After "--" even --help is an argument.
      {{"info", "--", "--help", "b.pbp"}, "info takes one EBOOT.PBP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = Inspect(c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // A call without arguments has no problem to name, so standard error holds the usage text
    // alone. In the other cases one line with the tool's name and the problem comes before it.
    EXPECT_EQ(r.err, (c.problem.empty() ? "" : "psxpack-inspect: " + c.problem + "\n") + kInspectUsage);
  }
  // The command line is in order here and the file is at fault, so the status is 1 and the message
  // goes to standard output without the usage text.
  RunResult missing = Inspect({"info", "nothere.pbp"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "cannot open nothere.pbp: No such file or directory\n");
  // A folder can be found but is not a file to read, so it gets a message of its own.
  RunResult directory = Inspect({"verify", "."}, dir.path());
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.out, "cannot read .: not a regular file\n");

  RunResult version = Inspect({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "psxpack-inspect " PSXPACK_VERSION "\n");
}

// --help and -h: the usage text for the whole tool, a command's own help
// for a command (anywhere among its arguments), on standard output, with
// status 0 and no file read or written.
TEST(Inspect, HelpOfTheToolAndOfEachCommand) {
  ScratchDir dir;
  const std::string tool_help = std::string(kInspectUsage) + "\n(psxpack-inspect COMMAND --help tells more of each)\n";
  const std::string info =
      "Usage: psxpack-inspect info [--json] EBOOT.PBP\n"
      "\n"
      "Shows what EBOOT.PBP holds: its PBP sections, the PARAM.SFO entries, the\n"
      "kind of container, the main title and game code, and each disc with its\n"
      "game code, title, blocks, tracks and special data.\n"
      "\n"
      "  --json   the same as one JSON object\n"
      "\n" + std::string(kExitStatus);
  const std::string verify =
      "Usage: psxpack-inspect verify EBOOT.PBP [DISC_IMAGE...]\n"
      "\n"
      "Checks EBOOT.PBP against the rules of the containers psxpack writes, and\n"
      "that every block of every disc inflates. Given the disc images it was\n"
      "packed from, one per disc in disc order (raw images, cue sheets, CHD\n"
      "images or containers' discs, GAME.PBP#N), also compares each disc with its\n"
      "image. Prints a line per disc on how its index table ends, then OK;\n"
      "warnings go to standard error.\n"
      "\n" + std::string(kExitStatus);
  const std::string extract =
      "Usage: psxpack-inspect extract [--force] EBOOT.PBP DIR\n"
      "\n"
      "Writes each disc back as DIR/disc1.bin, DIR/disc2.bin, ..., a .cue sheet\n"
      "beside each, and DIR/discs.m3u listing the sheets in disc order. DIR is\n"
      "made when missing.\n"
      "\n"
      "  --force  replace files of these names that exist\n"
      "\n" + std::string(kExitStatus);
  const std::string disc =
      "Usage: psxpack-inspect disc [--json] IMAGE...\n"
      "\n"
      "Describes disc images before they are packed (raw images, cue sheets,\n"
      "CHD images or containers' discs, GAME.PBP#N): their tracks, sectors and\n"
      "size, the volume label, the boot file and the game code it gives, and\n"
      "whether psxpack takes the image.\n"
      "\n"
      "  --json   the same as one JSON object\n"
      "\n" + std::string(kExitStatus);
  // The files named in some cases do not exist in the empty folder. Status 0 therefore shows that
  // help is answered before a file is opened, wherever it stands among the arguments.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, tool_help},
      {{"-h"}, tool_help},
      {{"help"}, tool_help},
      {{"info", "--help"}, info},
      {{"info", "--json", "-h"}, info},
      {{"verify", "--help"}, verify},
      {{"verify", "EBOOT.PBP", "disc1.bin", "--help"}, verify},
      {{"extract", "--help"}, extract},
      {{"extract", "EBOOT.PBP", "out", "--help"}, extract},
      {{"disc", "--help"}, disc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = Inspect(c.args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // The folder is still empty after all runs, so the case of extract with a target did not make
  // the folder out.
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

}  // namespace
