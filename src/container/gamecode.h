// Game codes: nine characters, one of the accepted four-letter prefixes
// (compared case-sensitively) and five decimal digits, "SLUS01234".
#pragma once

#include <cstring>
#include <string_view>

#include "container/layout.h"

namespace eboot {

inline constexpr const char* gamecodes[] = {"SCUS", "SLUS", "SLES", "SCES", "SCED", "SLPS",
                                            "SLPM", "SCPS", "SLED", "SIPS", "ESPM"};

inline bool IsValidGameCode(std::string_view code) {
  if (code.size() != kGameCodeLength) return false;
  bool known = false;
  for (const char* prefix : gamecodes) known = known || code.substr(0, kGameCodePrefixLength) == prefix;
  if (!known) return false;
  for (size_t k = kGameCodePrefixLength; k < kGameCodeLength; ++k) {
    if (code[k] < '0' || code[k] > '9') return false;
  }
  return true;
}

}  // namespace eboot
