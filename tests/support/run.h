// Running psxpack in a scratch directory and capturing what it says.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/sample.h"

namespace testkit {

struct RunResult {
  int status = -1;      // exit status, or 128 + signal
  std::string out;      // standard output
  std::string err;      // standard error
};

// A fresh directory under the system's temporary directory, removed when
// the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const fixtures::Bytes& bytes) const;
  fixtures::Bytes Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The names of the files in the directory, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// Runs program with args in dir; env entries are added to the environment
// (an empty value removes the variable), and the variables named in
// set_empty are set to the empty string. Standard input reads nothing.
// With a time limit (in seconds) a program still running then is killed
// (status 128 + SIGKILL), so that a run that blocks fails its test instead
// of hanging the suite.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
              const std::map<std::string, std::string>& env = {}, unsigned time_limit = 0,
              const std::vector<std::string>& set_empty = {});

// Runs psxpack itself.
RunResult RunPacker(const std::vector<std::string>& args, const std::string& dir,
                    const std::map<std::string, std::string>& env = {}, unsigned time_limit = 0,
                    const std::vector<std::string>& set_empty = {});

// Runs body in a forked child of the test program with its standard output
// sent to a file, and reports how the child ended and what it printed. For
// steps of the format library that end the process through ErrorExit. A
// body that returns ends the child with status 0.
//
// Windows cannot fork: there the body runs in the test program itself,
// with standard output sent to the file for its time, and the test
// programs' ErrorExit ends the body (support/child.h) where it would end
// the child, with the same status and output.
RunResult RunInChild(const std::function<void()>& body);

// The environment entry that keeps a failed run's temporary output in
// place (the packer's test seam), and the output of a run made with it:
// EBOOT.PBP, else the temporary file a failed run left ("EBOOT.PBP.*.tmp");
// empty when there is neither.
inline const std::pair<const std::string, std::string> kKeepPartial{"PSXPACK_TEST_KEEP_PARTIAL", "1"};
fixtures::Bytes ReadOutput(const ScratchDir& dir);

// Makes link a symbolic link to target; false where this system does not
// let the user make one (Windows without the right, Wine).
bool MakeSymlink(const std::string& target, const std::string& link);

// The arguments for n discs: titles "Disc i", codes SLUS0000i, level, the
// given image names.
std::vector<std::string> PackArgs(const std::vector<std::string>& images, const std::string& level = "9",
                                  const std::string& main_title = "Main Title");

// A run on the sample base with generated disc images.
struct PackedSample {
  ScratchDir dir;
  std::vector<fixtures::Bytes> images;  // disc1.bin, disc2.bin, ...
  std::vector<std::string> names;
  RunResult result;
  fixtures::Bytes eboot;  // empty when no EBOOT.PBP was written
};

// Writes the sample BASE.PBP and disc i of sizes[i] bytes (image seed
// first_seed + i), packs them at level with SOURCE_DATE_EPOCH=1 and
// PSXPACK_THREADS=threads ("" leaves it unset: all hardware threads) and
// reads EBOOT.PBP back.
void PackSample(PackedSample& p, const std::vector<uint64_t>& sizes, const std::string& level = "9",
                uint64_t first_seed = 100, const std::string& threads = "");

}  // namespace testkit
