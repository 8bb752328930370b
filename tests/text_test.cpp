// Text outside ASCII: titles and paths are UTF-8 from the command line to
// the container and back out, on every platform (on Windows whatever the
// console's code page says).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using testkit::RunResult;

// A Japanese main title and disc titles with accents, in an accented
// folder with a Japanese file name.
const std::string kMainTitle = "星の旅人 〜 Édition spéciale";
const std::string kTitles[2] = {"星の旅人 ディスク1", "Disque 2 — été"};
const std::string kFolder = "Jeux vidéo/Été";
const std::string kNames[2] = {"disque 1.bin", "ディスク２.bin"};

bool Holds(const Bytes& b, uint64_t from, uint64_t to, const std::string& text) {
  const auto begin = b.begin() + static_cast<std::ptrdiff_t>(from), end = b.begin() + static_cast<std::ptrdiff_t>(to);
  const Bytes bytes(text.begin(), text.end());
  return std::search(begin, end, bytes.begin(), bytes.end()) != end;
}

TEST(Utf8, TitlesAndPathsOutsideAscii) {
  testkit::ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  std::filesystem::create_directories(platform::Path(dir / kFolder));
  std::vector<Bytes> images;
  std::vector<std::string> paths;
  for (size_t i = 0; i < 2; ++i) {
    images.push_back(fixtures::BuildDiscImage(0x9300 * (2 + i) + 500, 40 + i));
    paths.push_back(kFolder + "/" + kNames[i]);
    dir.Write(paths.back(), images.back());
  }
  const RunResult r = testkit::RunPacker({kMainTitle, kTitles[0], kTitles[1], "SLPS01234", "SLPS01234", "SLPS01235",
                                          "9", "9", paths[0], paths[1]},
                                         dir.path(), {{"SOURCE_DATE_EPOCH", "1"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Writing iso #1 (" + paths[0] + ")...\nUpdating"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Writing iso #2 (" + paths[1] + ")...\nUpdating"), std::string::npos) << r.out;

  // The bytes of the titles in PARAM.SFO, the PSTITLE header and the ISO
  // headers, and the discs read back.
  const Bytes e = dir.Read("EBOOT.PBP");
  const testkit::Container c = testkit::Parse(e);
  ASSERT_EQ(c.discs.size(), 2u);
  EXPECT_TRUE(Holds(e, c.SectionOffset(0), c.SectionOffset(1), kMainTitle + '\0')) << "PARAM.SFO's TITLE";
  std::string field = kMainTitle;
  field.resize(128, '\0');
  EXPECT_EQ(testkit::Str(e, uint64_t{c.psar} + 0x30C, 128), field);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(testkit::Str(e, c.discs[i].header + 0x122C, kTitles[i].size() + 1), kTitles[i] + '\0');
    const Bytes want = testkit::ZeroCompleted(images[i]);
    EXPECT_EQ(testkit::DiscContent(e, c, i, want.size() / 0x9300), want) << "disc " << i + 1;
  }

  // psxpack-inspect takes such paths and shows such titles.
  const RunResult verify = testkit::Run(PSXPACK_INSPECT_BIN, {"verify", "EBOOT.PBP", paths[0], paths[1]}, dir.path());
  EXPECT_EQ(verify.out, testkit::VerifyOk(c));
  const RunResult info = testkit::Run(PSXPACK_INSPECT_BIN, {"info", "EBOOT.PBP"}, dir.path());
  EXPECT_NE(info.out.find("Main title      " + kMainTitle + "\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(kTitles[1] + "\n"), std::string::npos) << info.out;
  const std::string out = "Sortie ü/日本";
  const RunResult extract = testkit::Run(PSXPACK_INSPECT_BIN, {"extract", "EBOOT.PBP", out}, dir.path());
  ASSERT_EQ(extract.status, 0) << extract.out;
  EXPECT_EQ(extract.out.rfind(out + "/disc1.bin: 3 blocks, 112896 bytes\n" + out + "/disc1.cue\n", 0), 0u)
      << extract.out;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(dir.Read(out + "/disc" + std::to_string(i + 1) + ".bin"), testkit::ZeroCompleted(images[i]));
  }
}

// File names compared in any letter case (a cue sheet's FILE, an .sbi or
// .cue beside a disc, the extensions that name a disc's kind): ASCII and
// Latin-1 letters fold, nothing else does, and no byte that is not part of
// such a letter changes.
TEST(Text, FileNamesFoldInAnyCase) {
  const struct {
    std::string name;
    std::string folded;
  } cases[] = {
      {"DISC 1 (Track 2).BIN", "disc 1 (track 2).bin"},
      {"\xC3\x89T\xC3\x89.CUE", "\xC3\xA9t\xC3\xA9.cue"},  // ÉTÉ
      {"\xC3\x80\xC3\x9E", "\xC3\xA0\xC3\xBE"},            // À Þ, the ends of the range
      {"\xC3\x97\xC3\x9F", "\xC3\x97\xC3\x9F"},            // × and ß have no other case
      {"\xC3\xA9", "\xC3\xA9"},                          // é stays
      {"\xC4\x80", "\xC4\x80"},                          // Ā: Latin-1 only
      {"\xC9T\xC3", "\xC9t\xC3"},                        // bytes of another code page, a cut sequence
  };
  for (const auto& c : cases) EXPECT_EQ(platform::FoldCase(c.name), c.folded) << c.name;
  EXPECT_TRUE(platform::EndsInAnyCase("GAME.Cue", ".cue"));
  EXPECT_FALSE(platform::EndsInAnyCase("game.cue.bin", ".cue"));
  EXPECT_FALSE(platform::EndsInAnyCase("cue", ".cue"));
}

// Paths for messages and for psxpack's command line: absolute from the
// current folder, normalised, with '/' between their parts on every
// platform (on Windows too, as JoinPath joins them).
TEST(Text, AbsolutePathsAndTheCurrentFolderAsText) {
  const std::string here = platform::CurrentFolder();
  EXPECT_TRUE(platform::IsAbsolutePath(here)) << here;
  EXPECT_EQ(here.find('\\'), std::string::npos) << here;
  EXPECT_EQ(platform::AbsolutePath("lib/../Game (Disc 1).bin"), platform::JoinPath(here, "Game (Disc 1).bin"));
  EXPECT_EQ(platform::AbsolutePath("./lib/Game.cue"), platform::JoinPath(here, "lib/Game.cue"));
  EXPECT_EQ(platform::PathText(platform::Path("lib") / "Game.cue"), "lib/Game.cue");
}

}  // namespace
