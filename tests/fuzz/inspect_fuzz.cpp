// libFuzzer target over the container reader: ReadContainer under both
// rule sets, the info reports, and the loading of every block that the
// reader accepts (the work of verify and extract, without files).
//
// An input that begins with "\0PBP" is the container itself. Any other is
// a sparse container (sparse.h), so that small inputs reach the discs,
// which start a mebibyte and more into a real file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "container/bytes.h"
#include "disc/source.h"
#include "fuzz/sparse.h"
#include "inspect/blocks.h"
#include "inspect/reader.h"
#include "inspect/report.h"
#include "inspect/verify.h"

namespace {

void Exercise(const disc::Source& source) {
  inspect::Container c;
  std::string problem;
  if (inspect::ReadContainer(source, inspect::Rules::kReadable, &c, &problem)) {
    // What info prints and extract reads.
    (void)inspect::InfoText(c, "fuzz");
    (void)inspect::InfoJson(c, "fuzz");
    std::vector<size_t> discs;
    for (size_t k = 0; k < c.discs.size(); ++k) discs.push_back(k);
    (void)inspect::ForEachBlock(source, c, discs, 1, [](size_t, uint32_t, const uint8_t*) { return std::string(); });
  } else {
    (void)inspect::InfoJsonProblem("fuzz", problem);
  }
  // With the warnings: the discs as stored read as discs (file system,
  // fingerprint).
  std::vector<std::string> warnings;
  (void)inspect::Verify(source, {}, {}, 1, {}, &warnings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "\0PBP", 4) == 0) {
    disc::MemorySource source(data, size);
    Exercise(source);
  } else if (size >= 4) {
    inspect_fuzz::SparseSource source(data, size);
    Exercise(source);
  }
  return 0;
}
