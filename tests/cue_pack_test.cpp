// Discs given as cue sheets, packed and read back with the tests' own
// reader: the table of contents byte for byte, the blocks against the
// joined files, and the runs refused before anything is written.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/isodisc.h"
#include "platform/platform.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::RunResult;
using testkit::ScratchDir;

constexpr uint64_t S = 2352;

uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>(v / 10 * 16 + v % 10); }

// One table entry: control, POINT, running time and start as frame counts
// (the running time all zero when `running` is negative).
Bytes Entry(uint8_t control, uint8_t point, int64_t running, uint32_t start) {
  Bytes e = {control, 0, point, 0, 0, 0, 0, 0, 0, 0};
  const auto put = [&](size_t at, uint32_t frames) {
    e[at] = Bcd(frames / 4500), e[at + 1] = Bcd(frames / 75 % 60), e[at + 2] = Bcd(frames % 75);
  };
  if (running >= 0) put(3, static_cast<uint32_t>(running));
  put(7, start);
  return e;
}

const Bytes kClassic = {
    0x41, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00,  //
    0x41, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  //
    0x41, 0x00, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x27, 0x19, 0x22,  //
    0x41, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0x02, 0x00,  //
};

struct Packed {
  RunResult result;
  Bytes eboot;
  testkit::Container c;
};

// Packs the discs at these paths in dir (which holds them) on the sample
// base, at level 1 with SOURCE_DATE_EPOCH=1.
Packed Pack(const ScratchDir& dir, const std::vector<std::string>& discs,
            const std::map<std::string, std::string>& env = {}) {
  if (!dir.Exists("BASE.PBP")) dir.Write("BASE.PBP", fixtures::BuildBase());
  std::map<std::string, std::string> all = env;
  all["SOURCE_DATE_EPOCH"] = "1";
  Packed p;
  p.result = testkit::RunPacker(testkit::PackArgs(discs, "1"), dir.path(), all);
  if (p.result.status == 0) {
    p.eboot = dir.Read("EBOOT.PBP");
    p.c = testkit::Parse(p.eboot);
  }
  return p;
}

void WriteText(const ScratchDir& dir, const std::string& name, const std::string& text) {
  dir.Write(name, Bytes(text.begin(), text.end()));
}

// The table area of disc d's ISO header, 0x800 up to 0xBFC.
Bytes TocArea(const Packed& p, size_t d) {
  const uint64_t at = p.c.discs.at(d).header + 0x800;
  return Bytes(p.eboot.begin() + static_cast<std::ptrdiff_t>(at), p.eboot.begin() + static_cast<std::ptrdiff_t>(at + 0x3FC));
}

// A WAVE file of 16-bit PCM at 44.1 kHz holding these samples.
Bytes Wav(uint16_t channels, const Bytes& samples) {
  Bytes b;
  const auto u16 = [&](uint32_t v) { b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8)); };
  const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i])); };
  tag("RIFF"), u32(static_cast<uint32_t>(36 + samples.size())), tag("WAVE");
  tag("fmt "), u32(16), u16(1), u16(channels), u32(44100), u32(44100 * 2 * channels), u16(2 * channels), u16(16);
  tag("data"), u32(static_cast<uint32_t>(samples.size()));
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

Bytes Cat(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& b : parts) all.insert(all.end(), b.begin(), b.end());
  return all;
}

// A data disc of `sectors` sectors whose SYSTEM.CNF boots this file.
Bytes PlayStationDisc(uint32_t sectors, const std::string& boot_file) {
  fixtures::IsoOptions o;
  o.files = {fixtures::SystemCnf("BOOT = cdrom:\\" + boot_file + ";1")};
  return fixtures::BuildIsoDisc(sectors, o);
}

TEST(CuePack, TableOfContentsOfTheTracks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string cue;
    Bytes toc;
  };
  const Bytes data = fixtures::BuildDiscImage(200 * S, 1);
  std::string many_cue = "FILE \"all.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  Bytes many_toc = Cat({Entry(0x41, 0xA0, -1, 0), Entry(0x01, 0xA1, -1, 0), Entry(0x01, 0xA2, -1, 990 + 150)});
  many_toc[7] = 0x01, many_toc[8] = 0x20, many_toc[17] = 0x99;  // A0: track 01, CD-ROM XA; A1: track 99
  many_toc.insert(many_toc.end(), kClassic.begin() + 30, kClassic.end());
  for (uint32_t t = 2; t <= 99; ++t) {
    many_cue += "  TRACK " + std::string(t < 10 ? "0" : "") + std::to_string(t) + " AUDIO\n    INDEX 01 00:" +
                (10 * (t - 1) / 75 < 10 ? "0" : "") + std::to_string(10 * (t - 1) / 75) + ":" +
                (10 * (t - 1) % 75 < 10 ? "0" : "") + std::to_string(10 * (t - 1) % 75) + "\n";
    const Bytes e = Entry(0x01, Bcd(t), 10 * (t - 1), 10 * (t - 1) + 150);
    many_toc.insert(many_toc.end(), e.begin(), e.end());
  }
  Bytes three_toc = Cat({Entry(0x41, 0xA0, -1, 0), Entry(0x01, 0xA1, -1, 0), Entry(0x01, 0xA2, -1, 900),
                         Bytes(kClassic.begin() + 30, kClassic.end()), Entry(0x01, 0x02, 350, 500),
                         Entry(0x01, 0x03, 650, 800)});
  three_toc[7] = 0x01, three_toc[8] = 0x20, three_toc[17] = 0x03;
  const std::vector<Case> cases = {
      {"OneTrack",
       {{"one.bin", data}},
       "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
       kClassic},
      // 41 00 A0 00 00 00 00 01 20 00 / 01 00 A1 ... 03 / 01 00 A2 ... 00 12 00 (750 + 150)
      // 41 00 01 00 02 01 00 00 02 00 / 01 00 02 00 04 50 00 00 06 50 / 01 00 03 00 08 50 00 00 10 50
      {"ThreeTracks",
       {{"Game (Track 1).bin", data},
        {"Game (Track 2).bin", fixtures::Noise(300 * S, 2)},
        {"Game (Track 3).bin", fixtures::Noise(250 * S, 3)}},
       "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
       "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 00 00:00:00\n"
       "    INDEX 01 00:02:00\n"
       "FILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
       three_toc},
      {"NinetyNineTracks", {{"all.bin", fixtures::BuildDiscImage(990 * S, 4)}}, many_cue, many_toc},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
    WriteText(dir, "game.cue", c.cue);
    dir.Write("disc2.bin", data);
    const Packed p = Pack(dir, {"game.cue", "disc2.bin"});
    ASSERT_EQ(p.result.status, 0) << c.name << ": " << p.result.out;
    Bytes want = c.toc;
    want.resize(0x3FC, 0);
    EXPECT_EQ(TocArea(p, 0), want) << c.name;
    EXPECT_EQ(p.eboot[p.c.discs[0].header + 0xBFE], 0x10) << c.name;
  }
}

// A raw image keeps the classic table up to 122,797 sectors (27:19:22
// less the two seconds before sector 0); one sector more moves the
// lead-out to the disc's end.
TEST(CuePack, RawImageLongerThanTheClassicLeadOut) {
  ScratchDir dir;
  for (const auto& [name, sectors] : {std::pair{"short.bin", 122797u}, std::pair{"long.bin", 122798u}}) {
    std::ofstream(platform::Path(dir / name)).close();
    std::filesystem::resize_file(platform::Path(dir / name), sectors * S);  // zeros, sparse where the system can
  }
  const Packed p = Pack(dir, {"short.bin", "long.bin"});
  ASSERT_EQ(p.result.status, 0) << p.result.out;
  Bytes classic = kClassic, moved = kClassic;
  classic.resize(0x3FC, 0);
  moved.resize(0x3FC, 0);
  moved[27] = 0x27, moved[28] = 0x19, moved[29] = 0x23;  // A2: 122,798 + 150 frames
  EXPECT_EQ(TocArea(p, 0), classic);
  EXPECT_EQ(TocArea(p, 1), moved);
}

TEST(CuePack, BlocksAreTheFilesJoinedWithTheirGaps) {
  ScratchDir dir;
  const Bytes data = fixtures::BuildDiscImage(100 * S, 7);
  const Bytes samples = fixtures::Noise(10 * S + 100, 8);
  const Bytes track3 = fixtures::Noise(200 * S, 9);
  const Bytes wav = Wav(2, samples);
  dir.Write("data.bin", data);
  dir.Write("song.wav", wav);
  dir.Write("Track 3.bin", track3);
  WriteText(dir, "game.cue",
            "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:00:05\n"
            "FILE \"song.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
            "FILE \"Track 3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:00:07\n    INDEX 00 00:00:00\n"
            "    INDEX 01 00:01:00\n");
  dir.Write("disc2.bin", data);
  // data, 5 sectors of POSTGAP, the audio and its silence to a whole
  // sector, track 3's INDEX 00 part, 7 sectors of PREGAP, the rest.
  const Bytes joined = Cat({data, Bytes(5 * S, 0), samples, Bytes(S - 100, 0),
                            Bytes(track3.begin(), track3.begin() + 75 * S), Bytes(7 * S, 0),
                            Bytes(track3.begin() + 75 * S, track3.end())});
  ASSERT_EQ(joined.size(), 323 * S);
  for (const char* threads : {"1", "4"}) {
    const Packed p = Pack(dir, {"game.cue", "disc2.bin"}, {{"PSXPACK_THREADS", threads}});
    ASSERT_EQ(p.result.status, 0) << p.result.out;
    const Bytes want = testkit::ZeroCompleted(joined);
    EXPECT_EQ(testkit::DiscContent(p.eboot, p.c, 0, want.size() / 0x9300), want) << threads << " threads";
    EXPECT_EQ(testkit::DiscContent(p.eboot, p.c, 1, 7), testkit::ZeroCompleted(data)) << threads << " threads";
    // A2 at 323 + 150 frames; track 2 at 105, track 3 at 105 + 11 + 75 + 7.
    const Bytes toc = TocArea(p, 0);
    EXPECT_EQ(Bytes(toc.begin() + 27, toc.begin() + 30), (Bytes{0x00, 0x06, 0x23}));
    EXPECT_EQ(Bytes(toc.begin() + 40, toc.begin() + 60),
              Cat({Entry(0x01, 0x02, 105, 255), Entry(0x01, 0x03, 198, 348)}));
  }
}

TEST(CuePack, OneTrackCueGivesTheContainerOfItsImage) {
  ScratchDir dir;
  dir.Write("disc1.bin", fixtures::BuildDiscImage(300 * S + 0x9300, 11));
  dir.Write("disc2.bin", fixtures::BuildDiscImage(50 * S, 12));
  WriteText(dir, "disc1.cue", "FILE \"disc1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const Packed from_cue = Pack(dir, {"disc1.cue", "disc2.bin"});
  ASSERT_EQ(from_cue.result.status, 0) << from_cue.result.out;
  EXPECT_NE(from_cue.result.out.find("Writing iso #1 (disc1.cue)...\n"), std::string::npos) << from_cue.result.out;
  const Packed from_bin = Pack(dir, {"disc1.bin", "disc2.bin"});
  ASSERT_EQ(from_bin.result.status, 0) << from_bin.result.out;
  EXPECT_TRUE(from_cue.eboot == from_bin.eboot);
}

// FILE names as the system writes paths, from a folder named outside
// ASCII: a subfolder of the cue sheet's folder and an absolute path; on
// Windows with backslashes and a drive letter.
TEST(CuePack, FileLinesInTheSystemsPathForm) {
  ScratchDir dir;
  std::filesystem::create_directories(platform::Path(dir / "Feuilles été/pistes"));
  const Bytes data = fixtures::BuildDiscImage(100 * S, 21), audio = fixtures::Noise(80 * S, 22);
  dir.Write("Feuilles été/pistes/data.bin", data);
  dir.Write("audio.bin", audio);
  std::string relative = "pistes/data.bin", absolute = dir / "audio.bin";
#ifdef _WIN32
  std::replace(relative.begin(), relative.end(), '/', '\\');
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  ASSERT_TRUE(absolute.size() > 2 && absolute[1] == ':') << absolute;
#endif
  WriteText(dir, "Feuilles été/game.cue",
            "FILE \"" + relative + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
            "FILE \"" + absolute + "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  dir.Write("disc2.bin", data);
  const Packed p = Pack(dir, {"Feuilles été/game.cue", "disc2.bin"});
  ASSERT_EQ(p.result.status, 0) << p.result.out;
  const Bytes want = testkit::ZeroCompleted(Cat({data, audio}));
  EXPECT_EQ(testkit::DiscContent(p.eboot, p.c, 0, want.size() / 0x9300), want);
}

// Sheets as Windows writes them, each beside its plain twin: the same
// container byte for byte, the same standard output, and a note on
// standard error for each name found only so. Windows itself opens
// backslashes and names in another letter case as written: no note there.
TEST(CuePack, WindowsFormSheetsGiveTheBytesOfTheirPlainTwins) {
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  const auto sheet = [](const std::string& a, const std::string& b) {
    return "FILE \"" + a + "\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\nFILE \"" + b +
           "\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n";
  };
  const auto note = [](int line, const std::string& name, const std::string& found) {
    return "game.cue, line " + std::to_string(line) + ": no file \"" + name + "\"; taking " + found + "\n";
  };
  struct Case {
    const char* name;
    std::string data, audio;  // the two files, where they lie
    std::string windows_cue;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"Backslashes", "Tracks/Game (Track 1).bin", "Tracks/Game (Track 2).bin",
       sheet("Tracks\\Game (Track 1).bin", "Tracks\\Game (Track 2).bin"),
       windows ? "" : note(1, "Tracks\\Game (Track 1).bin", "Tracks/Game (Track 1).bin") +
                          note(4, "Tracks\\Game (Track 2).bin", "Tracks/Game (Track 2).bin")},
      {"DriveLetter", "data.bin", "Tracks/audio.bin", sheet("C:\\Rips\\Game\\data.bin", "D:Tracks\\audio.bin"),
       note(1, "C:\\Rips\\Game\\data.bin", "data.bin") + note(4, "D:Tracks\\audio.bin", "Tracks/audio.bin")},
      {"LeadingBackslash", "Tracks/data.bin", "audio.bin", sheet("\\Game\\Tracks\\data.bin", "audio.bin"),
       note(1, "\\Game\\Tracks\\data.bin", "Tracks/data.bin")},
      {"LetterCase", "Tracks/Game (Track 1).bin", "été.bin", sheet("TRACKS/game (track 1).BIN", "ÉTÉ.bin"),
       windows ? "" : note(1, "TRACKS/game (track 1).BIN", "Tracks/Game (Track 1).bin") +
                          note(4, "ÉTÉ.bin", "été.bin")},
      {"Windows1252", "Édition.bin", "Pistes/été.bin", sheet("\xC9" "dition.bin", "pistes\\\xC9T\xC9.BIN"),
       "game.cue is not UTF-8: read as Windows-1252\n" +
           (windows ? "" : note(4, "pistes\\ÉTÉ.BIN", "Pistes/été.bin"))},
  };
  const Bytes data = PlayStationDisc(60, "SLUS_000.01"), audio = fixtures::Noise(40 * S, 32);
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const std::string* f : {&c.data, &c.audio}) {
      const size_t slash = f->rfind('/');
      if (slash != std::string::npos) std::filesystem::create_directories(platform::Path(dir / f->substr(0, slash)));
    }
    dir.Write(c.data, data);
    dir.Write(c.audio, audio);
    dir.Write("disc2.bin", PlayStationDisc(30, "SLUS_000.02"));
    WriteText(dir, "game.cue", sheet(c.data, c.audio));
    const Packed plain = Pack(dir, {"game.cue", "disc2.bin"});
    ASSERT_EQ(plain.result.status, 0) << c.name << ": " << plain.result.out;
    EXPECT_EQ(plain.result.err, "") << c.name;
    WriteText(dir, "game.cue", c.windows_cue);
    const Packed p = Pack(dir, {"game.cue", "disc2.bin"});
    ASSERT_EQ(p.result.status, 0) << c.name << ": " << p.result.out;
    EXPECT_EQ(p.result.out, plain.result.out) << c.name;
    EXPECT_EQ(p.result.err, c.err) << c.name;
    EXPECT_TRUE(p.eboot == plain.eboot) << c.name;
  }
}

// A name that only letter case tells from two files is none of them; a
// name that exists but does not open is not looked for elsewhere.
TEST(CuePack, WindowsFormNamesThatAreNotTaken) {
  ScratchDir dir;
  const Bytes data = fixtures::BuildDiscImage(20 * S, 33);
  dir.Write("disc2.bin", data);
  dir.Write("BASE.PBP", fixtures::BuildBase());
  std::filesystem::create_directories(platform::Path(dir / "Tracks/data.bin"));
  dir.Write("data.bin", data);
  WriteText(dir, "folder.cue", "FILE \"Tracks\\data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  RunResult r = testkit::RunPacker(testkit::PackArgs({"folder.cue", "disc2.bin"}), dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "folder.cue, line 1: Cannot open Tracks\\data.bin\n");  // neither Tracks/data.bin nor data.bin
#ifndef _WIN32
  dir.Write("Game.bin", data);
  dir.Write("GAME.BIN", data);
  WriteText(dir, "case.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  r = testkit::RunPacker(testkit::PackArgs({"case.cue", "disc2.bin"}), dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "case.cue, line 1: Cannot open game.bin\n");
  EXPECT_EQ(r.err.find("; taking "), std::string::npos) << r.err;  // no note: neither file was taken
#endif
}

// What can be seen before BASE.PBP is opened ends the run there: exit
// status 255, the one message, and an earlier EBOOT.PBP untouched.
TEST(CuePack, RefusedBeforeAnythingIsWritten) {
  const std::string tail = "; psxpack needs a raw disc image of 2,352-byte sectors (.bin) or its .cue sheet.\n";
  const auto head = [](std::string magic, size_t at = 0) {
    Bytes b(0x9000, 0);
    std::copy(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  struct Case {
    const char* name;
    std::string disc2;  // disc 1 is always a good disc1.bin
    std::vector<std::pair<std::string, Bytes>> files;
    std::string message;
  };
  const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  const std::vector<Case> cases = {
      {"CueFault",
       "game.cue",
       {{"game.cue", text("FILE \"t.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n")}},
       "game.cue, line 2: track mode MODE1/2048 is not supported: MODE1/2352, MODE2/2352 or AUDIO\n"},
      {"CueFileMissing",
       "sub/game.cue",
       {{"sub/game.cue", text("FILE \"t.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n")}},
       "sub/game.cue, line 1: Cannot open sub/t.bin\n"},
      {"CueMissing", "nothere.cue", {}, "Cannot open nothere.cue\n"},
      {"WaveNotCdAudio",
       "game.cue",
       {{"game.cue", text("FILE \"t.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                          "FILE \"a.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n")},
        {"t.bin", Bytes(10 * S, 0)},
        {"a.wav", Wav(1, Bytes(1000, 0))}},
       "game.cue, line 4: FILE \"a.wav\" is not CD audio: a WAVE file must hold 44.1 kHz 16-bit stereo PCM\n"},
      {"Iso", "disc2.iso", {{"disc2.iso", head("CD001", 0x8001)}}, "disc2.iso is an ISO image of 2,048-byte sectors" + tail},
      // Read as a CHD image by its name only.
      {"ChdNamedOtherwise", "disc2.img", {{"disc2.img", head("MComprHD")}}, "disc2.img is a CHD image" + tail},
      {"ChdOfNoVersion", "disc2.chd", {{"disc2.chd", head("MComprHD")}},
       "disc2.chd is a CHD of version 0: psxpack reads version 5\n"},
      {"Ecm", "disc2.ecm", {{"disc2.ecm", head(std::string("ECM\0", 4))}}, "disc2.ecm is an ECM image" + tail},
      {"Zip", "disc2.zip", {{"disc2.zip", head("PK\3\4")}}, "disc2.zip is a zip archive" + tail},
      {"SevenZip", "disc2.7z", {{"disc2.7z", head("7z\xBC\xAF\x27\x1C")}}, "disc2.7z is a 7z archive" + tail},
      {"Rar", "disc2.rar", {{"disc2.rar", head("Rar!\x1A\x07")}}, "disc2.rar is a RAR archive" + tail},
      {"Gzip", "disc2.bin.gz", {{"disc2.bin.gz", head("\x1F\x8B\x08")}}, "disc2.bin.gz is a gzip file" + tail},
      {"Xz", "disc2.bin.xz", {{"disc2.bin.xz", head(std::string("\xFD" "7zXZ\0", 6))}},
       "disc2.bin.xz is an xz file" + tail},
      {"Zstd", "disc2.bin.zst", {{"disc2.bin.zst", head("\x28\xB5\x2F\xFD")}}, "disc2.bin.zst is a zstd file" + tail},
      // A container is read as one by its name only; as a disc, a broken
      // one gets the fault verify names.
      {"PbpNamedOtherwise", "disc2.img", {{"disc2.img", head(std::string("\0PBP", 4))}},
       "disc2.img is a PBP container" + tail},
      {"PbpBroken", "EBOOT2.PBP", {{"EBOOT2.PBP", head(std::string("\0PBP", 4))}},
       "EBOOT2.PBP: PBP header, 0x08: PARAM.SFO offset 0x0 lies inside the 40-byte header\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::filesystem::create_directory(platform::Path(dir / "sub"));
    for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
    dir.Write("disc1.bin", fixtures::BuildDiscImage(20 * S, 1));
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    dir.Write("EBOOT.PBP", earlier);
    // Every disc is checked before BASE.PBP is opened: its fault is the
    // one reported, whether BASE.PBP is there or not.
    for (const bool base : {true, false}) {
      SCOPED_TRACE(base ? "with BASE.PBP" : "without BASE.PBP");
      if (base) dir.Write("BASE.PBP", fixtures::BuildBase());
      if (!base) std::filesystem::remove(platform::Path(dir / "BASE.PBP"));
      const RunResult r = testkit::RunPacker(testkit::PackArgs({"disc1.bin", c.disc2}), dir.path());
      EXPECT_EQ(r.status, 255) << c.name;
      EXPECT_EQ(r.out, c.message) << c.name;
      EXPECT_EQ(dir.Read("EBOOT.PBP"), earlier) << c.name;
    }
  }
}

// A file that changes size after every disc was checked and measured: a
// file of a cue sheet or a raw image cut short fails the read of the
// missing bytes, a raw image that grew fails once its measured blocks are
// stored, never packed in part; the run ends naming the file. EBOOT.PBP is
// a FIFO here, so that the change falls between the check and the first
// read of the disc: its first bytes come once the discs are measured, and
// psxpack then waits on the FIFO, long before it reads a block.
TEST(CuePack, FileChangedWhilePackingEndsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFO in its file system";
#else
  const struct {
    const char* name;
    const char* disc1;
    const char* file;  // the file that changes
    uint64_t size;     // its size then
  } cases[] = {
      {"a cue sheet's file cut short", "game.cue", "t2.bin", 100 * S},
      {"a cue sheet's last file grown", "game.cue", "t2.bin", 400 * S},
      {"a raw image cut short", "disc1.bin", "disc1.bin", 50 * S},
      {"a raw image grown", "disc1.bin", "disc1.bin", 300 * S},
  };
  for (const auto& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + threads + " threads");
      ScratchDir dir;
      dir.Write("t1.bin", fixtures::BuildDiscImage(100 * S, 1));
      dir.Write("t2.bin", fixtures::Noise(300 * S, 2));
      WriteText(dir, "game.cue",
                "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
      dir.Write("disc1.bin", fixtures::BuildDiscImage(200 * S, 4));
      dir.Write("disc2.bin", fixtures::BuildDiscImage(20 * S, 3));
      dir.Write("BASE.PBP", fixtures::BuildBase());
      ASSERT_EQ(mkfifo((dir / "EBOOT.PBP").c_str(), 0644), 0);
      // Open for reading and writing: psxpack's opens of its output never
      // wait, and no open or close of psxpack's wakes the poll below, only
      // its first bytes.
      const int fifo = open((dir / "EBOOT.PBP").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fifo, 0);
      RunResult r;
      std::atomic<bool> ended{false};
      std::thread run([&] {
        r = testkit::RunPacker(testkit::PackArgs({c.disc1, "disc2.bin"}, "1"), dir.path(),
                               {{"PSXPACK_THREADS", threads}}, 20);
        ended = true;
      });
      pollfd ready{fifo, POLLIN, 0};
      const bool wrote = poll(&ready, 1, 20000) == 1 && (ready.revents & POLLIN) != 0;
      std::filesystem::resize_file(platform::Path(dir / c.file), c.size);
      // Everything psxpack writes is taken until it has ended.
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const bool last = ended;
        while (read(fifo, buffer.data(), buffer.size()) > 0) {
        }
        if (last) break;
        pollfd more{fifo, POLLIN, 0};
        poll(&more, 1, 100);
      }
      close(fifo);
      run.join();
      EXPECT_TRUE(wrote);
      EXPECT_EQ(r.status, 255);
      const std::string last = "Writing iso #1 (" + std::string(c.disc1) + ")...\n" + c.file +
                               " changed while it was packed\n";
      EXPECT_TRUE(r.out.size() >= last.size() && r.out.compare(r.out.size() - last.size(), last.size(), last) == 0)
          << r.out;
    }
  }
#endif
}

}  // namespace

// What the strictest readers check and the ones CI boots cannot: every
// track's running time (not just the last one's), reads bounded by the
// lead-out, and blocks stored raw. The table is walked as a reader walks
// it, from A1's track count and each entry's own bytes, and the raw blocks
// come back through psxpack-inspect extract as well as the tests' reader.
TEST(CuePack, WhatAStrictReaderChecks) {
  ScratchDir dir;
  const Bytes data = fixtures::BuildDiscImage(120 * S, 41);
  const Bytes audio2 = fixtures::Noise(64 * S, 42), audio3 = fixtures::Noise(31 * S, 43);
  dir.Write("Game (Track 1).bin", data);
  dir.Write("Game (Track 2).bin", audio2);
  dir.Write("Game (Track 3).bin", audio3);
  WriteText(dir, "game.cue",
            "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
            "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:40\n"
            "FILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:00:20\n    INDEX 01 00:00:00\n");
  dir.Write("disc2.bin", data);
  const Packed p = Pack(dir, {"game.cue", "disc2.bin"});
  ASSERT_EQ(p.result.status, 0) << p.result.out;

  const Bytes toc = TocArea(p, 0);
  const auto bcd = [](uint8_t b) { return static_cast<uint32_t>(b >> 4) * 10 + (b & 0x0F); };
  const auto frames = [&](size_t at) { return bcd(toc[at]) * 4500 + bcd(toc[at + 1]) * 75 + bcd(toc[at + 2]); };
  ASSERT_EQ(toc[12], 0xA1);
  const uint32_t tracks = bcd(toc[17]);
  ASSERT_EQ(tracks, 3u);
  std::vector<uint32_t> starts;
  for (uint32_t t = 1; t <= tracks; ++t) {
    const size_t e = 30 + 10 * (t - 1);
    ASSERT_EQ(bcd(toc[e + 2]), t) << "entry " << t << " names its track";
    const uint32_t start = frames(e + 7) - 150;
    starts.push_back(start);
    // Track 1's entry keeps the classic 00:02:01; every other entry holds
    // its track's position, where a reader starts playing its audio.
    if (t > 1) {
      EXPECT_EQ(frames(e + 3), start) << "track " << t << "'s running time";
    }
  }
  // Track 2 at the end of the data and its two-second INDEX 00 part;
  // track 3 after track 2's audio and its PREGAP.
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 120 + 40, 120 + 64 + 20}));

  // A reader refuses sectors at or past the lead-out: A2 must lie at the
  // disc's true end, the last sector of the last track just before it.
  const uint32_t sectors = 120 + 64 + 20 + 31;
  EXPECT_EQ(frames(27) - 150, sectors);
  const Bytes joined = Cat({data, audio2, Bytes(20 * S, 0), audio3});
  ASSERT_EQ(joined.size(), sectors * S);

  // The noise of the audio tracks does not deflate: those blocks are
  // stored raw, and read back as they are.
  const Bytes want = testkit::ZeroCompleted(joined);
  const size_t blocks = want.size() / 0x9300;
  EXPECT_EQ(testkit::DiscContent(p.eboot, p.c, 0, blocks), want);
  size_t raw = 0;
  for (const testkit::IndexEntry& e : p.c.discs[0].index) raw += e.length == 0x9300;
  EXPECT_GE(raw, 2u) << "no block stored raw: the test shows nothing";
  const RunResult x = testkit::Run(PSXPACK_INSPECT_BIN, {"extract", "EBOOT.PBP", "out"}, dir.path());
  ASSERT_EQ(x.status, 0) << x.out;
  EXPECT_EQ(dir.Read("out/disc1.bin"), joined);
}
