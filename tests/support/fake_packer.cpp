// Stands in for psxpack where a test of psxpack-auto needs only what it is
// given: it prints its PSXPACK_THREADS ("unset" when there is none) as its
// last line and fails, so that psxpack-auto reports the value as the
// game's reason.
#include <cstdio>
#include <cstdlib>

int main() {
  const char* threads = std::getenv("PSXPACK_THREADS");
  std::printf("PSXPACK_THREADS %s\n", threads == nullptr ? "unset" : threads);
  return 1;
}
