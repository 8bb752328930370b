// The disc layer on its own: cue sheets read into the joined disc and its
// tracks, the refusals, WAVE files, what a file given as an image is, and
// the table of contents read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "disc/cd.h"
#include "disc/cue.h"
#include "disc/identify.h"
#include "disc/layout.h"
#include "disc/source.h"
#include "disc/toc.h"
#include "disc/wave.h"
#include "fixtures/sample.h"
#include "platform/text.h"

namespace {

using fixtures::Bytes;

constexpr uint64_t S = 2352;  // bytes of a sector
// Value of Piece::file for a stretch of silence or gap that no file supplies. The tables give such
// pieces offset 0, so a gap of 225 sectors is written {Z, 0, 225 * S}.
constexpr size_t Z = disc::Piece::kZeros;

// What a layout must say of one track. The start is the sector of INDEX 01 in the joined disc,
// counted from 0, so a pregap held in the file moves it: with 200 sectors before the file and
// INDEX 01 at 00:02:00, the start is 200 + 150 = 350.
struct ExpectedTrack {
  int number;
  bool audio;
  uint32_t start;  // sector
};

// A sheet that must be accepted. The files stand in the order of the sheet's FILE lines, one for
// each, since nothing is opened from disk: the layout knows a file by its offset and size alone.
struct LayoutCase {
  const char* name;
  std::string cue;
  std::vector<disc::FileData> files;
  std::vector<ExpectedTrack> tracks;
  std::vector<disc::Piece> pieces;  // bytes
};

// Runs the two stages a sheet goes through, ParseCue and then BuildLayout, and stops at the first
// that fails, leaving its fault in problem. The files are not looked at until parsing has
// succeeded, so a case refused by the parser may list fewer files than its sheet names, as FileMp3
// does.
bool Lay(const std::string& text, const std::vector<disc::FileData>& files, disc::Layout* layout,
         disc::CueProblem* problem) {
  disc::CueSheet sheet;
  if (!disc::ParseCue(text, &sheet, problem)) return false;
  if (sheet.files.size() != files.size()) {
    *problem = {0, "the case gives " + std::to_string(files.size()) + " files for " +
                       std::to_string(sheet.files.size())};
    return false;
  }
  return disc::BuildLayout(sheet, files, layout, problem);
}

// A headerless file of n whole sectors: the audio or data begins at byte 0. WAVE cases write the
// pair out instead, with 44 as the offset, to skip the header.
disc::FileData Sectors(uint64_t n) { return {0, n * S}; }

// Times are mm:ss:ff with 75 frames a second, one frame a sector. In PregapAndPostgap, 200 sectors
// of data, 150 of POSTGAP and 75 of PREGAP put track 2 at 425, and the two gaps are expected as
// one piece of 225 sectors because they touch.
const std::vector<LayoutCase>& LayoutCases() {
  // In Index00EndsTheFileBefore the POSTGAP of 5 sectors splits the first file at INDEX 00, sector
  // 150, so track 2 starts at 150 + 5 + 50 = 205. Its INDEX 01 opens the second file, whose 100
  // sectors then put track 3 at 305.
  static const std::vector<LayoutCase> cases = {
      {"OneDataTrack",
       "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
       {Sectors(1000)},
       {{1, false, 0}},
       {{0, 0, 1000 * S}}},
      // One file per track, as dumps come: each audio file opens with its
      // track's two-second pregap (INDEX 00 at its start, INDEX 01 at 2 s).
      {"PerTrackFilesWithIndex00Pregaps",
       "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
       "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
       "FILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
       {Sectors(200), Sectors(300), Sectors(250)},
       {{1, false, 0}, {2, true, 350}, {3, true, 650}},
       {{0, 0, 200 * S}, {1, 0, 300 * S}, {2, 0, 250 * S}}},
      // One file, the times absolute within it.
      {"OneFileAbsoluteTimes",
       "FILE game.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"
       "  TRACK 03 AUDIO\n    INDEX 01 00:10:00\n",
       {Sectors(900)},
       {{1, false, 0}, {2, true, 450}, {3, true, 750}},
       {{0, 0, 900 * S}}},
      // POSTGAP after track 1's last sector, PREGAP before track 2's INDEX
      // 01, POSTGAP at the end of the disc.
      {"PregapAndPostgap",
       "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n"
       "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:00:00\n"
       "    POSTGAP 00:00:10\n",
       {Sectors(200), Sectors(100)},
       {{1, false, 0}, {2, true, 425}},
       {{0, 0, 200 * S}, {Z, 0, 225 * S}, {1, 0, 100 * S}, {Z, 0, 10 * S}}},
      // A PREGAP in a file that also holds the track before: the zeros go
      // between the two tracks' bytes.
      {"PregapInsideAFile",
       "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:04:00\n",
       {Sectors(500)},
       {{1, false, 0}, {2, true, 450}},
       {{0, 0, 300 * S}, {Z, 0, 150 * S}, {0, 300 * S, 200 * S}}},
      // Each track's pregap at the end of the file before, as some rippers
      // write it: INDEX 00 ends one FILE, INDEX 01 opens the next. Track
      // 1's POSTGAP goes where track 2's INDEX 00 lies.
      {"Index00EndsTheFileBefore",
       "FILE \"Track 1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:00:05\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n"
       "FILE \"Track 2.bin\" BINARY\n    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    INDEX 00 00:01:00\n"
       "FILE \"Track 3.bin\" BINARY\n    INDEX 01 00:00:00\n",
       {Sectors(200), Sectors(100), Sectors(80)},
       {{1, false, 0}, {2, true, 205}, {3, true, 305}},
       {{0, 0, 150 * S}, {Z, 0, 5 * S}, {0, 150 * S, 50 * S}, {1, 0, 100 * S}, {2, 0, 80 * S}}},
      // A WAVE file's audio completed with silence to a whole sector.
      {"WaveAudio",
       "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
       "FILE \"song.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
       {Sectors(200), {44, 10 * S + 100}},
       {{1, false, 0}, {2, true, 200}},
       {{0, 0, 200 * S}, {1, 44, 10 * S + 100}, {Z, 0, S - 100}}},
      // Read and ignored: a byte order mark, CRLF, keywords in any case,
      // FLAGS, the informational commands and further indexes.
      {"WhatIsIgnored",
       "\xEF\xBB\xBF" "REM GENRE Game\r\nCATALOG 0000000000000\r\nPERFORMER \"Someone\"\r\nTITLE \"A Game\"\r\n"
       "CDTEXTFILE \"game.cdt\"\r\nfile \"game.bin\" binary\r\n  track 01 mode2/2352\r\n    flags DCP\r\n"
       "    index 01 00:00:00\r\n\r\n  TRACK 02 AUDIO\r\n    FLAGS DCP 4CH PRE SCMS\r\n    ISRC ABCDE1234567\r\n"
       "    SONGWRITER \"Someone\"\r\n    INDEX 01 00:04:00\r\n    INDEX 02 00:05:00\r\n",
       {Sectors(400)},
       {{1, false, 0}, {2, true, 300}},
       {{0, 0, 400 * S}}},
  };
  return cases;
}

// GoogleTest finds this overload by the argument's namespace and prints the case's name in
// failures, in place of a dump of the struct's bytes. It has to stay in the same namespace as the
// type.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// An empty fixture: its name ties the TEST_P below to the table that instantiates it.
class CueLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CueLayout, JoinsTheFilesAndPlacesTheTracks) {
  const LayoutCase& c = GetParam();
  disc::Layout layout;
  disc::CueProblem problem;
  // Fatal on failure, since a refused sheet leaves no layout worth comparing.
  ASSERT_TRUE(Lay(c.cue, c.files, &layout, &problem)) << "line " << problem.line << ": " << problem.message;
  // The count has to match before the loop, which indexes both lists by the same k. The pieces are
  // guarded in the same way further down.
  ASSERT_EQ(layout.tracks.size(), c.tracks.size());
  for (size_t k = 0; k < c.tracks.size(); ++k) {
    EXPECT_EQ(layout.tracks[k].number, c.tracks[k].number) << "track " << k;
    EXPECT_EQ(layout.tracks[k].audio(), c.tracks[k].audio) << "track " << k;
    EXPECT_EQ(layout.tracks[k].start, c.tracks[k].start) << "track " << k;
  }
  ASSERT_EQ(layout.pieces.size(), c.pieces.size());
  // Sum of the expected pieces, so the total is worked out from the table and not taken from the
  // layout under test.
  uint64_t size = 0;
  for (size_t k = 0; k < c.pieces.size(); ++k) {
    EXPECT_EQ(layout.pieces[k].file, c.pieces[k].file) << "piece " << k;
    EXPECT_EQ(layout.pieces[k].offset, c.pieces[k].offset) << "piece " << k;
    EXPECT_EQ(layout.pieces[k].length, c.pieces[k].length) << "piece " << k;
    size += c.pieces[k].length;
  }
  EXPECT_EQ(layout.size, size);
  // A joined disc ends on a sector boundary even when an audio file does not. In WaveAudio, 200 *
  // S, then 10 * S + 100 bytes of samples, then S - 100 bytes of silence come to 211 whole
  // sectors.
  EXPECT_EQ(layout.size % S, 0u);
}

// The last argument makes the case name part of the test name, so names in the table must be
// unique and hold letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, CueLayout, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A sheet that must be refused. The line counts from 1, with 0 for a fault of the sheet as a
// whole, such as having no TRACK. The message may be just a part of the full text.
struct RefusalCase {
  const char* name;
  std::string cue;
  std::vector<disc::FileData> files;
  int line;
  std::string message;
};

const std::string kTrack1 = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

// count tracks in one file, one sector each.
std::string ManyTracks(int count) {
  std::string cue = kTrack1;
  for (int t = 2; t <= count; ++t) {
    // Roomy enough for three-digit track numbers: the text for track 100 is 40 characters, and
    // snprintf would silently cut anything that did not fit.
    char line[80];
    // Track t starts at sector t - 1, so times rise by one frame and no two tracks share one.
    // Track 77 starts at sector 76, which is 00:01:01.
    std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %s\n", t,
                  disc::FormatTime(static_cast<uint32_t>(t - 1)).c_str());
    cue += line;
  }
  return cue;
}

// DiscTooLong shows the upper limit: 400,000 + 49,850 sectors is one more than 449,849. With the
// 150 frames before sector 0, a disc of 449,849 sectors has its lead-out at frame 449,999, which
// is 99:59:74, the last time two-digit minutes can say.
const std::vector<RefusalCase>& RefusalCases() {
  // Some cases sit right on a boundary. IndexPastItsFile asks for sector 10 of a file whose last
  // sector is 9, and IndexBackwardsAcrossTracks repeats a time, so equal times in consecutive
  // tracks are refused too. BinaryData passes its length of 20, since a plain literal would end at
  // the zero byte and lose what makes it binary.
  static const std::vector<RefusalCase> cases = {
      {"TrackMode2048", "FILE a.bin BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n", {Sectors(10)}, 2,
       "track mode MODE1/2048 is not supported: MODE1/2352, MODE2/2352 or AUDIO"},
      {"TrackMode2336", kTrack1 + "  TRACK 02 MODE2/2336\n", {Sectors(10)}, 4,
       "track mode MODE2/2336 is not supported"},
      {"TrackModeCdg", kTrack1 + "  TRACK 02 CDG\n", {Sectors(10)}, 4, "track mode CDG is not supported"},
      {"FileMotorola", "FILE a.bin MOTOROLA\n", {}, 1, "FILE type MOTOROLA is not supported: BINARY or WAVE"},
      {"FileMp3", kTrack1 + "FILE b.mp3 MP3\n", {Sectors(10)}, 4, "FILE type MP3 is not supported"},
      {"NoTrack", "REM nothing here\n", {}, 0, "no TRACK"},
      {"FileWithoutTrack", kTrack1 + "FILE b.bin BINARY\n", {Sectors(10), Sectors(10)}, 4,
       "FILE \"b.bin\" holds no INDEX of any TRACK"},
      {"TracksOutOfOrder", kTrack1 + "  TRACK 03 AUDIO\n    INDEX 01 00:00:05\n", {Sectors(10)}, 4,
       "TRACK 03 where track 02 belongs: tracks are numbered 01, 02, 03, ... in order"},
      {"TrackWithoutIndex01", kTrack1 + "  TRACK 02 AUDIO\n    INDEX 00 00:00:05\n  TRACK 03 AUDIO\n", {Sectors(10)}, 4,
       "track 02 has no INDEX 01"},
      {"LastTrackWithoutIndex01", kTrack1 + "  TRACK 02 AUDIO\n", {Sectors(10)}, 4, "track 02 has no INDEX 01"},
      {"FileBetweenIndexesOfATrack",
       kTrack1 + "  TRACK 02 AUDIO\n    INDEX 00 00:00:05\nFILE b.bin BINARY\nFILE c.bin BINARY\n    INDEX 01 00:00:00\n",
       {Sectors(10), Sectors(10), Sectors(10)}, 6, "FILE \"b.bin\" holds no INDEX of any TRACK"},
      {"IndexBackwardsInATrack", kTrack1 + "  TRACK 02 AUDIO\n    INDEX 00 00:00:07\n    INDEX 01 00:00:05\n",
       {Sectors(10)}, 6, "INDEX 01 at 00:00:05 comes before INDEX 00 at 00:00:07: times go backwards"},
      {"IndexBackwardsAcrossTracks",
       "FILE a.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    INDEX 02 00:00:06\n"
       "  TRACK 02 AUDIO\n    INDEX 01 00:00:06\n",
       {Sectors(10)}, 6, "times go backwards"},
      {"IndexPastItsFile", kTrack1 + "FILE b.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n",
       {Sectors(10), Sectors(10)}, 6, "INDEX 01 at 00:00:10 lies at or past the end of FILE \"b.bin\" (10 sectors)"},
      {"MoreThan99Tracks", ManyTracks(100), {Sectors(100)}, 200, "more than 99 tracks"},
      {"DiscTooLong", kTrack1 + "FILE b.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
       {Sectors(400000), Sectors(49850)}, 4, "the disc reaches 449,850 sectors, more than the 449,849"},
      {"Track1Audio", "FILE a.bin BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", {Sectors(10)}, 2,
       "track 01 is AUDIO: the first track must be a data track"},
      {"Track1NotAtItsStart", "FILE a.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:01\n", {Sectors(10)}, 3,
       "track 01 must start at the start of its file: INDEX 01 00:00:00 and no PREGAP"},
      {"Track1Pregap", "FILE a.bin BINARY\n  TRACK 01 MODE2/2352\n    PREGAP 00:02:00\n", {Sectors(10)}, 3,
       "track 01 must start at the start of its file"},
      {"BinaryNotWholeSectors", kTrack1, {{0, 10 * S + 1}}, 1,
       "FILE \"a.bin\" has 23,521 bytes, not a whole number of 2,352-byte sectors"},
      {"TimeOutOfRange", kTrack1 + "  TRACK 02 AUDIO\n    INDEX 01 00:00:75\n", {Sectors(10)}, 5,
       "time 00:00:75 is not mm:ss:ff"},
      {"UnknownCommand", kTrack1 + "  SPEED 2X\n", {Sectors(10)}, 4, "unknown command SPEED"},
      // A quote pasted before the command hides it in a quoted word.
      {"StrayQuote", "\"FILE \"a.bin\" BINARY\n", {}, 1,
       "unknown command \"FILE \" (a stray quote?) in: \"FILE \"a.bin\" BINARY"},
      {"TrackBeforeFile", "TRACK 01 MODE2/2352\n", {}, 1, "TRACK before any FILE"},
      {"BinaryData", std::string("FILE a.bin BINARY\n\0\x01", 20), {}, 0, "not a cue sheet: it holds binary data"},
  };
  return cases;
}

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CueRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The fault may come from either stage of Lay; the test does not care which, as long as the line
// and the wording are right.
TEST_P(CueRefusal, NamesTheLineAndTheFault) {
  const RefusalCase& c = GetParam();
  disc::Layout layout;
  disc::CueProblem problem;
  // Fatal if the sheet is accepted, because problem then describes nothing.
  ASSERT_FALSE(Lay(c.cue, c.files, &layout, &problem));
  EXPECT_EQ(problem.line, c.line) << problem.message;
  // A search and not a comparison, so that an entry such as "times go backwards" can leave out the
  // details another case already spells out in full.
  EXPECT_NE(problem.message.find(c.message), std::string::npos) << problem.message;
}

INSTANTIATE_TEST_SUITE_P(Cases, CueRefusal, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The accepted side of the track limit, with the same generator as the refused 100. Tracks start
// at sectors 0 to 98, so the last still has sectors 98 and 99 of the file to itself.
TEST(Cue, NinetyNineTracksAreAccepted) {
  disc::Layout layout;
  disc::CueProblem problem;
  ASSERT_TRUE(Lay(ManyTracks(99), {Sectors(100)}, &layout, &problem)) << problem.message;
  ASSERT_EQ(layout.tracks.size(), 99u);
  EXPECT_EQ(layout.tracks.back().start, 98u);
}

TEST(CueText, Utf8IsToldFromOtherBytes) {
  struct Case {
    std::string text;
    bool utf8;
  };
  // Literals are split after a hex escape when a letter such as d follows, because the compiler
  // would read that letter as a further hex digit of the escape.
  const std::vector<Case> cases = {
      {"FILE \"plain.bin\" BINARY", true},
      {"\xC3\x89" "dition \xE2\x82\xAC \xF0\x9F\x92\xBF \xF4\x8F\xBF\xBF", true},  // É, €, U+1F4BF, U+10FFFF
      {"\xC9" "dition", false},     // Windows-1252 É
      {"\xC0\x80", false},          // NUL, overlong
      {"\xE0\x9F\xBF", false},      // U+07FF, overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"ab\xE2\x82", false},        // cut short
      {"\x80", false},              // a lone continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsUtf8(c.text), c.utf8) << c.text;
}

// Every byte of Windows-1252 against the system's own conversion of the
// code page (glibc's iconv, or Windows' MultiByteToWideChar).
TEST(CueText, Windows1252AsTheSystemConvertsIt) {
  // Windows-1252 assigns no character to these five values, so the system's converter is not asked
  // about them and the expected bytes are built by rule.
  const std::vector<int> undefined = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
  for (int b = 1; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    const std::string got = disc::Windows1252ToUtf8(in);
    EXPECT_TRUE(platform::IsUtf8(got)) << b;
    std::string want;
    if (std::find(undefined.begin(), undefined.end(), b) != undefined.end()) {
      // UTF-8 writes U+0080 to U+00BF as C2 followed by the value itself, so byte 0x81 must become
      // C2 81.
      want = {static_cast<char>(0xC2), static_cast<char>(b)};  // the C1 control of that value
    } else {
#ifdef _WIN32
      wchar_t wide[2] = {};
      // The input length is given as 1, so no terminator is converted and the count returned is
      // exactly one wide character.
      ASSERT_EQ(MultiByteToWideChar(1252, 0, in.data(), 1, wide, 2), 1) << b;
      char utf8[8] = {};
      const int n = WideCharToMultiByte(CP_UTF8, 0, wide, 1, utf8, sizeof utf8, nullptr, nullptr);
      // One character was converted without a terminator, so the text is taken by the length
      // returned, not up to a zero.
      want.assign(utf8, static_cast<size_t>(n));
#else
      // The target encoding comes first in iconv_open, the source second. A new descriptor for
      // each byte means no state is carried from one conversion to the next.
      const iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
      ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
      // iconv wants a pointer to writable char and moves both pointers and both counts as it goes,
      // so it is given copies and the input string stays as it was.
      char byte = in[0];
      char out[8];
      char* from = &byte;
      char* to = out;
      size_t left = 1, room = sizeof out;
      ASSERT_NE(iconv(cd, &from, &left, &to, &room), static_cast<size_t>(-1)) << b;
      iconv_close(cd);
      // The output pointer has moved past the last byte written, so its distance from the start is
      // the length: 3 for byte 0x80, the euro sign, which is E2 82 AC.
      want.assign(out, static_cast<size_t>(to - out));
#endif
    }
    EXPECT_EQ(got, want) << b;
  }
}

// A WAVE file: RIFF header, chunks, each padded to an even size.
Bytes Wave(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t data_size,
           bool chunk_before_data = false, size_t cut = 0) {
  // The parameters let a case spoil one property at a time. Sizes are written before any bytes are
  // cut, so a file with a cut promises more audio than it holds.
  Bytes b;
  // Little-endian, as RIFF requires, and u32 builds on it with the low half first: 44100 is 0xAC44
  // and comes out as 44 AC 00 00.
  auto u16 = [&](uint16_t v) { b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16)); };
  auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i])); };
  // The RIFF size is left at 0, yet the Pcm case must succeed, so FindWaveData may not reject a
  // file for that field.
  tag("RIFF"), u32(0), tag("WAVE");
  // Byte rate and block size are derived from the other fields, so they agree with them even in
  // the refused formats: CD audio gives 176,400 bytes a second and blocks of 4.
  tag("fmt "), u32(16), u16(format), u16(channels), u32(rate), u32(rate * channels * bits / 8),
      u16(static_cast<uint16_t>(channels * bits / 8)), u16(bits);
  // The size says 3 and the fourth byte is padding that it does not count. A reader that skips
  // only 3 bytes lands one byte early and misses the data chunk. The commas keep the whole chunk
  // under the one condition.
  if (chunk_before_data) tag("LIST"), u32(3), b.insert(b.end(), {'a', 'b', 'c', 0});
  // No pad byte is added after the samples; the cases below all use 1000 bytes, which is even
  // already.
  tag("data"), u32(data_size);
  const Bytes samples = fixtures::Noise(data_size, 5);
  b.insert(b.end(), samples.begin(), samples.end());
  // Taken from the end, so only samples go missing while the headers stay whole. With a cut of 1,
  // the data chunk declares 1000 bytes and 999 are there; with 0 nothing is erased.
  b.erase(b.end() - static_cast<std::ptrdiff_t>(cut), b.end());
  return b;
}

// The offsets follow from the chunks: 12 bytes of RIFF header, 24 of the fmt chunk and 8 of the
// data chunk's header make 44, and the padded LIST chunk adds 8 + 3 + 1 to give 56.
TEST(Wave, FindsTheAudioOfCdAudioOnly) {
  struct Case {
    const char* name;
    Bytes file;
    bool ok;
    uint64_t offset;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"Pcm", Wave(1, 2, 44100, 16, 1000), true, 44, ""},
      {"AfterAnOddChunk", Wave(1, 2, 44100, 16, 1000, true), true, 56, ""},
      {"Mono", Wave(1, 1, 44100, 16, 1000), false, 0, "is not CD audio"},
      {"48kHz", Wave(1, 2, 48000, 16, 1000), false, 0, "is not CD audio"},
      {"8Bit", Wave(1, 2, 44100, 8, 1000), false, 0, "is not CD audio"},
      {"Float", Wave(3, 2, 44100, 16, 1000), false, 0, "is not CD audio"},
      {"CutShort", Wave(1, 2, 44100, 16, 1000, false, 1), false, 0, "is cut short"},
      {"NotRiff", Bytes(100, 'x'), false, 0, "is not a WAVE file"},
  };
  for (const Case& c : cases) {
    disc::MemorySource source(c.file.data(), c.file.size());
    disc::FileData data;
    std::string problem;
    // Not fatal, so one wrong answer does not hide the remaining cases.
    EXPECT_EQ(disc::FindWaveData(source, &data, &problem), c.ok) << c.name << ": " << problem;
    if (c.ok) {
      EXPECT_EQ(data.offset, c.offset) << c.name;
      EXPECT_EQ(data.size, 1000u) << c.name;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
  }
}

TEST(Identify, TellsWhatIsPlainlyNoRawImage) {
  // A file of zeros that opens with the given signature. The size must be at least the signature's
  // length, since the copy does not check it.
  const auto with = [](std::string head, size_t size = 0x9000) {
    Bytes b(size, 0);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
  };
  Bytes iso(0x9000, 0);
  // An ISO 9660 image has its first volume descriptor in sector 16, at 16 * 2,048 = 0x8000, and
  // the identifier follows a type byte. The buffer of 0x9000 bytes is long enough to reach it.
  std::memcpy(&iso[0x8001], "CD001", 5);
  // The same bytes with a raw sector's sync pattern in front. The sync must win: CD001 at that
  // offset does not make a raw image an ISO.
  Bytes raw_with_cd001 = iso;
  std::copy(std::begin(disc::kSectorSync), std::end(disc::kSectorSync), raw_with_cd001.begin());
  struct Case {
    const char* name;
    Bytes file;
    std::string what;
  };
  // An empty answer means that nothing was recognized, which is also right for noise and zeros.
  // Signatures that contain a zero byte carry an explicit length, or the string would stop there.
  // Empty and OneByte have fewer bytes than any signature; the single 0x1F is only the start of
  // the gzip one.
  const std::vector<Case> cases = {
      {"Iso", iso, "an ISO image of 2,048-byte sectors"},
      {"Chd", with("MComprHD"), "a CHD image"},
      {"Ecm", with(std::string("ECM\0", 4)), "an ECM image"},
      {"Zip", with("PK\3\4"), "a zip archive"},
      {"EmptyZip", with("PK\5\6", 22), "a zip archive"},
      {"SevenZip", with("7z\xBC\xAF\x27\x1C"), "a 7z archive"},
      {"Rar", with("Rar!\x1A\x07\x01"), "a RAR archive"},
      {"Gzip", with("\x1F\x8B\x08"), "a gzip file"},
      {"Xz", with(std::string("\xFD" "7zXZ\0", 6)), "an xz file"},
      {"Zstd", with("\x28\xB5\x2F\xFD"), "a zstd file"},
      {"Pbp", with(std::string("\0PBP", 4)), "a PBP container"},
      {"RawSectors", fixtures::BuildDiscImage(0x9000, 1), ""},
      {"RawWithCd001", raw_with_cd001, ""},
      {"Noise", fixtures::Noise(0x9000, 3), ""},
      {"Zeros", Bytes(0x9000, 0), ""},
      {"Empty", Bytes(), ""},
      {"OneByte", Bytes(1, 0x1F), ""},
  };
  for (const Case& c : cases) {
    disc::MemorySource source(c.file.data(), c.file.size());
    EXPECT_EQ(disc::IdentifyNonRaw(source), c.what) << c.name;
  }
}

// Writes a table from tracks and a length, reads it back and compares the two. A shift in
// positions made by just one side shows up here, while one made alike by both cancels out.
TEST(Toc, ReadsBackWhatItWrites) {
  using disc::TrackMode;
  struct Case {
    const char* name;
    std::vector<disc::Track> tracks;
    uint64_t sectors;
    bool classic;
    uint32_t lead_out;
  };
  std::vector<disc::Track> many;
  // The greatest number of tracks, 1000 sectors apart, so the last starts at 98,000 and the 99,000
  // sectors given below end it.
  for (int t = 1; t <= 99; ++t) many.push_back({t, t == 1 ? TrackMode::kMode2 : TrackMode::kAudio, 1000u * (t - 1)});
  // A single data track of up to 122,797 sectors gets the classic table, whose lead-out is fixed:
  // a disc of 1000 sectors reads back kClassicSectors, not 1000. Several tracks are not classic
  // however short the disc. At 516,096 sectors the end lies past minute 99, beyond two BCD digits,
  // so the lead-out stops at the highest frame that can be written.
  const std::vector<Case> cases = {
      {"Classic", {{1, TrackMode::kMode2, 0}}, 1000, true, disc::kClassicSectors},
      {"ClassicAtItsEnd", {{1, TrackMode::kMode2, 0}}, 122797, true, 122797},
      {"LongerThanTheClassicLeadOut", {{1, TrackMode::kMode2, 0}}, 122798, false, 122798},
      {"LongerThanBcdCanSay", {{1, TrackMode::kMode2, 0}}, 516096, false, disc::kMaxFrame - 150},
      {"ThreeTracks", {{1, TrackMode::kMode2, 0}, {2, TrackMode::kAudio, 350}, {3, TrackMode::kAudio, 650}}, 750, false,
       750},
      {"DataAfterAudio", {{1, TrackMode::kMode1, 0}, {2, TrackMode::kAudio, 100}, {3, TrackMode::kMode2, 200}}, 300,
       false, 300},
      {"NinetyNineTracks", many, 99000, false, 99000},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> area = disc::BuildToc(c.tracks, c.sectors);
    // Checked before the resize, which would otherwise cut an oversized table down and hide the
    // excess.
    ASSERT_LE(area.size(), disc::kTocMaxSize) << c.name;
    // The parser is handed the whole fixed area with zeros after the last entry, so it has to find
    // the end of the table from its contents and not from the length.
    area.resize(disc::kTocMaxSize, 0);
    disc::Toc toc;
    disc::TocProblem problem;
    ASSERT_TRUE(disc::ParseToc(area.data(), area.size(), &toc, &problem)) << c.name << ": " << problem.message;
    EXPECT_EQ(toc.classic, c.classic) << c.name;
    EXPECT_EQ(toc.lead_out, c.lead_out) << c.name;
    ASSERT_EQ(toc.tracks.size(), c.tracks.size()) << c.name;
    for (size_t k = 0; k < c.tracks.size(); ++k) {
      EXPECT_EQ(toc.tracks[k].number, c.tracks[k].number) << c.name;
      // The table read back tells just audio from data, so the difference between kMode1 and
      // kMode2 in the cases is not compared.
      EXPECT_EQ(toc.tracks[k].audio, c.tracks[k].audio()) << c.name;
      EXPECT_EQ(toc.tracks[k].start, c.tracks[k].start) << c.name;
    }
  }
}

}  // namespace
