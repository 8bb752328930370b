// The ISO 9660 file system of a PlayStation disc, as far as its label and
// its boot file go, and the game code the boot file's name gives.
//
// The file system lies in the data sectors of track 1; logical block n is
// sector n. Each raw sector of 2,352 bytes holds 2,048 user bytes:
//
//   [0]  12 sync: 00, ten FF, 00
//   [12] 3 BCD address   [15] mode: 1 or 2
//   Mode 1:        [16] 2,048 user bytes
//   Mode 2 Form 1: [16] subheader, twice: file, channel, submode (0x20:
//                  Form 2, no file system there), coding   [24] 2,048 user bytes
//
// The primary volume descriptor, logical block 16 (integers both-endian:
// little-endian first):
//
//   [0]   type 1    [1] "CD001"    [6] version 1
//   [8]   32 system identifier ("PLAYSTATION"), space-padded
//   [40]  32 volume identifier, the disc's label, space-padded
//   [80]  u32 volume space size, in blocks
//   [128] u16 logical block size: 2,048
//   [156] 34 the root directory's record
//
// A directory record; records never cross a block, and a length of 0 ends
// the records of a block:
//
//   [0]  length (at least 34)   [1] extended attribute length
//   [2]  u32 extent: the first block of the file or directory
//   [10] u32 data length, bytes
//   [25] flags: 0x02 a directory
//   [32] name length   [33] name: "SYSTEM.CNF;1" (";1" the version);
//        0x00 the directory itself, 0x01 its parent
//
// SYSTEM.CNF in the root directory is text, one KEY = VALUE a line:
//
//   BOOT = cdrom:\SLUS_012.34;1
//   TCB = 4
//   EVENT = 10
//   STACK = 801FFF00
//
// Spaces vary, and so does the device ("cdrom0:"). A PlayStation 2 disc
// names its boot file BOOT2. The boot file's name is the game code with an
// underscore and a dot: SLUS_012.34 is SLUS01234.
//
// Everything here is untrusted: every extent is checked against the
// sectors of the track before it is read, directories are read block by
// block up to a bound, and every record is checked against its block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "disc/source.h"

namespace disc {

inline constexpr uint32_t kIsoBlockSize = 2048;
inline constexpr uint32_t kIsoPvdBlock = 16;
inline constexpr uint32_t kIsoPvdType = 1;
inline constexpr std::string_view kIsoStandardId = "CD001";
inline constexpr size_t kIsoPvdSystemId = 8;
inline constexpr size_t kIsoPvdVolumeId = 40;
inline constexpr size_t kIsoIdSize = 32;
inline constexpr size_t kIsoPvdBlockSize = 128;
inline constexpr size_t kIsoPvdRoot = 156;

inline constexpr size_t kIsoRecordLength = 0;
inline constexpr size_t kIsoRecordExtent = 2;
inline constexpr size_t kIsoRecordDataLength = 10;
inline constexpr size_t kIsoRecordFlags = 25;
inline constexpr size_t kIsoRecordNameLength = 32;
inline constexpr size_t kIsoRecordName = 33;
inline constexpr size_t kIsoRecordMinSize = 34;
inline constexpr uint8_t kIsoFlagDirectory = 0x02;

inline constexpr size_t kSectorMode = 15;
inline constexpr size_t kMode1UserData = 16;
inline constexpr size_t kMode2Submode = 18;
inline constexpr size_t kMode2UserData = 24;
inline constexpr uint8_t kSubmodeForm2 = 0x20;

// Bounds on what is read: the root directory's blocks, SYSTEM.CNF's bytes.
inline constexpr uint32_t kMaxRootBlocks = 256;
inline constexpr uint32_t kMaxSystemCnfSize = 16 * 1024;

struct IsoVolume {
  std::string system;      // the system identifier, trailing spaces removed
  std::string label;       // the volume identifier, trailing spaces removed
  bool has_system_cnf = false;
  std::string boot_key;    // "BOOT", or "BOOT2" when SYSTEM.CNF names only that; "" for neither
  std::string boot;        // its value as written: "cdrom:\SLUS_012.34;1"
  std::string boot_file;   // the file it names: "SLUS_012.34"
  std::string game_code;   // "SLUS01234", or "" when the name is not of that form
};

// Reads the file system in the first `sectors` sectors of disc (its data
// track). True with *volume filled in (SYSTEM.CNF may be missing); false
// with *problem when no file system is there or it breaks a rule, *volume
// keeping what was read before.
bool ReadIsoVolume(const Source& disc, uint64_t sectors, IsoVolume* volume, std::string* problem);

// The boot line of SYSTEM.CNF's text: BOOT, else BOOT2. False when it has
// neither.
bool ParseSystemCnf(std::string_view text, std::string* key, std::string* value);

// The file a BOOT value names ("SLUS_012.34" from "cdrom:\SLUS_012.34;1"),
// and the game code of that name: four letters, then five digits once
// '_' and '.' are dropped, in capitals ("SLUS01234"); "" when it is not of
// that form.
std::string BootFile(std::string_view boot);
std::string GameCodeOfBootFile(std::string_view file);

}  // namespace disc
