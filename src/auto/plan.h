// What psxpack is given for one game: each disc looked at as
// `psxpack-inspect disc` looks at it (its game code from SYSTEM.CNF), the
// titles made from the game's name, and the checks made before anything
// is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "auto/library.h"

namespace autopack {

struct Settings {
  std::string title;               // --title: the main title instead of the game's name
  std::vector<std::string> codes;  // --codes: the discs' game codes instead of SYSTEM.CNF's
  int level = 9;                   // --level, for every disc
};

struct DiscPlan {
  std::string path;       // as found
  std::string absolute;   // as psxpack is given it
  std::string code;       // the game code psxpack is given
  std::string boot_file;  // SYSTEM.CNF's, "SLUS_012.34"; "" when --codes gave the code
  bool from_container = false;  // the code is the one its container gives it
  uint64_t size = 0;      // bytes of the disc as packed
};

struct Plan {
  Game game;
  std::vector<DiscPlan> discs;
  std::string main_title;
  std::vector<std::string> titles;
  std::string main_code;
  std::vector<std::string> arguments;  // psxpack's, after the program name ("--single" first for one disc)
  std::string error;                   // why it cannot be packed; "" when it can
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
};

// The title cut to at most max bytes on a UTF-8 character boundary, the
// spaces it then ends in trimmed.
std::string CutTitle(const std::string& title, size_t max);

// Looks at the discs of a game that is not skipped and works out psxpack's
// arguments.
Plan MakePlan(const Game& game, const Settings& settings);

}  // namespace autopack
