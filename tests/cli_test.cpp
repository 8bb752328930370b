// The command line: what is refused, in which order, and how it is said.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

using testkit::RunResult;
using testkit::ScratchDir;

// The returned text ends in its own newline, and so does each message in the tests, so message +
// UsageLine(...) is the exact whole of standard output and can be compared with ==.
std::string UsageLine(const std::string& program) {
  return "Usage: " + program + " main_title <titles> main_gamecode <gamecodes> <compressionlevels> <files>\n";
}

// A job for n discs that passes every test of the command line.
struct Job {
  // The disc number is appended to eight fixed characters, so a code has the required nine only
  // while n is at most 9; Job(2) gives SLUS01231 and SLUS01232. The count itself is not checked
  // here: Job(1) and Job(6) build well-formed lists that the program refuses for their number of
  // discs.
  explicit Job(size_t n = 2) {
    for (size_t i = 0; i < n; ++i) {
      titles.push_back("Example Quest (Disc " + std::to_string(i + 1) + ")");
      codes.push_back("SLUS0123" + std::to_string(i + 1));
      levels.push_back("9");
      paths.push_back("disc" + std::to_string(i + 1) + ".bin");
    }
  }
  // The order is the one the usage line gives, and the total is 4n + 2: 10 arguments for two
  // discs, 14 for three. Cases that cut the list by position rely on it. With three discs, indexes
  // 8 to 10 are the levels, so erasing 9 and 10 leaves 12 arguments and a single level.
  std::vector<std::string> Args() const {
    std::vector<std::string> args{main_title};
    args.insert(args.end(), titles.begin(), titles.end());
    args.push_back(main_code);
    args.insert(args.end(), codes.begin(), codes.end());
    args.insert(args.end(), levels.begin(), levels.end());
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  }
  // These defaults are set before the constructor body runs, so only the per-disc lists have to be
  // filled there.
  std::string main_title = "Example Quest";
  std::vector<std::string> titles;
  std::string main_code = "SLUS01234";
  std::vector<std::string> codes, levels, paths;
};

// One row of the refusal table: how to build the arguments, and the exact text expected on each
// stream.
struct Refused {
  const char* name;
  // A function rather than a finished list, so each row builds its own Job when its turn comes and
  // no edit reaches another row.
  std::function<std::vector<std::string>()> args;
  std::string message;  // the line before the usage line
  std::string hint;     // standard error
};

// Starts from a job that is accepted and changes only what the edit touches, so the refusal can be
// put down to that edit. An edit that resizes one of the lists also changes the argument count,
// and the count is refused before anything else is looked at.
std::vector<std::string> Edited(size_t n, const std::function<void(Job&)>& edit) {
  Job job(n);
  edit(job);
  return job.Args();
}

// Each string is one byte over its limit: 129 for the main title, which may have 128, and 128 for
// a disc title, which may have 127. Being at namespace scope, they can be used in the table's
// lambdas without a capture.
const std::string kLong129(129, 'M');
const std::string kLong128(128, 'D');

// The hints on standard error, written out as a user reads them.
std::string CountHint(const std::string& given, int discs, const std::string& which = "") {
  // The caller's text brings its own separator, which is why the rows pass "9 arguments; " or "12
  // arguments for 3 discs? ". The number is worked out from the discs: 3 gives 14, 5 gives 22. The
  // rows expect the hint to speak of 2 discs below 10 arguments, of 5 above 22, and of 3 for 11 or
  // 12.
  const std::string d = std::to_string(discs);
  return given + d + " discs" + which + " take " + std::to_string(4 * discs + 2) + ": main title, " + d +
         " titles, main code, " + d + " codes, " + d + " levels, " + d + " discs\n(psxpack --help tells more)\n";
}
// No newline at the end, unlike kLevelHint, because some rows go on with "; did you mean ...?"
// before closing the line.
const std::string kCodeForm =
    "a game code is nine characters, one of SCUS, SLUS, SLES, SCES, SCED, SLPS, SLPM, SCPS, SLED, SIPS or ESPM and "
    "five digits, nothing between them: SLUS01234";
const std::string kLevelHint = "a compression level is one digit, 1 (fastest) to 9 (smallest)\n";
// The excess is passed in rather than computed, so a row states all three numbers and they must
// agree: length - field = over, as in 136 - 127 = 9 for the title that puts 8 bytes in front of
// kLong128.
std::string TitleHint(const std::string& what, int length, int over, int field) {
  return what + " has " + std::to_string(length) + " bytes, " + std::to_string(over) + " more than the " +
         std::to_string(field) + " its field holds (a character outside ASCII takes 2 to 4)\n";
}

// Every failure of the command line prints its message and the usage line
// with the program name as given, exits with 255 and opens no file: the
// directory holds no BASE.PBP, so a run that got as far as the conversion
// would say "Cannot open BASE.PBP" instead, and no EBOOT.PBP appears. What
// was wrong, and how it is done right, follows on standard error alone.
TEST(CommandLine, RefusedWithMessageAndUsage) {
  // Rows with two mistakes pin the order of the checks: count, main code, disc codes, levels, main
  // title, disc titles. A suggestion is expected only where changing case or dropping punctuation
  // leaves a full code: SLUS_901.01 becomes SLUS90101, while SLUS_1234 has just four digits and
  // gets none. A level of one character is reported with a colon and the range, an empty or longer
  // one without. The title outside ASCII has 42 + 2 + 3 + 4 + 78 = 129 bytes but only 123
  // characters, so counting characters would let it pass.
  const std::vector<Refused> cases = {
      {"no arguments", [] { return std::vector<std::string>{}; }, "Invalid number of arguments.\n",
       CountHint("no arguments; ", 2, ", the fewest,")},
      {"nine arguments", [] { auto a = Job(2).Args(); a.pop_back(); return a; }, "Invalid number of arguments.\n",
       CountHint("9 arguments; ", 2, ", the fewest,")},
      {"eleven arguments", [] { auto a = Job(2).Args(); a.push_back("x"); return a; }, "Invalid number of arguments.\n",
       CountHint("11 arguments for 3 discs? ", 3)},
      {"twelve arguments", [] { auto a = Job(2).Args(); a.push_back("x"); a.push_back("y"); return a; },
       "Invalid number of arguments.\n", CountHint("12 arguments for 3 discs? ", 3)},
      {"three discs with one level", [] { auto a = Job(3).Args(); a.erase(a.begin() + 9, a.begin() + 11); return a; },
       "Invalid number of arguments.\n", CountHint("12 arguments for 3 discs? ", 3)},
      {"six discs", [] { return Job(6).Args(); }, "Invalid number of arguments.\n",
       CountHint("26 arguments; ", 5, ", the most,")},
      {"one disc", [] { return Job(1).Args(); }, "Invalid number of arguments.\n",
       CountHint("6 arguments; ", 2, ", the fewest,")},
      {"lower-case main code", [] { return Edited(2, [](Job& j) { j.main_code = "slus01234"; }); },
       "Invalid game code slus01234\n", kCodeForm + "; did you mean SLUS01234?\n"},
      {"code as on the case", [] { return Edited(2, [](Job& j) { j.codes[1] = "SLUS-90101"; }); },
       "Invalid game code SLUS-90101\n", kCodeForm + "; did you mean SLUS90101?\n"},
      {"code as SYSTEM.CNF names it", [] { return Edited(2, [](Job& j) { j.codes[0] = "SLUS_901.01"; }); },
       "Invalid game code SLUS_901.01\n", kCodeForm + "; did you mean SLUS90101?\n"},
      {"eight characters", [] { return Edited(2, [](Job& j) { j.codes[0] = "SLUS0123"; }); },
       "Invalid game code SLUS0123\n", kCodeForm + "\n"},
      {"ten characters", [] { return Edited(2, [](Job& j) { j.codes[1] = "SLUS012345"; }); },
       "Invalid game code SLUS012345\n", kCodeForm + "\n"},
      {"separator", [] { return Edited(2, [](Job& j) { j.codes[0] = "SLUS_1234"; }); },
       "Invalid game code SLUS_1234\n", kCodeForm + "\n"},
      {"letter among digits", [] { return Edited(3, [](Job& j) { j.codes[2] = "SLUS0123A"; }); },
       "Invalid game code SLUS0123A\n", kCodeForm + "\n"},
      {"unknown prefix", [] { return Edited(2, [](Job& j) { j.codes[0] = "SLUX01234"; }); },
       "Invalid game code SLUX01234\n", kCodeForm + "\n"},
      {"main code named first", [] { return Edited(2, [](Job& j) { j.codes[0] = "BAD00001"; j.main_code = "BAD00000"; }); },
       "Invalid game code BAD00000\n", kCodeForm + "\n"},
      {"disc codes in order", [] { return Edited(3, [](Job& j) { j.codes[1] = "BAD00002"; j.codes[2] = "BAD00003"; }); },
       "Invalid game code BAD00002\n", kCodeForm + "\n"},
      {"codes before levels", [] { return Edited(2, [](Job& j) { j.levels = {"10", "0"}; j.codes[1] = "BAD00002"; }); },
       "Invalid game code BAD00002\n", kCodeForm + "\n"},
      {"level 0", [] { return Edited(2, [](Job& j) { j.levels[0] = "0"; }); },
       "Invalid compression level: 0 (must be 1-9)\n", kLevelHint},
      {"level letter", [] { return Edited(2, [](Job& j) { j.levels[1] = "a"; }); },
       "Invalid compression level: a (must be 1-9)\n", kLevelHint},
      {"level 10", [] { return Edited(2, [](Job& j) { j.levels[1] = "10"; }); }, "Invalid compression level 10\n",
       kLevelHint},
      {"empty level", [] { return Edited(2, [](Job& j) { j.levels[0] = ""; }); }, "Invalid compression level \n",
       kLevelHint},
      {"levels in order", [] { return Edited(4, [](Job& j) { j.levels[2] = "x"; j.levels[3] = "99"; }); },
       "Invalid compression level: x (must be 1-9)\n", kLevelHint},
      {"levels before titles", [] { return Edited(2, [](Job& j) { j.main_title = kLong129; j.levels[1] = "0"; }); },
       "Invalid compression level: 0 (must be 1-9)\n", kLevelHint},
      {"main title of 129 bytes", [] { return Edited(2, [](Job& j) { j.main_title = kLong129; }); },
       "Main title too long (at most 128 bytes): " + kLong129 + "\n", TitleHint("the main title", 129, 1, 128)},
      {"disc title of 128 bytes", [] { return Edited(2, [](Job& j) { j.titles[1] = kLong128; }); },
       "Disc title too long (at most 127 bytes): " + kLong128 + "\n", TitleHint("disc 2's title", 128, 1, 127)},
      {"main title before disc titles",
       [] { return Edited(2, [](Job& j) { j.titles[0] = kLong128; j.main_title = kLong129; }); },
       "Main title too long (at most 128 bytes): " + kLong129 + "\n", TitleHint("the main title", 129, 1, 128)},
      {"disc titles in order",
       [] { return Edited(5, [](Job& j) { j.titles[3] = kLong128 + "4"; j.titles[4] = kLong128 + "5"; }); },
       "Disc title too long (at most 127 bytes): " + kLong128 + "4\n", TitleHint("disc 4's title", 129, 2, 127)},
      {"a title outside ASCII counted in bytes",
       [] { return Edited(2, [](Job& j) { j.main_title = std::string(42, 'x') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE" + std::string(78, 'y'); }); },
       "Main title too long (at most 128 bytes): " + std::string(42, 'x') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE" +
           std::string(78, 'y') + "\n",
       TitleHint("the main title", 129, 1, 128)},
      {"percent in a title", [] { return Edited(2, [](Job& j) { j.titles[0] = "%s%n%d%%" + kLong128; }); },
       "Disc title too long (at most 127 bytes): %s%n%d%%" + kLong128 + "\n", TitleHint("disc 1's title", 136, 9, 127)},
      {"percent in a code", [] { return Edited(2, [](Job& j) { j.codes[0] = "%s%n%x"; }); },
       "Invalid game code %s%n%x\n", kCodeForm + "\n"},
  };
  for (const Refused& c : cases) {
    // The checks below are shared by all rows; this adds the row's name to a failure.
    SCOPED_TRACE(c.name);
    // A new directory for each row, so a file left by one run cannot affect the check of the next.
    ScratchDir dir;
    const RunResult r = testkit::RunPacker(c.args(), dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.message + UsageLine(PSXPACK_BIN));
    EXPECT_EQ(r.err, c.hint);
    EXPECT_FALSE(dir.Exists("EBOOT.PBP"));
  }
}

// --help and -h print the help on standard output, --version the version:
// both succeed and open no file. Beside other arguments they are no option
// but a wrong count.
TEST(CommandLine, HelpAndVersion) {
  // Shared by all four runs, so the listing at the end of the test answers for each of them.
  ScratchDir dir;
  const RunResult help = testkit::RunPacker({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // rfind with position 0 can match only at the very start, which makes this a "starts with" test.
  EXPECT_EQ(help.out.rfind(UsageLine(PSXPACK_BIN), 0), 0u) << help.out;
  // Newlines inside these strings matter: they fix where the help breaks its lines, and a leading
  // "\n  " requires the entry to begin a line with that indent.
  for (const char* needed : {"2 to 5", "one title, one code, one level and one\nimage per disc", "BASE.PBP",
                             "ICON0.PNG", "EBOOT.PBP", "(.bin)", "(.cue)", "PSXPACK_THREADS", "SOURCE_DATE_EPOCH",
                             " SLUS01234 SLUS01234 SLUS01235 9 9 ",
                             // The other two tools, a line each.
                             "\n  psxpack-auto      packs a game from its files, or every game in a folder\n",
                             "\n  psxpack-inspect   shows, verifies and unpacks an EBOOT.PBP; describes discs\n"}) {
    EXPECT_NE(help.out.find(needed), std::string::npos) << needed;
  }
  // Measured with the program named as a user types it: the path it was
  // run by is the build folder's.
  std::string text = help.out;
  const std::string program = PSXPACK_BIN;
  // Each search starts again from the beginning, so the loop ends only because the replacement
  // does not itself contain the program's path.
  for (size_t at; (at = text.find(program)) != std::string::npos;) text.replace(at, program.size(), "psxpack");
  size_t longest = 0, start = 0;
  // The step moves start past the newline before searching for the next one, so end - start is the
  // line's length without its newline. The line at start 0 is the usage line, which is left out of
  // the measure.
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    if (start > 0) longest = std::max(longest, end - start);
  }
  EXPECT_LE(longest, 80u) << "a line after the usage line is wider than a terminal";

  const RunResult h = testkit::RunPacker({"-h"}, dir.path());
  EXPECT_EQ(h.status, 0);
  // Compared with the untouched output, not with text, in which the program's path has been
  // replaced.
  EXPECT_EQ(h.out, help.out);

  const RunResult version = testkit::RunPacker({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  // PSXPACK_VERSION has to be a string literal, since it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(version.out, "psxpack " PSXPACK_VERSION "\n");
  EXPECT_EQ(version.err, "");

  const RunResult beside = testkit::RunPacker({"--help", "x"}, dir.path());
  EXPECT_EQ(beside.status, 255);
  EXPECT_EQ(beside.out, "Invalid number of arguments.\n" + UsageLine(PSXPACK_BIN));
  // Checked last, after the refused run as well, so it covers everything run in this directory.
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

// What the command line accepts goes on to the conversion, whose first
// step is opening BASE.PBP.
TEST(CommandLine, AcceptedJobsReachTheConversion) {
  // The rows carry no expected text because all must end the same way. They include the limits
  // themselves: two and five discs, levels 1 and 9, titles of exactly 128 and 127 bytes, and empty
  // ones.
  const std::vector<std::pair<const char*, std::function<std::vector<std::string>()>>> cases = {
      {"two discs", [] { return Job(2).Args(); }},
      {"three discs", [] { return Job(3).Args(); }},
      {"four discs", [] { return Job(4).Args(); }},
      {"five discs", [] { return Job(5).Args(); }},
      {"every prefix",
       [] {
         // Five discs and the main code give room for six codes, so the eleven prefixes need two
         // jobs. The list must keep five entries, or the run would fail on the argument count.
         return Edited(5, [](Job& j) {
           j.main_code = "SCUS00000";
           j.codes = {"SLUS11111", "SLES22222", "SCES33333", "SCED44444", "SLPS55555"};
         });
       }},
      {"every prefix, continued",
       [] {
         // Five prefixes are left for six places, so ESPM appears twice.
         return Edited(5, [](Job& j) {
           j.main_code = "SLPM66666";
           j.codes = {"SCPS77777", "SLED88888", "SIPS99999", "ESPM00000", "ESPM12345"};
         });
       }},
      {"levels 1 and 9", [] { return Edited(2, [](Job& j) { j.levels = {"1", "9"}; }); }},
      {"empty titles", [] { return Edited(2, [](Job& j) { j.main_title = ""; j.titles = {"", ""}; }); }},
      {"titles of 128 and 127 bytes",
       [] { return Edited(2, [](Job& j) { j.main_title = std::string(128, 'M'); j.titles = {std::string(127, 'D'), "x"}; }); }},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    const RunResult r = testkit::RunPacker(args(), dir.path());
    // The status is 255 here as for a refused command line; only the output, without a usage line,
    // shows that the arguments were accepted.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot open BASE.PBP\n");
    EXPECT_FALSE(dir.Exists("EBOOT.PBP"));
  }
}

// The usage line carries argument 0 exactly as the process received it,
// and a '%' in it is printed literally.
TEST(CommandLine, UsageNamesTheProgramAsInvoked) {
  ScratchDir dir;
#ifdef _WIN32
  // A copy: Windows runs "./pack%s%n" as pack%s%n.exe.
  std::filesystem::copy_file(PSXPACK_BIN, dir / "pack%s%n.exe");
#else
  // An assertion that stops the test, since without the link there is nothing to run.
  ASSERT_TRUE(testkit::MakeSymlink(PSXPACK_BIN, dir / "pack%s%n"));
#endif
  // Two arguments are a wrong count, the shortest way to a usage line. It must show the link's
  // name, not the file the link points to.
  const RunResult r = testkit::Run("./pack%s%n", {"only", "two"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Invalid number of arguments.\n" + UsageLine("./pack%s%n"));
}

// A message of any length is written whole; user text never acts as a
// format, neither at the command line nor in a later step.
TEST(CommandLine, LongMessagesAreWrittenWhole) {
#ifdef _WIN32
  const size_t kLong = 30000;  // a Windows command line holds at most 32,767 characters
#else
  // Linux limits a single argument to 128 KiB with 4 KiB pages, and this stays below it.
  const size_t kLong = 100000;
#endif
  ScratchDir dir;
  // Each added piece holds the length so far, the first being "Title 6 %d ", so a lost or repeated
  // stretch would show in the comparison. The loop stops at the first length of at least kLong.
  std::string title = "%s%n%%";
  while (title.size() < kLong) title += "Title " + std::to_string(title.size()) + " %d ";
  // Capturing by reference is fine because Edited calls the lambda before it returns.
  const RunResult refused = testkit::RunPacker(Edited(2, [&](Job& j) { j.main_title = title; }), dir.path());
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "Main title too long (at most 128 bytes): " + title + "\n" + UsageLine(PSXPACK_BIN));

  std::string path = "%s%n%x";
  while (path.size() < kLong) path += "/dir%d" + std::to_string(path.size());
  // Without this file the run would stop at "Cannot open BASE.PBP" and never come to the disc's
  // path.
  dir.Write("BASE.PBP", fixtures::BuildBase());
  const RunResult no_disc = testkit::RunPacker(Edited(2, [&](Job& j) { j.paths[0] = path; }), dir.path());
  EXPECT_EQ(no_disc.status, 255);
  // Only the end of the output is compared, so progress lines printed earlier do not matter here.
  const std::string tail = "Writing PSTITLE header...\nCannot open " + path + "\n";
  // Must stop the test: with a shorter output the unsigned subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(no_disc.out.size(), tail.size());
  EXPECT_EQ(no_disc.out.substr(no_disc.out.size() - tail.size()), tail);
}

}  // namespace
