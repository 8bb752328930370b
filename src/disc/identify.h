// Files that are plainly no raw disc image, told by their first bytes.
#pragma once

#include <string>

#include "disc/source.h"

namespace disc {

// What a file given as a raw disc image turns out to be, as a message
// says it ("an ISO image of 2,048-byte sectors", "a zip archive", ...),
// or "" when nothing marks it as anything but raw sectors. Any bytes
// that are not recognised (noise, zeros) count as raw.
//
//   ISO image     "CD001" at 0x8001 (sector 16 of 2,048 bytes), no sync at 0
//   CHD           "MComprHD" at 0        ECM        "ECM\0" at 0
//   zip           "PK\3\4" or "PK\5\6"   7z         "7z\xBC\xAF\x27\x1C"
//   RAR           "Rar!\x1A\x07"         gzip       1F 8B 08
//   xz            FD "7zXZ" 00           zstd       28 B5 2F FD
//   PBP container "\0PBP"
std::string IdentifyNonRaw(const Source& file);

}  // namespace disc
