// Sync and P/Q parity of raw CD sectors, rebuilt for the frames that a CHD
// CD codec stored without them.
//
// A raw data sector (2352 bytes):
//   [0x000] u8[12]   sync: 00, ten FF, 00
//   [0x00C] u8[4]    header: minute, second, frame (BCD), mode
//   [0x010] ...      data, EDC and (Mode 1) zero bytes, to 0x81C
//   [0x81C] u8[172]  P parity: 86 columns of 24 bytes, 2 parity bytes each
//   [0x8C8] u8[104]  Q parity: 52 diagonals of 43 bytes, 2 parity bytes each
// Both parities are Reed-Solomon codes over GF(2^8), polynomial 0x11D, on
// the 2236 bytes from the header on (ECMA-130 Annex A); in Mode 2 the
// header counts as zero.
#include <array>
#include <cstring>

#include "disc/cd.h"
#include "disc/chd/chd_codec.h"

namespace disc::chd {
namespace {

inline constexpr size_t kHeaderOffset = 0x00C;
inline constexpr size_t kModeOffset = 0x00F;
inline constexpr size_t kPOffset = 0x81C;
inline constexpr size_t kQOffset = 0x8C8;
inline constexpr size_t kCoveredBytes = kQOffset - kHeaderOffset;  // header to the end of P
static_assert(kCoveredBytes == 2236);
inline constexpr size_t kPCount = 86, kPLength = 24, kPStep = 86;
inline constexpr size_t kQCount = 52, kQLength = 43, kQStep = 88;
static_assert(2 * kPCount == kQOffset - kPOffset);
static_assert(kQOffset + 2 * kQCount == 0x930);
inline constexpr uint8_t kModeTwo = 2;
inline constexpr unsigned kPolynomial = 0x11D;

// mul2[v]: v times x in GF(2^8).
constexpr std::array<uint8_t, 256> MakeMul2() {
  std::array<uint8_t, 256> t{};
  for (unsigned v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>((v << 1) ^ ((v & 0x80) ? kPolynomial : 0));
  return t;
}
inline constexpr std::array<uint8_t, 256> kMul2 = MakeMul2();

// div3[v]: v divided by (x + 1), the w with w ^ mul2(w) == v.
constexpr std::array<uint8_t, 256> MakeDiv3() {
  std::array<uint8_t, 256> t{};
  for (unsigned w = 0; w < 256; ++w) t[w ^ kMul2[w]] = static_cast<uint8_t>(w);
  return t;
}
inline constexpr std::array<uint8_t, 256> kDiv3 = MakeDiv3();

// The two parity bytes of count codewords of length bytes each, codeword j
// starting at start(j) and stepping by step (mod kCoveredBytes): the first
// byte of each at out[j], the second at out[j + count].
template <typename Start>
void Parity(const uint8_t* src, size_t count, size_t length, Start start, size_t step, uint8_t* out) {
  for (size_t j = 0; j < count; ++j) {
    uint8_t a = 0, b = 0;
    size_t k = start(j);
    for (size_t n = 0; n < length; ++n) {
      const uint8_t x = src[k];
      a = kMul2[a ^ x];
      b ^= x;
      k += step;
      if (k >= kCoveredBytes) k -= kCoveredBytes;
    }
    const uint8_t v = kDiv3[kMul2[a] ^ b];
    out[j] = v;
    out[j + count] = static_cast<uint8_t>(v ^ b);
  }
}

}  // namespace

void RebuildSyncAndEcc(uint8_t* sector) {
  std::memcpy(sector, kSectorSync, sizeof kSectorSync);
  uint8_t src[kCoveredBytes];
  std::memcpy(src, sector + kHeaderOffset, kCoveredBytes);
  if (sector[kModeOffset] == kModeTwo) std::memset(src, 0, 4);
  uint8_t* p = sector + kPOffset;
  Parity(src, kPCount, kPLength, [](size_t j) { return j; }, kPStep, p);
  std::memcpy(src + (kPOffset - kHeaderOffset), p, 2 * kPCount);
  Parity(src, kQCount, kQLength, [](size_t j) { return (j >> 1) * kPStep + (j & 1); }, kQStep, sector + kQOffset);
}

}  // namespace disc::chd
