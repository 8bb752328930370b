// Mistakes in what a run is given that still make a container, told
// before anything is packed: a disc that is no PlayStation data disc (an
// audio track given as a disc), a disc whose SYSTEM.CNF boots another game
// code than the one given for it, the same disc given twice, and a raw
// image that a cue sheet beside it names with more tracks (its audio lost).
// Each is a line of text without its end; the run goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc/source.h"

namespace disc {

struct GivenDisc {
  int number = 0;                 // 1, 2, ...
  std::string path;               // as given; "" for a disc read back from a container
  const Source* bytes = nullptr;  // the disc; null when it could not be opened
  uint64_t data_sectors = 0;      // of its data track
  std::string game_code;          // the code given for it: "SLUS01234"
  bool raw = false;               // a raw image file: looked for in the cue sheets beside it
};

// For each disc in order, what is wrong with it:
//   PATH does not look like a PlayStation data disc: is it an audio track? give the disc's .cue
//   disc N (PATH) boots SLUS_012.35, but its game code is given as SLUS01234
//   disc N (PATH) has the same content as disc M (PATH): the same disc given twice?
//   and for a raw image, CueBesideWarning's
// (a disc without a path is "disc N" in the first three), told from the
// ISO 9660 volume at its start and from its Fingerprint.
std::vector<std::string> DiscWarnings(const std::vector<GivenDisc>& discs);

// For a raw image: a cue sheet in its folder (a name ending in ".cue") that
// names it, in any letter case, among more tracks:
//   disc1.bin is track 1 of disc1.cue, which has 3 tracks: give disc1.cue to keep its audio
// "" when there is none.
std::string CueBesideWarning(const std::string& image_path);

}  // namespace disc
