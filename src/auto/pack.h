// Packing one game: the psxpack beside psxpack-auto run as a child in a
// work folder of its own inside the output folder (OUT/.psxpack-auto-CODE/,
// holding BASE.PBP and the menu files the game uses), its output captured,
// and its EBOOT.PBP moved to OUT/CODE/EBOOT.PBP only when the child ended
// with "Done.", so that a failed game never replaces a container. The run
// holds a lock in its work folder while it packs there, so that another
// run into the same output folder leaves it alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "auto/library.h"
#include "auto/plan.h"

namespace autopack {

inline constexpr char kWorkPrefix[] = ".psxpack-auto-";
inline constexpr char kContainer[] = "EBOOT.PBP";

#ifdef _WIN32
inline constexpr char kPacker[] = "psxpack.exe";
#else
inline constexpr char kPacker[] = "psxpack";
#endif

// What every game of a run is packed with.
struct PackSetup {
  std::string packer;    // psxpack, absolute
  std::string base;      // the template, absolute
  std::string out;       // the output folder, absolute
  int threads_each = 0;  // PSXPACK_THREADS per child; 0 leaves it as it is
};

// The files psxpack finds in its folder for a game, each as a name there
// and the file it is copied from: the template as BASE.PBP, and each menu
// file of the game's own folder or else of the template's.
std::vector<std::pair<std::string, std::string>> WorkFiles(const std::string& base, const Game& game);

// The SBI files (LibCrypt) beside the game's disc images, each as the name
// beside the container that emulators look for and the file it is copied
// from: EBOOT.sbi for a game of one disc, EBOOT_N.sbi for disc N of more.
std::vector<std::pair<std::string, std::string>> SbiFiles(const Plan& plan);

// The line of psxpack's output that says why it failed: its last, less
// the usage line that follows a command-line fault.
std::string FailureLine(const std::string& output);

// psxpack's progress through a game: the blocks of all its discs stored
// so far, and in all.
using Progress = std::function<void(uint64_t stored, uint64_t total)>;

// What a game stopped by StopPacking fails with.
inline constexpr char kInterrupted[] = "interrupted";

// Packs the game of plan into output (OUT/CODE/EBOOT.PBP), with its
// SbiFiles beside it, psxpack's progress told to progress (when given) as
// it goes. "" when it was packed, *size then
// the container's size; else why it was not (kInterrupted once
// StopPacking was called). The work folder is gone either way.
std::string PackGame(const PackSetup& setup, const Plan& plan, const std::string& output, const Progress& progress,
                     uint64_t* size);

// Removes the work folders in out that no run holds (left by a run that
// never finished: a crash, a power cut), and gives their paths.
std::vector<std::string> RemoveLeftovers(const std::string& out);

// Stops the psxpacks running, and so the games being packed, and lets no
// other game start. May be called in a signal handler.
void StopPacking();
bool PackingStopped();

}  // namespace autopack
