#include "auto/library.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "container/layout.h"
#include "disc/cue.h"
#include "disc/source.h"
#include "inspect/reader.h"
#include "inspect/text.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace autopack {
namespace {

namespace fs = std::filesystem;

// The longest playlist read; a few hundred bytes name five discs.
constexpr size_t kMaxPlaylistSize = 1 << 20;

std::string Extension(const std::string& path) { return platform::FoldCase(platform::PathText(platform::Path(path).extension())); }
std::string Stem(const std::string& path) { return platform::PathText(platform::Path(path).stem()); }

std::string Trim(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const size_t end = s.find_last_not_of(" \t");
  return std::string(s.substr(begin, end - begin + 1));
}

// Reads a file of at most limit bytes whole; false when it cannot be read,
// *too_large too when it is longer.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* text, bool* too_large = nullptr) {
  std::ifstream f(platform::Path(path), std::ios::binary);
  if (!f) return false;
  text->assign(limit + 1, '\0');
  f.read(text->data(), static_cast<std::streamsize>(limit + 1));
  if (f.bad()) return false;
  text->resize(static_cast<size_t>(f.gcount()));
  if (text->size() > limit) {
    if (too_large != nullptr) *too_large = true;
    return false;
  }
  return true;
}

// The files a cue sheet names, as paths; none when it cannot be read.
std::vector<std::string> TrackFiles(const std::string& cue) {
  std::string text;
  disc::CueSheet sheet;
  disc::CueProblem problem;
  // With no tracks returned, the images of an unreadable sheet stay candidates in SearchFolder.
  if (!ReadSmallFile(cue, disc::kMaxCueSize, &text) || !disc::ParseCue(text, &sheet, &problem)) return {};
  std::vector<std::string> files;
  for (const disc::CueFile& file : sheet.files) {
    files.push_back(platform::IsAbsolutePath(file.name) ? file.name
                                                        : platform::JoinPath(platform::FolderOf(cue), file.name));
  }
  return files;
}

bool IsRawImage(const std::string& extension) {
  return extension == ".bin" || extension == ".img" || extension == ".iso";
}

// Where a disc file is grouped: its folder, and the name it is grouped by,
// its own without the extension. A container named EBOOT.PBP (any case)
// in a folder named like a disc, ".../Game (Disc 1)/EBOOT.PBP", is grouped
// in the folder above by that folder's name.
struct DiscPlace {
  std::string folder;
  std::string stem;
};
DiscPlace PlaceOf(const std::string& file) {
  const std::string folder = platform::FolderOf(file);
  DiscTag tag;
  if (platform::FoldCase(platform::PathText(platform::Path(file).filename())) == "eboot.pbp" && folder.size() > 1) {
    const std::string own = folder.substr(0, folder.size() - 1);
    const std::string name = platform::PathText(platform::Path(own).filename());
    if (FindDiscTag(name, &tag)) return {platform::FolderOf(own), name};
  }
  return {folder, Stem(file)};
}

// A container's file that may be a disc: one of a single disc, or one that
// cannot be read (its plan says why); not a multi-disc container.
bool OneDiscContainer(const std::string& file) {
  std::string problem;
  const std::unique_ptr<disc::FileSource> source = disc::FileSource::Open(file, &problem);
  if (!source) return true;
  inspect::Container c;
  return !inspect::ReadContainer(*source, inspect::Rules::kReadable, &c, &problem) || c.discs.size() == 1;
}

// A playlist's game: named after the playlist.
Game PlaylistGame(const std::string& path) {
  Game game;
  game.name = Trim(Stem(path));
  game.folder = platform::FolderOf(path);
  game.origin = path;
  std::string problem;
  // An unreadable or empty playlist still becomes a game, so the user sees why it was skipped.
  if (!ReadPlaylist(path, &game.discs, &problem)) game.skip = problem;
  return game;
}

std::string Numbers(const std::vector<std::pair<int, std::string>>& discs) {
  std::string list;
  for (const auto& [number, path] : discs) list += (list.empty() ? "" : ", ") + std::to_string(number);
  return list;
}

// Why a group of discs numbered by their names is no game psxpack packs;
// "" when it is one.
std::string GroupProblem(const std::vector<std::pair<int, std::string>>& discs) {
  for (size_t k = 1; k < discs.size(); ++k) {
    if (discs[k].first == discs[k - 1].first) {
      return "two discs numbered " + std::to_string(discs[k].first) + ": " + discs[k - 1].second + " and " +
             discs[k].second;
    }
  }
  if (discs.size() > static_cast<size_t>(eboot::kMaxDiscs)) {
    return std::to_string(discs.size()) + " discs; psxpack packs 1 to 5";
  }
  for (size_t k = 0; k < discs.size(); ++k) {
    if (discs[k].first != static_cast<int>(k) + 1) {
      return "its discs are numbered " + Numbers(discs) + ": disc " + std::to_string(k + 1) + " is missing";
    }
  }
  return {};
}

// The games of one folder searched whole.
void SearchFolder(const std::string& root, std::vector<Game>* games) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(platform::Path(root), fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) files.push_back(platform::PathText(it->path()));
  }
  std::sort(files.begin(), files.end());

  // Discs taken already: by playlists; and the files of cue sheets, which
  // are never discs themselves.
  std::set<std::string> taken;
  for (const std::string& file : files) {
    if (Extension(file) != ".m3u") continue;
    Game game = PlaylistGame(file);
    for (const std::string& disc : game.discs) taken.insert(FileKey(disc));
    games->push_back(std::move(game));
  }
  std::set<std::string> tracks;
  for (const std::string& file : files) {
    if (Extension(file) != ".cue") continue;
    for (const std::string& track : TrackFiles(file)) tracks.insert(FileKey(track));
  }

  // The discs left, one per folder and name: a cue sheet before a CHD
  // before a raw image before a container's disc. Containers are discs
  // only when named like one of a set (so never the GAMECODE/EBOOT.PBP
  // that psxpack-auto writes) and of one disc.
  struct Candidate {
    std::string path;
    int rank;
    DiscPlace place;
  };
  std::map<std::string, Candidate> discs;  // by folder and name without extension
  std::map<std::string, std::vector<std::string>> others;
  for (const std::string& file : files) {
    const std::string extension = Extension(file);
    int rank = 0;
    if (extension == ".cue") {
      rank = 1;
    } else if (extension == ".chd") {
      rank = 2;
    } else if (IsRawImage(extension)) {
      rank = 3;
    } else if (extension == ".pbp") {
      rank = 4;
    } else {
      continue;
    }
    const std::string key = FileKey(file);
    if (taken.count(key) != 0 || tracks.count(key) != 0) continue;
    const DiscPlace place = PlaceOf(file);
    DiscTag tag;
    if (rank == 4 && (!FindDiscTag(place.stem, &tag) || !OneDiscContainer(file))) continue;
    const std::string name = place.folder + place.stem;
    auto found = discs.find(name);
    if (found == discs.end()) {
      discs[name] = {file, rank, place};
    } else if (rank < found->second.rank) {
      others[name].push_back(found->second.path);
      found->second = {file, rank, place};
    } else {
      others[name].push_back(file);
    }
  }

  // Grouped by folder and the name before "(Disc N)", and within that by
  // what follows it when two discs share a number.
  struct Group {
    std::string folder, name, title;
    std::vector<std::pair<int, std::string>> discs;
    std::vector<std::string> suffixes;  // of each disc
    std::vector<std::string> notes;
  };
  std::map<std::pair<std::string, std::string>, Group> groups;
  for (const auto& [key, candidate] : discs) {
    const std::string& folder = candidate.place.folder;
    DiscTag tag;
    const bool tagged = FindDiscTag(candidate.place.stem, &tag);
    // A disc without a number is a game of its own: one disc.
    const std::string name = tagged ? tag.name : Trim(candidate.place.stem);
    Group& group = groups[{folder, tagged ? name : "\x01" + candidate.path}];
    group.folder = folder;
    group.name = name;
    group.discs.push_back({tagged ? tag.number : 1, candidate.path});
    group.suffixes.push_back(tag.suffix);
    for (const std::string& other : others[key]) {
      group.notes.push_back(other + " is the same disc as " + candidate.path + ": packed from " +
                            platform::PathText(platform::Path(candidate.path).filename()));
    }
  }
  for (auto it = groups.begin(); it != groups.end();) {
    Group& group = it->second;
    std::set<int> numbers;
    bool shared = false;
    for (const auto& [number, path] : group.discs) shared = shared || !numbers.insert(number).second;
    std::set<std::string> suffixes(group.suffixes.begin(), group.suffixes.end());
    if (!shared || suffixes.size() < 2) {
      ++it;
      continue;
    }
    // One game per suffix, named with it and titled without.
    for (const std::string& suffix : suffixes) {
      const std::string name = suffix.empty() ? group.name : group.name + " " + suffix;
      Group& part = groups[{group.folder, name + "\x02"}];
      part.folder = group.folder;
      part.name = name;
      part.title = group.name;
      for (size_t k = 0; k < group.discs.size(); ++k) {
        if (group.suffixes[k] != suffix) continue;
        part.discs.push_back(group.discs[k]);
        part.suffixes.push_back(suffix);
      }
      for (const std::string& note : group.notes) {
        for (const auto& [number, path] : part.discs) {
          if (note.find(" is the same disc as " + path + ": ") != std::string::npos) part.notes.push_back(note);
        }
      }
    }
    it = groups.erase(it);
  }

  std::map<std::string, int> incomplete;  // per folder: the numbered groups that are no game
  std::vector<Game> found;
  for (auto& [key, group] : groups) {
    std::sort(group.discs.begin(), group.discs.end());
    Game game;
    game.name = group.name;
    game.title = group.title;
    game.folder = group.folder;
    game.origin = root;
    for (const auto& [number, path] : group.discs) {
      game.discs.push_back(path);
      game.numbers.push_back(number);
    }
    game.notes = group.notes;
    game.skip = GroupProblem(group.discs);
    DiscTag tag;
    const bool numbered = FindDiscTag(PlaceOf(group.discs.front().second).stem, &tag);
    // A game of one disc carries no number: "(Disc 1)" alone is a set
    // whose other discs are missing.
    if (game.skip.empty() && numbered && group.discs.size() == 1) {
      game.skip = "disc 1 alone: the other discs of its set are missing";
    }
    if (!game.skip.empty() && numbered) ++incomplete[group.folder];
    found.push_back(std::move(game));
  }
  // Two numbered sets in a folder that are no games may be one set whose
  // names differ before "(Disc N)" (one disc tagged with another region).
  for (Game& game : found) {
    DiscTag tag;
    if (!game.skip.empty() && incomplete[game.folder] > 1 && FindDiscTag(PlaceOf(game.discs.front()).stem, &tag)) {
      game.skip += "; if its other discs are named differently before \"(Disc N)\", list the discs in an .m3u";
    }
    games->push_back(std::move(game));
  }
}

}  // namespace

std::string FileKey(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(platform::Path(path), ec);
  return ec ? path : platform::PathText(canonical);
}

bool FindDiscTag(std::string_view stem, DiscTag* tag) {
  for (size_t at = stem.find('('); at != std::string_view::npos; at = stem.find('(', at + 1)) {
    std::string_view rest = stem.substr(at + 1);
    if (rest.size() < 6 || platform::FoldCase(std::string(rest.substr(0, 5))) != "disc ") continue;
    rest.remove_prefix(5);
    const size_t close = rest.find(')');
    if (close == std::string_view::npos || close == 0) continue;
    const std::string_view n = rest.substr(0, close);
    int number = 0;
    if (n.size() == 1 && n[0] >= 'A' && n[0] <= 'Z') {
      number = n[0] - 'A' + 1;
    } else if (n.size() <= 2 && n.find_first_not_of("0123456789") == std::string_view::npos) {
      for (const char c : n) number = number * 10 + (c - '0');
      if (number == 0) continue;
    } else {
      continue;
    }
    tag->number = number;
    tag->name = Trim(stem.substr(0, at));
    tag->suffix = Trim(rest.substr(close + 1));
    return true;
  }
  return false;
}

bool ReadPlaylist(const std::string& path, std::vector<std::string>* discs, std::string* problem) {
  std::string text;
  bool too_large = false;
  if (!ReadSmallFile(path, kMaxPlaylistSize, &text, &too_large)) {
    *problem = too_large ? path + " is over 1 MiB: too large for a playlist, which names a few discs"
                         : "Cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(std::string_view(text).substr(begin, end - begin));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    begin = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::replace(line.begin(), line.end(), '\\', '/');
    const bool drive = line.size() >= 2 && std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':';
    discs->push_back(line[0] == '/' || drive ? line : platform::JoinPath(platform::FolderOf(path), line));
  }
  if (discs->empty()) {
    *problem = path + " names no disc";
    return false;
  }
  return true;
}

bool FindGames(const std::vector<std::string>& inputs, std::vector<Game>* games, std::string* problem) {
  Game given;
  given.origin = "command line";
  for (const std::string& input : inputs) {
    std::error_code ec;
    const fs::file_status status = fs::status(platform::Path(input), ec);
    if (fs::is_directory(status)) {
      SearchFolder(input, games);
    } else if (!fs::exists(status)) {
      *problem = "Cannot open " + input + ": " + (ec ? ec.message() : std::strerror(ENOENT));
      return false;
    } else if (Extension(input) == ".m3u") {
      games->push_back(PlaylistGame(input));
    } else {
      given.discs.push_back(input);
    }
  }
  if (!given.discs.empty()) {
    DiscTag tag;
    const std::string first = PlaceOf(given.discs.front()).stem;
    given.name = FindDiscTag(first, &tag) ? tag.name : Trim(first);
    given.folder = platform::FolderOf(given.discs.front());
    games->push_back(std::move(given));
  }
  for (Game& game : *games) {
    if (!game.skip.empty()) continue;
    if (game.discs.empty()) game.skip = "no discs";
    if (game.discs.size() > static_cast<size_t>(eboot::kMaxDiscs)) {
      game.skip = std::to_string(game.discs.size()) + " discs; psxpack packs 1 to 5";
    }
  }
  std::stable_sort(games->begin(), games->end(), [](const Game& a, const Game& b) { return a.name < b.name; });
  return true;
}

}  // namespace autopack
