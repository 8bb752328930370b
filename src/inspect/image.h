// Disc images given on the command line (verify's sources, the images
// `disc` describes): a raw image or a cue sheet, read as the packer reads
// them.
#pragma once

#include <memory>
#include <string>

#include "disc/image.h"

namespace inspect {

// Opens a raw image, or a cue sheet and the files it names, as one disc.
// On failure returns null with *problem: "cannot open PATH: WHY" or
// "cannot read PATH: not a regular file" for the path itself, else the
// cue sheet's fault ("PATH, line N: WHAT").
std::unique_ptr<disc::JoinedSource> OpenImage(const std::string& path, std::string* problem);

}  // namespace inspect
