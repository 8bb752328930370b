// A failed run never costs what was there: psxpack writes EBOOT.PBP under
// a temporary name and renames it only after its last byte, and
// psxpack-inspect extract does the same with its files. Each failure here
// is checked twice, over an earlier output (which must stay byte for byte)
// and in a folder without one (where none may be left); in both the folder
// must hold nothing else afterwards.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/container.h"
#include "fixtures/sample.h"
#include "platform/platform.h"
#include "support/reader.h"
#include "support/run.h"
#include "support/tmpfs.h"

namespace {

using fixtures::Bytes;
using testkit::RunResult;
using testkit::ScratchDir;
#ifndef _WIN32
using testkit::Tmpfs;
#endif
namespace fs = std::filesystem;

constexpr uint64_t kBlock = 0x9300;
const Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'r', 'u', 'n'};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

#ifndef _WIN32
// Runs a program with a file size limit of limit bytes (a multiple of 512)
// and SIGXFSZ ignored, so that a write past it fails with EFBIG as one on a
// full disk fails with ENOSPC.
RunResult RunWithFileLimit(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                           uint64_t limit, const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> shell{"-c", "trap '' XFSZ; ulimit -f " + std::to_string(limit / 512) + "; exec \"$0\" \"$@\"",
                                 program};
  shell.insert(shell.end(), args.begin(), args.end());
  return testkit::Run("/bin/sh", shell, dir, env);
}
#endif


// Whether a new file can be made in dir (a root user ignores a folder's
// permissions, and so does Wine run by one).
bool TakesNewFiles(const std::string& dir) {
  platform::Handle h = 0;
  if (!platform::CreateNew(platform::JoinPath(dir, "probe"), &h)) return false;
  platform::Close(h);
  platform::RemoveFile(platform::JoinPath(dir, "probe"));
  return true;
}

// A folder that takes no new file, with a tmpfs remounted read-only where
// permissions do not stop this user. False when neither can be had.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& dir) : dir_(dir) {}
  ~ReadOnlyFolder() {
    std::error_code ec;
    fs::permissions(platform::Path(dir_), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // Called with the folder's files in place (on a tmpfs, once Prepare()d).
  bool Lock() {
    fs::permissions(platform::Path(dir_), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (!TakesNewFiles(dir_)) return true;
#ifndef _WIN32
    return tmpfs_ && tmpfs_->MakeReadOnly() && !TakesNewFiles(dir_);
#else
    return false;
#endif
  }
  // Mounts a tmpfs there when permissions will not do; call before the
  // files are written.
  void Prepare() {
#ifndef _WIN32
    if (geteuid() == 0) tmpfs_ = std::make_unique<Tmpfs>(dir_, 16 << 20);
#endif
  }

 private:
  std::string dir_;
#ifndef _WIN32
  std::unique_ptr<Tmpfs> tmpfs_;
#endif
};

// The two discs and the base of the packer's runs; disc 1 has enough
// blocks that a limit in its middle falls inside the block loop.
struct Job {
  Bytes base = fixtures::BuildBase();
  Bytes disc1 = fixtures::BuildDiscImage(40 * kBlock + 7, 1);
  Bytes disc2 = fixtures::BuildDiscImage(3 * kBlock, 2);
};

const std::map<std::string, std::string> kEnv{{"SOURCE_DATE_EPOCH", "1"}, {"PSXPACK_THREADS", "4"}};

// Writes the job's files into folder (BASE.PBP there, the discs beside
// it in images) and, with earlier, an EBOOT.PBP of an earlier run.
void Stage(const Job& job, const ScratchDir& dir, const std::string& folder, bool earlier) {
  fixtures::WriteFile(platform::JoinPath(folder, "BASE.PBP"), job.base);
  if (earlier) fixtures::WriteFile(platform::JoinPath(folder, "EBOOT.PBP"), kEarlier);
  dir.Write("disc1.bin", job.disc1);
  dir.Write("disc2.bin", job.disc2);
}

std::vector<std::string> Args(const ScratchDir& dir) { return testkit::PackArgs({dir / "disc1.bin", dir / "disc2.bin"}); }

// The folder after a failed run: BASE.PBP and the earlier EBOOT.PBP as
// they were, nothing else.
void ExpectUntouched(const Job& job, const std::string& folder, bool earlier) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(platform::Path(folder))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected =
      earlier ? std::vector<std::string>{"BASE.PBP", "EBOOT.PBP"} : std::vector<std::string>{"BASE.PBP"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(fixtures::ReadFile(platform::JoinPath(folder, "BASE.PBP")), job.base);
  if (earlier) {
    EXPECT_EQ(fixtures::ReadFile(platform::JoinPath(folder, "EBOOT.PBP")), kEarlier);
  }
}

TEST(Replace, FailedRunKeepsWhatWasThere) {
  const Job job;
  ScratchDir whole_dir;
  fs::create_directory(platform::Path(whole_dir / "out"));
  Stage(job, whole_dir, whole_dir / "out", false);
  const RunResult whole = testkit::RunPacker(Args(whole_dir), whole_dir / "out", kEnv);
  ASSERT_EQ(whole.status, 0) << whole.out;
  const Bytes container = fixtures::ReadFile(whole_dir / "out/EBOOT.PBP");
  const testkit::Container c = testkit::Parse(container);
  ASSERT_EQ(c.discs.size(), 2u);
  const uint64_t mid_disc1 = c.discs[0].data + c.discs[0].index.at(20).offset + 5;

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::function<void(const Job&, const ScratchDir&)> edit;  // after staging
    std::string message;  // the end of standard output; "" for disc 2's "Cannot open"
  };
  const std::vector<Case> cases = {
      {"the size limit inside disc 1's blocks", {{"PSXPACK_TEST_SIZE_LIMIT", std::to_string(mid_disc1)}}, nullptr,
       "EBOOT.PBP would exceed 4 GiB.\n"},
      {"the size limit at the last byte", {{"PSXPACK_TEST_SIZE_LIMIT", std::to_string(container.size() - 1)}}, nullptr,
       "EBOOT.PBP would exceed 4 GiB.\n"},
      {"disc 2 gone", {}, [](const Job&, const ScratchDir& d) { fs::remove(platform::Path(d / "disc2.bin")); },
       ""},
      {"a base that is no PBP", {},
       [](const Job&, const ScratchDir& d) { fixtures::WriteFile(d / "out/BASE.PBP", Bytes(64, 'x')); },
       "Writing PBP header...\nBASE.PBP is not a PBP file.\n"},
  };
  for (const Case& k : cases) {
    for (const bool earlier : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (earlier ? ", over an earlier EBOOT.PBP" : ", no earlier EBOOT.PBP"));
      ScratchDir dir;
      fs::create_directory(platform::Path(dir / "out"));
      Stage(job, dir, dir / "out", earlier);
      Job seen = job;
      if (k.edit) {
        k.edit(job, dir);
        seen.base = fixtures::ReadFile(dir / "out/BASE.PBP");
      }
      std::map<std::string, std::string> env = kEnv;
      env.insert(k.env.begin(), k.env.end());
      const RunResult r = testkit::RunPacker(Args(dir), dir / "out", env);
      EXPECT_EQ(r.status, 255);
      const std::string message = k.message.empty() ? "Cannot open " + (dir / "disc2.bin") + "\n" : k.message;
      EXPECT_TRUE(EndsWith(r.out, message)) << r.out;
      ExpectUntouched(seen, dir / "out", earlier);
    }
  }
}

// A write that the system refuses: a file size limit everywhere it can be
// set, and a full file system where this test may mount one.
TEST(Replace, FailedWriteKeepsWhatWasThere) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit nor a file system this test can fill";
#else
  const Job job;
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier EBOOT.PBP" : "no earlier EBOOT.PBP");
    {
      SCOPED_TRACE("a file size limit of 128 KiB");
      ScratchDir dir;
      fs::create_directory(dir / "out");
      Stage(job, dir, dir / "out", earlier);
      const RunResult r = RunWithFileLimit(PSXPACK_BIN, Args(dir), dir / "out", 128 << 10, kEnv);
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(EndsWith(r.out, "Cannot write EBOOT.PBP\n")) << r.out;
      EXPECT_TRUE(EndsWith(r.err, std::string("\nEBOOT.PBP: ") + std::strerror(EFBIG) +
                                      "; EBOOT.PBP itself is left as it was\n")) << r.err;
      ExpectUntouched(job, dir / "out", earlier);
    }
    {
      SCOPED_TRACE("a full file system");
      ScratchDir dir;
      fs::create_directory(dir / "out");
      // Room for the base, the earlier file and half a megabyte: the
      // container needs more than 2 MiB.
      Tmpfs stick(dir / "out", job.base.size() + (512 << 10));
      if (!stick.Mounted()) {
        std::printf("skipped: no tmpfs can be mounted here\n");
        continue;
      }
      Stage(job, dir, dir / "out", earlier);
      const RunResult r = testkit::RunPacker(Args(dir), dir / "out", kEnv);
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(EndsWith(r.out, "Cannot write EBOOT.PBP\n")) << r.out;
      EXPECT_TRUE(EndsWith(r.err, std::string("\nEBOOT.PBP: ") + std::strerror(ENOSPC) +
                                      "; EBOOT.PBP itself is left as it was\n")) << r.err;
      ExpectUntouched(job, dir / "out", earlier);
    }
  }
#endif
}

TEST(Replace, ReadOnlyFolderKeepsWhatWasThere) {
  const Job job;
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier EBOOT.PBP" : "no earlier EBOOT.PBP");
    ScratchDir dir;
    fs::create_directory(platform::Path(dir / "out"));
    ReadOnlyFolder folder(dir / "out");
    folder.Prepare();
    Stage(job, dir, dir / "out", earlier);
    if (!folder.Lock()) GTEST_SKIP() << "no folder here refuses this user a new file";
    const RunResult r = testkit::RunPacker(Args(dir), dir / "out", kEnv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot create EBOOT.PBP\n");
    // The system's reason and the folder, the last line of standard error.
    const std::string in = ", in " + dir / "out" + "\n";
    EXPECT_TRUE(EndsWith(r.err, std::string("EBOOT.PBP: ") + std::strerror(EACCES) + in) ||
                EndsWith(r.err, std::string("EBOOT.PBP: ") + std::strerror(EROFS) + in))
        << r.err;
    ExpectUntouched(job, dir / "out", earlier);
  }
}

// A complete run takes the earlier file's place and leaves nothing else.
TEST(Replace, CompleteRunReplacesTheEarlierFile) {
  const Job job;
  ScratchDir fresh, over;
  fs::create_directory(platform::Path(fresh / "out"));
  fs::create_directory(platform::Path(over / "out"));
  Stage(job, fresh, fresh / "out", false);
  Stage(job, over, over / "out", true);
  // The same paths on both command lines, so that the outputs compare.
  fixtures::WriteFile(over / "out/disc1.bin", job.disc1);
  fixtures::WriteFile(over / "out/disc2.bin", job.disc2);
  fixtures::WriteFile(fresh / "out/disc1.bin", job.disc1);
  fixtures::WriteFile(fresh / "out/disc2.bin", job.disc2);
  const auto args = testkit::PackArgs({"disc1.bin", "disc2.bin"});
  ASSERT_EQ(testkit::RunPacker(args, fresh / "out", kEnv).status, 0);
  const RunResult r = testkit::RunPacker(args, over / "out", kEnv);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fixtures::ReadFile(over / "out/EBOOT.PBP"), fixtures::ReadFile(fresh / "out/EBOOT.PBP"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(platform::Path(over / "out"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BASE.PBP", "EBOOT.PBP", "disc1.bin", "disc2.bin"}));
}

// A container longer than the steps in which psxpack hands its output to
// the disk while it writes (32 MiB): written whole, its blocks the disc.
TEST(Replace, AContainerPastTheWriteBackStepsIsWhole) {
  ScratchDir dir;
  dir.Write("BASE.PBP", fixtures::BuildBase());
  // 40 MB that no level packs smaller.
  Bytes disc(17000 * 2352);
  uint64_t x = 88172645463325252u;
  for (uint8_t& b : disc) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x >> 32);
  }
  dir.Write("disc.bin", disc);
  const RunResult r = testkit::RunPacker({"--single", "Long", "SLUS00001", "1", "disc.bin"}, dir.path(), kEnv);
  ASSERT_EQ(r.status, 0) << r.out;
  const Bytes eboot = dir.Read("EBOOT.PBP");
  EXPECT_GT(eboot.size(), uint64_t{34} << 20);
  const testkit::Container c = testkit::ParseOneDisc(eboot);
  ASSERT_EQ(c.discs.size(), 1u);
  EXPECT_EQ(testkit::DiscContent(eboot, c, 0, (disc.size() + kBlock - 1) / kBlock), testkit::ZeroCompleted(disc));
}

// extract writes all its files before the first takes its name: a failure
// at disc 2 leaves the folder as it was, earlier files byte for byte.
TEST(Replace, FailedExtractKeepsWhatWasThere) {
  testkit::PackedSample p;
  testkit::PackSample(p, {3 * kBlock, 3 * kBlock + 10}, "9", 300);
  ASSERT_EQ(p.result.status, 0) << p.result.out;
  const testkit::Container c = testkit::Parse(p.eboot);
  ASSERT_EQ(c.discs.size(), 2u);
  // Disc 2's first block stored one byte longer than its deflate stream:
  // the container reads, disc 1 comes out whole, disc 2 does not.
  Bytes bad = p.eboot;
  const uint64_t entry = c.discs[1].header + 0x4000;
  const uint32_t length = c.discs[1].index.at(0).length + 1;
  for (int k = 0; k < 4; ++k) bad[entry + 4 + k] = static_cast<uint8_t>(length >> (8 * k));
  p.dir.Write("BAD.PBP", bad);

  const std::vector<std::string> names{"disc1.bin", "disc1.cue", "disc2.bin", "disc2.cue", "discs.m3u"};
  const auto inspect = [&](const std::vector<std::string>& args) {
    return testkit::Run(PSXPACK_INSPECT_BIN, args, p.dir.path());
  };
  const auto listing = [&](const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(platform::Path(p.dir / folder))) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over earlier files, --force" : "a new folder");
    const std::string folder = earlier ? "old" : "new";
    fs::create_directory(platform::Path(p.dir / folder));
    if (earlier) {
      for (const std::string& name : names) p.dir.Write(folder + "/" + name, Bytes(name.begin(), name.end()));
    }
    std::vector<std::string> args{"extract"};
    if (earlier) args.push_back("--force");
    args.insert(args.end(), {"BAD.PBP", folder});
    const RunResult r = inspect(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("disc 2, block 0"), std::string::npos) << r.out;
    EXPECT_EQ(listing(folder), earlier ? names : std::vector<std::string>{});
    if (earlier) {
      for (const std::string& name : names) EXPECT_EQ(p.dir.Read(folder + "/" + name), Bytes(name.begin(), name.end()));
    }
  }
#ifndef _WIN32
  {
    SCOPED_TRACE("a write refused by a file size limit, --force over earlier files");
    for (const std::string& name : names) p.dir.Write("old/" + name, Bytes(name.begin(), name.end()));
    const RunResult r = RunWithFileLimit(PSXPACK_INSPECT_BIN, {"extract", "--force", "EBOOT.PBP", "old"}, p.dir.path(),
                                         kBlock);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind("cannot write old/disc1.bin: ", 0), 0u) << r.out;
    EXPECT_EQ(listing("old"), names);
    for (const std::string& name : names) EXPECT_EQ(p.dir.Read("old/" + name), Bytes(name.begin(), name.end()));
  }
#endif
  // A whole extract over them replaces every one and leaves nothing else.
  const RunResult ok = inspect({"extract", "--force", "EBOOT.PBP", "old"});
  ASSERT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(listing("old"), names);
  EXPECT_EQ(p.dir.Read("old/disc2.bin"), testkit::ZeroCompleted(p.images[1]));
}

// After "Cannot open" and "Cannot create", the system's reason on standard
// error, and where BASE.PBP was looked for.
TEST(Hints, SystemReasonFollowsTheMessage) {
  const std::string missing = std::strerror(ENOENT);
  // A folder opened for writing: "Is a directory" here, access denied on
  // Windows.
#ifdef _WIN32
  const std::string folder_output = std::strerror(EACCES);
#else
  const std::string folder_output = std::strerror(EISDIR);
#endif
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> prepare;  // BASE.PBP and disc1.bin are there unless removed
    std::vector<std::string> discs;
    std::string out;                                        // the end of standard output
    std::function<std::string(const std::string&)> err;    // the last line of standard error, from the folder
  };
  const auto same = [](const std::string& line) { return [line](const std::string&) { return line; }; };
  const std::vector<Case> cases = {
      {"no BASE.PBP", [](const ScratchDir& d) { fs::remove(platform::Path(d / "BASE.PBP")); },
       {"disc1.bin", "disc1.bin"}, "Cannot open BASE.PBP\n",
       [&](const std::string& folder) {
         return "BASE.PBP: " + missing + "; it is looked for in the current folder, " + folder + "\n";
       }},
      {"a disc image missing", nullptr, {"disc1.bin", "gone.bin"}, "Cannot open gone.bin\n",
       same("gone.bin: " + missing + "\n")},
      {"a disc image that is a folder", [](const ScratchDir& d) { fs::create_directory(platform::Path(d / "dir.bin")); },
       {"dir.bin", "disc1.bin"}, "Cannot open dir.bin\n", same("dir.bin: not a regular file\n")},
      {"a cue sheet missing", nullptr, {"disc1.bin", "gone.cue"}, "Cannot open gone.cue\n",
       same("gone.cue: " + missing + "\n")},
      {"a CHD missing", nullptr, {"disc1.bin", "gone.chd"}, "Cannot open gone.chd\n", same("gone.chd: " + missing + "\n")},
      {"a file a cue sheet names missing",
       [](const ScratchDir& d) {
         const std::string cue = "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
         d.Write("game.cue", Bytes(cue.begin(), cue.end()));
       },
       {"disc1.bin", "game.cue"}, "game.cue, line 1: Cannot open gone.bin\n", same("gone.bin: " + missing + "\n")},
      {"EBOOT.PBP a folder", [](const ScratchDir& d) { fs::create_directory(platform::Path(d / "EBOOT.PBP")); },
       {"disc1.bin", "disc1.bin"}, "Cannot create EBOOT.PBP\n",
       [&](const std::string& folder) { return "EBOOT.PBP: " + folder_output + ", in " + folder + "\n"; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScratchDir dir;
    dir.Write("BASE.PBP", fixtures::BuildBase());
    dir.Write("disc1.bin", fixtures::BuildDiscImage(kBlock, 1));
    if (k.prepare) k.prepare(dir);
    const RunResult r = testkit::RunPacker(testkit::PackArgs(k.discs), dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(EndsWith(r.out, k.out)) << r.out;
    const std::u8string here = fs::canonical(platform::Path(dir.path())).generic_u8string();
    const std::string line = k.err(std::string(here.begin(), here.end()));
    // The whole last line (the warnings about the discs may come before).
    EXPECT_TRUE(r.err == line || EndsWith(r.err, "\n" + line)) << r.err;
  }
}

}  // namespace
