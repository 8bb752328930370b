// What a disc is made of: its bytes, as pieces of files and runs of zero
// sectors in order, and its tracks.
//
// A raw image is one piece, the whole file, holding one data track. A cue
// sheet's files are joined one after another as if they were one file:
// a BINARY file whole, a WAVE file's audio completed with silence to whole
// sectors. PREGAP inserts that many zero sectors just before its track's
// INDEX 01, POSTGAP just after its track's last sector (where the next
// track's first INDEX lies, or at the end of the disc). A track starts at
// its INDEX 01 on the joined disc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc/cue.h"

namespace disc {

struct Track {
  int number = 1;
  TrackMode mode = TrackMode::kMode2;
  uint32_t start = 0;  // sector of INDEX 01 on the disc

  bool audio() const { return mode == TrackMode::kAudio; }
};

struct Piece {
  static constexpr size_t kZeros = static_cast<size_t>(-1);
  size_t file = kZeros;  // index of the file, or kZeros for zero bytes
  uint64_t offset = 0;   // in the file
  uint64_t length = 0;   // bytes
};

struct Layout {
  std::vector<Piece> pieces;  // the disc's bytes, in order, none empty
  std::vector<Track> tracks;  // in order, track 1 at sector 0
  uint64_t size = 0;          // bytes: the sum of the pieces

  uint64_t Sectors() const;  // a part sector at the end counting whole
  // Sectors of track 1, the data track: up to track 2, else all.
  uint64_t DataTrackSectors() const { return tracks.size() > 1 ? tracks[1].start : Sectors(); }
};

// Where a file's disc bytes lie in it: all of a BINARY file, the data
// chunk of a WAVE file.
struct FileData {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// A raw image of size bytes.
Layout RawLayout(uint64_t size);

// The disc of a cue sheet, given where each of its files' bytes lie
// (files[i] for sheet.files[i]). Refused, with the line: a BINARY file that
// is not a whole number of sectors, an INDEX at or past its file's end, a
// disc of more than kMaxDiscSectors sectors.
bool BuildLayout(const CueSheet& sheet, const std::vector<FileData>& files, Layout* layout, CueProblem* problem);

}  // namespace disc
