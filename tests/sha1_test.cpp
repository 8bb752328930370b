// SHA-1 against the FIPS 180 examples, whole and fed in pieces that cut
// the 64-byte blocks anywhere: the same digest on every path the data may
// take, through both engines on every machine (the processor's SHA
// instructions where it has them, and the plain code that runs elsewhere).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disc/chd/sha1.h"

namespace {

using Engine = disc::Sha1::Engine;

constexpr Engine kEngines[] = {Engine::kBest, Engine::kPlain};

disc::Sha1::Digest Of(Engine engine, const uint8_t* data, size_t size) {
  disc::Sha1 s(engine);
  s.Update(data, size);
  return s.Finish();
}

std::string HexOf(Engine engine, const std::string& text) {
  return disc::Sha1::Hex(Of(engine, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(Sha1, KnownDigests) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Engine engine : kEngines) {
    for (const auto& c : cases) {
      EXPECT_EQ(HexOf(engine, c.text), c.digest) << c.text.size() << " bytes, engine " << static_cast<int>(engine);
    }
  }
}

TEST(Sha1, PiecesGiveTheDigestOfTheWhole) {
  std::vector<uint8_t> data(5000);
  uint32_t x = 12345;
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  const disc::Sha1::Digest whole = disc::Sha1::Of(data.data(), data.size());
  for (const Engine engine : kEngines) {
    EXPECT_EQ(Of(engine, data.data(), data.size()), whole);
    for (size_t piece : {1, 3, 63, 64, 65, 127, 1000, 4999}) {
      disc::Sha1 s(engine);
      for (size_t at = 0; at < data.size(); at += piece) s.Update(&data[at], std::min(piece, data.size() - at));
      EXPECT_EQ(s.Finish(), whole) << "pieces of " << piece << ", engine " << static_cast<int>(engine);
    }
  }
}

}  // namespace
