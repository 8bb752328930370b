/*
 * Computes SHA-1 over data fed in pieces of any size. Update tops up a partly filled 64-byte
 * buffer, hands whole blocks to Blocks straight from the caller's memory and keeps the tail for
 * the next call; Finish pads through Update and reads the digest out of h_. Blocks picks between
 * the processor's SHA instructions and PlainBlock, and both must leave the same five words in h_,
 * since either may have run on a given machine. Pieces must arrive in stream order.
 */
#include "disc/chd/sha1.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define PSXPACK_SHA_X86 1
#endif

namespace disc {
namespace {

// n must stay within 1..31: a shift by 32 is undefined.
uint32_t Rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }

void PlainBlock(uint32_t h[5], const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    // Assembling the big-endian words byte by byte keeps the result independent of the host's byte
    // order and of the block's alignment.
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
           block[4 * i + 3];
  }
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f = 0, k = 0;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  // The state from before the block is added back in, so h carries the chain from block to block.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

#ifdef PSXPACK_SHA_X86
// The SHA extensions take four rounds an instruction. ABCD holds a..d with
// a in the top lane; each group of four rounds gets its message words with
// e added to the first (sha1nexte derives e from the ABCD four rounds
// before), and the message schedule of group g + 1..3 is advanced while
// group g runs, in the four registers msg[g % 4].
__attribute__((target("sha,sse4.1"))) void ShaNiBlocks(uint32_t h[5], const uint8_t* data, size_t count) {
  // Reverses all 16 bytes of a load: each word is read big-endian and the first word lands in the
  // top lane, where the SHA instructions expect it.
  const __m128i big_endian = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // 0x1B reverses the four lanes, so h[0] (a) moves from the bottom lane to the top.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; count > 0; --count, data += 64) {
    // Both are needed again after the last round, when the block's result is added to the state it
    // started from.
    const __m128i abcd_before = abcd;
    const __m128i e_before = e0;
    __m128i msg[4];
    __m128i e1;
#define PSXPACK_SHA_GROUP(g)                                                                                  \
  {                                                                                                          \
    __m128i& m = msg[(g) % 4];                                                                               \
    if ((g) < 4) m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * (g))), \
                                      big_endian);                                                           \
    __m128i& e = (g) % 2 == 0 ? e0 : e1;                                                                     \
    e = (g) == 0 ? _mm_add_epi32(e0, m) : _mm_sha1nexte_epu32(e, m);                                         \
    ((g) % 2 == 0 ? e1 : e0) = abcd;                                                                         \
    if ((g) >= 3 && (g) <= 18) msg[((g) + 1) % 4] = _mm_sha1msg2_epu32(msg[((g) + 1) % 4], m);               \
    abcd = _mm_sha1rnds4_epu32(abcd, e, (g) / 5);                                                            \
    if ((g) >= 1 && (g) <= 16) msg[((g) + 3) % 4] = _mm_sha1msg1_epu32(msg[((g) + 3) % 4], m);               \
    if ((g) >= 2 && (g) <= 17) msg[((g) + 2) % 4] = _mm_xor_si128(msg[((g) + 2) % 4], m);                    \
  }
    // Twenty groups of four rounds make the 80. Even groups use e0 and odd ones e1, each saving
    // the current ABCD in the other register for the next group, so the order cannot change.
    PSXPACK_SHA_GROUP(0) PSXPACK_SHA_GROUP(1) PSXPACK_SHA_GROUP(2) PSXPACK_SHA_GROUP(3)
    PSXPACK_SHA_GROUP(4) PSXPACK_SHA_GROUP(5) PSXPACK_SHA_GROUP(6) PSXPACK_SHA_GROUP(7)
    PSXPACK_SHA_GROUP(8) PSXPACK_SHA_GROUP(9) PSXPACK_SHA_GROUP(10) PSXPACK_SHA_GROUP(11)
    PSXPACK_SHA_GROUP(12) PSXPACK_SHA_GROUP(13) PSXPACK_SHA_GROUP(14) PSXPACK_SHA_GROUP(15)
    PSXPACK_SHA_GROUP(16) PSXPACK_SHA_GROUP(17) PSXPACK_SHA_GROUP(18) PSXPACK_SHA_GROUP(19)
#undef PSXPACK_SHA_GROUP
    e0 = _mm_sha1nexte_epu32(e0, e_before);
    // Group 19 left the ABCD from before its rounds in e0; sha1nexte above rotated its a by 30 to
    // get the final e and added the old e in the same step.
    abcd = _mm_add_epi32(abcd, abcd_before);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// Needs SSSE3 for the byte shuffle and SSE4.1 for the lane extract besides SHA itself; leaf 7 is
// queried with its own call because it takes a subleaf.
bool HasShaNi() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 29)) != 0;  // SHA
}
#endif

}  // namespace

void Sha1::Blocks(const uint8_t* data, size_t count) {
#ifdef PSXPACK_SHA_X86
  // Asked of the processor once, on the first call; the language makes this initialization
  // thread-safe.
  static const bool sha_ni = HasShaNi();
  if (sha_ni && !plain_) return ShaNiBlocks(h_, data, count);
#endif
  for (; count > 0; --count, data += 64) PlainBlock(h_, data);
}

void Sha1::Update(const uint8_t* data, size_t size) {
  length_ += size;
  if (buffered_ > 0) {
    // With 60 bytes buffered and 10 coming in, 4 complete the block and 6 go on to the code below.
    const size_t take = size < 64 - buffered_ ? size : 64 - buffered_;
    std::memcpy(buffer_ + buffered_, data, take);
    buffered_ += take;
    data += take;
    size -= take;
    // Without this return the code below would set buffered_ to the 0 bytes left and lose what was
    // just gathered.
    if (buffered_ < 64) return;
    Blocks(buffer_, 1);
    buffered_ = 0;
  }
  Blocks(data, size / 64);
  data += size / 64 * 64;
  size %= 64;
  // An empty update may come with a null pointer, which memcpy must not be given.
  if (size > 0) std::memcpy(buffer_, data, size);
  buffered_ = size;
}

Sha1::Digest Sha1::Finish() {
  // Taken before padding, because Update counts the padding into length_ too.
  const uint64_t bits = length_ * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 buffered it is 53, and 3 + 53 + 8
  // = 64; with 56 buffered it is 64, which spills into a second block and fills pad's 72 bytes
  // exactly.
  const size_t pad_size = (buffered_ < 56 ? 56 : 120) - buffered_;
  for (int i = 0; i < 8; ++i) pad[pad_size + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(pad, pad_size + 8);
  Digest d;
  for (int i = 0; i < 20; ++i) d[static_cast<size_t>(i)] = static_cast<uint8_t>(h_[i / 4] >> (24 - 8 * (i % 4)));
  return d;
}

Sha1::Digest Sha1::Of(const uint8_t* data, size_t size) {
  Sha1 s;
  s.Update(data, size);
  return s.Finish();
}

std::string Sha1::Hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : digest) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

}  // namespace disc
