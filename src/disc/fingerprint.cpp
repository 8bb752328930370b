#include "disc/fingerprint.h"

#include <algorithm>
#include <vector>

#include "disc/cd.h"
#include "disc/iso9660.h"

namespace disc {
namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325;
constexpr uint64_t kFnvPrime = 0x100000001B3;

}  // namespace

bool FingerprintOf(const Source& disc, Fingerprint* fingerprint) {
  *fingerprint = Fingerprint{};
  fingerprint->size = disc.Size();
  std::vector<uint8_t> head(static_cast<size_t>(std::min(disc.Size(), kFingerprintBytes)));
  if (!head.empty() && !disc.ReadAt(0, head.data(), head.size())) return false;
  uint64_t hash = kFnvOffset;
  for (uint8_t b : head) hash = (hash ^ b) * kFnvPrime;
  fingerprint->hash = hash;
  // The label is read before anything else of the file system: a volume
  // that breaks a later rule still has it.
  IsoVolume volume;
  std::string problem;
  ReadIsoVolume(disc, disc.Size() / kSectorSize, &volume, &problem);
  fingerprint->volume = volume.label;
  return true;
}

}  // namespace disc
