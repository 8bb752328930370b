/*
 * Finds what a data track of raw sectors boots: it reads the ISO 9660 volume descriptor, searches
 * the root directory for SYSTEM.CNF and takes the boot file and game code from its text.
 * ReadIsoVolume runs one VolumeReader, whose steps fetch each sector through Block and stop at the
 * first fault, leaving its message in the caller's problem. A volume without SYSTEM.CNF still
 * succeeds. The parsing functions at the end work on text alone and need no disc.
 */
#include "disc/iso9660.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc/cd.h"
#include "platform/bytes.h"

namespace disc {
namespace {

using platform::get_u16le;
using platform::get_u32le;

// Strips the padding at the end only; a field of nothing but spaces or NULs becomes "".
std::string Trimmed(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so it must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only, whatever the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Works directly on the caller's volume and problem through references, so it must not outlive
// them. Made for a single Run.
class VolumeReader {
 public:
  // The caller's count is cut to the whole sectors the source holds: 40,000 bytes give 17, the
  // last 16 bytes not counting. Every later range check relies on this limit.
  VolumeReader(const Source& disc, uint64_t sectors, IsoVolume* volume, std::string* problem)
      : disc_(disc), sectors_(std::min<uint64_t>(sectors, disc.Size() / kSectorSize)), v_(*volume), problem_(*problem) {}

  bool Run() {
    // Clears what an earlier read left; after a failure the fields filled so far remain.
    v_ = IsoVolume{};
    uint8_t pvd[kIsoBlockSize];
    if (sectors_ <= kIsoPvdBlock) {
      return Fail("no ISO 9660 file system: the data track has " + std::to_string(sectors_) +
                  " whole sectors, too few for the volume descriptor at sector 16");
    }
    if (!Block(kIsoPvdBlock, pvd)) return false;
    if (pvd[0] != kIsoPvdType || std::memcmp(pvd + 1, kIsoStandardId.data(), kIsoStandardId.size()) != 0 || pvd[6] != 1) {
      return Fail("no ISO 9660 file system: sector 16 holds no primary volume descriptor (type 1, \"CD001\", version 1)");
    }
    v_.system = Trimmed(pvd + kIsoPvdSystemId, kIsoIdSize);
    v_.label = Trimmed(pvd + kIsoPvdVolumeId, kIsoIdSize);
    // Everything below takes one logical block as one sector, so no other block size can be read.
    const uint16_t block_size = get_u16le(pvd + kIsoPvdBlockSize);
    if (block_size != kIsoBlockSize) {
      return Fail("primary volume descriptor: logical block size " + std::to_string(block_size) + ", expected 2048");
    }
    const uint8_t* root = pvd + kIsoPvdRoot;
    if (root[kIsoRecordLength] < kIsoRecordMinSize || (root[kIsoRecordFlags] & kIsoFlagDirectory) == 0) {
      return Fail("primary volume descriptor: the root directory's record is not a directory's");
    }
    uint32_t first = 0, blocks = 0;
    if (!Extent(root, "the root directory", &first, &blocks)) return false;
    // Bounds the search, since the length comes from the disc.
    if (blocks > kMaxRootBlocks) {
      return Fail("the root directory has " + std::to_string(blocks) + " blocks, more than " +
                  std::to_string(kMaxRootBlocks));
    }
    uint8_t cnf[kIsoRecordMinSize];
    bool found = false;
    if (!FindInRoot(first, blocks, "SYSTEM.CNF", cnf, &found)) return false;
    // Not a fault: has_system_cnf stays false and the boot fields stay empty.
    if (!found) return true;
    v_.has_system_cnf = true;
    return SystemCnf(cnf);
  }

 private:
  bool Fail(std::string message) {
    problem_ = std::move(message);
    return false;
  }

  // The user bytes of logical block n, a data sector of Mode 1 or Mode 2
  // Form 1 inside the track.
  bool Block(uint64_t n, uint8_t* out) {
    const std::string where = "sector " + std::to_string(n);
    if (n >= sectors_) return Fail(where + " lies past the data track's " + std::to_string(sectors_) + " sectors");
    uint8_t raw[kSectorSize];
    // The product cannot overflow, as n is below a count derived from the source's size in bytes.
    if (!disc_.ReadAt(n * kSectorSize, raw, sizeof raw)) return Fail(where + ": cannot read it");
    if (std::memcmp(raw, kSectorSync, sizeof kSectorSync) != 0) return Fail(where + " is no data sector: no sync pattern");
    size_t user = 0;
    // The user data starts later in Mode 2, after a subheader that Mode 1 lacks. The submode byte
    // is looked at in Mode 2 alone; in Mode 1 that place holds user data.
    if (raw[kSectorMode] == 1) {
      user = kMode1UserData;
    } else if (raw[kSectorMode] == 2 && (raw[kMode2Submode] & kSubmodeForm2) == 0) {
      user = kMode2UserData;
    } else if (raw[kSectorMode] == 2) {
      return Fail(where + " is a Mode 2 Form 2 sector, which holds no file system");
    } else {
      return Fail(where + " has mode " + std::to_string(raw[kSectorMode]) + ", expected 1 or 2");
    }
    std::memcpy(out, raw + user, kIsoBlockSize);
    return true;
  }

  // The blocks of a record's extent, which must lie inside the track.
  bool Extent(const uint8_t* record, const std::string& what, uint32_t* first, uint32_t* blocks) {
    *first = get_u32le(record + kIsoRecordExtent);
    // The sum below is made in 64 bits, as a length near 4 GiB would wrap when rounded up. 2,048
    // bytes make 1 block, 2,049 make 2, and 0 make none.
    const uint32_t length = get_u32le(record + kIsoRecordDataLength);
    *blocks = static_cast<uint32_t>((uint64_t{length} + kIsoBlockSize - 1) / kIsoBlockSize);
    if (uint64_t{*first} + *blocks > sectors_) {
      return Fail(what + ": " + std::to_string(length) + " bytes at sector " + std::to_string(*first) +
                  " run past the data track's " + std::to_string(sectors_) + " sectors");
    }
    return true;
  }

  // Looks through the records of the root directory for a file of this
  // name (any case, any version).
  bool FindInRoot(uint32_t first, uint32_t blocks, std::string_view name, uint8_t* found_record, bool* found) {
    uint8_t block[kIsoBlockSize];
    for (uint32_t b = 0; b < blocks; ++b) {
      if (!Block(first + b, block)) return false;
      size_t pos = 0;
      // Records do not cross blocks: a zero length byte means the rest of this block is padding,
      // and the search goes on at the start of the next.
      while (pos < kIsoBlockSize && block[pos] != 0) {
        const size_t length = block[pos + kIsoRecordLength];
        const std::string where = "root directory, sector " + std::to_string(first + b) + ", byte " + std::to_string(pos);
        // Checked before any other field is read. The minimum also keeps pos moving forward, and
        // the maximum keeps the record inside the buffer.
        if (length < kIsoRecordMinSize || length > kIsoBlockSize - pos) {
          return Fail(where + ": a record of " + std::to_string(length) + " bytes does not fit its block");
        }
        const size_t name_length = block[pos + kIsoRecordNameLength];
        if (kIsoRecordName + name_length > length) {
          return Fail(where + ": a name of " + std::to_string(name_length) + " bytes runs past its record of " +
                      std::to_string(length));
        }
        std::string_view entry(reinterpret_cast<const char*>(block + pos + kIsoRecordName), name_length);
        // "SYSTEM.CNF;1" is compared as "SYSTEM.CNF"; a name without a semicolon is kept whole.
        entry = entry.substr(0, entry.find(';'));
        if (EqualsNoCase(entry, name) && (block[pos + kIsoRecordFlags] & kIsoFlagDirectory) == 0) {
          // Only the fixed part is copied, enough for the extent, length and flags; the block
          // buffer ends with this call.
          std::memcpy(found_record, block + pos, kIsoRecordMinSize);
          *found = true;
          return true;
        }
        pos += length;
      }
    }
    return true;
  }

  // A file that names no boot entry is no failure: the boot fields just stay empty.
  bool SystemCnf(const uint8_t* record) {
    uint32_t first = 0, blocks = 0;
    if (!Extent(record, "SYSTEM.CNF", &first, &blocks)) return false;
    const uint32_t size = get_u32le(record + kIsoRecordDataLength);
    // Checked before the buffer is allocated, so the disc's own figure cannot make it huge.
    if (size > kMaxSystemCnfSize) {
      return Fail("SYSTEM.CNF has " + std::to_string(size) + " bytes, more than " + std::to_string(kMaxSystemCnfSize));
    }
    // Block writes whole blocks, so the buffer is rounded up and cut afterwards: a file of 70
    // bytes reads 2,048 and keeps 70.
    std::string text(static_cast<size_t>(blocks) * kIsoBlockSize, '\0');
    for (uint32_t b = 0; b < blocks; ++b) {
      if (!Block(first + b, reinterpret_cast<uint8_t*>(&text[size_t{b} * kIsoBlockSize]))) return false;
    }
    text.resize(size);
    if (ParseSystemCnf(text, &v_.boot_key, &v_.boot)) {
      v_.boot_file = BootFile(v_.boot);
      v_.game_code = GameCodeOfBootFile(v_.boot_file);
    }
    return true;
  }

  const Source& disc_;
  const uint64_t sectors_;
  IsoVolume& v_;
  std::string& problem_;
};

}  // namespace

bool ReadIsoVolume(const Source& disc, uint64_t sectors, IsoVolume* volume, std::string* problem) {
  return VolumeReader(disc, sectors, volume, problem).Run();
}

// The first BOOT line wins wherever it stands; the first BOOT2 line counts only if no BOOT follows
// or precedes it. With neither, the result is false and key and value are left untouched.
bool ParseSystemCnf(std::string_view text, std::string* key, std::string* value) {
  bool boot2 = false;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack its line feed; the minimum then removes just what is left.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Split at the first equals sign, so later ones belong to the value. Lines without one are
    // skipped.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view k = Trim(line.substr(0, equals));
    const std::string_view v = Trim(line.substr(equals + 1));
    if (EqualsNoCase(k, "BOOT")) {
      *key = "BOOT";
      *value = std::string(v);
      return true;
    }
    if (EqualsNoCase(k, "BOOT2") && !boot2) {
      boot2 = true;
      *key = "BOOT2";
      *value = std::string(v);
    }
  }
  return boot2;
}

std::string BootFile(std::string_view boot) {
  // The name after the device ("cdrom:", "cdrom0:") and any folders, up
  // to its version.
  const size_t cut = boot.find_last_of(":\\/");
  // "cdrom:\SLUS_012.34;1" is cut after the backslash and before the semicolon, giving
  // "SLUS_012.34". Without a device or folder the cut starts at the beginning.
  std::string_view file = cut == std::string_view::npos ? boot : boot.substr(cut + 1);
  file = Trim(file.substr(0, file.find(';')));
  return std::string(file);
}

// "slus_012.34" gives "SLUS01234": underscores and dots dropped, letters raised. A name that is
// not four letters and five digits after that, such as "PSX.EXE", gives "".
std::string GameCodeOfBootFile(std::string_view file) {
  std::string code;
  for (const char c : file) {
    if (c != '_' && c != '.') code += Upper(c);
  }
  // Must come before the loop, which indexes nine characters.
  if (code.size() != 9) return "";
  for (size_t k = 0; k < 9; ++k) {
    const char c = code[k];
    if (k < 4 ? (c < 'A' || c > 'Z') : (c < '0' || c > '9')) return "";
  }
  return code;
}

}  // namespace disc
