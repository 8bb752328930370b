// Disc images given on the command line: verify's sources, and what
// `disc` shows of an image (its tracks, and from its file system its
// label, boot file and game code). A raw image or a cue sheet, read as
// the packer reads them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disc/image.h"
#include "disc/iso9660.h"

namespace inspect {

// Opens a disc image of any kind (disc::OpenDisc). On failure returns
// false with *problem: "cannot open PATH: WHY" or "cannot read PATH: not a
// regular file" for the path itself, else the disc's fault ("PATH, line
// N: WHAT").
bool OpenImage(const std::string& path, disc::Disc* disc, std::string* problem);

// What `disc` finds in one image.
struct ImageFacts {
  std::string path;
  std::string problem;  // why the image is no disc psxpack takes; nothing else is set then
  std::string kind = "raw image";  // disc::Disc::KindName
  bool named_modes = false;        // disc::Disc::NamedModes
  disc::Layout layout;
  bool has_volume = false;  // the file system was read
  disc::IsoVolume volume;
  std::string volume_problem;  // why not
  bool accepted = false;       // psxpack takes volume.game_code
};

// The facts of a disc's bytes laid out as given: its file system read
// from its first track.
ImageFacts Describe(const disc::Source& bytes, const disc::Layout& layout);

// Opens the image at path and describes it. A raw image that is plainly
// something else (an ISO image of 2,048-byte sectors, an archive, ...),
// a disc of more blocks than a container holds, and a CHD image whose
// hunks or SHA-1s do not hold (every hunk is decoded for that) get the
// problem the packer reports for them.
ImageFacts LookAtImage(const std::string& path);

std::string DiscText(const std::vector<ImageFacts>& images);
std::string DiscJson(const std::vector<ImageFacts>& images);

}  // namespace inspect
