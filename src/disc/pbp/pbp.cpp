// A container's disc as a disc image.
//
// At open the structure is read and checked (ReadContainer, as extract
// reads it), and the disc is laid out from the cue sheet extract would
// write for it, parsed and laid out as any cue sheet is: the layout is the
// extracted sheet's by construction. Its one file, the extracted .bin, is
// a source over the container's blocks: a read loads the blocks it
// touches, each inflated by the reading thread with a loader taken from a
// small pool (the packer's workers read whole blocks, so every block is
// inflated once, on the worker that compresses it again). Reads of part of
// a block go through a one-block cache; nothing else is held.
#include "disc/pbp/pbp.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "disc/cue.h"
#include "disc/image.h"
#include "disc/pbp/blocks.h"
#include "container/gamecode.h"
#include "container/layout.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace disc::pbp {
namespace {

using eboot::kBlockSize;
using platform::Format;

inline constexpr std::string_view kPbpExtension = ".pbp";

bool EndsWithPbp(std::string_view path) { return platform::EndsInAnyCase(path, kPbpExtension); }

// The extracted .bin of disc k: its blocks, cut at size.
class ContainerDiscSource final : public Source {
 public:
  ContainerDiscSource(std::unique_ptr<Source> file, Container c, size_t k, std::string path, uint64_t size)
      : file_(std::move(file)), c_(std::move(c)), k_(k), path_(std::move(path)), size_(size) {}

  uint64_t Size() const override { return size_; }

  bool ReadAt(uint64_t pos, void* dst, size_t n) const override {
    std::string problem;
    return ReadChecked(pos, dst, n, &problem);
  }

  bool ReadChecked(uint64_t pos, void* dst, size_t n, std::string* problem) const override {
    problem->clear();
    if (!Contains(pos, n)) return false;
    auto* out = static_cast<uint8_t*>(dst);
    while (n > 0) {
      const auto block = static_cast<uint32_t>(pos / kBlockSize);
      const size_t into = static_cast<size_t>(pos % kBlockSize);
      const size_t take = std::min<size_t>(n, kBlockSize - into);
      if (take == kBlockSize) {
        if (!Load(block, out, problem)) return false;
      } else if (!LoadPart(block, into, take, out, problem)) {
        return false;
      }
      out += take;
      pos += take;
      n -= take;
    }
    return true;
  }

 private:
  // Block `block` whole at out, with a loader from the pool.
  bool Load(uint32_t block, uint8_t* out, std::string* problem) const {
    std::unique_ptr<BlockLoader> loader;
    {
      std::lock_guard lock(mutex_);
      if (!free_loaders_.empty()) {
        loader = std::move(free_loaders_.back());
        free_loaders_.pop_back();
      }
    }
    if (!loader) loader = std::make_unique<BlockLoader>();
    const std::string fault = loader->Load(*file_, c_, k_, block, out);
    {
      std::lock_guard lock(mutex_);
      free_loaders_.push_back(std::move(loader));
    }
    if (fault.empty()) return true;
    *problem = path_ + ": " + fault;
    return false;
  }

  // take bytes of block `block` from into, through the cache.
  bool LoadPart(uint32_t block, size_t into, size_t take, uint8_t* out, std::string* problem) const {
    std::lock_guard lock(part_mutex_);
    if (cached_ != block) {
      cached_ = -1;
      part_.resize(kBlockSize);
      if (!Load(block, part_.data(), problem)) return false;
      cached_ = block;
    }
    std::memcpy(out, part_.data() + into, take);
    return true;
  }

  const std::unique_ptr<Source> file_;
  const Container c_;
  const size_t k_;
  const std::string path_;
  const uint64_t size_;
  mutable std::mutex mutex_;  // over the pool
  mutable std::vector<std::unique_ptr<BlockLoader>> free_loaders_;
  mutable std::mutex part_mutex_;  // over the cache
  mutable std::vector<uint8_t> part_;
  mutable int64_t cached_ = -1;  // the block in part_
};

}  // namespace

bool IsPbpPath(const std::string& path, PbpPath* parsed) {
  if (EndsWithPbp(path)) {
    *parsed = PbpPath{path, kNoDisc};
    return true;
  }
  const size_t hash = path.rfind('#');
  if (hash == std::string::npos || hash + 1 == path.size() || hash + 4 < path.size()) return false;
  const std::string digits = path.substr(hash + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (!EndsWithPbp(std::string_view(path).substr(0, hash)) || platform::Exists(path)) return false;
  *parsed = PbpPath{path.substr(0, hash), std::stoi(digits)};
  return true;
}

uint64_t ExtractedSize(const Disc& d) {
  const uint64_t whole = uint64_t{d.BlockCount()} * kBlockSize;
  // The classic lead-out, and one at 99:59:74 (where the end of any longer
  // disc is put), do not say where the disc ends.
  if (d.BlockCount() == 0 || !d.TocHolds() || d.toc.classic || d.toc.lead_out >= kMaxDiscSectors) return whole;
  const uint64_t end = uint64_t{d.toc.lead_out} * kSectorSize;
  return end > whole - kBlockSize && end <= whole ? end : whole;
}

std::vector<TocTrack> ExtractedTracks(const Disc& d) {
  if (d.TocHolds()) return d.toc.tracks;
  return {TocTrack{1, false, 0}};
}

std::string CueText(const std::string& bin_name, const std::vector<TocTrack>& tracks) {
  std::string text = "FILE \"" + bin_name + "\" BINARY\n";
  for (const TocTrack& t : tracks) {
    text += Format("  TRACK %02d %s\n    INDEX 01 %s\n", t.number, t.audio ? "AUDIO" : "MODE2/2352",
                   FormatTime(t.start).c_str());
  }
  return text;
}

bool OpenPbp(std::unique_ptr<Source> file, const std::string& path, int number, Layout* layout,
             std::unique_ptr<Source>* bytes, std::vector<std::string>* notes, std::string* game_code,
             std::string* problem) {
  Container c;
  std::string why;
  if (!ReadContainer(*file, Rules::kReadable, &c, &why)) {
    *problem = c.encrypted
                   ? path + " is encrypted, as games bought from the PlayStation Store are: it cannot be read"
                   : path + ": " + why;
    return false;
  }
  const size_t count = c.discs.size();
  const std::string holds = Format("%s holds %zu disc%s", path.c_str(), count, count == 1 ? "" : "s");
  if (number == kNoDisc && count > 1) {
    *problem = Format("%s: name one as %s#1 to %s#%zu", holds.c_str(), path.c_str(), path.c_str(), count);
    return false;
  }
  if (number != kNoDisc && (number < 1 || static_cast<size_t>(number) > count)) {
    *problem = Format("%s: it has no disc %d", holds.c_str(), number);
    return false;
  }
  const size_t k = number == kNoDisc ? 0 : static_cast<size_t>(number) - 1;
  const Disc& d = c.discs[k];
  const std::string name = count == 1 ? path : Format("%s#%zu", path.c_str(), k + 1);
  if (!d.TocHolds()) {
    notes->push_back(Format("%s: its table of contents breaks a rule (%s); read as one data track", name.c_str(),
                            TocProblemText(d.toc_problem).c_str()));
  }
  if (d.libcrypt_key != 0) {
    notes->push_back(Format("%s: its LibCrypt key 0x%04X is not packed from the container: an .sbi file beside it "
                            "gives it",
                            name.c_str(), d.libcrypt_key));
  }

  // The sheet extract writes, read as any sheet is.
  disc::CueSheet sheet;
  CueProblem p;
  const uint64_t size = ExtractedSize(d);
  if (!ParseCue(CueText("disc.bin", ExtractedTracks(d)), &sheet, &p) ||
      !BuildLayout(sheet, {FileData{0, size}}, layout, &p)) {
    *problem = name + ": its table of contents gives no disc psxpack packs: " + p.message;
    return false;
  }
  *game_code = eboot::IsValidGameCode(d.game_code)        ? d.game_code
               : eboot::IsValidGameCode(c.main_game_code) ? c.main_game_code
                                                          : "";
  std::vector<std::unique_ptr<Source>> files;
  files.push_back(std::make_unique<ContainerDiscSource>(std::move(file), std::move(c), k, path, size));
  *bytes = std::make_unique<JoinedSource>(std::move(files), *layout);
  return true;
}

}  // namespace disc::pbp
