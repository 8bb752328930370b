// Disc images given on the command line: verify's sources, and what
// `disc` shows of an image (its tracks, and from its file system its
// label, boot file and game code). Every kind of disc, admitted as the
// packer admits it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "container/admission.h"
#include "disc/image.h"
#include "disc/iso9660.h"

namespace inspect {

// Admits the disc image at path as psxpack does (container/admission.h)
// and shows the notes of how it was read on standard error. On failure
// returns false with *problem as ImageProblem gives it.
bool OpenImage(const std::string& path, disc::Disc* disc, std::string* problem);

// Why an admitted disc is refused, in the inspector's words: "cannot open
// PATH: WHY" or "cannot read PATH: not a regular file" for the path itself,
// else the admission's (a disc's fault, "PATH, line N: WHAT"; a raw image
// that is plainly something else; a disc too large). "" when it is taken.
std::string ImageProblem(const eboot::AdmittedDisc& admitted);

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

// Describes an admitted disc, or gives the problem (ImageProblem) of one
// that is refused. With whole, the disc is read through first and checked
// as the packer checks it once it has read every byte: a CHD image whose
// hunks or SHA-1s do not hold (every hunk is decoded for that) gets the
// problem the packer reports for it.
ImageFacts LookAtDisc(const eboot::AdmittedDisc& admitted, bool whole);

// What `disc` shows: admits the image at path (notes on standard error, as
// OpenImage) and describes it, whole.
ImageFacts LookAtImage(const std::string& path);

std::string DiscText(const std::vector<ImageFacts>& images);
std::string DiscJson(const std::vector<ImageFacts>& images);

}  // namespace inspect
