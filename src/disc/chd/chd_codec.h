// The codecs of CHD hunks: pure functions from one compressed hunk to its
// hunk_bytes decoded bytes. The container reader (the header, the map, the
// CRC of each hunk and the SHA-1 of all) picks the decoder a map entry
// names and checks what it returns; a decoder only decodes.
//
// A CD codec (cdlz, cdzl, cdzs) stores a hunk of F = hunk_bytes / 2448
// frames as two streams, the F 2352-byte sectors and the F 96-byte
// subcodes:
//
//   [0]      u8[ceil(F/8)]  ECC bitmap: bit f & 7 of byte f >> 3 set when
//                           frame f's sync, P and Q are to be rebuilt
//   [E]      u16 or u24 BE  base length: bytes of the sector stream (three
//                           bytes when hunk_bytes >= 65536)
//   [E+L]    base length    the sector stream: 2352 * F bytes
//   [...]    to the end     the subcode stream (deflate): 96 * F bytes
//
// cdfl has no bitmap and no length: FLAC frames of the sectors' samples
// (big-endian 16-bit stereo), then the subcode's deflate stream. The
// generic codecs (zlib, lzma, flac, zstd) code the whole hunk as one
// stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace disc::chd {

// A codec as a CHD header names it: four ASCII letters, big-endian.
constexpr uint32_t CodecTag(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
inline constexpr uint32_t kCodecCdlz = CodecTag('c', 'd', 'l', 'z'), kCodecCdzl = CodecTag('c', 'd', 'z', 'l'),
                          kCodecCdfl = CodecTag('c', 'd', 'f', 'l'), kCodecCdzs = CodecTag('c', 'd', 'z', 's'),
                          kCodecZlib = CodecTag('z', 'l', 'i', 'b'), kCodecLzma = CodecTag('l', 'z', 'm', 'a'),
                          kCodecHuff = CodecTag('h', 'u', 'f', 'f'), kCodecFlac = CodecTag('f', 'l', 'a', 'c'),
                          kCodecZstd = CodecTag('z', 's', 't', 'd');
inline constexpr uint32_t kFrameBytes = 2448;  // 2352 sector bytes + 96 subcode bytes
inline constexpr uint32_t kFrameSectorBytes = 2352;
inline constexpr uint32_t kFrameSubcodeBytes = kFrameBytes - kFrameSectorBytes;

// The name of a codec for messages: "cdlz", or "0x12345678" when the tag is not four printable letters.
std::string CodecName(uint32_t tag);

// Decodes the hunks of one codec. Holds that codec's work memory; one per thread, never shared.
class HunkDecoder {
 public:
  virtual ~HunkDecoder() = default;
  // Decodes in[0, in_size) into exactly out_size (the CHD's hunk size) bytes at out: for the CD codecs the
  // frames of the hunk, sector bytes then subcode per frame, sync and ECC rebuilt where the hunk's bitmap says.
  // False, with *error a short phrase ("the LZMA data is damaged"), when it does not decode to exactly
  // out_size bytes. Never reads or writes out of bounds, whatever the input.
  virtual bool Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, std::string* error) = 0;
};

// The decoder of tag for hunks of hunk_bytes, or null when this build cannot read that codec (a tag not
// known, or known but not built in, e.g. zstd on Windows). A CD codec also needs hunk_bytes to be a
// non-zero multiple of kFrameBytes.
std::unique_ptr<HunkDecoder> MakeHunkDecoder(uint32_t tag, uint32_t hunk_bytes);

// Writes the sync pattern into the 2352-byte raw sector at sector and computes its P and Q parity
// (ECMA-130 Annex A) from its header, data and EDC, as a CD codec does for the frames its bitmap marks.
// The header counts as zero in the parity of a Mode 2 sector (byte 15 is 2).
void RebuildSyncAndEcc(uint8_t* sector);

}  // namespace disc::chd
