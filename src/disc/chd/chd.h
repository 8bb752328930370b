// CD images kept as CHD ("Compressed Hunks of Data") files, version 5, as
// `chdman createcd` writes them: read, checked, and laid out as the .bin
// and .cue that `chdman extractcd` would write from them, so that packing
// X.chd gives the container its extracted cue sheet gives.
//
// The header (all numbers big-endian):
//
//   [  0] char[8]  tag "MComprHD"
//   [  8] u32      header length, 124 for version 5
//   [ 12] u32      version
//   [ 16] u32[4]   codecs, four ASCII letters each (chd_codec.h); 0 = none.
//                  No codec at all: hunks stored as they are, uncompressed map
//   [ 32] u64      logical bytes: the frame stream (2,448-byte frames)
//   [ 40] u64      map offset
//   [ 48] u64      offset of the first metadata entry, 0 = none
//   [ 56] u32      hunk bytes, a multiple of the frame
//   [ 60] u32      unit bytes, 2448 for a CD
//   [ 64] u8[20]   SHA-1 of the frame stream
//   [ 84] u8[20]   SHA-1 of that and the metadata
//   [104] u8[20]   SHA-1 of the parent CHD; all zero when there is none
//
// The compressed map (chd_map.cpp) gives every hunk a type, its stored
// bytes and their CRC-16; metadata entries (CHT2, CHTR) describe the
// tracks. Frames of a track follow one another in the stream, each track
// padded with zero frames to a multiple of four; a frame's first 2,352
// bytes are the sector, audio samples big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "disc/layout.h"
#include "disc/source.h"

namespace disc::chd {

inline constexpr char kTag[] = "MComprHD";
inline constexpr size_t kTagSize = 8;
inline constexpr size_t kHeaderLength = 8;
inline constexpr size_t kHeaderVersion = 12;
inline constexpr size_t kHeaderCodecs = 16;
inline constexpr int kCodecSlots = 4;
inline constexpr size_t kHeaderLogicalBytes = 32;
inline constexpr size_t kHeaderMapOffset = 40;
inline constexpr size_t kHeaderMetaOffset = 48;
inline constexpr size_t kHeaderHunkBytes = 56;
inline constexpr size_t kHeaderUnitBytes = 60;
inline constexpr size_t kHeaderRawSha1 = 64;
inline constexpr size_t kHeaderSha1 = 84;
inline constexpr size_t kHeaderParentSha1 = 104;
inline constexpr uint32_t kVersion = 5;
inline constexpr uint32_t kHeaderSize = 124;
inline constexpr size_t kSha1Size = 20;
// The largest hunk psxpack reads: the format's documented limit. chdman
// writes larger ones when asked; those are refused by name, not as damage.
inline constexpr uint32_t kMaxHunkBytes = 512 * 1024;

// Metadata entry: [0] u32 tag, [4] u8 flags and u24 data length, [8] u64
// offset of the next entry (0: the last), [16] the data.
inline constexpr size_t kMetaTag = 0;
inline constexpr size_t kMetaFlags = 4;
inline constexpr size_t kMetaLength = 5;
inline constexpr size_t kMetaNext = 8;
inline constexpr size_t kMetaHeaderSize = 16;
inline constexpr uint8_t kMetaFlagHashed = 0x01;  // in the overall SHA-1

// Map entry types.
enum EntryType : uint8_t {
  kCodec0 = 0,  // 0..3: compressed with codec[type]
  kStored = 4,  // hunk_bytes as they are
  kSelf = 5,    // the same bytes as hunk `offset`, an earlier one
  kParent = 6,  // from the parent CHD
  kUnwritten = 7,  // uncompressed map only: never written, all zero
};

struct MapEntry {
  uint8_t type = kUnwritten;
  uint32_t length = 0;  // stored bytes (types 0..4)
  uint64_t offset = 0;  // in the file (0..4), or the hunk (5) or unit (6) referred to
  uint16_t crc = 0;     // of the decoded hunk (0..4)
  bool has_crc = false;  // the uncompressed map has none
};

struct Header {
  uint32_t version = 0;
  uint32_t codecs[kCodecSlots] = {};
  uint64_t logical_bytes = 0;
  uint64_t map_offset = 0;
  uint64_t meta_offset = 0;
  uint32_t hunk_bytes = 0;
  uint32_t unit_bytes = 0;
  std::array<uint8_t, kSha1Size> raw_sha1{}, sha1{}, parent_sha1{};
  uint32_t hunk_count = 0;

  bool Compressed() const { return codecs[0] != 0; }
};

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF, MSB first), as
// the map and every hunk carry it.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0xFFFF);

// Reads the map of a checked header: one entry per hunk. Every entry is
// checked: stored bytes inside the file, a codec slot in use, a self
// reference to an earlier hunk; the compressed map's CRC must hold. On
// failure *problem says what is wrong, without the file's name: "its hunk
// map is damaged: ..." and the like, or for a map that reaches past the
// file's end kCutShort and "it ends at byte N, its map needs M" (the
// message is then "PATH is cut short: ...").
inline constexpr char kCutShort[] = "cut short: ";
bool ReadMap(const Source& file, const Header& header, std::vector<MapEntry>* map, std::string* problem);

// A track as a CHT2 or CHTR metadata entry describes it.
struct TrackRecord {
  int number = 0;
  std::string type;     // MODE1_RAW, MODE2_RAW, AUDIO, ...
  std::string subtype;  // NONE, RW, RW_RAW
  uint32_t frames = 0;  // stored in the CHD, a stored pregap included
  uint32_t pregap = 0;
  bool pregap_stored = false;  // PGTYPE begins with V
  uint32_t postgap = 0;
};

// Parses the text of a CHT2 or CHTR entry (its trailing NUL allowed).
bool ParseTrackRecord(std::string_view text, TrackRecord* track, std::string* problem);

// How many decoded hunks of hunk_bytes the cache of an open CHD keeps:
// at most 16 MiB of them, and at least 32 (for hunks up to kMaxHunkBytes
// both hold), so that memory stays bounded whatever the hunk size.
size_t CacheHunks(uint32_t hunk_bytes);

// Whether a disc path names a CHD image: it ends in ".chd", in any case.
bool IsChdPath(std::string_view path);

// Opens the CHD at path and checks it as far as can be without decoding
// its hunks: the header, codecs, map, metadata and tracks. Sets *layout to
// the disc of its extracted cue sheet and *bytes to a source of that
// disc's bytes, decoded hunk by hunk as they are read (each hunk's CRC-16
// checked, a failed read saying which hunk), whose CheckWhole compares the
// SHA-1s once every hunk has been read. On failure *problem is the
// message, "PATH: WHAT" or one that says what to do (a child CHD: the
// parent's SHA-1, a CHD with it in the same folder, the chdman command
// that makes the child whole).
bool OpenChd(const std::string& path, Layout* layout, std::unique_ptr<Source>* bytes, std::string* problem);
// The same for the bytes of a CHD image already open (the fuzzer's, in
// memory), named path in the messages; a child's parent is not looked for.
bool OpenChd(std::unique_ptr<Source> file, const std::string& path, Layout* layout, std::unique_ptr<Source>* bytes,
             std::string* problem);

}  // namespace disc::chd
