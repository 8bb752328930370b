// Opening a disc from a path, as both tools do: cue sheets on disk just
// inside and just outside each rule (the message is the one a user reads),
// a sheet's name in any case, the size limits of a sheet and of a disc,
// and WAVE files laid out as real ones are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "disc/image.h"
#include "fixtures/sample.h"
#include "platform/platform.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::ScratchDir;

constexpr uint64_t S = 2352;

// The one place these tests open a disc.
bool Open(const std::string& path, disc::Disc* d, std::string* problem) { return disc::OpenDisc(path, d, problem); }

// A file of `bytes` zeros, sparse where the system can.
void Zeros(const ScratchDir& dir, const std::string& name, uint64_t bytes) {
  std::ofstream(platform::Path(dir / name)).close();
  std::filesystem::resize_file(platform::Path(dir / name), bytes);
}

void WriteText(const ScratchDir& dir, const std::string& name, const std::string& text) {
  dir.Write(name, Bytes(text.begin(), text.end()));
}

// text padded with REM lines to exactly `size` bytes.
std::string PaddedTo(std::string text, size_t size) {
  const std::string line = "REM " + std::string(75, 'x') + "\n";
  while (text.size() + 2 * line.size() <= size) text += line;
  // The last line takes what is left: 80 to 159 bytes.
  text += "REM " + std::string(size - text.size() - 5, 'y') + "\n";
  return text;
}

const std::string kTrack1 = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
// Track 2 in a file of its own, up to (not including) its first INDEX.
const std::string kTrack2 = kTrack1 + "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n";

struct SheetCase {
  const char* name;
  std::string sheet;  // its file name
  std::string text;
  std::vector<std::pair<std::string, uint64_t>> files;  // name, sectors
  // Refused: what follows the sheet's path in the message. Accepted ("").
  std::string problem;
  std::vector<uint32_t> starts = {};  // each track's sector, when accepted
  uint64_t sectors = 0;
  uint64_t zeros = 0;  // when not 0, the sheet is this many zero bytes instead of text
};

void PrintTo(const SheetCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SheetCase>& SheetCases() {
  const std::vector<std::pair<std::string, uint64_t>> ab = {{"a.bin", 10}, {"b.bin", 10}};
  const std::string max_cue = PaddedTo(kTrack1, 1 << 20);
  static const std::vector<SheetCase> cases = {
      // Index numbers ascend strictly; times may stand still.
      {"IndexNumberRepeated", "game.cue", kTrack2 + "    INDEX 01 00:00:00\n    INDEX 01 00:00:05\n", ab,
       ", line 7: INDEX 01 after INDEX 01: index numbers ascend (00, 01, 02, ...)"},
      {"Index02Repeated", "game.cue",
       kTrack2 + "    INDEX 01 00:00:00\n    INDEX 02 00:00:03\n    INDEX 02 00:00:04\n", ab,
       ", line 8: INDEX 02 after INDEX 02: index numbers ascend (00, 01, 02, ...)"},
      {"ZeroLengthPregap", "game.cue", kTrack2 + "    INDEX 00 00:00:00\n    INDEX 01 00:00:00\n", ab, "", {0, 10},
       20},
      {"Index02AtIndex01", "game.cue", kTrack2 + "    INDEX 01 00:00:04\n    INDEX 02 00:00:04\n", ab, "", {0, 14},
       20},
      // Track 1 begins its first file, even with an INDEX 00 before.
      {"Track1Index00InTheFileBefore", "game.cue",
       "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 00 00:00:00\nFILE \"b.bin\" BINARY\n"
       "    INDEX 01 00:00:00\n",
       {{"a.bin", 5}, {"b.bin", 10}},
       ", line 5: track 01 must start at the start of its file: INDEX 01 00:00:00 and no PREGAP"},
      // Each gap once a track.
      {"PregapTwice", "game.cue", kTrack2 + "    PREGAP 00:00:05\n    PREGAP 00:00:05\n    INDEX 01 00:00:00\n", ab,
       ", line 7: PREGAP given twice for track 02"},
      {"PostgapTwice", "game.cue", kTrack2 + "    INDEX 01 00:00:00\n    POSTGAP 00:00:05\n    POSTGAP 00:00:01\n",
       ab, ", line 8: POSTGAP given twice for track 02"},
      {"PregapAndPostgapOnce", "game.cue",
       kTrack2 + "    PREGAP 00:00:05\n    INDEX 01 00:00:00\n    POSTGAP 00:00:01\n", ab, "", {0, 15}, 26},
      // Seconds run 0 to 59, frames 0 to 74.
      {"Seconds60", "game.cue", kTrack2 + "    INDEX 01 00:60:00\n", ab,
       ", line 6: time 00:60:00 is not mm:ss:ff (seconds below 60, frames below 75)"},
      {"Frames75", "game.cue", kTrack2 + "    INDEX 01 00:00:75\n", ab,
       ", line 6: time 00:00:75 is not mm:ss:ff (seconds below 60, frames below 75)"},
      {"PregapSeconds60", "game.cue", kTrack2 + "    PREGAP 00:60:00\n    INDEX 01 00:00:00\n", ab,
       ", line 6: time 00:60:00 is not mm:ss:ff (seconds below 60, frames below 75)"},
      {"LastSecondAndFrame", "game.cue", kTrack2 + "    INDEX 01 00:59:74\n", {{"a.bin", 10}, {"b.bin", 4500}}, "",
       {0, 4509}, 4510},
      // A sheet is known by its extension in any case, not read as a raw
      // image of its text.
      {"UpperCaseExtension", "GAME.CUE", kTrack2 + "    INDEX 01 00:00:00\n", ab, "", {0, 10}, 20},
      {"MixedCaseExtension", "game.Cue", kTrack2 + "    INDEX 01 00:00:02\n", ab, "", {0, 12}, 20},
      // The longest disc whose end has a time: 449,849 sectors, gaps and all.
      {"LongestDisc", "game.cue", kTrack1, {{"a.bin", 449849}}, "", {0}, 449849},
      {"LongestDiscWithAPostgap", "game.cue", kTrack1 + "    POSTGAP 00:00:10\n", {{"a.bin", 449839}}, "", {0},
       449849},
      {"PostgapPastTheLongestDisc", "game.cue", kTrack1 + "    POSTGAP 00:00:10\n", {{"a.bin", 449849}},
       ", line 2: the disc reaches 449,859 sectors, more than the 449,849 that a CD's times can say"},
      {"PregapPastTheLongestDisc", "game.cue", kTrack2 + "    PREGAP 00:00:01\n    INDEX 01 00:00:00\n",
       {{"a.bin", 449839}, {"b.bin", 10}},
       ", line 4: the disc reaches 449,850 sectors, more than the 449,849 that a CD's times can say"},
      // Words are parted by spaces or tabs; lines end in LF, CR LF or CR,
      // and each counts once, blank ones too.
      {"Tabs", "game.cue", "FILE\t\"a.bin\"\tBINARY\n\tTRACK\t01\tMODE2/2352\n\t\tINDEX\t01\t00:00:00\n",
       {{"a.bin", 10}}, "", {0}, 10},
      {"LineNumbersWithCrLf", "game.cue",
       "FILE a.bin BINARY\r\n  TRACK 01 MODE2/2352\r\n\r\n    INDEX 01 00:00:00\r\nFILE b.bin BINARY\r\n"
       "  TRACK 02 AUDIO\r\n    INDEX 01 00:60:00\r\n",
       ab, ", line 7: time 00:60:00 is not mm:ss:ff (seconds below 60, frames below 75)"},
      {"LineNumbersWithCr", "game.cue",
       "FILE a.bin BINARY\r  TRACK 01 MODE2/2352\r\r    INDEX 01 00:00:00\rFILE b.bin BINARY\r"
       "  TRACK 02 AUDIO\r    INDEX 01 00:60:00\r",
       ab, ", line 7: time 00:60:00 is not mm:ss:ff (seconds below 60, frames below 75)"},
      {"LineNumbersWithLf", "game.cue",
       "\n\nFILE a.bin BINARY\n  TRACK 01 MODE2/2352\n\n    INDEX 01 00:00:00\nFILE b.bin BINARY\n"
       "  TRACK 02 AUDIO\n    INDEX 01 00:60:00\n",
       ab, ", line 9: time 00:60:00 is not mm:ss:ff (seconds below 60, frames below 75)"},
      // A FILE ends the INDEX lines of a track that has its INDEX 01.
      {"IndexAfterTheNextFile", "game.cue", kTrack1 + "FILE \"b.bin\" BINARY\n    INDEX 02 00:00:00\n", ab,
       ", line 5: INDEX without a TRACK before it in its FILE"},
      // A sheet of at most 1 MiB is read; a longer file is no cue sheet,
      // whatever it holds.
      {"SheetOf1MiB", "game.cue", max_cue, {{"a.bin", 10}}, "", {0}, 10},
      {"SheetOf1MiBAndAByte", "big.cue", max_cue + "\n", {{"a.bin", 10}},
       ": not a cue sheet: 1048577 bytes, more than a cue sheet's 1 MiB"},
      {"SheetOf2MiB", "big.cue", PaddedTo(kTrack1, 2 << 20), {{"a.bin", 10}},
       ": not a cue sheet: 2097152 bytes, more than a cue sheet's 1 MiB"},
      // Measured, never read: 5 GiB would not fit in memory.
      {"SheetOf5GiB", "huge.cue", "", {}, ": not a cue sheet: 5368709120 bytes, more than a cue sheet's 1 MiB", {}, 0,
       uint64_t{5} << 30},
  };
  return cases;
}

class CueSheetOnDisk : public ::testing::TestWithParam<SheetCase> {};

TEST_P(CueSheetOnDisk, AcceptedOrRefusedWithItsMessage) {
  const SheetCase& c = GetParam();
  ScratchDir dir;
  for (const auto& [name, sectors] : c.files) Zeros(dir, name, sectors * S);
  if (c.zeros != 0) {
    Zeros(dir, c.sheet, c.zeros);
  } else {
    WriteText(dir, c.sheet, c.text);
  }
  disc::Disc d;
  std::string problem;
  const bool opened = Open(dir / c.sheet, &d, &problem);
  if (!c.problem.empty()) {
    EXPECT_FALSE(opened);
    EXPECT_EQ(problem, dir / c.sheet + c.problem);
    return;
  }
  ASSERT_TRUE(opened) << problem;
  EXPECT_EQ(d.kind, disc::DiscKind::kCue);
  std::vector<uint32_t> starts;
  for (const disc::Track& t : d.layout.tracks) starts.push_back(t.start);
  EXPECT_EQ(starts, c.starts);
  EXPECT_EQ(d.layout.Sectors(), c.sectors);
  EXPECT_EQ(d.layout.size, c.sectors * S);
}

INSTANTIATE_TEST_SUITE_P(Cases, CueSheetOnDisk, ::testing::ValuesIn(SheetCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// WAVE files as tools write them: chunks in any order, a format chunk with
// a cbSize field, chunks of odd size padded.
// ---------------------------------------------------------------------------
struct Chunk {
  std::string id;
  Bytes body;
};

Bytes Le(uint32_t v, int n) {
  Bytes b;
  for (int k = 0; k < n; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return b;
}

// A "fmt " chunk of CD audio, `size` bytes long (16, or 18 with cbSize 0).
Chunk Format(size_t size = 16, uint16_t channels = 2) {
  Bytes f;
  for (const Bytes& part : {Le(1, 2), Le(channels, 2), Le(44100, 4), Le(44100 * 2 * channels, 4), Le(2 * channels, 2),
                            Le(16, 2)}) {
    f.insert(f.end(), part.begin(), part.end());
  }
  f.resize(size, 0);
  return {"fmt ", f};
}

Bytes Riff(const std::vector<Chunk>& chunks) {
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const Chunk& c : chunks) {
    b.insert(b.end(), c.id.begin(), c.id.end());
    const Bytes size = Le(static_cast<uint32_t>(c.body.size()), 4);
    b.insert(b.end(), size.begin(), size.end());
    b.insert(b.end(), c.body.begin(), c.body.end());
    if (c.body.size() % 2 != 0) b.push_back(0);
  }
  const Bytes size = Le(static_cast<uint32_t>(b.size() - 8), 4);
  std::copy(size.begin(), size.end(), b.begin() + 4);
  return b;
}

TEST(WaveOnDisk, TheAudioIsFoundWhereverItsChunkLies) {
  const Bytes samples = fixtures::Noise(3 * S + 100, 7);
  const Chunk data{"data", samples};
  const Chunk list{"LIST", Bytes{'I', 'N', 'F', 'O', 'x'}};  // odd: one pad byte follows
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::string problem;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"Plain", {Format(), data}, ""},
      {"FormatWithCbSize", {Format(18), data}, ""},
      {"FormatOf40Bytes", {Format(40), list, data}, ""},
      {"DataBeforeFormat", {data, Format()}, ""},
      {"DataBeforeFormatWithCbSize", {list, data, Format(18)}, ""},
      {"ShortFormat", {Format(14), data}, "is not a valid WAVE file (short format chunk)"},
      {"DataBeforeAMonoFormat", {data, Format(16, 1)},
       "is not CD audio: a WAVE file must hold 44.1 kHz 16-bit stereo PCM"},
      {"NoFormat", {list, data}, "is not a valid WAVE file (no format chunk)"},
      {"NoData", {Format(), list}, "is not a valid WAVE file (no data chunk)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Zeros(dir, "data.bin", 20 * S);
    dir.Write("song.wav", Riff(c.chunks));
    WriteText(dir, "game.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                               "FILE \"song.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    disc::Disc d;
    std::string problem;
    const bool opened = Open(dir / "game.cue", &d, &problem);
    if (!c.problem.empty()) {
      EXPECT_FALSE(opened);
      EXPECT_EQ(problem, dir / "game.cue" + ", line 4: FILE \"song.wav\" " + c.problem);
      continue;
    }
    ASSERT_TRUE(opened) << problem;
    ASSERT_EQ(d.layout.tracks.size(), 2u);
    EXPECT_EQ(d.layout.tracks[1].start, 20u);
    ASSERT_EQ(d.layout.Sectors(), 24u);
    // The disc's audio is the samples, then silence to the sector's end.
    Bytes audio(4 * S, 0xEE);
    ASSERT_TRUE(d.bytes->ReadAt(20 * S, audio.data(), audio.size()));
    Bytes want = samples;
    want.resize(4 * S, 0);
    EXPECT_TRUE(audio == want);
  }
}

}  // namespace
