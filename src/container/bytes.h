// Little-endian field access on byte buffers (platform/bytes.h), and the
// container's split game code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/bytes.h"

namespace eboot {

using platform::get_u16le;
using platform::get_u32le;
using platform::put_bytes;
using platform::put_u16le;
using platform::put_u32le;

// "_SLUS_01234" from "SLUS01234" (eleven bytes, no NUL).
inline void put_split_game_code(uint8_t* p, std::string_view code) {
  p[0] = '_';
  std::memcpy(p + 1, code.data(), 4);
  p[5] = '_';
  std::memcpy(p + 6, code.data() + 4, 5);
}

}  // namespace eboot
