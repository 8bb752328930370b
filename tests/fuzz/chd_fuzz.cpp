// libFuzzer target over the reading of CHD files: the header, the map, the
// metadata and its tracks, and the hunk codecs, as psxpack reads an image.
// The input's forms and the steps are in chd_input.h.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/chd_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader opens paths: a file in memory where there is one, one per
  // fuzzing process.
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/chd_fuzz-" + std::to_string(getpid()) + ".chd";
  }();
  chd_fuzz::RunChdInput(data, size, path);
  return 0;
}
