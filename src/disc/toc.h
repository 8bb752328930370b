// The table of contents of a disc, as an ISO header carries it: the
// lead-in Q entries of a CD (ECMA-130) without their CRC, ten bytes each.
//
//   [0] control/ADR: 0x41 a data track, 0x01 an audio track (ADR 1)
//   [1] TNO 0       [2] POINT
//   [3] MIN [4] SEC [5] FRAME   running time, BCD
//   [6] ZERO 0
//   [7] PMIN [8] PSEC [9] PFRAME   BCD
//
//   POINT A0: PMIN the first track (01), PSEC the disc type (0x20, CD-ROM XA)
//   POINT A1: PMIN the last track
//   POINT A2: PMIN:PSEC:PFRAME where the lead-out begins, the disc's end
//   POINT 01..99: PMIN:PSEC:PFRAME where the track's INDEX 01 lies
//
// Times are absolute: a sector's number plus 150 frames. Entries come in
// the order A0, A1, A2, 01, 02, ...; A0 takes the first track's control
// byte, A1 and A2 the last track's. The track-1 entry is always the classic
// one (running time 00:02:01, start 00:02:00). In the entries of tracks 2
// and on the running time holds the track's INDEX 01 sector itself,
// without the 150 frames: readers take it as the track's place in the
// image (PCSX-ReARMed and pcsxr play CD audio from there; DuckStation puts
// a two-second pregap before it).
//
// A disc of one data track keeps the classic table, whose lead-out lies at
// 27:19:22, unless it is longer than that covers: then A2 holds its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/cd.h"
#include "disc/cue.h"
#include "disc/layout.h"

namespace disc {

inline constexpr size_t kTocEntrySize = 10;
inline constexpr size_t kTocMaxEntries = 3 + kMaxTracks;
inline constexpr size_t kTocMaxSize = kTocEntrySize * kTocMaxEntries;  // 1,020 bytes

inline constexpr size_t kTocControl = 0;
inline constexpr size_t kTocTno = 1;
inline constexpr size_t kTocPoint = 2;
inline constexpr size_t kTocRunningTime = 3;
inline constexpr size_t kTocZero = 6;
inline constexpr size_t kTocTime = 7;

inline constexpr uint8_t kControlData = 0x41;
inline constexpr uint8_t kControlAudio = 0x01;
inline constexpr uint8_t kPointFirstTrack = 0xA0;
inline constexpr uint8_t kPointLastTrack = 0xA1;
inline constexpr uint8_t kPointLeadOut = 0xA2;
inline constexpr uint8_t kDiscTypeXa = 0x20;

// The classic table: one data track, the lead-out at 27:19:22.
inline constexpr std::array<uint8_t, 4 * kTocEntrySize> kClassicToc = {
    0x41, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00,  // A0: first track 01, CD-ROM XA
    0x41, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  // A1: last track 01
    0x41, 0x00, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x27, 0x19, 0x22,  // A2: lead-out at 27:19:22
    0x41, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0x02, 0x00,  // 01: track 1 at 00:02:00
};
inline constexpr size_t kClassicTrack1 = 3 * kTocEntrySize;
inline constexpr uint32_t kClassicLeadOut = ToFrames({27, 19, 22});
// The sectors the classic lead-out covers.
inline constexpr uint32_t kClassicSectors = kClassicLeadOut - kLeadInFrames;
static_assert(kClassicSectors == 122797);

// The lead-out time of a disc of `sectors` sectors: its end plus 150
// frames, at most 99:59:74.
uint32_t LeadOutFrames(uint64_t sectors);

// The table for a disc of `sectors` sectors with these tracks (track 1 a
// data track at sector 0, at most 99): the classic one, with A2 moved to
// the disc's end when it is longer, for one data track; otherwise A0, A1,
// A2 and one entry per track.
std::vector<uint8_t> BuildToc(const std::vector<Track>& tracks, uint64_t sectors);
// The table for a disc of this layout.
inline std::vector<uint8_t> TocOf(const Layout& layout) { return BuildToc(layout.tracks, layout.Sectors()); }

// A table read back.
struct TocTrack {
  int number = 0;
  bool audio = false;
  uint32_t start = 0;  // sector of INDEX 01
};
struct Toc {
  std::vector<TocTrack> tracks;
  uint32_t lead_out = 0;  // sector where the lead-out begins: A2 minus 150 frames
  bool classic = false;   // exactly the classic table
  size_t size = 0;        // bytes of the entries
};

// What is wrong with a table: the byte (from the area's start) and why.
struct TocProblem {
  size_t at = 0;
  std::string message;
};

// Reads a table from the bytes of its area (zero after its last entry).
// False when the entries break the rules above: their order, BCD, the
// POINT values, tracks numbered from 01 ascending, track 1 data at
// 00:02:00, starts ascending, the lead-out after the last start, control
// bytes 0x41 or 0x01 and as A0 to A2 must take them, zero TNO and ZERO
// bytes, the running times of tracks 2 and on, and zeros after the table.
bool ParseToc(const uint8_t* area, size_t size, Toc* toc, TocProblem* problem);

}  // namespace disc
