// A disc as both tools take it from a path: a raw image, or a cue sheet
// and the files it names, joined.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disc/layout.h"
#include "disc/source.h"

namespace disc {

struct Disc {
  std::string path;  // as given
  bool cue = false;
  std::vector<std::unique_ptr<Source>> files;  // open: the raw image, or the cue sheet's files
  Layout layout;
  // What the user should know of how the disc was read, a line each
  // without its end: a cue sheet read as Windows-1252, a FILE found only
  // as Windows writes names.
  std::vector<std::string> notes;
};

// Opens the disc at path. A path ending in ".cue" (any case) is read as a
// cue sheet: checked, each of its files opened and measured (a WAVE file's
// audio found) and the disc laid out; any other path is a raw image. On
// failure *problem is the message, without a line end:
//   "Cannot open PATH"                     the raw image or the cue sheet
//   "CUE, line N: Cannot open FILE"        a file the sheet names (FILE as
//                                          found: relative to the sheet's
//                                          folder unless absolute)
//   "CUE, line N: WHAT" or "CUE: WHAT"     anything else wrong with it
bool OpenDisc(const std::string& path, Disc* disc, std::string* problem);

// The bytes of a disc at any position; several threads may read at once.
// Bytes the files no longer hold (a file that shrank) fail the read.
class JoinedSource final : public Source {
 public:
  explicit JoinedSource(Disc disc);
  uint64_t Size() const override { return disc_.layout.size; }
  bool ReadAt(uint64_t pos, void* dst, size_t n) const override;
  const Disc& disc() const { return disc_; }
  // The disc back, its files still open; the source reads nothing after.
  Disc Release() && { return std::move(disc_); }

 private:
  Disc disc_;
  std::vector<uint64_t> starts_;  // of each piece on the disc
};

}  // namespace disc
