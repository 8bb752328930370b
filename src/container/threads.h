// PSXPACK_THREADS: how many threads compress the blocks. psxpack reads it;
// psxpack-auto checks it the same way before any game and gives each
// psxpack its share.
#pragma once

#include <thread>

namespace eboot {

// The bounds of PSXPACK_THREADS.
inline constexpr int kMinThreads = 1;
inline constexpr int kMaxThreads = 256;

// A thread count as PSXPACK_THREADS gives it: decimal digits only, with a
// value from 1 to 256. Returns false (and leaves *threads) otherwise.
inline bool ParseThreadCount(const char* text, int* threads) {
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

// All hardware threads, 1 when the system does not tell, at most 256.
inline int DefaultThreadCount() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n < static_cast<unsigned>(kMinThreads)) return kMinThreads;
  return n > static_cast<unsigned>(kMaxThreads) ? kMaxThreads : static_cast<int>(n);
}

}  // namespace eboot
