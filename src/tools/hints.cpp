#include "tools/hints.h"

#include <cctype>

#include "container/gamecode.h"

namespace front {

std::string Help(const char* program) {
  const std::string p = program;
  return "Usage: " + p +
         " main_title <titles> main_gamecode <gamecodes> <compressionlevels> <files>\n"
         "       " + p + " --single title gamecode compressionlevel file\n"
         "       psxpack --help | -h | --version\n"
         "\n"
         "Packs the discs of one PlayStation game, 2 to 5 of them, into one EBOOT.PBP\n"
         "for the PSP. For n discs give, in this order: the main title, n disc titles,\n"
         "the main game code, n disc game codes, n compression levels and n disc\n"
         "images, each group in disc order: one title, one code, one level and one\n"
         "image per disc (4n + 2 arguments: 10, 14, 18 or 22).\n"
         "\n"
         "A two-disc game:\n"
         "\n"
         "  psxpack \"Example Quest\" \"Example Quest (Disc 1)\" \"Example Quest (Disc 2)\" \\\n"
         "      SLUS01234 SLUS01234 SLUS01235 9 9 disc1.cue disc2.cue\n"
         "\n"
         "A game of one disc takes --single, its title, game code, level and image,\n"
         "and gets the PSP's one-disc container:\n"
         "\n"
         "  psxpack --single \"Example Racer\" SLUS01236 9 racer.cue\n"
         "\n"
         "  titles        at most 128 bytes for the main title, 127 for a disc's\n"
         "                (and for the title of --single)\n"
         "  game codes    nine characters: SCUS, SLUS, SLES, SCES, SCED, SLPS, SLPM,\n"
         "                SCPS, SLED, SIPS or ESPM and five digits (SLUS01234); the\n"
         "                main code is usually disc 1's and names the save folder\n"
         "  levels        1 (fastest) to 9 (smallest)\n"
         "  disc images   a raw image of 2,352-byte sectors (.bin), a cue sheet (.cue)\n"
         "                with its BINARY and WAVE files, a CHD image (.chd), or a\n"
         "                container's disc: GAME.PBP for a one-disc container's,\n"
         "                GAME.PBP#2 for disc 2 of a multi-disc one\n"
         "  LibCrypt      an .sbi file beside a disc image, named as it is (Game.bin,\n"
         "                Game.sbi), gives the disc's LibCrypt key to the container\n"
         "\n"
         "Read from the current folder: BASE.PBP (required: the template, from a\n"
         "PlayStation classic for the PSP) and, when present, ICON0.PNG, ICON1.PMF,\n"
         "PIC0.PNG, PIC1.PNG, SND0.AT3 and DATA.PSP, which replace the menu's\n"
         "sections. Written there: EBOOT.PBP, under a temporary name until its last\n"
         "byte, so that an earlier EBOOT.PBP is replaced only by a complete one.\n"
         "Copy it to the memory stick as PSP/GAME/<folder>/EBOOT.PBP.\n"
         "\n"
         "Environment:\n"
         "  PSXPACK_THREADS     threads that compress, 1 to 256 (default: all)\n"
         "  SOURCE_DATE_EPOCH   a number that replaces the time as the seed of the\n"
         "                      container's random words: the same inputs give the\n"
         "                      same bytes\n"
         "\n"
         "The other tools:\n"
         "  psxpack-auto      packs a game from its files, or every game in a folder\n"
         "  psxpack-inspect   shows, verifies and unpacks an EBOOT.PBP; describes discs\n";
}

std::string CountHint(int given) {
  const auto takes = [](int n, const char* which) {
    const std::string d = std::to_string(n);
    return d + " discs" + which + " take " + std::to_string(4 * n + 2) + ": main title, " + d + " titles, main code, " +
           d + " codes, " + d + " levels, " + d + " discs";
  };
  const std::string arguments = std::to_string(given) + (given == 1 ? " argument" : " arguments");
  std::string hint;
  if (given < 10) {
    hint = (given == 0 ? std::string("no arguments") : arguments) + "; " + takes(2, ", the fewest,");
  } else if (given > 22) {
    hint = arguments + "; " + takes(5, ", the most,");
  } else {
    const int n = (given - 2 + 3) / 4;  // the disc count nearest above
    hint = arguments + " for " + std::to_string(n) + " discs? " + takes(n, "");
  }
  return hint + "\n(" + "psxpack --help tells more)";
}

std::string SingleCountHint(int given) {
  return std::to_string(given) + (given == 1 ? " argument" : " arguments") +
         " after --single; it takes 4: title, code, level, disc\n(psxpack --help tells more)";
}

std::string MeantGameCode(const std::string& code) {
  // Letters and digits alone, the letters in capitals: "SLUS_901.01",
  // "SLUS-90101" and "slus90101" all spell SLUS90101.
  std::string letters;
  for (const char c : code) {
    if (std::isalnum(static_cast<unsigned char>(c))) letters += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (letters == code || !eboot::IsValidGameCode(letters)) return "";
  return letters;
}

std::string GameCodeHint(const std::string& code) {
  std::string hint = "a game code is nine characters, one of SCUS, SLUS, SLES, SCES, SCED, SLPS, SLPM, SCPS, SLED, "
                     "SIPS or ESPM and five digits, nothing between them: SLUS01234";
  const std::string meant = MeantGameCode(code);
  if (!meant.empty()) hint += "; did you mean " + meant + "?";
  return hint;
}

std::string LevelHint() { return "a compression level is one digit, 1 (fastest) to 9 (smallest)"; }

std::string TitleHint(const std::string& what, size_t length, size_t at_most) {
  return what + " has " + std::to_string(length) + " bytes, " + std::to_string(length - at_most) +
         " more than the " + std::to_string(at_most) + " its field holds (a character outside ASCII takes 2 to 4)";
}

}  // namespace front
