#include "disc/image.h"

#include <algorithm>
#include <cstring>

#include "disc/chd/chd.h"
#include "disc/cue.h"
#include "disc/identify.h"
#include "disc/pbp/pbp.h"
#include "disc/wave.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace disc {
namespace {

// Opens path; on failure (with problem given) fills the problem's "Cannot
// open PATH" and what FileSource::Open says of it.
std::unique_ptr<Source> OpenFile(const std::string& path, DiscProblem* problem = nullptr) {
  FileSource::Problem why;
  std::unique_ptr<Source> file = FileSource::Open(path, &why);
  if (!file && problem != nullptr) {
    problem->message = "Cannot open " + path;
    problem->file = path;
    problem->reason = why.reason;
    problem->file_message = why.message;
  }
  return file;
}

// The path of a file a cue sheet names: relative to the sheet's folder
// unless absolute (on Windows also "C:\\..." or "\\...").
std::string Beside(const std::string& cue_path, const std::string& name) {
  if (platform::IsAbsolutePath(name)) return name;
  return platform::JoinPath(platform::FolderOf(cue_path), name);
}

// relative ('/'-separated) inside dir, each part that does not exist as
// written taken as the only name of its folder that differs from it in
// letter case alone; "" when some part has no such name.
std::string InAnyCase(const std::string& dir, const std::string& relative) {
  std::string at = dir;
  size_t from = 0;
  while (from <= relative.size()) {
    const size_t slash = std::min(relative.find('/', from), relative.size());
    std::string part = relative.substr(from, slash - from);
    from = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part != ".." && !platform::Exists(platform::JoinPath(at, part))) {
      std::vector<std::string> names;
      if (!platform::ListFolder(at, &names)) return {};
      const std::string folded = platform::FoldCase(part);
      size_t matches = 0;
      for (const std::string& n : names) {
        if (platform::FoldCase(n) == folded) part = n, ++matches;
      }
      if (matches != 1) return {};
    }
    at = platform::JoinPath(at, part);
  }
  return at;
}

// Where a FILE name that does not open as written may point, as Windows
// writes it: backslashes as folder separators; without its drive letter
// or leading backslash, relative to the sheet (the longest tail of the
// path first, down to the file name alone); each of those, and the name
// as written, in another letter case. The first that opens is taken.
std::unique_ptr<Source> OpenAsWindowsWrites(const std::string& cue_path, const std::string& name,
                                            std::string* found) {
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string rootless = slashed;
  const bool drive = rootless.size() >= 2 && rootless[1] == ':' &&
                     ((rootless[0] >= 'A' && rootless[0] <= 'Z') || (rootless[0] >= 'a' && rootless[0] <= 'z'));
  if (drive) rootless.erase(0, 2);
  rootless.erase(0, rootless.find_first_not_of('/'));
  const bool rooted = rootless != slashed;

  std::vector<std::string> tails;  // relative to the sheet's folder
  if (!rooted) tails.push_back(slashed);
  for (size_t at = 0; rooted && at < rootless.size();) {
    tails.push_back(rootless.substr(at));
    const size_t slash = rootless.find('/', at);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }

  const std::string folder = platform::FolderOf(cue_path);
  std::vector<std::string> tries;
  if (rooted && !drive && slashed != name) tries.push_back(slashed);
  for (const std::string& t : tails) tries.push_back(platform::JoinPath(folder, t));
  for (const std::string& t : tails) {
    const std::string any = InAnyCase(folder, t);
    if (!any.empty()) tries.push_back(any);
  }
  for (const std::string& t : tries) {
    if (std::unique_ptr<Source> file = OpenFile(t)) {
      *found = t;
      return file;
    }
  }
  return nullptr;
}

bool OpenCue(const std::string& path, Disc* disc, DiscProblem* problem) {
  std::vector<std::unique_ptr<Source>> files;
  const auto fail = [&](const CueProblem& p) {
    problem->message = path + (p.line > 0 ? ", line " + std::to_string(p.line) : std::string()) + ": " + p.message;
    return false;
  };
  const std::unique_ptr<Source> cue = OpenFile(path, problem);
  if (!cue) return false;
  if (cue->Size() > kMaxCueSize) {
    return fail({0, "not a cue sheet: " + std::to_string(cue->Size()) + " bytes, more than a cue sheet's 1 MiB"});
  }
  std::string text(static_cast<size_t>(cue->Size()), '\0');
  if (!cue->ReadAt(0, text.data(), text.size())) {
    problem->message = "Cannot open " + path;
    return false;
  }
  // Windows writes a sheet in its code page: the names in it are then
  // read as the UTF-8 they are on disk.
  if (!platform::IsUtf8(text)) {
    text = Windows1252ToUtf8(text);
    disc->notes.push_back(path + " is not UTF-8: read as Windows-1252");
  }
  CueSheet sheet;
  CueProblem p;
  if (!ParseCue(text, &sheet, &p)) return fail(p);

  std::vector<FileData> data;
  disc->files.push_back(path);
  for (const CueFile& f : sheet.files) {
    const std::string written = Beside(path, f.name);
    DiscProblem unopened;
    std::unique_ptr<Source> file = OpenFile(written, &unopened);
    std::string found;
    if (!file && !platform::Exists(written)) {
      file = OpenAsWindowsWrites(path, f.name, &found);
      if (file) {
        disc->notes.push_back(path + ", line " + std::to_string(f.line) + ": no file \"" + f.name + "\"; taking " +
                              found);
      }
    }
    if (!file) {
      *problem = unopened;
      return fail({f.line, unopened.message});
    }
    FileData d{0, file->Size()};
    std::string what;
    if (f.type == FileType::kWave && !FindWaveData(*file, &d, &what)) {
      return fail({f.line, "FILE \"" + f.name + "\" " + what});
    }
    data.push_back(d);
    files.push_back(std::move(file));
    disc->files.push_back(found.empty() ? written : found);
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
    case DiscKind::kChd: return "CHD image";
    case DiscKind::kPbp: return "PBP container";
  }
  return "";
}

bool OpenDisc(const std::string& path, Disc* disc, DiscProblem* problem) {
  *disc = Disc{};
  *problem = DiscProblem{};
  disc->path = path;
  if (IsCuePath(path)) {
    disc->kind = DiscKind::kCue;
    return OpenCue(path, disc, problem);
  }
  if (chd::IsChdPath(path)) {
    disc->kind = DiscKind::kChd;
    disc->files.push_back(path);
    // A CHD that does not open as a file is told as any other file is,
    // with the system's reason.
    if (!OpenFile(path, problem)) return false;
    return chd::OpenChd(path, &disc->layout, &disc->bytes, &problem->message);
  }
  pbp::PbpPath pbp_path;
  if (pbp::IsPbpPath(path, &pbp_path)) {
    disc->kind = DiscKind::kPbp;
    std::unique_ptr<Source> file = OpenFile(pbp_path.container, problem);
    if (!file) return false;
    disc->files.push_back(pbp_path.container);
    return pbp::OpenPbp(std::move(file), pbp_path.container, pbp_path.disc, &disc->layout, &disc->bytes, &disc->notes,
                        &disc->stored_code, &problem->message);
  }
  std::unique_ptr<Source> file = OpenFile(path, problem);
  if (!file) {
    problem->image_unopened = true;
    return false;
  }
  disc->files.push_back(path);
  disc->layout = RawLayout(file->Size());
  disc->foreign = IdentifyNonRaw(*file);
  disc->bytes = std::move(file);
  return true;
}

bool OpenDisc(const std::string& path, std::unique_ptr<Source> file, Disc* disc, std::string* problem) {
  *disc = Disc{};
  disc->path = path;
  pbp::PbpPath pbp_path;
  if (IsCuePath(path)) {
    *problem = path + ": a cue sheet names other files";
    return false;
  }
  if (chd::IsChdPath(path)) {
    disc->kind = DiscKind::kChd;
    return chd::OpenChd(std::move(file), path, &disc->layout, &disc->bytes, problem);
  }
  if (pbp::IsPbpPath(path, &pbp_path)) {
    disc->kind = DiscKind::kPbp;
    return pbp::OpenPbp(std::move(file), pbp_path.container, pbp_path.disc, &disc->layout, &disc->bytes, &disc->notes,
                        &disc->stored_code, problem);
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
  std::string problem;
  return ReadChecked(pos, dst, n, &problem);
}

bool JoinedSource::CheckWhole(std::string* problem) const {
  for (const auto& file : files_) {
    if (!file->CheckWhole(problem)) return false;
  }
  return true;
}

bool JoinedSource::ReadChecked(uint64_t pos, void* dst, size_t n, std::string* problem) const {
  problem->clear();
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
    } else if (!files_[p.file]->ReadChecked(p.offset + into, out, take, problem)) {
      return false;
    }
    out += take;
    pos += take;
    n -= take;
  }
  return true;
}

}  // namespace disc
