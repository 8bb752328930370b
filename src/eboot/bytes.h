// Little-endian field access on byte buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace eboot {

inline void put_u16le(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put_u32le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t get_u16le(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get_u32le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void put_bytes(uint8_t* p, std::string_view s) { std::memcpy(p, s.data(), s.size()); }

// "_SLUS_01234" from "SLUS01234" (eleven bytes, no NUL).
inline void put_split_game_code(uint8_t* p, std::string_view code) {
  p[0] = '_';
  std::memcpy(p + 1, code.data(), 4);
  p[5] = '_';
  std::memcpy(p + 6, code.data() + 4, 5);
}

}  // namespace eboot
