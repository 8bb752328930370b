// PSXPACK_THREADS's rule, in a file of its own so that psxpack-auto checks
// the value as psxpack does without linking the block writer.
#include "eboot/blockpool.h"

#include <thread>

namespace eboot {

bool ParseThreadCount(const char* text, int* threads) {
  if (text == nullptr || *text == '\0') return false;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > kMaxThreads) return false;
  }
  if (value < kMinThreads) return false;
  *threads = value;
  return true;
}

int DefaultThreadCount() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n < static_cast<unsigned>(kMinThreads)) return kMinThreads;
  return n > static_cast<unsigned>(kMaxThreads) ? kMaxThreads : static_cast<int>(n);
}

}  // namespace eboot
