// The one door to a disc: whatever a path names (a raw image, a cue sheet
// and the files it names, a CHD image, or a disc of an EBOOT.PBP
// container), opening it yields the disc's layout (its
// tracks, sectors and size) and a source of its bytes. The packer and the
// inspector read every kind the same way from there on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disc/layout.h"
#include "disc/source.h"

namespace disc {

enum class DiscKind { kRaw, kCue, kChd, kPbp };

struct Disc {
  std::string path;  // as given
  DiscKind kind = DiscKind::kRaw;
  Layout layout;
  std::unique_ptr<Source> bytes;  // layout.size bytes; several threads may read at once
  // For a raw image: what its first bytes say it really is ("an ISO image
  // of 2,048-byte sectors", see identify.h), or "" for raw sectors.
  std::string foreign;
  // Every file the disc is read from: the image, the cue sheet and the
  // files it names, the container.
  std::vector<std::string> files;
  // A container's disc: the game code psxpack takes that the container
  // gives it (its ISO header's, else the container's main one); "" for
  // none and for other kinds.
  std::string stored_code;
  // What the user should know of how the disc was read, a line each
  // without its end: a cue sheet read as Windows-1252, a FILE found only
  // as Windows writes names.
  std::vector<std::string> notes;

  // What the disc was opened from: "raw image", "cue sheet", "CHD image",
  // "PBP container".
  const char* KindName() const;
  // Whether its tracks carry the modes their source named (MODE1/2352,
  // MODE2/2352, AUDIO), not just data or audio.
  bool NamedModes() const { return kind != DiscKind::kRaw; }
};

struct DiscProblem {
  std::string message;  // without a line end
  // The path names a raw image, and it did not open at all. The packer
  // reports that when it comes to the disc, every other fault up front.
  bool image_unopened = false;
  // For "Cannot open": the file that did not open and why, as
  // FileSource::Open tells it (the system's reason, "No such file or
  // directory", "not a regular file", and its own message).
  std::string file;
  std::string reason;
  std::string file_message;
};

// Opens the disc at path. A path ending in ".cue" (any case) is read as a
// cue sheet: checked, each of its files opened and measured (a WAVE file's
// audio found) and the disc laid out. One ending in ".chd" is a CHD image,
// checked as far as can be before its hunks are decoded (chd.h): laid out
// as the cue sheet `chdman extractcd` writes for it. One ending in ".pbp",
// or ".pbp#N" where no file of that name exists, is a container's disc
// (pbp/pbp.h): laid out as the cue sheet `psxpack-inspect extract` writes
// for it. Any other path is a raw image. On failure the problem's message
// is:
//   "Cannot open PATH"                     the raw image or the cue sheet
//   "CUE, line N: Cannot open FILE"        a file the sheet names (FILE as
//                                          found: relative to the sheet's
//                                          folder unless absolute)
//   "CUE, line N: WHAT" or "CUE: WHAT"     anything else wrong with it
//   "CHD: WHAT", or a sentence naming CHD  what is wrong with a CHD image
//   "Cannot open PATH"                     a container that does not open
//   "PATH: WHAT", "PATH is encrypted ...", what is wrong with a container,
//   "PATH holds N discs: ..."              or the disc it was asked for
bool OpenDisc(const std::string& path, Disc* disc, DiscProblem* problem);
bool OpenDisc(const std::string& path, Disc* disc, std::string* problem);
// The same for the one file that path names, already open (the fuzzer's
// bytes, in memory): a raw image, a CHD image or a container's disc; a
// cue sheet, which names other files, is refused.
bool OpenDisc(const std::string& path, std::unique_ptr<Source> file, Disc* disc, std::string* problem);

// The message for a raw image that is something else: "PATH is WHAT;
// psxpack needs a raw disc image of 2,352-byte sectors (.bin) or its .cue
// sheet" (no full stop: the packer adds one).
std::string ForeignMessage(const Disc& disc);

// The bytes of a disc laid out over files, at any position; several
// threads may read at once. Bytes the files no longer hold (a file that
// shrank) fail the read.
class JoinedSource final : public Source {
 public:
  JoinedSource(std::vector<std::unique_ptr<Source>> files, const Layout& layout);
  uint64_t Size() const override { return layout_.size; }
  bool ReadAt(uint64_t pos, void* dst, size_t n) const override;
  bool ReadChecked(uint64_t pos, void* dst, size_t n, std::string* problem) const override;
  bool CheckWhole(std::string* problem) const override;

 private:
  std::vector<std::unique_ptr<Source>> files_;
  Layout layout_;
  std::vector<uint64_t> starts_;  // of each piece on the disc
};

}  // namespace disc
