// psxpack-auto through the built program, on a generated library folder
// named as real sets are named: every container it writes equals, byte
// for byte, what psxpack writes from the command line its dry run printed
// for that game; games that cannot be packed are reported and packed by
// no one; a failed game replaces no container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "auto/library.h"
#include "auto/pack.h"
#include "auto/plan.h"
#include "auto/report.h"
#include "container/threads.h"
#include "fixtures/isodisc.h"
#include "platform/platform.h"
#include "support/chd_map.h"
#include "support/chdman.h"
#include "support/reader.h"
#include "support/run.h"
#include "support/tmpfs.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using testkit::RunResult;
using testkit::ScratchDir;

constexpr uint32_t kSectors = 300;
constexpr size_t kSector = 2352;

RunResult Auto(const std::vector<std::string>& args, const std::string& dir,
               const std::map<std::string, std::string>& env = {}) {
  return testkit::Run(PSXPACK_AUTO_BIN, args, dir, env, 120);
}

void Put(const std::string& path, const Bytes& bytes) {
  fs::create_directories(platform::Path(path).parent_path());
  fixtures::WriteFile(path, bytes);
}

void PutText(const std::string& path, const std::string& text) { Put(path, Bytes(text.begin(), text.end())); }

// A disc of mixed sectors with a file system; boot "" leaves SYSTEM.CNF
// out (a homebrew disc).
Bytes Disc(const std::string& boot, uint32_t seed, uint32_t sectors = kSectors) {
  Bytes image = fixtures::BuildDiscImage(uint64_t{sectors} * kSector, seed);
  fixtures::IsoOptions o;
  o.label = "DISC_" + std::to_string(seed);
  if (!boot.empty()) o.files.push_back(fixtures::SystemCnf("BOOT = cdrom:\\" + boot + ";1"));
  o.files.push_back({boot.empty() ? "PSX.EXE;1" : boot + ";1", fixtures::Noise(3000, seed)});
  fixtures::PutIsoFileSystem(image, o);
  return image;
}

// The words of a command line as the system's shell would pass them.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
#ifdef _WIN32
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(platform::Wide(line).c_str(), &n);
  for (int i = 0; i < n; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), size, nullptr, nullptr);
    s.pop_back();
    words.push_back(s);
  }
  LocalFree(wide);
#else
  // POSIX shell words: bare, or in single quotes; '\'' is a quote.
  std::string word;
  bool in_word = false, quoted = false;
  for (size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '$' && k + 1 < line.size() && line[k + 1] == '\'') {
      // $'...': \xHH, \\ and \' escapes.
      for (k += 2; k < line.size() && line[k] != '\''; ++k) {
        if (line[k] != '\\' || k + 1 >= line.size()) {
          word += line[k];
        } else if (line[k + 1] == 'x' && k + 3 < line.size()) {
          word += static_cast<char>(std::stoi(line.substr(k + 2, 2), nullptr, 16));
          k += 3;
        } else {
          word += line[++k];
        }
      }
      in_word = true;
    } else if (c == '\'') {
      quoted = in_word = true;
    } else if (c == '\\' && k + 1 < line.size()) {
      word += line[++k];
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
#endif
  return words;
}

// psxpack's arguments, after its name, in the command line of a game's
// dry-run text (parsed whole: the program's name has rules of its own on
// Windows).
std::vector<std::string> PackerArguments(const std::string& block) {
  const std::string start = "\n  psxpack ";
  const size_t at = block.find(start);
  if (at == std::string::npos) return {};
  std::vector<std::string> words = Words(block.substr(at + 3, block.find('\n', at + 1) - at - 3));
  words.erase(words.begin());
  return words;
}

// A dry run's text per game: the block that opens with "NAME: ".
std::map<std::string, std::string> Blocks(const std::string& out) {
  std::map<std::string, std::string> blocks;
  size_t begin = 0;
  while (begin < out.size()) {
    size_t end = out.find("\n\n", begin);
    if (end == std::string::npos) end = out.size();
    const std::string block = out.substr(begin, end - begin + 1);
    const size_t colon = block.find(": ");
    if (colon != std::string::npos && block[0] != '\n') blocks[block.substr(0, colon)] = block;
    begin = end + 2;
  }
  return blocks;
}

// 47 characters of three bytes: 141 bytes, as the longest real Japanese
// titles run.
std::string LongTitle() {
  std::string t;
  for (int k = 0; k < 47; ++k) t += "\xE8\xB6\x85";  // 超
  return t;
}

// The library: each kind of set, and each kind of game that is no game to
// pack.
struct Library {
  ScratchDir dir;
  std::string lib = dir / "lib";
  std::string template_dir = dir / "template";
  bool chd = false;  // a game of CHDs is there: chdman made them

  Library() {
    Put(template_dir + "/BASE.PBP", fixtures::BuildBase());
    Put(template_dir + "/ICON0.PNG", fixtures::BuildPng(144, 80, 7));

    // Split cue sets with an audio track, and a LibCrypt disc's .sbi.
    const std::string fq = lib + "/Final Quest (USA)/Final Quest (USA) (Disc ";
    for (int d = 1; d <= 2; ++d) {
      const std::string n = std::to_string(d);
      Put(fq + n + ") (Track 1).bin", Disc("SLUS_901.0" + n, 10 + d));
      Put(fq + n + ") (Track 2).bin", fixtures::Noise(400 * kSector, 20 + d));
      PutText(fq + n + ").cue", "FILE \"Final Quest (USA) (Disc " + n + ") (Track 1).bin\" BINARY\r\n"
                                "  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                                "FILE \"Final Quest (USA) (Disc " + n + ") (Track 2).bin\" BINARY\r\n"
                                "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
    }
    Put(fq + "2).sbi", fixtures::BuildSbi({14105, 14231, 14485, 14579, 14649}));

    // One .bin and cue per disc, different tags after "(Disc N)", a CHD
    // beside a cue sheet, and a menu picture of the game's own.
    const std::string cc = lib + "/Command & Conquer (USA)/Command & Conquer (USA) (Disc ";
    const char* tags[] = {"", "1) (GDI)", "2) (NOD)"};
    for (int d = 1; d <= 2; ++d) {
      const std::string stem = cc + tags[d];
      Put(stem + ".bin", Disc(d == 1 ? "SLUS_003.79" : "SLUS_004.10", 30 + d));
      PutText(stem + ".cue", "FILE \"" + fs::path(stem).filename().string() + ".bin\" BINARY\n"
                             "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }
    PutText(cc + "1) (GDI).chd", "MComprHD");
    Put(lib + "/Command & Conquer (USA)/PIC1.PNG", fixtures::BuildPng(480, 272, 9));

    // A playlist with Windows paths to discs in a folder below it.
    const std::string r6 = lib + "/Tom Clancy's Rainbow Six (Europe) (En,Fr,De)/";
    Put(r6 + "discs/r6 one.bin", Disc("SLES_012.34", 41));
    Put(r6 + "discs/r6 two.bin", Disc("SLES_112.34", 42));
    PutText(r6 + "Tom Clancy's Rainbow Six (Europe) (En,Fr,De).m3u",
            "\xEF\xBB\xBF# two discs\r\ndiscs\\r6 one.bin\r\ndiscs\\r6 two.bin\r\n");

    // Letters for numbers, a name outside ASCII.
    const std::string tm = lib + "/\xE3\x81\xA8\xE3\x81\x8D\xE3\x82\x81\xE3\x81\x8D 2 (Japan)/"
                                 "\xE3\x81\xA8\xE3\x81\x8D\xE3\x82\x81\xE3\x81\x8D 2 (Japan) (Disc ";
    Put(tm + "A).bin", Disc("SLPM_800.01", 51));
    Put(tm + "B).bin", Disc("SLPM_800.02", 52));

    // In the library's own folder: a revision tag after one disc's number
    // and both discs booting one code (a warning); a 141-byte title.
    Put(lib + "/Noel - Not Digital (Japan) (Disc 1) (Rev 1).bin", Disc("SLPS_002.01", 61));
    Put(lib + "/Noel - Not Digital (Japan) (Disc 2).bin", Disc("SLPS_002.01", 62));
    Put(lib + "/" + LongTitle() + " (Disc 1).bin", Disc("SLPM_861.01", 71));
    Put(lib + "/" + LongTitle() + " (Disc 2).bin", Disc("SLPM_861.02", 72));

    // A release and its revision, named after the disc number: two games
    // of one main code.
    for (const std::string rev : {"", " (Rev 1)"}) {
      Put(lib + "/MGS/Metal Gear Solid (USA) (Disc 1)" + rev + ".bin", Disc("SLUS_005.94", 81));
      Put(lib + "/MGS/Metal Gear Solid (USA) (Disc 2)" + rev + ".bin", Disc("SLUS_007.76", 82));
    }

    // CHDs, made by chdman where it is installed.
    const std::string chdman = testkit::FindChdman();
    for (int d = 1; !chdman.empty() && d <= 2; ++d) {
      const std::string n = std::to_string(d);
      Put(dir / ("chd-source/disc" + n + ".bin"), Disc("SLUS_006.62", 100 + d));
      PutText(dir / ("chd-source/disc" + n + ".cue"),
              "FILE \"disc" + n + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
      const RunResult made = testkit::Run(chdman, {"createcd", "-i", dir / ("chd-source/disc" + n + ".cue"), "-o",
                                                   lib + "/Parasite Eve (USA) (Disc " + n + ").chd"},
                                          dir.path(), {}, 60);
      EXPECT_EQ(made.status, 0) << made.out << made.err;
      chd = true;
    }

    // A game of one disc, with LibCrypt data beside its cue sheet named
    // in another letter case.
    Put(lib + "/Lone Game (USA).bin", Disc("SLUS_000.01", 91));
    PutText(lib + "/Lone Game (USA).cue", "FILE \"Lone Game (USA).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                          "    INDEX 01 00:00:00\n");
    Put(lib + "/lone game (usa).SBI", fixtures::BuildSbi({16167}));

    // Games not to pack.
    for (int d = 1; d <= 6; ++d) {
      Put(lib + "/six/Six Pack (USA) (Disc " + std::to_string(d) + ").bin",
          Disc("SLUS_001.0" + std::to_string(d), 80 + d, 20));
    }
    Put(lib + "/Homebrew Demo (Disc 1).bin", Disc("", 92));
    Put(lib + "/Homebrew Demo (Disc 2).bin", Disc("", 93));
    Put(lib + "/Gap Game (USA) (Disc 1).bin", Disc("SLUS_000.02", 94));
    Put(lib + "/Gap Game (USA) (Disc 3).bin", Disc("SLUS_000.03", 95));
    Put(lib + "/twice/Twice (USA).bin", Disc("SLUS_000.04", 96));
    PutText(lib + "/twice/Twice (USA).m3u", "Twice (USA).bin\n./Twice (USA).bin\n");
    Put(lib + "/Copycat (USA) (Disc 1).bin", Disc("SLUS_000.07", 99));
    Put(lib + "/Copycat (USA) (Disc 2).bin", Disc("SLUS_000.07", 99));
    // A playlist too large to be one.
    PutText(lib + "/Huge.m3u", std::string((1 << 20) + 1, '#'));
    // One set whose discs' names differ before "(Disc N)".
    Put(lib + "/mix/Region Mix (USA) (Disc 1).bin", Disc("SLUS_000.05", 97));
    Put(lib + "/mix/Region Mix (Europe) (Disc 2).bin", Disc("SLES_000.06", 98));
  }
};

struct Expected {
  std::string game;
  std::string first_line;          // of its dry-run text, after "GAME: "
  std::vector<std::string> codes;  // main code, then the discs'; empty when not packed
  std::string folder;              // its own folder in the library, holding...
  std::vector<std::string> menu;   // ...these menu files
};

const std::vector<Expected>& Games() {
  static const std::vector<Expected> games = {
      {"Command & Conquer (USA)", "2 discs, to pack", {"SLUS00379", "SLUS00379", "SLUS00410"},
       "Command & Conquer (USA)/", {"PIC1.PNG"}},
      {"Final Quest (USA)", "2 discs, to pack", {"SLUS90101", "SLUS90101", "SLUS90102"}, "", {}},
      {"Gap Game (USA)", "skipped: its discs are numbered 1, 3: disc 2 is missing", {}, "", {}},
      {"Huge", "skipped: lib/Huge.m3u is over 1 MiB: too large for a playlist, which names a few discs", {}, "", {}},
      {"Homebrew Demo",
       "failed: (Disc 1) lib/Homebrew Demo (Disc 1).bin has no game code psxpack takes: no SYSTEM.CNF in its "
       "root directory; give the discs' codes with --codes",
       {},
       "",
       {}},
      {"Lone Game (USA)", "1 disc, to pack", {"SLUS00001", "SLUS00001"}, "", {}},
      {"Metal Gear Solid (USA)", "2 discs, to pack", {"SLUS00594", "SLUS00594", "SLUS00776"}, "", {}},
      {"Metal Gear Solid (USA) (Rev 1)",
       "skipped: the same code SLUS00594 as Metal Gear Solid (USA), packed instead",
       {},
       "",
       {}},
      {"Noel - Not Digital (Japan)", "2 discs, to pack", {"SLPS00201", "SLPS00201", "SLPS00201"}, "", {}},
      {"Region Mix (Europe)",
       "skipped: its discs are numbered 2: disc 1 is missing; if its other discs are named differently before \"(Disc N)\", "
       "list the discs in an .m3u",
       {},
       "",
       {}},
      {"Region Mix (USA)",
       "skipped: disc 1 alone: the other discs of its set are missing; if its other discs are named differently before \"(Disc N)\", "
       "list the discs in an .m3u",
       {},
       "",
       {}},
      {"Six Pack (USA)", "skipped: 6 discs; psxpack packs 1 to 5", {}, "", {}},
      {"Tom Clancy's Rainbow Six (Europe) (En,Fr,De)", "2 discs, to pack", {"SLES01234", "SLES01234", "SLES11234"}, "", {}},
      {"Twice (USA)",
       "failed: (Disc 2) lib/twice/./Twice (USA).bin has the same content as (Disc 1) lib/twice/Twice (USA).bin: "
       "the same disc given twice?",
       {},
       "",
       {}},
      {"Copycat (USA)",
       "failed: (Disc 2) lib/Copycat (USA) (Disc 2).bin has the same content as (Disc 1) lib/Copycat (USA) (Disc "
       "1).bin: the same disc given twice?",
       {},
       "",
       {}},
      {LongTitle(), "2 discs, to pack", {"SLPM86101", "SLPM86101", "SLPM86102"}, "", {}},
      {"\xE3\x81\xA8\xE3\x81\x8D\xE3\x82\x81\xE3\x81\x8D 2 (Japan)", "2 discs, to pack",
       {"SLPM80001", "SLPM80001", "SLPM80002"}, "", {}},
  };
  return games;
}

TEST(Auto, PacksALibraryAsPsxpackPacksTheDryRunsCommandLines) {
  Library l;
  const std::map<std::string, std::string> env = {{"SOURCE_DATE_EPOCH", "7"}};
  const std::vector<std::string> options = {"--base", l.template_dir + "/BASE.PBP", "--out", "out"};
  std::vector<std::string> args = options;
  args.insert(args.begin(), "--dry-run");
  args.push_back("lib");
  const RunResult dry = Auto(args, l.dir.path(), env);
  ASSERT_EQ(dry.status, 1) << dry.out;  // three games fail
  EXPECT_FALSE(l.dir.Exists("out"));
  EXPECT_NE(dry.out.find(std::string("\nTo pack: 1 one-disc game, ") + (l.chd ? "8" : "7") + " multi-disc games\n"),
            std::string::npos)
      << dry.out;
  const std::map<std::string, std::string> blocks = Blocks(dry.out);
  std::vector<Expected> games = Games();
  if (l.chd) {
    // Each disc of the same code: a warning, not a fault.
    games.push_back({"Parasite Eve (USA)", "2 discs, to pack", {"SLUS00662", "SLUS00662", "SLUS00662"}, "", {}});
  }

  std::map<std::string, std::vector<std::string>> command_lines;  // per main code
  for (const Expected& g : games) {
    SCOPED_TRACE(g.game);
    ASSERT_EQ(blocks.count(g.game), 1u) << dry.out;
    const std::string& block = blocks.at(g.game);
    EXPECT_EQ(block.substr(0, block.find('\n')), g.game + ": " + g.first_line);
    if (g.codes.empty()) {
      EXPECT_EQ(block.find("\n  psxpack "), std::string::npos);
      continue;
    }
    const std::vector<std::string> words = PackerArguments(block);
    if (g.codes.size() == 2) {
      // One disc: psxpack --single TITLE CODE LEVEL IMAGE.
      ASSERT_EQ(words.size(), 5u) << block;
      EXPECT_EQ(words[0], "--single");
      EXPECT_EQ(words[1], g.game);
      EXPECT_EQ(words[2], g.codes[1]);
      EXPECT_EQ(words[3], "9");
      EXPECT_TRUE(platform::IsAbsolutePath(words[4]));
      command_lines[g.codes.front()] = words;
      continue;
    }
    ASSERT_EQ(words.size(), 10u) << block;
    // The codes are the discs' own; each disc path is absolute.
    EXPECT_EQ(std::vector<std::string>(words.begin() + 3, words.begin() + 6), g.codes);
    EXPECT_EQ(words[6], "9");
    EXPECT_TRUE(platform::IsAbsolutePath(words[8]) && platform::IsAbsolutePath(words[9]));
    command_lines[g.codes.front()] = words;
  }
  EXPECT_NE(blocks.at("Noel - Not Digital (Japan)").find("  warning: (Disc 2) boots SLPS_002.01, the same code as "
                                                          "(Disc 1)\n"),
            std::string::npos);
  // A set with a gap lists its discs by their numbers.
  EXPECT_NE(blocks.at("Gap Game (USA)").find("\n  (Disc 1) lib/Gap Game (USA) (Disc 1).bin\n"
                                             "  (Disc 3) lib/Gap Game (USA) (Disc 3).bin\n"),
            std::string::npos)
      << blocks.at("Gap Game (USA)");
  EXPECT_NE(blocks.at("Command & Conquer (USA)").find("  note: lib/Command & Conquer (USA)/Command & Conquer (USA) "
                                                       "(Disc 1) (GDI).chd is the same disc as "),
            std::string::npos);

  EXPECT_NE(blocks.at("Command & Conquer (USA)")
                .find("\n  in a folder with: BASE.PBP from " + l.template_dir + "/BASE.PBP, ICON0.PNG from " +
                      l.template_dir + "/ICON0.PNG, PIC1.PNG from lib/Command & Conquer (USA)/PIC1.PNG\n"),
            std::string::npos);

  // The 141-byte title: cut on a character boundary, " (Disc N)" kept.
  const std::vector<std::string>& titles = command_lines.at("SLPM86101");
  EXPECT_EQ(titles[0], LongTitle().substr(0, 126));
  EXPECT_EQ(titles[1], LongTitle().substr(0, 117) + " (Disc 1)");
  EXPECT_EQ(titles[2], LongTitle().substr(0, 117) + " (Disc 2)");

  args = options;
  args.insert(args.end(), {"--jobs", "3", "lib"});
  const RunResult run = Auto(args, l.dir.path(), env);
  ASSERT_EQ(run.status, 1) << run.out;
  const std::string total = l.chd ? "18 games, 9 packed" : "17 games, 8 packed";
  EXPECT_NE(run.out.find("\nTotal: " + total + ", 0 present, 6 skipped, 3 failed; "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(std::string("\nPacked: 1 one-disc game, ") + (l.chd ? "8" : "7") + " multi-disc games\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  packed   out/SLUS00001/EBOOT.PBP, EBOOT.sbi\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  packed   out/SLUS90101/EBOOT.PBP, EBOOT_2.sbi\n"), std::string::npos) << run.out;

  // The output folder holds one folder per packed game and nothing else.
  std::set<std::string> folders, expected;
  for (const auto& entry : fs::directory_iterator(platform::Path(l.dir / "out"))) {
    folders.insert(entry.path().filename().string());
  }
  for (const auto& [code, words] : command_lines) expected.insert(code);
  EXPECT_EQ(folders, expected);

  // Each container is psxpack's from the printed command line, run in a
  // folder that holds the template and the game's menu files.
  for (const Expected& g : games) {
    if (g.codes.empty()) continue;
    SCOPED_TRACE(g.game);
    ScratchDir ref;
    ref.Write("BASE.PBP", fixtures::ReadFile(l.template_dir + "/BASE.PBP"));
    ref.Write("ICON0.PNG", fixtures::ReadFile(l.template_dir + "/ICON0.PNG"));
    for (const std::string& menu : g.menu) {
      ref.Write(menu, fixtures::ReadFile(l.lib + "/" + g.folder + menu));
    }
    const RunResult packed = testkit::RunPacker(command_lines.at(g.codes[0]), ref.path(), env);
    ASSERT_EQ(packed.status, 0) << packed.out;
    const std::string folder = l.dir / ("out/" + g.codes[0]);
    EXPECT_TRUE(fixtures::ReadFile(folder + "/EBOOT.PBP") == ref.Read("EBOOT.PBP"));
  }

  // The LibCrypt data of Final Quest's second disc, where emulators look.
  EXPECT_EQ(fixtures::ReadFile(l.dir / "out/SLUS90101/EBOOT_2.sbi"),
            fixtures::BuildSbi({14105, 14231, 14485, 14579, 14649}));
  EXPECT_FALSE(l.dir.Exists("out/SLUS90101/EBOOT_1.sbi"));
  // And a one-disc game's as EBOOT.sbi, its key in the container.
  EXPECT_EQ(fixtures::ReadFile(l.dir / "out/SLUS00001/EBOOT.sbi"), fixtures::BuildSbi({16167}));
  const Bytes lone = fixtures::ReadFile(l.dir / "out/SLUS00001/EBOOT.PBP");
  EXPECT_EQ(testkit::U32(lone, testkit::U32(lone, 0x24) + 0x12B0), 1u);
}

// Two games, one of which psxpack cannot finish (its container would pass
// the size limit given to the tests): the other is packed, the container
// already there for the failing one stays as it was, no work folder is
// left, and the status says a game failed.
TEST(Auto, AFailedGameStopsNoOtherAndReplacesNothing) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  Put(dir / "lib/Small (USA) (Disc 1).bin", Disc("SLUS_010.01", 1, 40));
  Put(dir / "lib/Small (USA) (Disc 2).bin", Disc("SLUS_010.02", 2, 40));
  // Noise does not compress: 2 x 1,000 sectors stay above 4 MB.
  for (int d = 1; d <= 2; ++d) {
    Bytes big = fixtures::Noise(1000 * kSector, 10 + d);
    fixtures::IsoOptions o;
    o.files.push_back(fixtures::SystemCnf("BOOT = cdrom:\\SLUS_020.0" + std::to_string(d) + ";1"));
    fixtures::PutIsoFileSystem(big, o);
    Put(dir / ("lib/Big (USA) (Disc " + std::to_string(d) + ").bin"), big);
  }
  const Bytes old = {'o', 'l', 'd'};
  Put(dir / "SLUS02001/EBOOT.PBP", old);
  const std::map<std::string, std::string> env = {{"PSXPACK_TEST_SIZE_LIMIT", "4000000"}};

  // Without --force the container there is kept and reported.
  RunResult r = Auto({"--jobs", "2", "lib"}, dir.path(), env);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Big (USA): present: ./SLUS02001/EBOOT.PBP is there; --force packs it again\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(dir.Exists("SLUS01001/EBOOT.PBP"));

  r = Auto({"--force", "--jobs", "2", "lib"}, dir.path(), env);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("] Big (USA): failed: EBOOT.PBP would exceed 4 GiB.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("] Small (USA): packed, "), std::string::npos) << r.out;
  EXPECT_EQ(dir.Read("SLUS02001/EBOOT.PBP"), old);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(platform::Path(dir.path()))) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"BASE.PBP", "lib", "SLUS01001", "SLUS02001"}));
}

// A disc that zlib's level 9 packs slowly (random bits as bytes, a match
// at every step and long chains): with one thread psxpack takes seconds,
// about 1.2 s for each MB.
Bytes SlowDisc(const std::string& boot, uint32_t seed, uint32_t sectors) {
  Bytes image(size_t{sectors} * kSector);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>('a' + ((x >> 16) & 1));
  }
  fixtures::IsoOptions o;
  o.files.push_back(fixtures::SystemCnf("BOOT = cdrom:\\" + boot + ";1"));
  fixtures::PutIsoFileSystem(image, o);
  return image;
}

// A work folder is its run's while that run holds its lock: another run
// into the same output folder neither sweeps it nor packs over it (that
// game fails by name); once its run is gone, as after a crash, the next run
// removes it, and one without a lock too, and says so.
TEST(Auto, WorkFoldersOfOtherRunsAndOfCrashes) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  Put(dir / "small/S (Disc 1).bin", Disc("SLUS_030.01", 1, 40));
  Put(dir / "small/S (Disc 2).bin", Disc("SLUS_030.02", 2, 40));
  const std::string busy = "out/.psxpack-auto-SLUS03001";
  Put(dir / (busy + "/EBOOT.PBP.77.tmp"), Bytes(10));
  Put(dir / "out/.psxpack-auto-SLUS09999/EBOOT.PBP.78.tmp", Bytes(10));
  platform::Handle lock = -1;
  ASSERT_TRUE(platform::LockFile(dir / (busy + "/.psxpack-auto.lock"), &lock));
  RunResult r = Auto({"--out", "out", "small"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("[1/1] S: failed: another psxpack-auto is packing SLUS03001 in "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".psxpack-auto-SLUS03001, the work folder"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("out/.psxpack-auto-SLUS09999, the work folder of a run that did not finish\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(dir.Exists(busy + "/EBOOT.PBP.77.tmp"));
  EXPECT_FALSE(dir.Exists("out/.psxpack-auto-SLUS09999"));
  EXPECT_FALSE(dir.Exists("out/SLUS03001/EBOOT.PBP"));

  platform::Close(lock);
  r = Auto({"--out", "out", "small"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string first = r.out.substr(0, r.out.find('\n') + 1);
  const std::string note = "out/.psxpack-auto-SLUS03001, the work folder of a run that did not finish\n";
  EXPECT_TRUE(first.rfind("note: removed ", 0) == 0 && first.size() > note.size() &&
              first.compare(first.size() - note.size(), note.size(), note) == 0)
      << r.out;
  EXPECT_FALSE(dir.Exists(busy));
  EXPECT_TRUE(dir.Exists("out/SLUS03001/EBOOT.PBP"));
}

// What a report says of the games packed: "...; X MiB written, R %, S s,
// M MB/s", with the run's wall time and its rate; a game present or
// interrupted counts in neither.
TEST(AutoReport, TotalsAreTheRunsWallTimeAndRate) {
  std::vector<autopack::Entry> entries(4);
  for (size_t k = 0; k < entries.size(); ++k) {
    entries[k].plan.game.name = "Game " + std::to_string(k);
    entries[k].result = autopack::Result::kPacked;
    entries[k].input = 300000000;
    entries[k].size = 100 << 20;
    entries[k].seconds = 4;  // at once: the run took 5 s, not 12
  }
  entries[2].result = autopack::Result::kInterrupted;
  entries[3].result = autopack::Result::kPresent;
  entries[3].size = 0;
  const std::string report = autopack::Report(entries, false, 5.0);
  EXPECT_NE(report.find("\nTotal: 4 games, 2 packed, 1 present, 0 skipped, 0 failed, 1 interrupted; 200.0 MiB "
                        "written, 35.0 %, 5.0 s, 120.0 MB/s\n"),
            std::string::npos)
      << report;
}

// The bar counts the share of each game psxpack has stored, so that it
// moves within a game and its time left falls; the games being packed
// follow with theirs, as far as the line has room.
TEST(AutoReport, BarFollowsPsxpacksProgress) {
  constexpr uint64_t kMiB = 1 << 20;
  autopack::Bar bar(400 * kMiB);
  bar.Started(1, "Alpha", 100 * kMiB);
  bar.Started(2, "Beta", 100 * kMiB);
  bar.Progress(1, 50, 100);
  const std::string head = "[###.....................]  0/4 games  50.0 / 400.0 MiB";
  EXPECT_EQ(bar.Text(4, 10, 200), head + "  1:10 left  Alpha 50%, Beta 0%");
  bar.Progress(1, 100, 100);
  bar.Progress(2, 100, 400);
  EXPECT_EQ(bar.Text(4, 15, 200),
            "[#######.................]  0/4 games  125.0 / 400.0 MiB  0:33 left  Alpha 100%, Beta 25%");
  bar.Finished(1);
  bar.Started(3, "Gamma", 200 * kMiB);
  EXPECT_EQ(bar.Text(4, 15, 200),
            "[#######.................]  1/4 games  125.0 / 400.0 MiB  0:33 left  Beta 25%, Gamma 0%");
  // No room: the games go, then the line is cut.
  EXPECT_EQ(bar.Text(4, 15, 80), "[#######.................]  1/4 games  125.0 / 400.0 MiB  0:33 left");
  EXPECT_EQ(bar.Text(4, 15, 31), "[#######.................]  1/");
}

// psxpack tells a parent that asks its progress through a pipe: the run's
// blocks stored and in all, at least at each disc's end, while its
// messages come through the other pipe.
TEST(AutoPack, PsxpackTellsItsProgressThroughThePipe) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  Put(dir / "disc1.bin", Disc("SLUS_010.01", 1, 100));
  Put(dir / "disc2.bin", Disc("SLUS_010.02", 2, 60));
  platform::Child child;
  ASSERT_TRUE(platform::StartProgram(PSXPACK_BIN, testkit::PackArgs({"disc1.bin", "disc2.bin"}), dir.path(), {},
                                     true, &child));
  std::string said;
  std::thread reader([&] {
    char buffer[512];
    for (size_t n; (n = platform::ReadPipe(child.output, buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  });
  std::string progress;
  char buffer[512];
  for (size_t n; (n = platform::ReadPipe(child.progress, buffer, sizeof buffer)) > 0;) progress.append(buffer, n);
  reader.join();
  EXPECT_EQ(platform::WaitProgram(&child), 0);
  EXPECT_TRUE(said.size() >= 6 && said.compare(said.size() - 6, 6, "Done.\n") == 0) << said;
  // 100 and 60 sectors: 7 and 4 blocks of 16 sectors.
  std::vector<std::pair<uint64_t, uint64_t>> lines;
  size_t begin = 0;
  for (size_t end; (end = progress.find('\n', begin)) != std::string::npos; begin = end + 1) {
    unsigned long long stored = 0, total = 0;
    ASSERT_EQ(std::sscanf(progress.substr(begin, end - begin).c_str(), "%llu %llu", &stored, &total), 2) << progress;
    lines.push_back({stored, total});
  }
  EXPECT_EQ(begin, progress.size()) << progress;
  ASSERT_GE(lines.size(), 2u) << progress;
  for (size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].second, 11u) << progress;
    if (k > 0) {
      EXPECT_GE(lines[k].first, lines[k - 1].first) << progress;
    }
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_pair(uint64_t{7}, uint64_t{11})), lines.end()) << progress;
  EXPECT_EQ(lines.back(), std::make_pair(uint64_t{11}, uint64_t{11})) << progress;
}

// StopPrograms ends a program running at once, on Windows too: psxpack,
// on discs it takes seconds over, ends soon after it has begun.
TEST(AutoPack, StopProgramsEndsTheProgramsRunning) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  Put(dir / "disc1.bin", SlowDisc("SLUS_010.01", 1, 1000));
  Put(dir / "disc2.bin", SlowDisc("SLUS_010.02", 2, 1000));
  platform::Child child;
  ASSERT_TRUE(platform::StartProgram(PSXPACK_BIN, testkit::PackArgs({"disc1.bin", "disc2.bin"}), dir.path(),
                                     {{"PSXPACK_THREADS", "1"}}, true, &child));
  std::string said;
  std::thread reader([&] {
    char buffer[512];
    for (size_t n; (n = platform::ReadPipe(child.output, buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  });
  // Its first progress line: it is packing.
  std::string progress;
  char c = 0;
  while (progress.find('\n') == std::string::npos && platform::ReadPipe(child.progress, &c, 1) == 1) progress += c;
  const auto stopped = std::chrono::steady_clock::now();
  platform::StopPrograms();
  while (platform::ReadPipe(child.progress, &c, 1) == 1) {
  }
  reader.join();
  EXPECT_EQ(platform::WaitProgram(&child), 128 + 15) << said;  // as SIGTERM ends a program
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), 3.0);
  EXPECT_FALSE(dir.Exists("EBOOT.PBP"));
}

#ifndef _WIN32
// The folders whose names start with ".psxpack-auto-" in dir.
std::vector<std::string> WorkFolders(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(platform::Path(dir), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".psxpack-auto-", 0) == 0) found.push_back(name);
  }
  return found;
}

// The processes whose current folder lies in dir.
std::vector<int> ProcessesIn(const std::string& dir) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const std::string cwd = fs::read_symlink(entry.path() / "cwd", link_ec).string();
    if (!link_ec && cwd.rfind(dir, 0) == 0) found.push_back(std::stoi(pid));
  }
  return found;
}

// An interrupt while a game packs, to psxpack-auto alone (as a closed
// terminal or a kill sends it): its psxpack is stopped, no work folder is
// left, the table shows the game interrupted and the one never started,
// and the status is 130.
TEST(Auto, AnInterruptStopsTheRunAndLeavesNothing) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  for (const std::string game : {"Slow One", "Slow Two"}) {
    for (int d = 1; d <= 2; ++d) {
      const std::string code = std::string(game == "Slow One" ? "SLUS_010.0" : "SLUS_020.0") + std::to_string(d);
      Put(dir / ("lib/" + game + " (Disc " + std::to_string(d) + ").bin"), SlowDisc(code, d, 1000));
    }
  }
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "PSXPACK_THREADS=", 16) != 0) environment.push_back(*e);
  }
  environment.push_back("PSXPACK_THREADS=1");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string out = dir / "out";
    std::vector<std::string> args = {PSXPACK_AUTO_BIN, "--out", out, "lib"};
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string said = dir / "said.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Until psxpack has begun the container in the work folder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(platform::Path(out + "/.psxpack-auto-SLUS01001"), ec)) {
        writing = writing || entry.path().filename().string().rfind("EBOOT.PBP.", 0) == 0;
      }
    }
    EXPECT_TRUE(writing);
    // The run holds its work folder meanwhile.
    platform::Handle lock = -1;
    EXPECT_FALSE(platform::LockFile(out + "/.psxpack-auto-SLUS01001/.psxpack-auto.lock", &lock));
    if (lock != -1) platform::Close(lock);
    kill(pid, signal);
    // Its psxpack stopped, psxpack-auto ends long before the game could
    // have been packed.
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
      ADD_FAILURE() << "psxpack-auto did not end soon after the interrupt";
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    const Bytes bytes = fixtures::ReadFile(said);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("[1/2] Slow One: interrupted\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Slow Two: packing"), std::string::npos) << text;
    EXPECT_NE(text.find("\nSlow One      2  SLUS01001 SLUS01002                        interrupted\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nSlow Two      2  SLUS02001 SLUS02002                        not packed\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nTotal: 2 games, 0 packed, 0 present, 0 skipped, 0 failed, 1 not packed, 1 interrupted; "),
              std::string::npos)
        << text;
    EXPECT_EQ(WorkFolders(out), std::vector<std::string>{});
    EXPECT_EQ(ProcessesIn(dir.path()), std::vector<int>{});
  }
}

// A full disk: psxpack's reason reaches the report, with the folder whose
// disk is full, and no work folder is left.
TEST(Auto, AFullDiskIsNamedInTheReport) {
  ScratchDir dir;
  const Bytes base = fixtures::BuildBase();
  dir.Write("BASE.PBP", base);
  for (int d = 1; d <= 2; ++d) {
    Bytes big = fixtures::Noise(1000 * kSector, 10 + d);
    fixtures::IsoOptions o;
    o.files.push_back(fixtures::SystemCnf("BOOT = cdrom:\\SLUS_020.0" + std::to_string(d) + ";1"));
    fixtures::PutIsoFileSystem(big, o);
    Put(dir / ("lib/Big (USA) (Disc " + std::to_string(d) + ").bin"), big);
  }
  fs::create_directory(platform::Path(dir / "out"));
  // Room for the template's copy and half a megabyte.
  testkit::Tmpfs stick(dir / "out", base.size() + (512 << 10));
  if (!stick.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const RunResult r = Auto({"--out", "out", "lib"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(std::string("[1/1] Big (USA): failed: EBOOT.PBP: ") + std::strerror(ENOSPC) +
                       "; EBOOT.PBP itself is left as it was; the disk of " + dir.path() + "/out is full\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(WorkFolders(dir / "out"), std::vector<std::string>{});
}
#endif

// A dry run's games in order, each as its first line, its discs' paths in
// order and its warnings: what grouping and ordering decide.
std::vector<std::vector<std::string>> Found(const std::string& out) {
  std::vector<std::vector<std::string>> games;
  size_t begin = 0;
  while (begin < out.size()) {
    size_t end = out.find("\n\n", begin);
    if (end == std::string::npos) end = out.size();
    const std::string block = out.substr(begin, end - begin + 1);
    begin = end + 2;
    if (block[0] == '\n' || block.find(": ") == std::string::npos) continue;  // the table
    std::vector<std::string> game;
    for (size_t at = 0, next; (next = block.find('\n', at)) != std::string::npos; at = next + 1) {
      const std::string line = block.substr(at, next - at);
      if (game.empty()) {
        game.push_back(line);
      } else if (line.rfind("  (Disc ", 0) == 0) {
        const size_t path = line.find(") ") + 2;
        game.push_back(line.substr(path, line.find("  ", path) - path));
      } else if (line.rfind("  warning: ", 0) == 0) {
        game.push_back(line.substr(2));
      }
    }
    games.push_back(game);
  }
  return games;
}

// Which files make a game, in which order, and which of two games of one
// code is packed, from one dry run over a folder.
TEST(Auto, GroupsAndOrdersGamesAndDiscsByTheirNames) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  uint32_t seed = 0;
  const auto disc = [&](const std::string& path, const std::string& boot) {
    Put(dir / path, Disc(boot, ++seed, 40));
  };
  const auto numbered = [](const std::string& stem, const std::vector<std::string>& numbers) {
    std::vector<std::string> paths;
    for (const std::string& n : numbers) paths.push_back(stem + " (Disc " + n + ").bin");
    return paths;
  };
  // One name in two folders: two games.
  for (const std::string folder : {"x", "y"}) {
    for (const std::string n : {"1", "2"}) {
      disc("lib/" + folder + "/Twin (Disc " + n + ").bin", (folder == "x" ? "SLUS_170.0" : "SLUS_171.0") + n);
    }
  }
  // Names that sort otherwise than their numbers.
  disc("lib/Case (disc 1).bin", "SLUS_130.01");
  disc("lib/Case (Disc 2).bin", "SLUS_130.02");
  for (const std::string n : {"1", "2", "10"}) disc("lib/ten/Ten (Disc " + n + ").bin", "SLUS_190.01");
  // Five discs are a game, by name or by playlist; six are not.
  std::string list;
  for (int k = 1; k <= 6; ++k) {
    const std::string n = std::to_string(k);
    disc("lib/six/Six (Disc " + n + ").bin", "SLUS_160.0" + n);
    if (k == 6) break;
    disc("lib/Five (Disc " + n + ").bin", "SLUS_150.0" + n);
    disc("lib/five/" + n + ".bin", "SLUS_151.0" + n);
    list += n + ".bin\n";
  }
  PutText(dir / "lib/five/Five List.m3u", list);
  // Codes against the disc order.
  disc("lib/Down (Disc 1).bin", "SLUS_140.02");
  disc("lib/Down (Disc 2).bin", "SLUS_140.01");
  // A third disc that repeats the first.
  disc("lib/Again (Disc 1).bin", "SLUS_110.01");
  disc("lib/Again (Disc 2).bin", "SLUS_110.02");
  Put(dir / "lib/Again (Disc 3).bin", fixtures::ReadFile(dir / "lib/Again (Disc 1).bin"));
  // One code for two games, the later in name order found first.
  for (const std::string n : {"1", "2"}) {
    disc("lib/a/Zeta (Disc " + n + ").bin", "SLUS_120.0" + n);
    disc("lib/b/Alpha (Disc " + n + ").bin", "SLUS_120.0" + n);
  }
  // A playlist naming a disc by its absolute path, outside its folder.
  std::string absolute = dir / "elsewhere/Abs 1.bin";
  std::replace(absolute.begin(), absolute.end(), '\\', '/');
  disc("elsewhere/Abs 1.bin", "SLUS_180.01");
  disc("lib/pl/Abs 2.bin", "SLUS_180.02");
  PutText(dir / "lib/pl/Abs.m3u", absolute + "\nAbs 2.bin\n");

  const RunResult r = Auto({"--dry-run", "lib"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;  // Again fails
  const auto game = [](const std::string& line, std::vector<std::string> discs,
                       const std::vector<std::string>& warnings = {}) {
    discs.insert(discs.begin(), line);
    discs.insert(discs.end(), warnings.begin(), warnings.end());
    return discs;
  };
  const std::vector<std::vector<std::string>> expected = {
      game("Abs: 2 discs, to pack", {absolute, "lib/pl/Abs 2.bin"}),
      game("Again: failed: (Disc 3) lib/Again (Disc 3).bin has the same content as (Disc 1) lib/Again (Disc 1).bin: "
           "the same disc given twice?",
           numbered("lib/Again", {"1", "2", "3"})),
      game("Alpha: 2 discs, to pack", numbered("lib/b/Alpha", {"1", "2"})),
      game("Case: 2 discs, to pack", {"lib/Case (disc 1).bin", "lib/Case (Disc 2).bin"}),
      game("Down: 2 discs, to pack", numbered("lib/Down", {"1", "2"}),
           {"warning: (Disc 2) boots SLUS_140.01, a lower code than (Disc 1)'s SLUS_140.02"}),
      game("Five: 5 discs, to pack", numbered("lib/Five", {"1", "2", "3", "4", "5"})),
      game("Five List: 5 discs, to pack",
           {"lib/five/1.bin", "lib/five/2.bin", "lib/five/3.bin", "lib/five/4.bin", "lib/five/5.bin"}),
      game("Six: skipped: 6 discs; psxpack packs 1 to 5", numbered("lib/six/Six", {"1", "2", "3", "4", "5", "6"})),
      game("Ten: skipped: its discs are numbered 1, 2, 10: disc 3 is missing", numbered("lib/ten/Ten", {"1", "2", "10"})),
      game("Twin: 2 discs, to pack", numbered("lib/x/Twin", {"1", "2"})),
      game("Twin: 2 discs, to pack", numbered("lib/y/Twin", {"1", "2"})),
      game("Zeta: skipped: the same code SLUS12001 as Alpha, packed instead", numbered("lib/a/Zeta", {"1", "2"})),
  };
  EXPECT_EQ(Found(r.out), expected) << r.out;
}

// Upper-case extensions are their lower-case forms: a cue sheet and its
// track, a CHD, a playlist, a LibCrypt disc's .SBI (copied beside the
// container as EBOOT_N.sbi); --out=DIR writes to DIR; a run in which a game
// was skipped and none failed exits 0.
TEST(AutoChdman, UpperCaseExtensionsAreFound) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  const std::string track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  Put(dir / "lib/Cue (Disc 1).BIN", Disc("SLUS_210.01", 1, 40));
  PutText(dir / "lib/Cue (Disc 1).CUE", "FILE \"Cue (Disc 1).BIN\" BINARY\n" + track);
  Put(dir / "lib/Cue (Disc 2).BIN", Disc("SLUS_210.02", 2, 40));
  const Bytes sbi = fixtures::BuildSbi({14105, 14231});
  Put(dir / "lib/Cue (Disc 2).SBI", sbi);
  Put(dir / "lib/list/a.BIN", Disc("SLUS_220.01", 4, 40));
  Put(dir / "lib/list/b.BIN", Disc("SLUS_220.02", 5, 40));
  PutText(dir / "lib/list/List.M3U", "a.BIN\nb.BIN\n");
  Put(dir / "lib/Lone.BIN", Disc("SLUS_230.01", 6, 40));
  std::vector<std::vector<std::string>> expected = {
      {"Cue: 2 discs, to pack", "lib/Cue (Disc 1).CUE", "lib/Cue (Disc 2).BIN"},
      {"List: 2 discs, to pack", "lib/list/a.BIN", "lib/list/b.BIN"},
      {"Lone: 1 disc, to pack", "lib/Lone.BIN"},
  };
  std::vector<std::string> codes = {"SLUS21001", "SLUS22001", "SLUS23001"};
  if (testkit::HaveChdman()) {
    for (int d = 1; d <= 2; ++d) {
      const std::string n = std::to_string(d);
      ScratchDir chd;
      // chdman makes CHDs of a few dozen sectors that it cannot read back itself.
      chd.Write("disc.bin", Disc("SLUS_240.0" + n, 6 + d));
      PutText(chd / "disc.cue", "FILE \"disc.bin\" BINARY\n" + track);
      const RunResult made = testkit::RunChdman({"createcd", "-i", chd / "disc.cue", "-o", chd / "disc.chd"},
                                                chd.path(), 60);
      ASSERT_EQ(made.status, 0) << made.out << made.err;
      Put(dir / ("lib/Chd (Disc " + n + ").CHD"), chd.Read("disc.chd"));
    }
    expected.insert(expected.begin(), {"Chd: 2 discs, to pack", "lib/Chd (Disc 1).CHD", "lib/Chd (Disc 2).CHD"});
    codes.push_back("SLUS24001");
  }
  const RunResult dry = Auto({"--dry-run", "lib"}, dir.path());
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_EQ(Found(dry.out), expected) << dry.out;

  const RunResult run = Auto({"--out=packed", "lib"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  for (const std::string& code : codes) EXPECT_TRUE(dir.Exists("packed/" + code + "/EBOOT.PBP")) << code;
  EXPECT_EQ(dir.Read("packed/SLUS21001/EBOOT_2.sbi"), sbi);
  EXPECT_FALSE(dir.Exists("packed/SLUS21001/EBOOT_1.sbi"));
}

// With --jobs the games packed at once share the hardware's threads, never
// more than a PSXPACK_THREADS the user set; without, psxpack keeps the
// user's. A value psxpack would refuse is refused once, before any game.
// psxpack-auto runs here beside a psxpack that fails each game with the
// PSXPACK_THREADS it was given.
TEST(Auto, JobsShareTheThreadsWithinTheUsers) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  uint32_t seed = 0;
  for (const std::string game : {"One", "Two"}) {
    for (const std::string n : {"1", "2"}) {
      Put(dir / ("lib/" + game + " (Disc " + n + ").bin"), Disc((game == "One" ? "SLUS_301.0" : "SLUS_302.0") + n, ++seed, 40));
    }
  }
  const std::string exe = platform::Path(PSXPACK_AUTO_BIN).extension().string();
  const std::string program = dir / ("bin/psxpack-auto" + exe);
  fs::create_directories(platform::Path(dir / "bin"));
  fs::copy_file(platform::Path(PSXPACK_AUTO_BIN), platform::Path(program));
  fs::copy_file(platform::Path(PSXPACK_FAKE_PACKER_BIN), platform::Path(dir / ("bin/psxpack" + exe)));

  const std::string share = std::to_string(std::max(1, eboot::DefaultThreadCount() / 2));
  struct Case {
    std::vector<std::string> options;
    std::string user;  // PSXPACK_THREADS; "" for none
    std::string given;
  };
  const std::vector<Case> cases = {
      {{}, "", "unset"},
      {{"--jobs", "2"}, "", share},
      {{"--jobs", "8"}, "", share},  // two games: two at once
      {{}, "3", "3"},
      {{"--jobs", "2"}, "1", "1"},
      {{"--jobs", "2"}, "256", share},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("lib");
    SCOPED_TRACE(c.user + " " + (args.size() > 1 ? args[1] : ""));
    const RunResult r = testkit::Run(program, args, dir.path(), {{"PSXPACK_THREADS", c.user}}, 120);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string game : {"One", "Two"}) {
      EXPECT_NE(r.out.find("] " + game + ": failed: PSXPACK_THREADS " + c.given + "\n"), std::string::npos) << r.out;
    }
  }

  for (const std::string bad : {"0", "257", "4x", ""}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"lib"}, {"--dry-run", "--jobs", "2", "lib"}}) {
      SCOPED_TRACE(bad + " " + args[0]);
      const RunResult r = bad.empty() ? testkit::Run(program, args, dir.path(), {}, 120, {"PSXPACK_THREADS"})
                                      : testkit::Run(program, args, dir.path(), {{"PSXPACK_THREADS", bad}}, 120);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "psxpack-auto: Invalid PSXPACK_THREADS value: " + bad + " (must be 1-256)\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

// --codes and --title for discs without SYSTEM.CNF given on the command
// line, a title's control bytes dropped; the command line's faults, status
// 2.
TEST(Auto, CommandLine) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  Put(dir / "a.bin", Disc("", 1, 40));
  Put(dir / "b.bin", Disc("", 2, 40));
  RunResult r = Auto({"--dry-run", "--codes", "SLUS00001,SLUS00002", "--title", "It's \"Mi\x7fne\"\a", "--level", "3",
                      "a.bin", "b.bin"},
                     dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string block = Blocks(r.out).at("It's \"Mi\\x7Fne\"\\x07");
  const std::vector<std::string> words = PackerArguments(block);
  ASSERT_EQ(words.size(), 10u) << r.out;
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 8),
            (std::vector<std::string>{"It's \"Mine\"", "It's \"Mine\" (Disc 1)", "It's \"Mine\" (Disc 2)",
                                      "SLUS00001", "SLUS00001", "SLUS00002", "3", "3"}));
  // A title's control bytes are dropped, with a note.
  EXPECT_NE(block.find("\n  note: control bytes dropped from the title: It's \"Mine\"\n"), std::string::npos) << block;
  // Discs given by name: the titles come from the name before "(Disc N)".
  Put(dir / "G (Disc 1).bin", Disc("SLUS_000.11", 3, 40));
  Put(dir / "G (Disc 2).bin", Disc("SLUS_000.12", 4, 40));
  r = Auto({"--dry-run", "G (Disc 1).bin", "G (Disc 2).bin"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> named = PackerArguments(Blocks(r.out).at("G"));
  ASSERT_EQ(named.size(), 10u) << r.out;
  EXPECT_EQ(std::vector<std::string>(named.begin(), named.begin() + 3),
            (std::vector<std::string>{"G", "G (Disc 1)", "G (Disc 2)"}));
  // One disc: its one title cut to the disc title field's 127 bytes.
  r = Auto({"--dry-run", "--codes", "SLUS00001", "--title", std::string(130, 'x'), "a.bin"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> single = PackerArguments(Blocks(r.out).at(std::string(130, 'x')));
  ASSERT_EQ(single.size(), 5u) << r.out;
  EXPECT_EQ(single[1], std::string(127, 'x'));

  struct Case {
    std::vector<std::string> args;
    std::string message;  // its first line on standard error
  };
  const std::vector<Case> cases = {
      {{}, "psxpack-auto: no input"},
      {{"--level", "0", "a.bin"}, "psxpack-auto: --level must be 1 to 9: 0"},
      {{"--jobs", "x", "a.bin"}, "psxpack-auto: --jobs must be 1 to 256: x"},
      {{"--codes", "SLUS0001", "a.bin"}, "psxpack-auto: --codes: SLUS0001 is no game code psxpack takes"},
      {{"--codes", "SLUS00001,SLUS00002,SLUS00003", "a.bin", "b.bin"}, "psxpack-auto: --codes gives 3 codes for 2 discs"},
      {{"--codes", "SLUS00001", "a.bin", "b.bin"}, "psxpack-auto: --codes gives 1 code for 2 discs"},
      {{"--frobnicate", "a.bin"}, "psxpack-auto: unknown option --frobnicate"},
      {{"a.bin", "--out"}, "psxpack-auto: --out needs a value"},
      {{"--title", "T", "a.bin", "b.bin", "x.m3u"}, "psxpack-auto: --title and --codes are for one game; the inputs hold 2"},
  };
  PutText(dir / "x.m3u", "a.bin\nb.bin\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    r = Auto(c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
    EXPECT_EQ(r.err.find("Usage: psxpack-auto [options] INPUT..."), c.message.size() + 1);
  }
}

#ifndef _WIN32
// File names with a terminal's escape sequence and a carriage return, or
// a DEL alone: the dry run's command line holds none of these bytes raw,
// and gives the names back whole when pasted into a shell.
TEST(Auto, DryRunQuotesControlBytes) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  const std::vector<std::string> names = {"red \x1b[31m'one'\r.bin", "two\x7f.bin"};
  for (size_t k = 0; k < names.size(); ++k) Put(dir / names[k], Disc("", static_cast<uint32_t>(k + 1), 40));
  const RunResult r = Auto({"--dry-run", "--codes", "SLUS00001,SLUS00002", names[0], names[1]}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find_first_of("\x1b\r\x7f"), std::string::npos) << r.out;
  const size_t line = r.out.find("\n  psxpack ");
  ASSERT_NE(line, std::string::npos) << r.out;
  const std::vector<std::string> words = PackerArguments(r.out.substr(line));
  ASSERT_EQ(words.size(), 10u) << r.out;
  EXPECT_EQ(words[8], dir / names[0]);
  EXPECT_EQ(words[9], dir / names[1]);
}
#endif

// Mistakes of set-up: each said once with its reason and what to do,
// before any game starts, status 1.
TEST(Auto, SetUpMistakes) {
  ScratchDir dir;
  Put(dir / "lib/G (Disc 1).bin", Disc("SLUS_010.01", 1, 40));
  Put(dir / "lib/G (Disc 2).bin", Disc("SLUS_010.02", 2, 40));
  PutText(dir / "empty/notes.txt", "no discs here");
  PutText(dir / "a-file", "");
  Put(dir / "template/BASE.PBP", fixtures::BuildBase());
  const std::string base = dir / "template/BASE.PBP";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;  // standard error, whole; or its start when it ends in "..."
  };
  const std::vector<Case> cases = {
      {{"--dry-run", "lib"}, {}, "psxpack-auto: no BASE.PBP in ..."},
      {{"--base", "none.pbp", "lib"}, {}, std::string("psxpack-auto: Cannot open none.pbp: ") + std::strerror(ENOENT)},
      {{"--base", "template", "lib"}, {}, "psxpack-auto: Cannot use template as BASE.PBP: it is a folder"},
      {{"--base", base, "empty"}, {}, "psxpack-auto: no games found in empty (looked for .cue, .chd, .bin, .m3u)"},
      {{"--base", base, "lib/G (Disc 1).chd", "lib/G (Disc 2).bin"},
       {},
       std::string("psxpack-auto: Cannot open lib/G (Disc 1).chd: ") + std::strerror(ENOENT)},
      {{"--base", base, "--out", "a-file/out", "lib"}, {}, "psxpack-auto: Cannot make the output folder ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = Auto(c.args, dir.path(), c.env);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("packing"), std::string::npos) << r.out;
    if (c.message.size() > 3 && c.message.compare(c.message.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(r.err.substr(0, c.message.size() - 3), c.message.substr(0, c.message.size() - 3)) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    } else {
      EXPECT_EQ(r.err, c.message + "\n");
    }
  }
  // The template the run looked for, and what to give instead.
  const RunResult r = Auto({"--dry-run", "lib"}, dir.path());
  const std::string hint = ": give --base FILE, the EBOOT.PBP of a PlayStation classic you own\n";
  EXPECT_TRUE(r.err.size() > hint.size() && r.err.compare(r.err.size() - hint.size(), hint.size(), hint) == 0)
      << r.err;
  EXPECT_FALSE(dir.Exists("a-file/out"));

  // A psxpack-auto with no psxpack beside it: a dry run needs none; a run
  // says what is missing.
  const std::string exe = platform::Path(PSXPACK_AUTO_BIN).extension().string();
  const std::string alone = dir / ("bin/psxpack-auto" + exe);
  fs::create_directories(platform::Path(dir / "bin"));
  fs::copy_file(platform::Path(PSXPACK_AUTO_BIN), platform::Path(alone));
  RunResult own = testkit::Run(alone, {"--base", base, "--dry-run", "lib"}, dir.path());
  EXPECT_EQ(own.status, 0) << own.err;
  own = testkit::Run(alone, {"--base", base, "lib"}, dir.path());
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(own.err, std::string("psxpack-auto: Cannot find psxpack") + exe + " beside psxpack-auto\n");
}

TEST(AutoNames, DiscTags) {
  struct Case {
    const char* stem;
    bool found;
    int number;
    const char* name;
    const char* suffix;
  };
  const std::vector<Case> cases = {
      {"Command & Conquer (USA) (Disc 1) (GDI)", true, 1, "Command & Conquer (USA)", "(GDI)"},
      {"Game (Disc 12)", true, 12, "Game", ""},
      {"Game (disc B) (Track 1)", true, 2, "Game", "(Track 1)"},
      {"Game (Disc 0)", false, 0, "", ""},
      {"Game (Disc )", false, 0, "", ""},
      {"Game (Disc 1", false, 0, "", ""},
      {"Game (Discs 1)", false, 0, "", ""},
      {"Game (Disc AB) (Disc 2)", true, 2, "Game (Disc AB)", ""},
      {"Game", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    autopack::DiscTag tag;
    EXPECT_EQ(autopack::FindDiscTag(c.stem, &tag), c.found);
    if (!c.found) continue;
    EXPECT_EQ(tag.number, c.number);
    EXPECT_EQ(tag.name, c.name);
    EXPECT_EQ(tag.suffix, c.suffix);
  }
}

// What follows "(Disc N)" makes games of their own only where two discs
// share a number: a revision is a game, titled as the release; discs'
// own labels, or a label on one disc alone, keep the set whole.
TEST(AutoNames, SuffixesSplitOnlyDiscsOfOneNumber) {
  ScratchDir dir;
  for (const char* name : {"MGS (Disc 1).bin", "MGS (Disc 2).bin", "MGS (Disc 1) (Rev 1).bin",
                           "MGS (Disc 2) (Rev 1).bin", "CC (Disc 1) (GDI).bin", "CC (Disc 2) (NOD).bin",
                           "Noel (Disc 1) (Rev 1).bin", "Noel (Disc 2).bin"}) {
    PutText(dir / name, "");
  }
  std::vector<autopack::Game> games;
  std::string problem;
  ASSERT_TRUE(autopack::FindGames({dir.path()}, &games, &problem)) << problem;
  std::vector<std::string> seen;
  for (const autopack::Game& g : games) {
    std::string line = g.name + " [" + g.title + "]:";
    for (const std::string& disc : g.discs) line += " " + fs::path(disc).filename().string();
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "CC []: CC (Disc 1) (GDI).bin CC (Disc 2) (NOD).bin",
                      "MGS [MGS]: MGS (Disc 1).bin MGS (Disc 2).bin",
                      "MGS (Rev 1) [MGS]: MGS (Disc 1) (Rev 1).bin MGS (Disc 2) (Rev 1).bin",
                      "Noel []: Noel (Disc 1) (Rev 1).bin Noel (Disc 2).bin",
                  }));
}

// A playlist of 1 MiB exactly is read whole (one byte more is refused, as
// the library's Huge.m3u shows).
TEST(AutoNames, APlaylistOfTheLargestSizeIsRead) {
  ScratchDir dir;
  const std::string line = "G (Disc 2).bin\n";
  PutText(dir / "big.m3u", "G (Disc 1).bin\n" + std::string((1 << 20) - 2 * line.size() - 1, '#') + "\n" + line);
  std::vector<std::string> discs;
  std::string problem;
  ASSERT_TRUE(autopack::ReadPlaylist(dir / "big.m3u", &discs, &problem)) << problem;
  EXPECT_EQ(discs, (std::vector<std::string>{dir / "G (Disc 1).bin", dir / "G (Disc 2).bin"}));
}

// A failed game's reason: psxpack's last line that says something, a line
// Windows ends with CR LF the same line, the usage text that follows a
// command line's fault no part of it.
TEST(AutoPack, AFailuresReasonIsPsxpacksLastLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "psxpack said nothing"},
      {"\r\n\n", "psxpack said nothing"},
      {"Reading a.bin\nCannot write EBOOT.PBP: No space left on device\n",
       "Cannot write EBOOT.PBP: No space left on device"},
      {"Cannot open a.bin: No such file or directory\r\n\r\n", "Cannot open a.bin: No such file or directory"},
      {"Invalid game code X\nUsage: psxpack main_title ...\nUsage: psxpack --single ...\n", "Invalid game code X"},
      {"cut short", "cut short"},
  };
  for (const auto& [output, reason] : cases) EXPECT_EQ(autopack::FailureLine(output), reason) << output;
}

TEST(AutoNames, TitlesAreCutOnCharacterBoundaries) {
  const std::string e = "\xC3\xA9";  // é
  struct Case {
    std::string title;
    size_t max;
    std::string cut;
  };
  const std::vector<Case> cases = {
      {"abc", 3, "abc"}, {"abcd", 3, "abc"}, {"a" + e, 2, "a"}, {"a" + e, 3, "a" + e},
      {"ab c", 3, "ab"}, {e + e, 3, e},      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(autopack::CutTitle(c.title, c.max), c.cut) << c.title << " " << c.max;
}

}  // namespace
