#include "disc/image.h"

#include <algorithm>
#include <cstring>

#include "disc/cue.h"
#include "disc/identify.h"
#include "disc/wave.h"
#include "platform/platform.h"

namespace disc {
namespace {

// Opens path; on failure *reason (when given) is the system's reason.
std::unique_ptr<Source> OpenFile(const std::string& path, std::string* reason = nullptr) {
  std::string error;
  std::unique_ptr<Source> file = FileSource::Open(path, &error);
  // The error reads "cannot open PATH: REASON" or "cannot read PATH: ...".
  const size_t prefix = std::strlen("cannot open ") + path.size() + 2;
  if (!file && reason != nullptr) *reason = error.size() > prefix ? error.substr(prefix) : error;
  return file;
}

// The path of a file a cue sheet names: relative to the sheet's folder
// unless absolute (on Windows also "C:\\..." or "\\...").
std::string Beside(const std::string& cue_path, const std::string& name) {
  if (platform::IsAbsolutePath(name)) return name;
  return platform::JoinPath(platform::FolderOf(cue_path), name);
}

bool OpenCue(const std::string& path, Disc* disc, std::string* problem, std::string* file_path, std::string* reason) {
  std::vector<std::unique_ptr<Source>> files;
  const auto fail = [&](const CueProblem& p) {
    *problem = path + (p.line > 0 ? ", line " + std::to_string(p.line) : std::string()) + ": " + p.message;
    return false;
  };
  const std::unique_ptr<Source> cue = OpenFile(path, reason);
  if (!cue) {
    *problem = "Cannot open " + path;
    *file_path = path;
    return false;
  }
  if (cue->Size() > kMaxCueSize) {
    return fail({0, "not a cue sheet: " + std::to_string(cue->Size()) + " bytes, more than a cue sheet's 1 MiB"});
  }
  std::string text(static_cast<size_t>(cue->Size()), '\0');
  if (!cue->ReadAt(0, text.data(), text.size())) {
    *problem = "Cannot open " + path;
    return false;
  }
  CueSheet sheet;
  CueProblem p;
  if (!ParseCue(text, &sheet, &p)) return fail(p);

  std::vector<FileData> data;
  for (const CueFile& f : sheet.files) {
    const std::string found = Beside(path, f.name);
    std::unique_ptr<Source> file = OpenFile(found, reason);
    if (!file) {
      *file_path = found;
      return fail({f.line, "Cannot open " + found});
    }
    FileData d{0, file->Size()};
    std::string what;
    if (f.type == FileType::kWave && !FindWaveData(*file, &d, &what)) {
      return fail({f.line, "FILE \"" + f.name + "\" " + what});
    }
    data.push_back(d);
    files.push_back(std::move(file));
  }
  if (!BuildLayout(sheet, data, &disc->layout, &p)) return fail(p);
  disc->bytes = std::make_unique<JoinedSource>(std::move(files), disc->layout);
  return true;
}

}  // namespace

const char* Disc::KindName() const {
  switch (kind) {
    case DiscKind::kRaw: return "raw image";
    case DiscKind::kCue: return "cue sheet";
  }
  return "";
}

bool OpenDisc(const std::string& path, Disc* disc, DiscProblem* problem) {
  *disc = Disc{};
  *problem = DiscProblem{};
  disc->path = path;
  if (IsCuePath(path)) {
    disc->kind = DiscKind::kCue;
    return OpenCue(path, disc, &problem->message, &problem->file, &problem->reason);
  }
  std::unique_ptr<Source> file = OpenFile(path, &problem->reason);
  if (!file) {
    problem->message = "Cannot open " + path;
    problem->file = path;
    problem->image_unopened = true;
    return false;
  }
  disc->layout = RawLayout(file->Size());
  disc->foreign = IdentifyNonRaw(*file);
  disc->bytes = std::move(file);
  return true;
}

bool OpenDisc(const std::string& path, Disc* disc, std::string* problem) {
  DiscProblem p;
  if (OpenDisc(path, disc, &p)) return true;
  *problem = p.message;
  return false;
}

std::string ForeignMessage(const Disc& disc) {
  return disc.path + " is " + disc.foreign +
         "; psxpack needs a raw disc image of 2,352-byte sectors (.bin) or its .cue sheet";
}

JoinedSource::JoinedSource(std::vector<std::unique_ptr<Source>> files, const Layout& layout)
    : files_(std::move(files)), layout_(layout) {
  uint64_t at = 0;
  for (const Piece& p : layout_.pieces) {
    starts_.push_back(at);
    at += p.length;
  }
}

bool JoinedSource::ReadAt(uint64_t pos, void* dst, size_t n) const {
  if (!Contains(pos, n)) return false;
  if (n == 0) return true;
  auto* out = static_cast<uint8_t*>(dst);
  // From the piece that holds pos, the last one starting at or before it.
  auto k = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
  for (; n > 0; ++k) {
    const Piece& p = layout_.pieces[k];
    const uint64_t into = pos - starts_[k];
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, p.length - into));
    if (p.file == Piece::kZeros) {
      std::memset(out, 0, take);
    } else if (!files_[p.file]->ReadAt(p.offset + into, out, take)) {
      return false;
    }
    out += take;
    pos += take;
    n -= take;
  }
  return true;
}

}  // namespace disc
