#include "disc/warnings.h"

#include <algorithm>
#include <memory>

#include "disc/cue.h"
#include "disc/fingerprint.h"
#include "disc/iso9660.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace disc {
namespace {

std::string Named(const GivenDisc& d) {
  std::string name = "disc " + std::to_string(d.number);
  return d.path.empty() ? name : name + " (" + d.path + ")";
}

// ASCII letters in lower case: enough to tell "Game.BIN" is "game.bin".
// The last part of a name, after its last '/' or '\\'.
std::string FileName(const std::string& name) {
  // Cuts at whichever separator comes last: "a\b/c.bin" gives "c.bin".
  const size_t separator = name.find_last_of("/\\");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

}  // namespace

std::vector<std::string> DiscWarnings(const std::vector<GivenDisc>& discs) {
  std::vector<std::string> warnings;
  // The first disc of each content. The pointers lead into discs, which outlives this list.
  std::vector<std::pair<const GivenDisc*, Fingerprint>> seen;
  for (const GivenDisc& d : discs) {
    if (d.bytes == nullptr) continue;
    IsoVolume volume;
    std::string problem;
    if (!ReadIsoVolume(*d.bytes, d.data_sectors, &volume, &problem)) {
      // With no volume read there is no game code to compare, so a disc gets this warning or the
      // next, not both.
      warnings.push_back((d.path.empty() ? Named(d) : d.path) +
                         " does not look like a PlayStation data disc: is it an audio track? give the disc's .cue");
    } else if (!volume.game_code.empty() && volume.game_code != d.game_code) {
      warnings.push_back(Named(d) + " boots " + volume.boot_file + ", but its game code is given as " + d.game_code);
    }
    if (d.raw && !d.path.empty()) {
      const std::string beside = CueBesideWarning(d.path);
      if (!beside.empty()) warnings.push_back(beside);
    }
    Fingerprint f;
    // A disc without a fingerprint is neither compared nor remembered.
    if (!FingerprintOf(*d.bytes, &f)) continue;
    const auto same = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.second == f; });
    if (same != seen.end()) {
      // A repeated disc is not added to seen, so of three equal discs both the second and the
      // third are reported against the first.
      warnings.push_back(Named(d) + " has the same content as " + Named(*same->first) +
                         ": the same disc given twice?");
    } else {
      seen.emplace_back(&d, f);
    }
  }
  return warnings;
}

std::string CueBesideWarning(const std::string& image_path) {
  const std::string folder = platform::FolderOf(image_path);
  const std::string image = platform::FoldCase(FileName(image_path));
  std::vector<std::string> names;
  if (!platform::ListFolder(folder, &names)) return {};
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!IsCuePath(name)) continue;
    const std::string cue_path = platform::JoinPath(folder, name);
    std::string error;
    const std::unique_ptr<FileSource> cue = FileSource::Open(cue_path, &error);
    if (!cue || cue->Size() > kMaxCueSize) continue;
    std::string text(static_cast<size_t>(cue->Size()), '\0');
    if (!cue->ReadAt(0, text.data(), text.size())) continue;
    if (!platform::IsUtf8(text)) text = Windows1252ToUtf8(text);
    CueSheet sheet;
    CueProblem problem;
    if (!ParseCue(text, &sheet, &problem) || sheet.tracks.size() < 2) continue;
    for (size_t file = 0; file < sheet.files.size(); ++file) {
      if (platform::FoldCase(FileName(sheet.files[file].name)) != image) continue;
      // The file's first track: the one whose INDEX 01 lies in it.
      const auto track = std::find_if(sheet.tracks.begin(), sheet.tracks.end(),
                                      [&](const CueTrack& t) { return t.Index01().file == file; });
      if (track == sheet.tracks.end()) continue;
      return image_path + " is track " + std::to_string(track->number) + " of " + cue_path + ", which has " +
             std::to_string(sheet.tracks.size()) + " tracks: give " + cue_path + " to keep its audio";
    }
  }
  return {};
}

}  // namespace disc
