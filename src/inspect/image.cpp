/*
 * Opens disc images and turns what is found in them into text or JSON reports. A path is admitted
 * first; a refusal becomes a problem string, otherwise the track layout and the file system's
 * findings are gathered into an ImageFacts. DiscText and DiscJson work from those facts alone and
 * never go back to the image. A non-empty problem marks a failed image: both reports then give
 * just its error and carry on with the next one.
 */
#include "inspect/image.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "container/gamecode.h"
#include "disc/cd.h"
#include "inspect/json.h"
#include "inspect/text.h"

namespace inspect {
namespace {

const char* ModeName(disc::TrackMode mode) {
  switch (mode) {
    case disc::TrackMode::kMode1: return "MODE1/2352";
    case disc::TrackMode::kMode2: return "MODE2/2352";
    case disc::TrackMode::kAudio: return "AUDIO";
  }
  // Reached only by a value outside the three cases above.
  return "";
}

// The mode shown for track i: the one its source names, or "data" for the
// one track of a raw image.
std::string Mode(const ImageFacts& f, size_t i) {
  // Without named modes only the split between audio and data is shown, whatever mode the layout
  // holds.
  if (f.named_modes) return ModeName(f.layout.tracks[i].mode);
  return f.layout.tracks[i].audio() ? "AUDIO" : "data";
}

// A track runs to the start of the next one, and the last to the end of the image: starts 0 and
// 1000 in 1500 sectors give lengths 1000 and 500. Tracks must be in order of start, or the
// unsigned subtraction wraps.
uint64_t TrackLength(const disc::Layout& layout, size_t i) {
  const uint64_t end = i + 1 < layout.tracks.size() ? layout.tracks[i + 1].start : layout.Sectors();
  return end - layout.tracks[i].start;
}

// The sectors of the first track, where the file system lies.
std::string Prefixes() {
  std::string list;
  for (const char* prefix : eboot::gamecodes) list += (list.empty() ? "" : ", ") + std::string(prefix);
  return list;
}

// The lines of the file system's findings: label, boot file, game code.
std::vector<std::pair<std::string, std::string>> VolumeLines(const ImageFacts& f) {
  // The checks follow a chain: volume, SYSTEM.CNF, its boot line, the file it names, the game
  // code. The first missing link ends the list with its reason, so each later row can rely on the
  // fields before it.
  if (!f.has_volume) return {{"File system", "none found: " + f.volume_problem}};
  const disc::IsoVolume& v = f.volume;
  std::vector<std::pair<std::string, std::string>> lines = {{"Volume label", v.label}};
  if (!v.has_system_cnf) {
    lines.push_back({"Boot file", "none: no SYSTEM.CNF in the root directory"});
    return lines;
  }
  if (v.boot_key.empty()) {
    lines.push_back({"Boot file", "none: SYSTEM.CNF has no BOOT line"});
    return lines;
  }
  if (v.boot_file.empty()) {
    lines.push_back({"Boot file", "none: SYSTEM.CNF's " + v.boot_key + " line names no file"});
    return lines;
  }
  lines.push_back({"Boot file", v.boot_file + " (SYSTEM.CNF: " + v.boot_key + " = " + v.boot +
                                    (v.boot_key == "BOOT2" ? ", a PlayStation 2 disc)" : ")")});
  if (v.game_code.empty()) {
    lines.push_back({"Game code", "none: the boot file's name is not of the form SLUS_012.34"});
  } else if (f.accepted) {
    lines.push_back({"Game code", v.game_code + " (psxpack takes it)"});
  } else {
    lines.push_back({"Game code", v.game_code + " (not one psxpack takes: its prefix is none of " + Prefixes() + ")"});
  }
  return lines;
}

// The key is written even when there is no value, so the set of keys stays the same from one
// volume to another.
void String(JsonWriter& j, const char* key, const std::string& value) {
  j.Key(key);
  if (value.empty()) {
    j.Null();
  } else {
    j.String(value);
  }
}

}  // namespace

// An empty result means the disc was taken; callers test for that instead of a separate flag.
std::string ImageProblem(const eboot::AdmittedDisc& admitted) {
  if (admitted.taken()) return {};
  // The path itself not opening gets the message every file of the
  // inspector gets then.
  const disc::DiscProblem& p = admitted.problem;
  // When the problem lies in a file other than the path given, the refusal text is used instead.
  if (!admitted.opened() && p.file == admitted.disc.path && !p.file_message.empty()) return p.file_message;
  return admitted.Refusal();
}

namespace {

eboot::AdmittedDisc Admit(const std::string& path) {
  eboot::AdmittedDisc admitted = eboot::AdmitDisc(path);
  if (admitted.opened()) {
    // Notes go to stderr, which keeps them out of the report strings. They are printed for a disc
    // that opened even if it is then refused.
    for (const std::string& note : admitted.disc.notes) std::fprintf(stderr, "%s\n", note.c_str());
  }
  return admitted;
}

}  // namespace

bool OpenImage(const std::string& path, disc::Disc* disc, std::string* problem) {
  eboot::AdmittedDisc admitted = Admit(path);
  *problem = ImageProblem(admitted);
  // On failure *disc is left as it was; *problem is overwritten either way, and is empty on
  // success.
  if (!problem->empty()) return false;
  *disc = std::move(admitted.disc);
  return true;
}

ImageFacts Describe(const disc::Source& bytes, const disc::Layout& layout) {
  ImageFacts f;
  f.layout = layout;
  f.has_volume = disc::ReadIsoVolume(bytes, layout.DataTrackSectors(), &f.volume, &f.volume_problem);
  // The game code is judged only when a volume was read, so accepted implies has_volume.
  f.accepted = f.has_volume && eboot::IsValidGameCode(f.volume.game_code);
  return f;
}

ImageFacts LookAtDisc(const eboot::AdmittedDisc& admitted, bool whole) {
  ImageFacts f;
  f.problem = ImageProblem(admitted);
  const disc::Disc& d = admitted.disc;
  // The order matters: d.bytes is used only once the disc is known to be taken. CheckWhole gets
  // f.problem to fill, and is skipped when whole is false.
  if (f.problem.empty() && (!whole || d.bytes->CheckWhole(&f.problem))) {
    // This replaces all of f, so the kind and the named modes have to be set after it. The path is
    // set further down because a failed image needs it too.
    f = Describe(*d.bytes, d.layout);
    f.kind = d.KindName();
    f.named_modes = d.NamedModes();
  }
  f.path = d.path;
  return f;
}

ImageFacts LookAtImage(const std::string& path) { return LookAtDisc(Admit(path), true); }

std::string DiscText(const std::vector<ImageFacts>& images) {
  std::string out;
  for (const ImageFacts& f : images) {
    if (!out.empty()) out += "\n";
    if (!f.problem.empty()) {
      out += Printable(f.problem) + "\n";
      continue;
    }
    const size_t n = f.layout.tracks.size();
    const uint64_t sectors = f.layout.Sectors();
    // The remainder shows a partial last sector: with 2352-byte sectors, 23620 bytes are ten full
    // ones and 100 bytes more.
    out += Format("%s: %s, %zu track%s, %" PRIu64 " sectors, %" PRIu64 " bytes%s\n", Printable(f.path).c_str(),
                  f.kind.c_str(), n, n == 1 ? "" : "s", sectors, f.layout.size,
                  f.layout.size % disc::kSectorSize != 0 ? " (the last sector cut short)" : "");
    // One flag per column: a new column needs a flag here, a heading and a cell in the row below.
    Table tracks({true, false, true, true, true, true});
    tracks.Row({"Track", "Mode", "Sector", "Start", "Sectors", "Length"});
    for (size_t i = 0; i < n; ++i) {
      const disc::Track& t = f.layout.tracks[i];
      const uint64_t length = TrackLength(f.layout, i);
      tracks.Row({Format("%02d", t.number), Mode(f, i), Format("%u", t.start), disc::FormatTime(t.start),
                  Format("%" PRIu64, length), disc::FormatTime(static_cast<uint32_t>(length))});
    }
    out += tracks.Render("  ");
    Table volume({false, false});
    for (const auto& [key, value] : VolumeLines(f)) volume.Row({key, Printable(value)});
    out += volume.Render("  ");
  }
  return out;
}

std::string DiscJson(const std::vector<ImageFacts>& images) {
  JsonWriter j;
  j.BeginObject();
  j.Key("images");
  j.BeginArray();
  for (const ImageFacts& f : images) {
    j.BeginObject();
    j.Key("file");
    j.String(f.path);
    if (!f.problem.empty()) {
      j.Key("error");
      j.String(f.problem);
      // The object must be closed before moving on, or the next image would be nested inside this
      // one.
      j.EndObject();
      continue;
    }
    j.Key("kind");
    j.String(f.kind);
    j.Key("size");
    j.Number(f.layout.size);
    j.Key("sectors");
    j.Number(f.layout.Sectors());
    j.Key("tracks");
    j.BeginArray();
    for (size_t i = 0; i < f.layout.tracks.size(); ++i) {
      const disc::Track& t = f.layout.tracks[i];
      const uint64_t length = TrackLength(f.layout, i);
      j.BeginObject();
      j.Key("number");
      j.Number(static_cast<uint64_t>(t.number));
      j.Key("mode");
      j.String(Mode(f, i));
      j.Key("type");
      j.String(t.audio() ? "audio" : "data");
      j.Key("start");
      j.Number(uint64_t{t.start});
      j.Key("start_time");
      j.String(disc::FormatTime(t.start));
      j.Key("sectors");
      j.Number(length);
      j.Key("length");
      j.String(disc::FormatTime(static_cast<uint32_t>(length)));
      j.EndObject();
    }
    j.EndArray();
    j.Key("file_system");
    // Without a volume the key is still written, with null in place of the object.
    if (f.has_volume) {
      const disc::IsoVolume& v = f.volume;
      j.BeginObject();
      j.Key("system");
      j.String(v.system);
      j.Key("label");
      j.String(v.label);
      j.Key("system_cnf");
      j.Bool(v.has_system_cnf);
      String(j, "boot_key", v.boot_key);
      String(j, "boot", v.boot);
      String(j, "boot_file", v.boot_file);
      String(j, "game_code", v.game_code);
      j.Key("accepted");
      j.Bool(f.accepted);
      j.EndObject();
    } else {
      j.Null();
    }
    // Stands beside file_system, not inside it, so the reason can be given when that is null.
    String(j, "file_system_problem", f.volume_problem);
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  return j.str();
}

}  // namespace inspect
