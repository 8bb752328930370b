// Finding games: the discs of one game, in order, from a playlist, from
// the paths given, or from the file names in a folder.
//
// In a folder every .m3u is a game. The other discs (.cue, .chd, and raw
// images .bin, .img and .iso that no cue sheet names) are grouped by the
// part of their file name before "(Disc N)" and ordered by N:
//
//   Command & Conquer (USA) (Disc 1) (GDI).cue     name "Command & Conquer (USA)", disc 1
//   Command & Conquer (USA) (Disc 2) (NOD).cue     name "Command & Conquer (USA)", disc 2
//   Game (Disc B).cue                              name "Game", disc 2
//
// A cue sheet and a CHD of the same name are one disc: the cue sheet.
// One-disc containers named like discs are discs too, "Game (Disc 1).pbp"
// or in a folder of that name, "Game (Disc 1)/EBOOT.PBP" (grouped with the
// folder's neighbours); other containers are not.
//
// What follows "(Disc N)" is mostly a disc's own label, and such discs are
// one game; but two discs of one number tell two releases apart by it:
//
//   Metal Gear Solid (USA) (Disc 1).bin            game "Metal Gear Solid (USA)"
//   Metal Gear Solid (USA) (Disc 1) (Rev 1).bin    game "Metal Gear Solid (USA) (Rev 1)"
//
// both titled "Metal Gear Solid (USA)".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace autopack {

// "(Disc N)" in a file name: N a number from 1, or a letter (A is 1).
struct DiscTag {
  int number = 0;
  std::string name;    // what comes before it, spaces trimmed
  std::string suffix;  // what follows it, "(Rev 1)" in "Game (Disc 1) (Rev 1)", spaces trimmed
};

// The first "(Disc N)" in stem (any case of "Disc"); false when it has none.
bool FindDiscTag(std::string_view stem, DiscTag* tag);

struct Game {
  std::string name;                // as listed; the main title unless title or --title gives one
  std::string title;               // the main title when it is not the name ("" when it is)
  std::vector<int> numbers;        // the discs' numbers by their names, when they have them
  std::string folder;              // its own folder, for the menu files ("" for the current one)
  std::string origin;              // where it was found: a playlist, a folder, "command line"
  std::vector<std::string> discs;  // in disc order, as found
  std::string skip;                // why it is not packed; "" when it is
  std::vector<std::string> notes;
};

// One name for a file however its path reaches it (its canonical path),
// to tell the same file given twice.
std::string FileKey(const std::string& path);

// The discs of a playlist in order: one path a line, relative to the
// playlist's folder unless absolute, '\' taken as '/', "#" lines and
// empty lines ignored, a UTF-8 byte order mark and CR LF line ends
// allowed. False with *problem when it cannot be read.
bool ReadPlaylist(const std::string& path, std::vector<std::string>* discs, std::string* problem);

// The games of the inputs (folders, playlists, and disc paths that make
// one game together), in name order. False with *problem when an input
// is neither a folder nor a file.
bool FindGames(const std::vector<std::string>& inputs, std::vector<Game>* games, std::string* problem);

}  // namespace autopack
