// Fields of on-disk structures read and written at byte positions, in an
// explicit byte order: little-endian for the PBP container, cue sheets'
// WAVE files and ISO 9660, big-endian for CHD images.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform {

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

// A big-endian number of `bytes` bytes (1 to 8).
inline uint64_t get_be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

inline uint16_t get_u16be(const uint8_t* p) { return static_cast<uint16_t>(get_be(p, 2)); }
inline uint32_t get_u24be(const uint8_t* p) { return static_cast<uint32_t>(get_be(p, 3)); }
inline uint32_t get_u32be(const uint8_t* p) { return static_cast<uint32_t>(get_be(p, 4)); }
inline uint64_t get_u48be(const uint8_t* p) { return get_be(p, 6); }
inline uint64_t get_u64be(const uint8_t* p) { return get_be(p, 8); }

inline void put_be(uint8_t* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

inline void put_bytes(uint8_t* p, std::string_view s) { std::memcpy(p, s.data(), s.size()); }

}  // namespace platform
