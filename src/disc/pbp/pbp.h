// A container's disc read as a disc image: exactly the disc that
// `psxpack-inspect extract` writes for it, its .bin and its .cue, without
// writing either. So packing GAME.PBP gives the container its extracted
// cue sheet gives.
//
// A disc path names a container's disc as
//
//   GAME.PBP      the disc of a one-disc container (".pbp" in any case)
//   GAME.PBP#N    disc N of a multi-disc one, counted from 1 (also #1 of a
//                 one-disc container)
//
// A file whose name really ends in "#N" opens as that file: the suffix is
// read only where no such file exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "disc/layout.h"
#include "disc/pbp/container.h"
#include "disc/source.h"
#include "disc/toc.h"

namespace disc::pbp {

// What a disc path says of a container: the container's path and the disc
// (kNoDisc when the path names none, as GAME.PBP).
inline constexpr int kNoDisc = -1;
struct PbpPath {
  std::string container;
  int disc = kNoDisc;
};

// Whether a disc path names a container's disc: it ends in ".pbp" in any
// case, or in ".pbp#N" (N decimal digits) and no file of that name exists.
bool IsPbpPath(const std::string& path, PbpPath* parsed);

// Where an extracted disc image ends: the table's end when it lies
// inside the disc's last block and is not the classic one or 99:59:74,
// else all of its blocks.
uint64_t ExtractedSize(const Disc& d);

// The tracks an extracted cue sheet lists: the table's, or one data track
// when the table breaks a rule (Disc::toc_problem).
std::vector<TocTrack> ExtractedTracks(const Disc& d);

// The .cue text for a disc image file of these tracks: one FILE, each
// track MODE2/2352 (the table does not tell MODE1 from MODE2) or AUDIO
// with its INDEX 01.
std::string CueText(const std::string& bin_name, const std::vector<TocTrack>& tracks);

// Opens disc `number` (from 1; kNoDisc: the only disc of a one-disc
// container)
// of the container in file, named path in messages. Reads and checks the
// structure as extract does (Rules::kReadable), lays the disc out as its
// extracted cue sheet and sets *bytes to the bytes of its extracted .bin,
// each block loaded and inflated by the thread that reads it, and
// *game_code to the code psxpack takes that the container gives the disc
// (its ISO header's, else the container's main code; "" for none); a
// block that
// does not load fails the read with "PATH: disc N, block K: WHY". *notes
// gets a line when the table of contents breaks a rule. Refused, in
// *problem: a file that is no container or breaks a rule of its structure
// ("PATH: WHERE: WHAT"), an encrypted one, a disc number it does not hold,
// a multi-disc container named without a number.
bool OpenPbp(std::unique_ptr<Source> file, const std::string& path, int number, Layout* layout,
             std::unique_ptr<Source>* bytes, std::vector<std::string>* notes, std::string* game_code,
             std::string* problem);

}  // namespace disc::pbp
