// psxpack-inspect and the table of contents: verify's rules for the table
// (a corruption table over a container packed from a cue sheet), verify
// with cue sheets as sources, info's track list, and extract's round trip
// from a cue sheet of several files back to the same container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "disc/image.h"
#include "disc/toc.h"
#include "fixtures/container.h"
#include "fixtures/sample.h"
#include "inspect/reader.h"
#include "inspect/verify.h"
#include "platform/platform.h"
#include "support/json.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::JsonParser;
using testkit::RunResult;
using testkit::ScratchDir;

constexpr uint64_t kSector = 2352;

RunResult Inspect(const std::vector<std::string>& args, const std::string& dir) {
  return testkit::Run(PSXPACK_INSPECT_BIN, args, dir);
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, v);
  return text;
}

// An ISO header offset as messages write it: "0x082F".
std::string Field(size_t at) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04zX", at);
  return text;
}

uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); }

// Three BCD bytes mm:ss:ff for a frame count.
void PutMsf(uint8_t* p, uint32_t frames) {
  p[0] = Bcd(frames / 4500);
  p[1] = Bcd(frames / 75 % 60);
  p[2] = Bcd(frames % 75);
}

// A WAVE file of CD audio holding these samples.
Bytes Wave(const Bytes& pcm) {
  Bytes w(44 + pcm.size(), 0);
  const auto u32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) w[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  std::memcpy(&w[0], "RIFF", 4);
  u32(4, static_cast<uint32_t>(36 + pcm.size()));
  std::memcpy(&w[8], "WAVEfmt ", 8);
  u32(16, 16);
  w[20] = 1;  // PCM
  w[22] = 2;  // channels
  u32(24, 44100);
  u32(28, 44100 * 4);
  w[32] = 4;
  w[34] = 16;
  std::memcpy(&w[36], "data", 4);
  u32(40, static_cast<uint32_t>(pcm.size()));
  std::copy(pcm.begin(), pcm.end(), w.begin() + 44);
  return w;
}

// One track of a cue sheet in a file of its own, as dumps come.
struct TrackFile {
  std::string mode;      // "MODE2/2352", "MODE1/2352" or "AUDIO"
  uint64_t bytes = 0;    // its data: a BINARY file's bytes, a WAVE file's samples
  bool wave = false;
  uint32_t index00 = 0;  // frames from INDEX 00 (the file's start) to INDEX 01; 0: no INDEX 00
  uint32_t pregap = 0;   // PREGAP frames
  std::string flags;     // a FLAGS line's words, ignored by the packer
};

struct CueDisc {
  std::string cue;               // the sheet's file name
  Bytes joined;                  // the disc's bytes
  std::vector<uint32_t> starts;  // INDEX 01 sector of each track
};

// Writes stem.cue and one file per track ("stem (Track N).bin" or .wav);
// data tracks are generated sectors, audio tracks noise.
CueDisc WriteCueDisc(const ScratchDir& dir, const std::string& stem, const std::vector<TrackFile>& tracks,
                     uint64_t seed) {
  CueDisc d;
  d.cue = stem + ".cue";
  std::string sheet;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const TrackFile& t = tracks[i];
    const bool data = t.mode != "AUDIO";
    const Bytes bytes = data ? fixtures::BuildDiscImage(t.bytes, seed + i)
                             : fixtures::Noise(static_cast<size_t>(t.bytes), static_cast<uint32_t>(seed + i));
    const std::string name = stem + " (Track " + std::to_string(i + 1) + (t.wave ? ").wav" : ").bin");
    dir.Write(name, t.wave ? Wave(bytes) : bytes);
    const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
    sheet += "FILE \"" + name + "\" " + (t.wave ? "WAVE" : "BINARY") + "\n  TRACK " + number + " " + t.mode + "\n";
    if (!t.flags.empty()) sheet += "    FLAGS " + t.flags + "\n";
    const auto time = [](uint32_t f) {
      char text[16];
      std::snprintf(text, sizeof text, "%02u:%02u:%02u", f / 4500, f / 75 % 60, f % 75);
      return std::string(text);
    };
    if (t.pregap > 0) sheet += "    PREGAP " + time(t.pregap) + "\n";
    if (t.index00 > 0) sheet += "    INDEX 00 00:00:00\n";
    sheet += "    INDEX 01 " + time(t.index00) + "\n";
    d.joined.resize(d.joined.size() + t.pregap * kSector, 0);
    d.starts.push_back(static_cast<uint32_t>(d.joined.size() / kSector) + t.index00);
    d.joined.insert(d.joined.end(), bytes.begin(), bytes.end());
    d.joined.resize((d.joined.size() + kSector - 1) / kSector * kSector, 0);  // a WAVE file's silence
  }
  dir.Write(d.cue, Bytes(sheet.begin(), sheet.end()));
  return d;
}

// A data track and three audio tracks: one BINARY with a two-second
// INDEX 00 pregap and FLAGS, one WAVE (not whole sectors) with a
// one-second pregap, one BINARY after a PREGAP of 30 frames. 671 sectors,
// 42 blocks, the last one not full.
const std::vector<TrackFile> kFourTracks = {
    {"MODE2/2352", 300 * kSector, false, 0, 0, ""},
    {"AUDIO", 200 * kSector, false, 150, 0, "DCP"},
    {"AUDIO", 90 * kSector + 1000, true, 75, 0, ""},
    {"AUDIO", 50 * kSector, false, 0, 30, ""},
};

// Packs the discs at these paths with the sample base and the same
// SOURCE_DATE_EPOCH every time.
RunResult Pack(const ScratchDir& dir, const std::vector<std::string>& discs) {
  dir.Write("BASE.PBP", fixtures::BuildBase());
  return testkit::RunPacker(testkit::PackArgs(discs), dir.path(), {{"SOURCE_DATE_EPOCH", "1"}});
}

// ---------------------------------------------------------------------------
// The rules a table keeps against the disc's blocks.
// ---------------------------------------------------------------------------
TEST(InspectTocRules, TableFitsTheBlocksOfItsDisc) {
  const auto toc = [](std::vector<uint32_t> starts, uint32_t lead_out, bool classic = false) {
    disc::Toc t;
    for (size_t i = 0; i < starts.size(); ++i) t.tracks.push_back({static_cast<int>(i + 1), i > 0, starts[i]});
    t.lead_out = lead_out;
    t.classic = classic;
    return t;
  };
  struct Case {
    disc::Toc toc;
    uint32_t blocks;
    std::string problem;  // "" when the table fits
  };
  const std::vector<Case> cases = {
      {toc({0}, 122797, true), 0, ""},  // an empty disc
      {toc({0}, 122797, true), 1, ""},
      // 7,675 blocks hold sectors 122,784 to 122,799 in the last: a disc of
      // at most 122,797 sectors may end there; one more block may not.
      {toc({0}, 122797, true), 7675, ""},
      {toc({0}, 122797, true), 7676, "the classic lead-out at 27:19:22 (sector 122797) lies before the disc's last block"},
      {toc({0}, 122798), 7675, ""},
      {toc({0}, 122797), 7675, "one data track with the lead-out moved to sector 122797"},
      {toc({0, 450}, 671), 42, ""},
      {toc({0, 450}, 672), 42, ""},
      {toc({0, 450}, 657), 42, ""},
      {toc({0, 450}, 656), 42, "the lead-out at sector 656 does not end the disc's last block"},
      {toc({0, 450}, 673), 42, "the lead-out at sector 673 does not end the disc's last block"},
      {toc({0, 672}, 680), 42, "track 02 starts at sector 672, but the disc's 42 blocks hold sectors 0 to 671"},
      {toc({0, 450}, 671), 0, "an empty disc keeps the classic table"},
      // A disc longer than 99:59:74 can say: its lead-out stays there.
      {toc({0, 450}, 449849), 32256, ""},
      {toc({0, 450}, 449848), 32256, "does not end the disc's last block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks, lead-out " << c.toc.lead_out);
    disc::TocProblem problem;
    const bool fits = inspect::TocFitsBlocks(c.toc, c.blocks, &problem);
    EXPECT_EQ(fits, c.problem.empty()) << problem.message;
    if (!fits) {
      EXPECT_NE(problem.message.find(c.problem), std::string::npos) << problem.message;
    }
  }
}

// Extract cuts a disc at its table's end only where the table says it.
TEST(InspectTocRules, ExtractCutsOnlyAtATrueEnd) {
  const auto disc = [](uint32_t blocks, uint32_t lead_out, bool classic) {
    inspect::Disc d;
    d.index.resize(blocks, inspect::IndexEntry{0, 0x9300});
    d.has_toc = true;
    d.toc.tracks = {{1, false, 0}};
    d.toc.lead_out = lead_out;
    d.toc.classic = classic;
    return d;
  };
  struct Case {
    const char* name;
    inspect::Disc d;
    uint64_t size;
  };
  const std::vector<Case> cases = {
      {"TrueEnd", disc(42, 660, false), 660 * kSector},
      {"EndOnTheLastSector", disc(42, 672, false), 42 * 0x9300},
      {"Classic", disc(1, 122797, true), 0x9300},
      // 99:59:74 is where any longer disc's end is put: the disc may go on.
      {"LeadOutAt99_59_74", disc(28116, 449849, false), 28116ull * 0x9300},
      {"JustBefore99_59_74", disc(28116, 449848, false), 449848 * kSector},
  };
  for (const Case& c : cases) EXPECT_EQ(inspect::ExtractedSize(c.d), c.size) << c.name;
}

// ---------------------------------------------------------------------------
// A container of a four-track cue sheet (disc 1) and a raw image (disc 2).
// ---------------------------------------------------------------------------
class InspectToc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    disc1_ = new CueDisc(WriteCueDisc(*dir_, "game", kFourTracks, 10));
    raw_ = new Bytes(fixtures::BuildDiscImage(0x9300 * 5 + kSector * 3, 20));  // 83 sectors, 6 blocks
    dir_->Write("disc2.bin", *raw_);
    const RunResult r = Pack(*dir_, {disc1_->cue, "disc2.bin"});
    ASSERT_EQ(r.status, 0) << r.out;
    eboot_ = new Bytes(dir_->Read("EBOOT.PBP"));
    parsed_ = new testkit::Container(testkit::Parse(*eboot_));
  }
  static void TearDownTestSuite() {
    delete parsed_;
    delete eboot_;
    delete raw_;
    delete disc1_;
    delete dir_;
  }
  // The table of contents area of disc k (from 0) in a copy of the container.
  static uint8_t* Toc(Bytes& b, size_t k) { return &b[parsed_->discs[k].header + 0x800]; }

  static ScratchDir* dir_;
  static CueDisc* disc1_;
  static Bytes* raw_;
  static Bytes* eboot_;
  static testkit::Container* parsed_;
};
ScratchDir* InspectToc::dir_ = nullptr;
CueDisc* InspectToc::disc1_ = nullptr;
Bytes* InspectToc::raw_ = nullptr;
Bytes* InspectToc::eboot_ = nullptr;
testkit::Container* InspectToc::parsed_ = nullptr;

TEST_F(InspectToc, PackedTableIsTheCueSheetsTracks) {
  // The table the packer wrote, spelled out: A0, A1 (last track 04), A2
  // (671 + 150 frames = 00:10:71), then the tracks at 0, 450, 575 and 621.
  const Bytes want = {
      0x41, 0, 0xA0, 0, 0, 0, 0, 0x01, 0x20, 0x00,        //
      0x01, 0, 0xA1, 0, 0, 0, 0, 0x04, 0x00, 0x00,        //
      0x01, 0, 0xA2, 0, 0, 0, 0, 0x00, 0x10, 0x71,        //
      0x41, 0, 0x01, 0x00, 0x02, 0x01, 0, 0x00, 0x02, 0x00,  //
      0x01, 0, 0x02, 0x00, 0x06, 0x00, 0, 0x00, 0x08, 0x00,  //
      0x01, 0, 0x03, 0x00, 0x07, 0x50, 0, 0x00, 0x09, 0x50,  //
      0x01, 0, 0x04, 0x00, 0x08, 0x21, 0, 0x00, 0x10, 0x21,  //
  };
  Bytes copy = *eboot_;
  EXPECT_EQ(Bytes(Toc(copy, 0), Toc(copy, 0) + want.size()), want);
  EXPECT_EQ(disc1_->starts, (std::vector<uint32_t>{0, 450, 575, 621}));
  EXPECT_EQ(disc1_->joined.size(), 671 * kSector);

  RunResult v = Inspect({"verify", "EBOOT.PBP"}, dir_->path());
  EXPECT_EQ(v.out, testkit::VerifyOk(*parsed_));
  EXPECT_EQ(v.status, 0);
}

TEST_F(InspectToc, VerifyTakesCueSheetsAsSources) {
  // A copy of the sheet and its files with one byte of the WAVE file's
  // samples changed: they begin at sector 500 of the disc.
  std::filesystem::create_directory(platform::Path(dir_->path() + "/changed"));
  for (const char* name : {"game.cue", "game (Track 1).bin", "game (Track 2).bin", "game (Track 3).wav",
                           "game (Track 4).bin"}) {
    Bytes b = dir_->Read(name);
    if (std::string(name).find(".wav") != std::string::npos) b[44 + 1000] ^= 0x40;
    dir_->Write(std::string("changed/") + name, b);
  }
  const uint64_t changed = 500 * kSector + 1000;
  dir_->Write("joined.bin", disc1_->joined);
  const std::string missing = "FILE x.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  dir_->Write("missing.cue", Bytes(missing.begin(), missing.end()));

  struct Case {
    std::string source;  // for disc 1; disc2.bin for disc 2
    std::string out;
  };
  const std::vector<Case> cases = {
      {"game.cue", testkit::VerifyOk(*parsed_)},
      {"changed/game.cue", "disc 1, block " + std::to_string(changed / 0x9300) +
                               ": differs from changed/game.cue at byte " + std::to_string(changed) + " (" +
                               Hex(changed) + ")\n"},
      // The same bytes as one raw image: one data track, not the table.
      {"joined.bin", "disc 1, ISO header 0x080A (at " + Hex(parsed_->discs[0].header + 0x80A) +
                         "): table of contents byte 0x01, expected 0x41 as psxpack writes it for joined.bin (1 track, "
                         "671 sectors)\n"},
      {"missing.cue", "missing.cue, line 1: Cannot open x.bin\n"},
      {"nothere.cue", "cannot open nothere.cue: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    RunResult v = Inspect({"verify", "EBOOT.PBP", c.source, "disc2.bin"}, dir_->path());
    EXPECT_EQ(v.out, c.out);
    EXPECT_EQ(v.status, c.source == "game.cue" ? 0 : 1);
  }
}

TEST_F(InspectToc, InfoListsTheTracks) {
  RunResult t = Inspect({"info", "EBOOT.PBP"}, dir_->path());
  ASSERT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("Disc 1  table of contents: 4 tracks, the lead-out at sector 671\n"
                       "  Track  Type   Sector     Start  Sectors    Length\n"
                       "     01  data        0  00:00:00      450  00:06:00\n"
                       "     02  audio     450  00:06:00      125  00:01:50\n"
                       "     03  audio     575  00:07:50       46  00:00:46\n"
                       "     04  audio     621  00:08:21       50  00:00:50\n\n"
                       "Disc 2  the classic table of contents: one data track; its lead-out is fixed at 27:19:22 "
                       "(sector 122797), not the disc's end\n"
                       "  Track  Type  Sector     Start  Sectors    Length\n"
                       "     01  data       0  00:00:00   122797  27:17:22\n\n"),
            std::string::npos)
      << t.out;

  RunResult j = Inspect({"info", "--json", "EBOOT.PBP"}, dir_->path());
  ASSERT_EQ(j.status, 0) << j.out;
  auto doc = JsonParser(j.out).Document();
  ASSERT_TRUE(doc) << j.out;
  const testkit::Json& toc = (*doc)["discs"][0]["toc"];
  EXPECT_FALSE(toc["classic"].boolean);
  EXPECT_EQ(toc["lead_out"].number, 671);
  ASSERT_EQ(toc["tracks"].items.size(), 4u);
  const testkit::Json& third = toc["tracks"][2];
  EXPECT_EQ(third["number"].number, 3);
  EXPECT_EQ(third["type"].string, "audio");
  EXPECT_EQ(third["start"].number, 575);
  EXPECT_EQ(third["start_time"].string, "00:07:50");
  EXPECT_EQ(third["sectors"].number, 46);
  EXPECT_EQ(third["length"].string, "00:00:46");
  EXPECT_EQ((*doc)["discs"][0]["toc_problem"].type, testkit::Json::kNull);
  EXPECT_TRUE((*doc)["discs"][1]["toc"]["classic"].boolean);
}

struct TocCorruption {
  const char* name;
  size_t disc;                               // from 0
  std::function<void(uint8_t* area)> apply;  // on the table's area
  size_t at;                                 // the ISO header offset named
  std::string message;                       // after "table of contents: "
};

TEST_F(InspectToc, VerifyHoldsTheTableToItsRules) {
  const std::vector<TocCorruption> cases = {
      {"a BCD digit above 9", 0, [](uint8_t* a) { a[4 * 10 + 9] = 0x1A; }, 0x82F,
       "track 02's start is not a valid BCD time"},
      {"tracks out of order", 0, [](uint8_t* a) { std::memcpy(&a[5 * 10 + 7], &a[4 * 10 + 7], 3); }, 0x839,
       "track 03 does not start after the track before it"},
      {"A1 counting a track too many", 0, [](uint8_t* a) { a[1 * 10 + 7] = 0x05; }, 0x848,
       "entry 7 has POINT 0x00, expected 0x05: tracks are numbered 01, 02, ... in order"},
      {"A1 counting a track too few", 0, [](uint8_t* a) { a[1 * 10 + 7] = 0x03; }, 0x83C,
       "byte 0x01 after the table's last entry, expected 0x00"},
      {"a track starting past the blocks", 0,
       [](uint8_t* a) {
         PutMsf(&a[6 * 10 + 3], 700);
         PutMsf(&a[6 * 10 + 7], 850);
         PutMsf(&a[2 * 10 + 7], 851);
       },
       0x843, "track 04 starts at sector 700, but the disc's 42 blocks hold sectors 0 to 671"},
      {"the lead-out past the last block", 0, [](uint8_t* a) { PutMsf(&a[2 * 10 + 7], 673 + 150); }, 0x81B,
       "the lead-out at sector 673 does not end the disc's last block: the disc's 42 blocks hold sectors 0 to 671, "
       "so it lies at sector 657 to 672"},
      {"an audio track's control byte with a flag", 0, [](uint8_t* a) { a[4 * 10] = 0x05; }, 0x828,
       "track 02's control byte 0x05 is neither 0x41 (data) nor 0x01 (audio)"},
      {"A2's control byte not the last track's", 0, [](uint8_t* a) { a[2 * 10] = 0x41; }, 0x814,
       "A2's control byte 0x41 is not the last track's 0x01"},
      {"one data track with its lead-out moved on a short disc", 1, [](uint8_t* a) { PutMsf(&a[2 * 10 + 7], 83 + 150); },
       0x81B, "one data track with the lead-out moved to sector 83: a disc of at most 122797 sectors keeps the classic "
              "lead-out at 27:19:22"},
      // Track 4 moved to sector 660, inside the last block, and the
      // lead-out with it: a track of no sectors.
      {"the lead-out at the last track's start", 0,
       [](uint8_t* a) {
         PutMsf(&a[6 * 10 + 3], 660);
         PutMsf(&a[6 * 10 + 7], 660 + 150);
         PutMsf(&a[2 * 10 + 7], 660 + 150);
       },
       0x81B, "the lead-out does not come after the last track's start"},
      {"a running time one frame off", 0, [](uint8_t* a) { a[4 * 10 + 5] = 0x01; }, 0x82B,
       "track 02's running time is not its start without the 150 frames"},
      {"a running time one minute off", 0, [](uint8_t* a) { a[5 * 10 + 3] = 0x01; }, 0x835,
       "track 03's running time is not its start without the 150 frames"},
      {"A0's control byte of an audio track before a data track 1", 0, [](uint8_t* a) { a[0] = 0x01; }, 0x800,
       "A0's control byte 0x01 is not track 01's 0x41"},
      {"A1's control byte not the last track's", 0, [](uint8_t* a) { a[1 * 10] = 0x41; }, 0x80A,
       "A1's control byte 0x41 is not the last track's 0x01"},
      {"a start's frames at 75", 0, [](uint8_t* a) { a[4 * 10 + 9] = 0x75; }, 0x82F,
       "track 02's start is not a valid BCD time"},
      {"a start's seconds at 60", 0, [](uint8_t* a) { a[4 * 10 + 8] = 0x60; }, 0x82F,
       "track 02's start is not a valid BCD time"},
      {"the lead-out's frames at 75", 0, [](uint8_t* a) { a[2 * 10 + 9] = 0x75; }, 0x81B,
       "A2's lead-out time is not a valid BCD time"},
      {"A1 naming track 00", 0, [](uint8_t* a) { a[1 * 10 + 7] = 0x00; }, 0x811,
       "A1 holds 0x00 0x00 0x00, expected the last track (BCD 01 to 99) and two zeros"},
      {"a track's TNO byte", 0, [](uint8_t* a) { a[5 * 10 + 1] = 0x01; }, 0x833,
       "entry 5's TNO byte is 0x01, expected 0x00"},
      {"a track's ZERO byte", 0, [](uint8_t* a) { a[5 * 10 + 6] = 0x01; }, 0x838,
       "entry 5's ZERO byte is 0x01, expected 0x00"},
      {"a running time in A2", 0, [](uint8_t* a) { a[2 * 10 + 4] = 0x01; }, 0x818,
       "entry 2's running time byte is 0x01, expected 0x00"},
      {"A0 without the disc type", 0, [](uint8_t* a) { a[8] = 0x00; }, 0x807,
       "A0 holds 0x01 0x00 0x00, expected 0x01 0x20 0x00 (first track 01, CD-ROM XA)"},
      {"A1's POINT", 0, [](uint8_t* a) { a[1 * 10 + 2] = 0xA0; }, 0x80C, "entry 1 has POINT 0xA0, expected 0xA1"},
      {"track 01 not at 00:02:00", 0, [](uint8_t* a) { a[3 * 10 + 9] = 0x01; }, 0x81E,
       "track 01's entry is not 41 00 01 00 02 01 00 00 02 00 (a data track at 00:02:00)"},
      {"A1 naming track 00 of a raw image's table", 1, [](uint8_t* a) { a[1 * 10 + 7] = 0x00; }, 0x811,
       "A1 holds 0x00 0x00 0x00, expected the last track (BCD 01 to 99) and two zeros"},
  };
  for (const TocCorruption& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes bad = *eboot_;
    k.apply(Toc(bad, k.disc));
    dir_->Write("BAD.PBP", bad);
    const uint64_t at = parsed_->discs[k.disc].header + k.at;

    RunResult v = Inspect({"verify", "BAD.PBP"}, dir_->path());
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "disc " + std::to_string(k.disc + 1) + ", ISO header " + Field(k.at) + " (at " +
                         Hex(at) + "): table of contents: " + k.message + "\n");

    // info shows what it can and names the fault.
    RunResult i = Inspect({"info", "BAD.PBP"}, dir_->path());
    EXPECT_EQ(i.status, 0) << i.out;
    const std::string named = "ISO header " + Field(k.at) + ": " + k.message;
    EXPECT_NE(i.out.find(named), std::string::npos) << i.out;

    // extract falls back to one data track and the whole blocks, and says
    // why.
    std::filesystem::remove_all(platform::Path(dir_->path() + "/x"));
    RunResult x = Inspect({"extract", "BAD.PBP", "x"}, dir_->path());
    EXPECT_EQ(x.status, 0) << x.out;
    const std::string n = std::to_string(k.disc + 1);
    EXPECT_NE(x.out.find("disc " + n + ": its table of contents breaks a rule (" + named + "); disc" + n +
                         ".cue lists one data track\n"),
              std::string::npos)
        << x.out;
    EXPECT_EQ(Text(dir_->Read("x/disc" + n + ".cue")),
              "FILE \"disc" + n + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    EXPECT_EQ(dir_->Read("x/disc" + n + ".bin").size(), parsed_->discs[k.disc].index.size() * 0x9300);

  }
}

// ---------------------------------------------------------------------------
// extract: a disc packed from a cue sheet comes back as its files joined.
// ---------------------------------------------------------------------------
TEST(InspectTocExtract, CueSheetDiscsComeBackExactlyAndRepackTheSameContainer) {
  ScratchDir dir;
  const CueDisc one = WriteCueDisc(dir, "game1", kFourTracks, 30);
  // A MODE1 data track (the table cannot tell it from MODE2) and a WAVE
  // track four bytes into its last sector: 74 sectors, 5 blocks.
  const CueDisc two = WriteCueDisc(
      dir, "game2", {{"MODE1/2352", 40 * kSector, false, 0, 0, ""}, {"AUDIO", 33 * kSector + 4, true, 10, 0, ""}}, 40);
  RunResult packed = Pack(dir, {one.cue, two.cue});
  ASSERT_EQ(packed.status, 0) << packed.out;

  RunResult x = Inspect({"extract", "EBOOT.PBP", "out"}, dir.path());
  ASSERT_EQ(x.status, 0) << x.out;
  EXPECT_EQ(x.out,
            "out/disc1.bin: 42 blocks, 1578192 bytes (671 sectors, cut at the lead-out)\n"
            "out/disc1.cue\n"
            "out/disc2.bin: 5 blocks, 174048 bytes (74 sectors, cut at the lead-out)\n"
            "out/disc2.cue\n"
            "out/discs.m3u\n");
  EXPECT_EQ(dir.Read("out/disc1.bin"), one.joined);
  EXPECT_EQ(dir.Read("out/disc2.bin"), two.joined);
  EXPECT_EQ(Text(dir.Read("out/disc1.cue")),
            "FILE \"disc1.bin\" BINARY\n"
            "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 01 00:06:00\n"
            "  TRACK 03 AUDIO\n    INDEX 01 00:07:50\n"
            "  TRACK 04 AUDIO\n    INDEX 01 00:08:21\n");
  EXPECT_EQ(Text(dir.Read("out/disc2.cue")),
            "FILE \"disc2.bin\" BINARY\n"
            "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 01 00:00:50\n");

  // Each extracted sheet reads back to the tracks of the original one.
  for (const auto& [original, extracted] : {std::pair{one.cue, "out/disc1.cue"}, std::pair{two.cue, "out/disc2.cue"}}) {
    SCOPED_TRACE(original);
    disc::Disc a, b;
    std::string problem;
    ASSERT_TRUE(disc::OpenDisc(dir / original, &a, &problem)) << problem;
    ASSERT_TRUE(disc::OpenDisc(dir / extracted, &b, &problem)) << problem;
    ASSERT_EQ(a.layout.tracks.size(), b.layout.tracks.size());
    for (size_t i = 0; i < a.layout.tracks.size(); ++i) {
      EXPECT_EQ(b.layout.tracks[i].number, a.layout.tracks[i].number);
      EXPECT_EQ(b.layout.tracks[i].audio(), a.layout.tracks[i].audio());
      EXPECT_EQ(b.layout.tracks[i].start, a.layout.tracks[i].start);
    }
    EXPECT_EQ(b.layout.size, a.layout.size);
  }
  RunResult v = Inspect({"verify", "EBOOT.PBP", "out/disc1.cue", "out/disc2.cue"}, dir.path());
  EXPECT_EQ(v.out, testkit::VerifyOk(testkit::Parse(dir.Read("EBOOT.PBP"))));

  // Packing the extracted sheets gives the same container again.
  ScratchDir again;
  for (const char* name : {"disc1.bin", "disc1.cue", "disc2.bin", "disc2.cue"}) {
    again.Write(name, dir.Read(std::string("out/") + name));
  }
  RunResult repacked = Pack(again, {"disc1.cue", "disc2.cue"});
  ASSERT_EQ(repacked.status, 0) << repacked.out;
  EXPECT_TRUE(again.Read("EBOOT.PBP") == dir.Read("EBOOT.PBP"));
}

// ---------------------------------------------------------------------------
// Tables that only a single-disc container or a long disc has.
// ---------------------------------------------------------------------------

// A single-disc container's ISO header is its own, not the packer's: its
// table is not held to the rules of the tables psxpack writes.
TEST(InspectTocSingleDisc, TableIsNotHeldToThePackersRules) {
  ScratchDir dir;
  fixtures::ContainerDisc disc;
  disc.image = fixtures::BuildDiscImage(67 * kSector, 3);
  Bytes eboot = fixtures::BuildSingleDiscContainer(disc);
  // A2 at 00:02:67, the disc's own end, where psxpack keeps 27:19:22.
  const uint64_t a2 = testkit::U32(eboot, 0x24) + 0x800 + 2 * 10 + 7;
  eboot[a2] = 0x00, eboot[a2 + 1] = 0x02, eboot[a2 + 2] = 0x67;
  dir.Write("EBOOT.PBP", eboot);
  dir.Write("disc.bin", disc.image);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"verify", "EBOOT.PBP"}, {"verify", "EBOOT.PBP", "disc.bin"}}) {
    RunResult v = Inspect(args, dir.path());
    EXPECT_EQ(v.out, "disc 1: 5 blocks, a zero index entry after the last (no closing entry)\nOK\n") << args.size();
    EXPECT_EQ(v.status, 0) << args.size();
  }
}

// The last bytes of a file.
Bytes Tail(const std::string& path, size_t n) {
  std::ifstream f(platform::Path(path), std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::streamoff>(f.tellg());
  Bytes b(n, 0);
  f.seekg(size - static_cast<std::streamoff>(n));
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
  return b;
}

// A raw image of `bytes` bytes, zeros (sparse where the system can) but
// for `tail` at its end.
void LongImage(const ScratchDir& dir, const std::string& name, uint64_t bytes, const Bytes& tail) {
  std::ofstream(platform::Path(dir / name)).close();
  std::filesystem::resize_file(platform::Path(dir / name), bytes);
  std::fstream f(platform::Path(dir / name), std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(bytes - tail.size()));
  f.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
}

// Discs longer than the classic lead-out: a part sector at the end counts
// whole, in the table and in what extract writes; a classic table says
// nothing of where its disc ends, so extract keeps every block.
TEST(InspectTocExtract, LongDiscsComeBackWithEveryByteOfTheImage) {
  ScratchDir dir;
  const Bytes tail1 = fixtures::Noise(kSector + 100, 1), tail2 = fixtures::Noise(kSector, 2);
  LongImage(dir, "disc1.bin", 122800 * kSector + 100, tail1);  // 7,676 blocks
  LongImage(dir, "disc2.bin", 122799 * kSector, tail2);        // 7,675 blocks
  dir.Write("BASE.PBP", fixtures::BuildBase());
  const RunResult packed = testkit::RunPacker(testkit::PackArgs({"disc1.bin", "disc2.bin"}, "1"), dir.path(),
                                              {{"SOURCE_DATE_EPOCH", "1"}});
  ASSERT_EQ(packed.status, 0) << packed.out;
  Bytes eboot = dir.Read("EBOOT.PBP");
  const testkit::Container c = testkit::Parse(eboot);
  ASSERT_EQ(c.discs.size(), 2u);
  // A2 of disc 1: 122,801 sectors + 150 frames, 27:19:26; of disc 2
  // 122,799 + 150, 27:19:24.
  const auto a2 = [&](size_t d) { return Bytes(&eboot[c.discs[d].header + 0x81B], &eboot[c.discs[d].header + 0x81E]); };
  EXPECT_EQ(a2(0), (Bytes{0x27, 0x19, 0x26}));
  EXPECT_EQ(a2(1), (Bytes{0x27, 0x19, 0x24}));
  EXPECT_EQ(Inspect({"verify", "EBOOT.PBP", "disc1.bin", "disc2.bin"}, dir.path()).out, testkit::VerifyOk(c));

  // Disc 2 with the classic table, as another tool may write it: valid
  // for 7,675 blocks, whose last starts before sector 122,797.
  eboot[c.discs[1].header + 0x81D] = 0x22;
  dir.Write("CLASSIC.PBP", eboot);
  EXPECT_EQ(Inspect({"verify", "CLASSIC.PBP"}, dir.path()).out, testkit::VerifyOk(c));

  RunResult x = Inspect({"extract", "CLASSIC.PBP", "out"}, dir.path());
  ASSERT_EQ(x.status, 0) << x.out;
  EXPECT_EQ(x.out,
            "out/disc1.bin: 7676 blocks, 288827952 bytes (122801 sectors, cut at the lead-out)\n"
            "out/disc1.cue\n"
            "out/disc2.bin: 7675 blocks, 288825600 bytes\n"
            "out/disc2.cue\n"
            "out/discs.m3u\n");
  Bytes want1 = tail1;
  want1.resize(want1.size() + kSector - 100, 0);  // the part sector completed with zeros
  EXPECT_EQ(Tail(dir / "out/disc1.bin", want1.size()), want1);
  Bytes want2 = tail2;
  want2.resize(want2.size() + kSector, 0);  // sector 122,799, past the image, is a zero one
  EXPECT_EQ(Tail(dir / "out/disc2.bin", want2.size()), want2);
}

}  // namespace
