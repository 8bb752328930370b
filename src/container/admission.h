// The one admission of a disc into a container: how psxpack, psxpack-inspect
// (disc, verify) and psxpack-auto open what a path names, measure it in the
// container's blocks, refuse it, and warn of the discs of a run. A kind of
// disc, a refusal or a warning added here holds for the three tools at once.
//
// A path is, in the order these are found:
//   unopened   a raw image that does not open at all (psxpack tells of it
//              when it comes to that disc, after the discs before it)
//   faulty     anything else that keeps it from opening as a disc: a cue
//              sheet or a file it names, a CHD image (disc::OpenDisc)
//   foreign    a raw image that is plainly something else (disc/identify.h)
//   too large  more blocks than a disc's index table holds (kMaxBlocks)
//   taken      otherwise
#pragma once

#include <cstdint>
#include <string>

#include "disc/image.h"
#include "disc/warnings.h"

namespace eboot {

enum class Admission { kUnopened, kFaulty, kForeign, kTooLarge, kTaken };

struct AdmittedDisc {
  Admission verdict = Admission::kUnopened;
  disc::Disc disc;            // open (disc.bytes set) unless unopened or faulty
  disc::DiscProblem problem;  // why it did not open, when unopened or faulty
  uint64_t blocks = 0;        // the container blocks it fills, once open

  bool opened() const { return disc.bytes != nullptr; }
  bool taken() const { return verdict == Admission::kTaken; }
  // Why it is refused, as psxpack says it without the full stop; "" when
  // it is taken:
  //   unopened, faulty  disc::OpenDisc's message ("Cannot open PATH", ...)
  //   foreign           "PATH is WHAT; psxpack needs a raw disc image of
  //                     2,352-byte sectors (.bin) or its .cue sheet"
  //   too large         "Disc image PATH is too large: N blocks, at most 32256"
  std::string Refusal() const;
  // The disc as the warnings of a run see it (disc::DiscWarnings): disc
  // number's, with the game code given for it. Only for a disc that opened.
  disc::GivenDisc Given(int number, const std::string& game_code) const;
};

// Opens the disc at path (disc::OpenDisc), measures it and gives the
// verdict. The notes of how it was read are in disc.notes, for the caller
// to show.
AdmittedDisc AdmitDisc(const std::string& path);

}  // namespace eboot
