#include "eboot/libcrypt.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "disc/sbi.h"
#include "eboot/error.h"
#include "eboot/file.h"

namespace eboot {

std::vector<uint32_t> ReadLibCryptKeys(int disc_count, const char* const* disc_paths) {
  std::vector<uint32_t> keys(static_cast<size_t>(disc_count), 0);
  for (int i = 0; i < disc_count; ++i) {
    const std::string sbi = disc::FindSbi(disc_paths[i]);
    if (sbi.empty()) continue;
    File f = File::Open(sbi, "rb");
    if (!f.is_open()) {
      SetFailureHint(sbi + ": " + OpenFailureReason(sbi));
      ErrorExit("Cannot open %s\n", sbi.c_str());
    }
    const uint64_t size = f.Size();
    if (size > disc::kSbiMaxSize) {
      ErrorExit("Cannot use %s: %" PRIu64 " bytes, more than an SBI file holds.\n", sbi.c_str(), size);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (f.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) {
      ErrorExit("Cannot use %s: it cannot be read whole.\n", sbi.c_str());
    }
    uint16_t key = 0;
    std::string problem;
    if (!disc::LibCryptKey(bytes.data(), bytes.size(), &key, &problem)) {
      ErrorExit("Cannot use %s: %s.\n", sbi.c_str(), problem.c_str());
    }
    keys[static_cast<size_t>(i)] = key;
    std::fprintf(stderr, "disc %d: LibCrypt key 0x%04X from %s\n", i + 1, key, sbi.c_str());
  }
  return keys;
}

}  // namespace eboot
