/*
 * Tells a raw disc image from archives, other image formats and ISO images by comparing the file's
 * first 16 bytes with a table of signatures, then looking for the ISO 9660 identifier further in.
 * The first match gives the words for a message; an unreadable start, like an unknown one, gives
 * "".
 */
#include "disc/identify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "disc/cd.h"

namespace disc {
namespace {

struct Magic {
  std::string_view bytes;
  const char* what;
};

// The lengths are explicit because some signatures hold a NUL, where a length taken from the
// literal would stop: "\0PBP" would be empty and match every file.
constexpr std::array<Magic, 10> kMagics = {{
    {std::string_view("MComprHD", 8), "a CHD image"},
    {std::string_view("ECM\0", 4), "an ECM image"},
    {std::string_view("PK\3\4", 4), "a zip archive"},
    {std::string_view("PK\5\6", 4), "a zip archive"},
    {std::string_view("7z\xBC\xAF\x27\x1C", 6), "a 7z archive"},
    {std::string_view("Rar!\x1A\x07", 6), "a RAR archive"},
    {std::string_view("\x1F\x8B\x08", 3), "a gzip file"},
    {std::string_view("\xFD" "7zXZ\0", 6), "an xz file"},
    {std::string_view("\x28\xB5\x2F\xFD", 4), "a zstd file"},
    {std::string_view("\0PBP", 4), "a PBP container"},
}};

// The primary volume descriptor of an ISO 9660 image of 2,048-byte
// sectors: sector 16, its identifier after the type byte.
inline constexpr uint64_t kIsoDescriptorId = 16 * 2048 + 1;
inline constexpr std::string_view kIsoId = "CD001";

}  // namespace

std::string IdentifyNonRaw(const Source& file) {
  uint8_t head[16] = {};
  // A file under 16 bytes is read only as far as it goes, and longer signatures are then skipped.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof head, file.Size()));
  if (!file.ReadAt(0, head, n)) return "";
  for (const Magic& m : kMagics) {
    if (n >= m.bytes.size() && std::memcmp(head, m.bytes.data(), m.bytes.size()) == 0) return m.what;
  }
  uint8_t id[5];
  // A sync pattern at 0 marks raw sectors, so "CD001" at byte 32,769 would be chance there.
  const bool sync = n >= sizeof kSectorSync && std::memcmp(head, kSectorSync, sizeof kSectorSync) == 0;
  if (!sync && file.ReadAt(kIsoDescriptorId, id, sizeof id) && std::memcmp(id, kIsoId.data(), kIsoId.size()) == 0) {
    return "an ISO image of 2,048-byte sectors";
  }
  return "";
}

}  // namespace disc
