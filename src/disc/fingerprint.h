// What tells two discs with the same content apart from two different
// ones, without reading either whole: its size, the volume identifier of
// its ISO 9660 file system and a hash of its first sectors (the system
// area, the volume descriptors, the root directory and SYSTEM.CNF of a
// PlayStation disc, and the start of its boot file). The same disc given
// twice, or two copies of one dump, have equal fingerprints; two discs of
// one game differ at least in their root directories.
#pragma once

#include <cstdint>
#include <string>

#include "disc/cd.h"
#include "disc/source.h"

namespace disc {

// The bytes hashed: the first 512 sectors (all of a shorter disc).
inline constexpr uint64_t kFingerprintBytes = 512 * uint64_t{kSectorSize};

struct Fingerprint {
  uint64_t size = 0;   // bytes of the disc
  std::string volume;  // the volume identifier, trailing spaces removed; "" without a file system
  uint64_t hash = 0;   // 64-bit FNV-1a of its first kFingerprintBytes bytes

  bool operator==(const Fingerprint&) const = default;
};

// The fingerprint of a disc's bytes (a raw image, a cue sheet's files
// joined: an opened Disc's *bytes). False when its first bytes cannot be
// read.
bool FingerprintOf(const Source& disc, Fingerprint* fingerprint);

}  // namespace disc
