// Cue sheets: the text that says which files make a disc and where its
// tracks begin.
//
//   FILE "Game (Track 1).bin" BINARY
//     TRACK 01 MODE2/2352
//       INDEX 01 00:00:00
//   FILE "Game (Track 2).bin" BINARY
//     TRACK 02 AUDIO
//       INDEX 00 00:00:00
//       INDEX 01 00:02:00
//
// Supported: FILE with BINARY or WAVE, TRACK with MODE1/2352, MODE2/2352
// or AUDIO, INDEX (00 and 01 place the track; higher numbers are checked
// for order and otherwise ignored), PREGAP and POSTGAP, FLAGS (read, not
// used). REM, CATALOG, ISRC, TITLE, PERFORMER, SONGWRITER and CDTEXTFILE
// are ignored. Keywords are read in any case. INDEX times count within
// their FILE; a track whose INDEX 01 is still to come when the next FILE
// begins goes on in that file.
//
// ParseCue checks what the text alone can tell; what needs the files (their
// sizes, whether an INDEX lies inside its file) is BuildLayout's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace disc {

enum class FileType { kBinary, kWave };
enum class TrackMode { kMode1, kMode2, kAudio };  // MODE1/2352, MODE2/2352, AUDIO

inline bool IsDataMode(TrackMode mode) { return mode != TrackMode::kAudio; }

struct CueFile {
  std::string name;  // as written, relative to the cue sheet's folder unless absolute
  FileType type = FileType::kBinary;
  int line = 0;
};

struct CueIndex {
  int number = 0;
  uint32_t frames = 0;  // within its FILE
  size_t file = 0;      // into CueSheet::files
  int line = 0;
};

struct CueTrack {
  int number = 0;
  TrackMode mode = TrackMode::kMode2;
  int line = 0;
  // Ascending numbers, and times ascending within a file. A track's
  // indexes lie in one FILE, or INDEX 00 ends one FILE and the others
  // follow in the next.
  std::vector<CueIndex> indexes;
  uint32_t pregap = 0;            // zero sectors before INDEX 01
  uint32_t postgap = 0;           // zero sectors after the track's last sector

  // INDEX 01, and INDEX 00 when given (else INDEX 01): where the track's
  // bytes begin. Valid once ParseCue accepted the track.
  const CueIndex& Index01() const;
  const CueIndex& FirstIndex() const { return indexes.front(); }
};

struct CueSheet {
  std::vector<CueFile> files;
  std::vector<CueTrack> tracks;  // numbered 1, 2, 3, ...
};

// What is wrong with a cue sheet, and the line it is on (0: the sheet as
// a whole).
struct CueProblem {
  int line = 0;
  std::string message;
};

// The longest text read as a cue sheet. A 99-track sheet with every
// optional command takes a few KiB.
inline constexpr size_t kMaxCueSize = 1 << 20;
inline constexpr int kMaxTracks = 99;

// Reads the text of a cue sheet. On success every track has an INDEX 01,
// the tracks are numbered from 1 without gaps (at most 99), track 1 is a
// data track starting at 00:00:00 of the first file, and the times within
// each track ascend.
bool ParseCue(std::string_view text, CueSheet* sheet, CueProblem* problem);

// Whether a disc path names a cue sheet: it ends in ".cue", in any case.
bool IsCuePath(std::string_view path);

// Text in the Windows-1252 code page as UTF-8. The five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls of
// the same value, as Windows converts them.
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace disc
