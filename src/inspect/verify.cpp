/*
 * Checks a container against the format's rules and, if given, its source images, and extracts its
 * discs as bin, cue and playlist files. Verify moves from cheap checks to costly ones: the rules,
 * the number of images, block counts and tables of contents, then the content block by block.
 * Extract writes each file as an OutputFile under a temporary name and moves them into place only
 * when all are finished. Both run the discs' blocks through ForEachBlock with a callback, and both
 * report failure as a text, where "" means success.
 */
#include "inspect/verify.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>

#include "container/layout.h"
#include "disc/toc.h"
#include "disc/warnings.h"
#include "inspect/blocks.h"
#include "inspect/report.h"
#include "inspect/text.h"
#include "platform/platform.h"

namespace inspect {
namespace {

using eboot::BlockCount;
using eboot::kBlockSize;

// The indices ForEachBlock takes for a full pass: three discs give 0, 1, 2.
std::vector<size_t> AllDiscs(const Container& c) {
  std::vector<size_t> discs(c.discs.size());
  for (size_t k = 0; k < discs.size(); ++k) discs[k] = k;
  return discs;
}

// An output file written at positions under a temporary name beside its
// path; it takes path's place only in Replace(), and until then it is
// removed when the object goes away or the process ends. An earlier file
// at path stays as it was should anything fail before.
class OutputFile {
 public:
  // Takes over an open handle and the temporary file's name; from here on this object alone closes
  // the one and removes the other.
  OutputFile(std::string path, std::string temp, platform::Handle handle)
      : path_(std::move(path)), temp_(std::move(temp)), handle_(handle) {}
  // Runs on every early return of the callers, which is how a failed run cleans up its temporary
  // files. The handle is closed first because Windows may refuse to remove an open file. After a
  // successful Replace nothing is removed, as the temporary file has become path_.
  ~OutputFile() {
    if (open_) platform::Close(handle_);
    if (!replaced_) {
      platform::RemoveFile(temp_);
      platform::KeepAtExit(temp_);
    }
  }
  // A copy would close the same handle and remove the same file a second time.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool WriteAt(uint64_t pos, const void* src, size_t n) const { return platform::WriteAt(handle_, pos, src, n); }
  // Puts the bytes on the disk and closes the file; false (errno set) when
  // either fails.
  bool Finish() {
    // Cleared before anything can fail, so the destructor does not close the handle again whatever
    // happens below.
    open_ = false;
    const bool synced = platform::Sync(handle_);
    // Close can change errno, so the value left by Sync is kept and put back. If Close itself
    // fails, its own errno is the one the caller sees.
    const int error = errno;
    if (!platform::Close(handle_)) return false;
    errno = error;
    return synced;
  }
  // Moves the finished file to path. With force, whatever stands there and
  // refuses a plain replacement (a read-only file on Windows, a link to a
  // directory) is removed first.
  std::string Replace(bool force) {
    // The plain move is tried first, so an existing file is removed only when the move was refused
    // and force allows it. The message reports the errno of the last call that failed.
    bool moved = platform::MoveOver(temp_, path_);
    if (!moved && force && platform::RemoveFile(path_)) moved = platform::MoveOver(temp_, path_);
    if (!moved) return "cannot replace " + path_ + ": " + std::strerror(errno);
    // From now on the destructor must leave the file alone.
    replaced_ = true;
    return "";
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string temp_;
  platform::Handle handle_;
  bool open_ = true;
  bool replaced_ = false;
};

// The table of contents psxpack writes for a disc of this layout.
std::vector<uint8_t> SourceToc(const disc::Layout& layout, size_t* tracks, uint64_t* sectors) {
  *tracks = layout.tracks.size();
  *sectors = layout.Sectors();
  // Filled with zeros to the full table area, so that Verify also compares the bytes after the
  // last entry and not just the entries.
  std::vector<uint8_t> toc = disc::TocOf(layout);
  toc.resize(eboot::kIsoTocArea, 0);
  return toc;
}

// Reads errno, so it must be called straight after the failing call. In a return statement the
// text is built before local OutputFile objects are destroyed, whose clean-up could change errno.
std::string WriteFailed(const std::string& path) { return "cannot write " + path + ": " + std::strerror(errno); }

// Creates the file that will replace path, as a new regular file (never
// through a link).
std::unique_ptr<OutputFile> Create(const std::string& path, std::string* problem) {
  platform::Handle handle = 0;
  std::string temp;
  if (!platform::CreateTemporary(path, &handle, &temp)) {
    *problem = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // On success the temporary file belongs to the OutputFile; on the failure path above there is no
  // object and *problem is set.
  return std::make_unique<OutputFile>(path, temp, handle);
}

// Writes a small file in one go and adds it to *files only once it is finished. It still has its
// temporary name then, and takes path when the caller runs Replace. On failure the local object
// removes it and *files is unchanged.
std::string WriteText(std::vector<std::unique_ptr<OutputFile>>* files, const std::string& path,
                      const std::string& text) {
  std::string problem;
  auto file = Create(path, &problem);
  if (!file) return problem;
  if (!file->WriteAt(0, text.data(), text.size()) || !file->Finish()) return WriteFailed(path);
  files->push_back(std::move(file));
  return "";
}

// The mistakes psxpack warns of, in the discs as stored.
std::vector<std::string> StoredDiscWarnings(const disc::Source& source, const Container& c) {
  // given holds bare pointers to these objects, so discs must live until DiscWarnings returns.
  // Owning them through unique_ptr keeps their addresses fixed while the vector grows.
  std::vector<std::unique_ptr<StoredDisc>> discs;
  std::vector<disc::GivenDisc> given;
  for (size_t k = 0; k < c.discs.size(); ++k) {
    const Disc& d = c.discs[k];
    discs.push_back(std::make_unique<StoredDisc>(source, c, k));
    // The data track ends where the table's second track begins.
    uint64_t sectors = discs.back()->Size() / disc::kSectorSize;
    // A stored disc of 1000 sectors whose second track starts at 600 counts as 600. The table is
    // used only if it holds for the disc; otherwise the full stored size stands.
    if (d.TocHolds() && d.toc.tracks.size() > 1) sectors = std::min<uint64_t>(sectors, d.toc.tracks[1].start);
    given.push_back({static_cast<int>(k + 1), "", discs.back().get(), sectors, d.game_code, false});
  }
  return disc::DiscWarnings(given);
}

}  // namespace

// Gives a line per disc on what follows its last index entry, then one more for a one-disc
// container whose special data was found by the template rule. It describes and does not judge:
// nothing here makes verification fail.
std::string IndexEndNotes(const Container& c) {
  std::string notes;
  for (size_t k = 0; k < c.discs.size(); ++k) {
    const Disc& d = c.discs[k];
    notes += Format("disc %zu: %u block%s, ", k + 1, d.BlockCount(), d.BlockCount() == 1 ? "" : "s");
    switch (d.index_end) {
      case IndexEnd::kClosing:
        // A closing entry is reported at stored_bytes, the offset where the disc's stored data
        // ends.
        notes += Format("closed by an index entry at offset 0x%" PRIX64 "\n", d.stored_bytes);
        break;
      case IndexEnd::kZero:
        notes += "a zero index entry after the last (no closing entry)\n";
        break;
      case IndexEnd::kFull:
        notes += "the index table full (no room for a closing entry)\n";
        break;
      case IndexEnd::kOther:
        notes += "an index entry of length 0 at another offset after the last\n";
        break;
    }
  }
  // The exception among one-disc containers is said.
  if (c.kind == Kind::kSingleDisc && c.special_rule == SpecialRule::kTemplate) {
    notes += "special data: " + SpecialRuleText(c) + "\n";
  }
  return notes;
}

// Returns the first problem found, or "" when everything holds. images and image_names run in the
// order of the container's discs. warnings and notes may be null; notes is filled on success only.
std::string Verify(const disc::Source& source, const std::vector<const disc::Source*>& images,
                   const std::vector<std::string>& image_names, unsigned threads,
                   const std::vector<const disc::Layout*>& layouts, std::vector<std::string>* warnings,
                   std::string* notes) {
  Container c;
  std::string problem;
  if (!ReadContainer(source, Rules::kAll, &c, &problem)) return problem;
  // Filled before the images are looked at, so the caller has the warnings even when a later check
  // fails. If the container itself breaks a rule, *warnings is left untouched.
  if (warnings != nullptr) *warnings = StoredDiscWarnings(source, c);

  // No images at all is a valid request: the container is then checked on its own. Otherwise there
  // must be one per disc, which is what makes the indexing by k below valid.
  if (!images.empty() && images.size() != c.discs.size()) {
    return Format("%zu disc image%s given, the container holds %zu disc%s", images.size(),
                  images.size() == 1 ? "" : "s", c.discs.size(), c.discs.size() == 1 ? "" : "s");
  }
  for (size_t k = 0; k < images.size(); ++k) {
    const uint64_t size = images[k]->Size();
    // Only block counts are compared here. An image that ends inside its last block passes, and
    // the callback below then expects zeros after its end.
    const uint64_t blocks = BlockCount(size);
    if (blocks != c.discs[k].BlockCount()) {
      return Format("disc %zu: %u blocks, but %s has %" PRIu64 " bytes, %" PRIu64 " blocks", k + 1,
                    c.discs[k].BlockCount(), Printable(image_names[k]).c_str(), size, blocks);
    }
    // A multi-disc container's table is the one its source gives.
    if (c.kind != Kind::kMultiDisc) continue;
    const Disc& d = c.discs[k];
    size_t tracks = 0;
    uint64_t sectors = 0;
    // Stands in when the caller gave fewer layouts than images: the image is then taken as a raw
    // one of this size.
    const disc::Layout raw = disc::RawLayout(size);
    const std::vector<uint8_t> want = SourceToc(k < layouts.size() ? *layouts[k] : raw, &tracks, &sectors);
    // The index of the first differing byte, or want.size() when there is none. This form of
    // std::mismatch has no end for the second range, so toc_area must hold at least as many bytes
    // as want.
    const size_t i = static_cast<size_t>(std::mismatch(want.begin(), want.end(), d.toc_area.begin()).first - want.begin());
    if (i < want.size()) {
      // The message gives the byte twice: within the ISO header, and from the file's start by
      // adding the disc's header position. A difference at i = 2 is byte kIsoToc + 2 of the
      // header.
      const size_t at = eboot::kIsoToc + i;
      return Format("disc %zu, ISO header 0x%04zX (at 0x%" PRIX64 "): table of contents byte 0x%02X, expected 0x%02X "
                    "as psxpack writes it for %s (%zu track%s, %" PRIu64 " sectors)",
                    k + 1, at, d.header + at, d.toc_area[i], want[i], Printable(image_names[k]).c_str(), tracks,
                    tracks == 1 ? "" : "s", sectors);
    }
  }

  // Called for the decoded content of a block; "" accepts it. Without images it accepts
  // everything, but ForEachBlock still runs over all discs. Its buffers are local, so calls share
  // nothing that they change.
  const auto compare = [&](size_t disc, uint32_t block, const uint8_t* content) -> std::string {
    if (images.empty()) return "";
    const disc::Source& image = *images[disc];
    // Widened before multiplying, since a 32-bit product would wrap on positions past 4 GiB.
    const uint64_t pos = uint64_t{block} * kBlockSize;
    // For an image that ends 100 bytes into this block n is 100, and the rest of want stays zero.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockSize, image.Size() - pos));
    std::vector<uint8_t> want(kBlockSize, 0);  // zero completion past the image's end
    std::string why;
    // The source may explain the failure in why, for instance a damaged compressed image; without
    // an explanation the message just names the image.
    if (!image.ReadChecked(pos, want.data(), n, &why)) {
      if (!why.empty()) return Format("disc %zu, block %u: %s", disc + 1, block, Printable(why).c_str());
      return Format("disc %zu, block %u: cannot read %s", disc + 1, block, Printable(image_names[disc]).c_str());
    }
    const auto diff = std::mismatch(want.begin(), want.end(), content);
    if (diff.first == want.end()) return "";
    // The position in the image, not in the container. One at or past the image's size means that
    // its own bytes matched and the filling after them did not.
    const uint64_t at = pos + static_cast<uint64_t>(diff.first - want.begin());
    return Format("disc %zu, block %u: differs from %s at byte %" PRIu64 " (0x%" PRIX64 ")%s", disc + 1, block,
                  Printable(image_names[disc]).c_str(), at, at, at >= image.Size() ? ", in the zero completion" : "");
  };
  problem = ForEachBlock(source, c, AllDiscs(c), threads, compare);
  if (!problem.empty()) return problem;
  // Every byte of every image was read: what only the whole can tell.
  for (size_t k = 0; k < images.size(); ++k) {
    if (!images[k]->CheckWhole(&problem)) return Format("disc %zu: %s", k + 1, Printable(problem).c_str());
  }
  if (notes != nullptr) *notes = IndexEndNotes(c);
  return "";
}

// Works in three steps: refuse what must not be replaced, write everything under temporary names,
// then move the files into place. *log collects a line for each file written and is worth showing
// on failure too.
std::string Extract(const disc::Source& source, const Container& c, const std::string& dir, const ExtractOptions& options,
                    std::string* log) {
  std::error_code ec;
  std::filesystem::create_directories(platform::Path(dir), ec);
  // An existing directory is no error for create_directories. If ec is clear and the path is still
  // not a directory, something else has that name, which the message says.
  if (ec || !std::filesystem::is_directory(platform::Path(dir), ec)) {
    return "cannot create the directory " + dir + (ec ? ": " + ec.message() : ": a file of that name exists");
  }
  const auto path = [&](const std::string& name) { return platform::JoinPath(dir, name); };
  // For two discs: disc1.bin, disc1.cue, disc2.bin, disc2.cue, discs.m3u. The names must match
  // those built in the writing loop below, or the check for existing files would miss one.
  std::vector<std::string> names;
  for (size_t k = 0; k < c.discs.size(); ++k) {
    names.push_back(Format("disc%zu.bin", k + 1));
    names.push_back(Format("disc%zu.cue", k + 1));
  }
  names.push_back("discs.m3u");
  // Checked before any block is decoded, so a refusal comes at once and leaves no temporary files.
  if (!options.force) {
    for (const auto& name : names) {
      if (platform::Exists(path(name))) return path(name) + " exists; use --force to replace it";
    }
  }

  // Every file is written in full before the first takes its name: a
  // failure leaves the folder as it was.
  std::vector<std::unique_ptr<OutputFile>> files;
  // Lists the cue sheets by bare name, as each cue sheet names its bin, so the folder can be moved
  // as a whole.
  std::string playlist;
  for (size_t k = 0; k < c.discs.size(); ++k) {
    const std::string bin = Format("disc%zu.bin", k + 1), cue = Format("disc%zu.cue", k + 1);
    std::string problem;
    auto out = Create(path(bin), &problem);
    if (!out) return problem;
    const Disc& d = c.discs[k];
    const uint64_t size = ExtractedSize(d);
    const auto write = [&](size_t, uint32_t block, const uint8_t* content) -> std::string {
      const uint64_t pos = uint64_t{block} * kBlockSize;
      if (out->WriteAt(pos, content, static_cast<size_t>(std::min<uint64_t>(kBlockSize, size - pos)))) return "";
      return WriteFailed(out->path());
    };
    problem = ForEachBlock(source, c, {k}, options.threads, write);
    if (!problem.empty()) return problem;  // the incomplete image is removed
    if (!out->Finish()) return WriteFailed(path(bin));
    // The write callback refers to out, so out may be moved away only after ForEachBlock has
    // returned.
    files.push_back(std::move(out));
    *log += Format("%s: %u blocks, %" PRIu64 " bytes", path(bin).c_str(), d.BlockCount(), size);
    if (size < uint64_t{d.BlockCount()} * kBlockSize) {
      *log += Format(" (%" PRIu64 " sectors, cut at the lead-out)", size / disc::kSectorSize);
    }
    *log += "\n";
    if (!d.TocHolds()) {
      *log += Format("disc %zu: its table of contents breaks a rule (%s); %s lists one data track\n", k + 1,
                     TocProblemText(d.toc_problem).c_str(), cue.c_str());
    }
    problem = WriteText(&files, path(cue), CueText(bin, ExtractedTracks(d)));
    if (!problem.empty()) return problem;
    *log += path(cue) + "\n";
    playlist += cue + "\n";
  }
  std::string problem = WriteText(&files, path("discs.m3u"), playlist);
  if (!problem.empty()) return problem;
  *log += path("discs.m3u") + "\n";
  // Files take their names in the order they were written, so the playlist comes last, after the
  // cue sheets it lists.
  for (const auto& file : files) {
    problem = file->Replace(options.force);
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace inspect
