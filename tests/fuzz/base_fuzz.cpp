// libFuzzer target: hostile BASE.PBP bytes (and the override files' sizes)
// through the reads and the PARAM.SFO patch of a run. See base_input.h for
// the input layout and the README for how to run it.
#include <cstdio>
#include <cstdlib>

#include "eboot/error.h"
#include "fuzz/base_input.h"

// Nothing on this path may end the run by itself: each failure is returned
// to the driver, which reports it.
void ErrorExit(const char* format, ...) {
  std::fprintf(stderr, "ErrorExit reached: %s", format);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunBaseInput(data, size);
  return 0;
}
