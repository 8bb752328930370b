// The CHD hunk codecs: the sync and parity rebuild against fixed check
// values and the fixtures' own sectors, every codec on hunks chdman wrote
// (their CRC-16 and the disc they came from as oracles), and damaged hunks.
#include "disc/chd/chd_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef PSXPACK_HAVE_ZSTD
#include <zstd.h>
#endif

#include "cdgen.h"
#include "disc/chd/chd.h"
#include "disc/chd/chd_streams.h"
#include "support/chd_map.h"
#include "support/chdman.h"
#include "support/run.h"

namespace {

using disc::chd::kFrameBytes;
using fixtures::Bytes;
constexpr size_t kSector = 2352;
constexpr size_t kPOffset = 0x81C, kQOffset = 0x8C8, kParityEnd = 0x930;

// Clears what a CD codec leaves out of a frame it marks: sync and P/Q.
void StripSyncAndEcc(uint8_t* sector) {
  std::memset(sector, 0, 12);
  std::memset(sector + kPOffset, 0, kParityEnd - kPOffset);
}

Bytes Hex(const char* text) {
  Bytes b;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return b;
}

// ---------------------------------------------------------------- ECC

struct EccCase {
  const char* name;
  uint8_t mode;
  size_t data_at;  // where the 2048 user bytes i mod 256 go
  const char* edc;
  size_t edc_at;
  const char *p_first, *p_last, *q_first, *q_last;
};

TEST(ChdEcc, RebuildsTheCheckValues) {
  const EccCase cases[] = {
      {"Mode 1", 1, 16, "f8 17 0e de", 0x810, "42 13 c7 94", "4d 1c 95 c4", "46 e9 44 86", "d0 7c 65 23"},
      {"Mode 2 Form 1", 2, 24, "e9 0c d0 59", 0x818, "59 ff 7f d9", "0d 8b ef b1", "13 fd 68 aa", "61 61 d3 87"},
  };
  for (const EccCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sector(kSector, 0xA5);  // stale bytes where sync and parity go
    const uint8_t header[4] = {0x00, 0x02, 0x00, c.mode};
    std::memcpy(&sector[12], header, 4);
    std::memset(&sector[16], 0, kPOffset - 16);
    if (c.mode == 2) {
      const uint8_t sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
      std::memcpy(&sector[16], sub, 8);
    }
    for (size_t i = 0; i < 2048; ++i) sector[c.data_at + i] = static_cast<uint8_t>(i);
    const Bytes edc = Hex(c.edc);
    std::copy(edc.begin(), edc.end(), sector.begin() + static_cast<ptrdiff_t>(c.edc_at));

    disc::chd::RebuildSyncAndEcc(sector.data());
    EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 12),
              Hex("00 ff ff ff ff ff ff ff ff ff ff 00"));
    EXPECT_EQ(Bytes(&sector[kPOffset], &sector[kPOffset + 4]), Hex(c.p_first));
    EXPECT_EQ(Bytes(&sector[kQOffset - 4], &sector[kQOffset]), Hex(c.p_last));
    EXPECT_EQ(Bytes(&sector[kQOffset], &sector[kQOffset + 4]), Hex(c.q_first));
    EXPECT_EQ(Bytes(&sector[kParityEnd - 4], &sector[kParityEnd]), Hex(c.q_last));
  }
}

TEST(ChdEcc, RebuildsTheFixturesSectors) {
  // The benchmark generator's Mode 2 Form 1 sectors carry their own
  // P and Q (computed by other code); a stripped copy must come back whole.
  std::mt19937 rng(7);
  for (uint32_t lba : {0u, 16u, 4499u, 300000u}) {
    uint8_t data[2048];
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    uint8_t sector[kSector], copy[kSector];
    cdgen::build_sector(lba, data, cdgen::kSubmodeData, sector);
    std::memcpy(copy, sector, kSector);
    StripSyncAndEcc(copy);
    disc::chd::RebuildSyncAndEcc(copy);
    EXPECT_EQ(0, std::memcmp(copy, sector, kSector)) << "sector " << lba;
  }
}

// ---------------------------------------------------------------- names and the table

// The decoded-hunk cache holds at most 16 MiB and at least 32 hunks for
// every hunk size psxpack reads, from one frame to the largest.
TEST(ChdCache, BoundedWhateverTheHunkSize) {
  constexpr uint64_t kBound = 16 << 20;
  for (const uint32_t frames : {1u, 2u, 8u, 30u, 64u, 137u, 214u}) {
    const uint32_t hunk_bytes = frames * kFrameBytes;
    ASSERT_LE(hunk_bytes, disc::chd::kMaxHunkBytes);
    const size_t hunks = disc::chd::CacheHunks(hunk_bytes);
    EXPECT_LE(hunks * hunk_bytes, kBound) << frames << " frames a hunk";
    EXPECT_GE(hunks, 32u) << frames << " frames a hunk";
  }
}

TEST(ChdCodec, NamesAndTable) {
  using disc::chd::CodecName;
  using disc::chd::CodecTag;
  EXPECT_EQ(CodecName(disc::chd::kCodecCdlz), "cdlz");
  EXPECT_EQ(CodecName(CodecTag('a', 'v', 'h', 'u')), "avhu");
  EXPECT_EQ(CodecName(0), "0x00000000");
  EXPECT_EQ(CodecName(0x63646cffu), "0x63646cff");
  EXPECT_EQ(CodecName(0x63640a7au), "0x63640a7a");

  for (uint32_t tag : {disc::chd::kCodecCdlz, disc::chd::kCodecCdzl, disc::chd::kCodecCdfl, disc::chd::kCodecZlib,
                       disc::chd::kCodecLzma, disc::chd::kCodecFlac})
    EXPECT_NE(disc::chd::MakeHunkDecoder(tag, 8 * kFrameBytes), nullptr) << CodecName(tag);
  // huff is not built in: the reader refuses it by name.
  EXPECT_EQ(disc::chd::MakeHunkDecoder(disc::chd::kCodecHuff, 8 * kFrameBytes), nullptr);
  // flac needs whole sample pairs.
  EXPECT_EQ(disc::chd::MakeHunkDecoder(disc::chd::kCodecFlac, 8 * kFrameBytes + 2), nullptr);
  EXPECT_EQ(disc::chd::MakeHunkDecoder(CodecTag('a', 'v', 'h', 'u'), 8 * kFrameBytes), nullptr);
  EXPECT_EQ(disc::chd::MakeHunkDecoder(0, 8 * kFrameBytes), nullptr);
  // A CD codec needs whole frames.
  EXPECT_EQ(disc::chd::MakeHunkDecoder(disc::chd::kCodecCdzl, 8 * kFrameBytes + 1), nullptr);
  EXPECT_EQ(disc::chd::MakeHunkDecoder(disc::chd::kCodecCdzl, 0), nullptr);
}

TEST(ChdCodec, LzmaDictionaryOfAWriter) {
  const std::pair<uint32_t, uint32_t> cases[] = {{2352 * 8, 24576}, {2352 * 2, 6144}, {2352 * 4, 12288},
                                                 {2352 * 16, 49152}, {2352 * 30, 98304}, {1, 4096},
                                                 {4096, 4096}, {4097, 6144}, {6144, 6144}, {6145, 8192}};
  for (const auto& [bytes, dictionary] : cases) EXPECT_EQ(disc::chd::LzmaDictionarySize(bytes), dictionary) << bytes;
}

// ---------------------------------------------------------------- FLAC frames made here

// Bits most significant first, as FLAC writes them.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (value >> i & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | 0x80 >> (used_ % 8));
      ++used_;
    }
  }
  void PutSigned(int32_t value, int bits) { Put(static_cast<uint32_t>(value) & ((1u << bits) - 1), bits); }
  void PutRice(int32_t value, int param) {
    const uint32_t z = value < 0 ? ~(static_cast<uint32_t>(value) << 1) : static_cast<uint32_t>(value) << 1;
    for (uint32_t q = z >> param; q > 0; --q) Put(0, 1);
    Put(1, 1);
    Put(z & ((1u << param) - 1), param);
  }
  void Align() { used_ = (used_ + 7) / 8 * 8; }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  size_t used_ = 0;
};

uint8_t FlacCrc8(const Bytes& b) {
  uint8_t c = 0;
  for (uint8_t x : b) {
    c ^= x;
    for (int i = 0; i < 8; ++i) c = static_cast<uint8_t>(c & 0x80 ? c << 1 ^ 0x07 : c << 1);
  }
  return c;
}
uint16_t FlacCrc16(const Bytes& b) {
  uint16_t c = 0;
  for (uint8_t x : b) {
    c = static_cast<uint16_t>(c ^ x << 8);
    for (int i = 0; i < 8; ++i) c = static_cast<uint16_t>(c & 0x8000 ? c << 1 ^ 0x8005 : c << 1);
  }
  return c;
}

TEST(ChdCodec, FlacEscapedAndFiveBitPartitions) {
  // What libFLAC does not write for 16-bit audio: 5-bit Rice parameters and
  // escaped partitions of raw samples (of 7 bits, and of 0 bits: zeros).
  // Left: fixed order 1, method 1, two partitions (escaped, then Rice 3);
  // right: fixed order 0, method 0, one escaped partition of 0 bits.
  const uint32_t block = 8;
  const int32_t warm = -300;
  const int32_t residual[block] = {0, 5, -64, 63, 1, -2, 7, -9};
  BitWriter w;
  w.Put(0xFFF8, 16);                                 // sync, fixed blocking
  w.Put(7, 4), w.Put(9, 4), w.Put(1, 4), w.Put(4, 3), w.Put(0, 1);  // 16-bit size, 44.1 kHz, stereo, 16 bits
  w.Put(0, 8);                                       // frame number 0
  w.Put(block - 1, 16);
  w.Put(FlacCrc8(w.bytes()), 8);
  w.Put(0, 1), w.Put(9, 6), w.Put(0, 1);             // left: fixed, order 1
  w.PutSigned(warm, 16);
  w.Put(1, 2), w.Put(1, 4);                          // 5-bit parameters, 2 partitions
  w.Put(31, 5), w.Put(7, 5);                         // escaped, 7 bits a sample
  for (uint32_t i = 1; i < block / 2; ++i) w.PutSigned(residual[i], 7);
  w.Put(3, 5);
  for (uint32_t i = block / 2; i < block; ++i) w.PutRice(residual[i], 3);
  w.Put(0, 1), w.Put(8, 6), w.Put(0, 1);             // right: fixed, order 0
  w.Put(0, 2), w.Put(0, 4), w.Put(15, 4), w.Put(0, 5);
  w.Align();
  w.Put(FlacCrc16(w.bytes()), 16);
  const Bytes frame = w.bytes();

  Bytes want;
  int32_t left = warm;
  for (uint32_t i = 0; i < block; ++i) {
    if (i > 0) left += residual[i];
    want.push_back(static_cast<uint8_t>(static_cast<uint16_t>(left) >> 8));
    want.push_back(static_cast<uint8_t>(left));
    want.push_back(0), want.push_back(0);
  }
  // As the generic flac codec holds it: B (big-endian samples), the frame.
  Bytes hunk = {'B'};
  hunk.insert(hunk.end(), frame.begin(), frame.end());
  auto decoder = disc::chd::MakeHunkDecoder(disc::chd::kCodecFlac, block * 4);
  ASSERT_NE(decoder, nullptr);
  Bytes got(block * 4);
  std::string error;
  ASSERT_TRUE(decoder->Decode(hunk.data(), hunk.size(), got.data(), got.size(), &error)) << error;
  EXPECT_EQ(got, want);
  hunk[0] = 'X';
  EXPECT_FALSE(decoder->Decode(hunk.data(), hunk.size(), got.data(), got.size(), &error));
}

TEST(ChdCodec, FlacLongUnaryRuns) {
  // Rice codes of up to 255 zeros (parameter 0): runs that fill a whole
  // 64-bit read cache and more, at every alignment.
  const uint32_t block = 4096;
  std::vector<int32_t> left(block);
  for (uint32_t i = 0; i < block; ++i) left[i] = static_cast<int32_t>((i * 37) % 256) - 128;
  BitWriter w;
  w.Put(0xFFF8, 16);
  w.Put(12, 4), w.Put(9, 4), w.Put(1, 4), w.Put(4, 3), w.Put(0, 1);  // 4096 samples
  w.Put(0, 8);
  w.Put(FlacCrc8(w.bytes()), 8);
  w.Put(0, 1), w.Put(8, 6), w.Put(0, 1);  // left: fixed, order 0
  w.Put(0, 2), w.Put(0, 4), w.Put(0, 4);  // one partition, Rice parameter 0
  for (int32_t v : left) w.PutRice(v, 0);
  w.Put(0, 1), w.Put(0, 6), w.Put(0, 1), w.PutSigned(-1, 16);  // right: constant -1
  w.Align();
  w.Put(FlacCrc16(w.bytes()), 16);
  Bytes hunk = {'L'};
  hunk.insert(hunk.end(), w.bytes().begin(), w.bytes().end());
  Bytes want;
  for (int32_t v : left)
    want.insert(want.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0xFF, 0xFF});
  auto decoder = disc::chd::MakeHunkDecoder(disc::chd::kCodecFlac, block * 4);
  ASSERT_NE(decoder, nullptr);
  Bytes got(block * 4);
  std::string error;
  ASSERT_TRUE(decoder->Decode(hunk.data(), hunk.size(), got.data(), got.size(), &error)) << error;
  EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------- hunks made here

Bytes RawDeflate(const uint8_t* data, size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(size)));
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// frames of 2448 bytes: even frames generator sectors with their parity,
// odd frames random bytes; subcode random too.
Bytes MakeFrames(uint32_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes hunk(size_t(frames) * kFrameBytes);
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* frame = &hunk[size_t(f) * kFrameBytes];
    if (f % 2 == 0) {
      uint8_t data[2048];
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 7);
      cdgen::build_sector(f, data, cdgen::kSubmodeData, frame);
    } else {
      for (size_t i = 0; i < kSector; ++i) frame[i] = static_cast<uint8_t>(rng());
    }
    for (size_t i = kSector; i < kFrameBytes; ++i) frame[i] = static_cast<uint8_t>(rng() % 3);
  }
  return hunk;
}

Bytes Deflate(const Bytes& b) { return RawDeflate(b.data(), b.size()); }

// A CD codec's hunk as a writer makes it, its two blocks compressed with
// compress: even frames marked and stripped.
Bytes MakeCdHunk(const Bytes& frames_bytes, const std::function<Bytes(const Bytes&)>& compress) {
  const uint32_t frames = static_cast<uint32_t>(frames_bytes.size() / kFrameBytes);
  Bytes sectors, subcode;
  Bytes bitmap((frames + 7) / 8);
  for (uint32_t f = 0; f < frames; ++f) {
    Bytes frame(frames_bytes.begin() + f * kFrameBytes, frames_bytes.begin() + (f + 1) * kFrameBytes);
    if (f % 2 == 0) {
      StripSyncAndEcc(frame.data());
      bitmap[f / 8] = static_cast<uint8_t>(bitmap[f / 8] | 1 << (f % 8));
    }
    sectors.insert(sectors.end(), frame.begin(), frame.begin() + kSector);
    subcode.insert(subcode.end(), frame.begin() + kSector, frame.end());
  }
  const Bytes base = compress(sectors);
  const Bytes sub = compress(subcode);
  Bytes hunk = bitmap;
  if (frames_bytes.size() >= 65536) hunk.push_back(static_cast<uint8_t>(base.size() >> 16));
  hunk.push_back(static_cast<uint8_t>(base.size() >> 8));
  hunk.push_back(static_cast<uint8_t>(base.size()));
  hunk.insert(hunk.end(), base.begin(), base.end());
  hunk.insert(hunk.end(), sub.begin(), sub.end());
  return hunk;
}

TEST(ChdCodec, CdzlLayoutOfEveryLengthField) {
  // 26 frames: a 2-byte base length; 27 frames (66096 bytes): 3 bytes.
  for (uint32_t frames : {1u, 8u, 9u, 26u, 27u}) {
    SCOPED_TRACE(frames);
    const Bytes want = MakeFrames(frames, frames);
    const Bytes hunk = MakeCdHunk(want, Deflate);
    auto decoder = disc::chd::MakeHunkDecoder(disc::chd::kCodecCdzl, frames * kFrameBytes);
    ASSERT_NE(decoder, nullptr);
    Bytes got(want.size());
    std::string error;
    ASSERT_TRUE(decoder->Decode(hunk.data(), hunk.size(), got.data(), got.size(), &error)) << error;
    EXPECT_EQ(got, want);
    // The same decoder again: its streams are reset per hunk.
    std::fill(got.begin(), got.end(), 0);
    ASSERT_TRUE(decoder->Decode(hunk.data(), hunk.size(), got.data(), got.size(), &error)) << error;
    EXPECT_EQ(got, want);
  }
}

#ifdef PSXPACK_HAVE_ZSTD
// Decodes hunk with a new decoder of tag and requires want; then damaged
// copies of it (cut short, bits changed, another hunk size) fail, and no
// try reads or writes out of bounds (under the sanitizers).
void CheckHunk(uint32_t tag, const Bytes& hunk, const Bytes& want, uint32_t seed) {
  auto decoder = disc::chd::MakeHunkDecoder(tag, static_cast<uint32_t>(want.size()));
  ASSERT_NE(decoder, nullptr);
  std::string error;
  auto decode = [&](const Bytes& in, size_t out_size, Bytes* got = nullptr) {
    Bytes in_copy(in), out(out_size);
    error.clear();
    const bool ok = decoder->Decode(in_copy.data(), in_copy.size(), out.data(), out.size(), &error);
    EXPECT_EQ(ok, error.empty()) << "a failure says why, a success says nothing";
    if (got) *got = out;
    return ok;
  };
  Bytes got;
  ASSERT_TRUE(decode(hunk, want.size(), &got)) << error;
  EXPECT_EQ(got, want);
  for (size_t cut : {size_t(0), size_t(1), size_t(3), hunk.size() / 2, hunk.size() - 1})
    EXPECT_FALSE(decode(Bytes(hunk.begin(), hunk.begin() + static_cast<ptrdiff_t>(cut)), want.size())) << cut;
  EXPECT_FALSE(decode(hunk, want.size() - kFrameBytes));
  EXPECT_FALSE(decode(hunk, want.size() + 1));
  std::mt19937 rng(seed);
  for (int n = 0; n < 40; ++n) {
    Bytes bad = hunk;
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    decode(bad, want.size());
  }
}

// chdman 0.251 has no zstd codec: these hunks are made with libzstd at its
// highest level, as a writer makes them.
Bytes Zstd(const Bytes& b) {
  Bytes out(ZSTD_compressBound(b.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), b.data(), b.size(), ZSTD_maxCLevel());
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

TEST(ChdCodec, ZstdHunks) {
  for (uint32_t frames : {1u, 8u, 27u}) {
    SCOPED_TRACE(frames);
    const Bytes want = MakeFrames(frames, frames + 50);
    CheckHunk(disc::chd::kCodecCdzs, MakeCdHunk(want, Zstd), want, frames);
    CheckHunk(disc::chd::kCodecZstd, Zstd(want), want, frames);
  }
}
#else
TEST(ChdCodec, ZstdIsRefusedWithoutLibzstd) {
  EXPECT_EQ(disc::chd::MakeHunkDecoder(disc::chd::kCodecCdzs, 8 * kFrameBytes), nullptr);
  EXPECT_EQ(disc::chd::MakeHunkDecoder(disc::chd::kCodecZstd, 8 * kFrameBytes), nullptr);
}
#endif

// ---------------------------------------------------------------- hunks chdman wrote

// A two-track disc: generator sectors (they pass chdman's parity check) and
// random ones in a MODE2/2352 track, then an AUDIO track of a tone and
// noise; its frame stream as the CHD holds it (tracks padded to 4 frames,
// audio big-endian, zero subcode).
struct TestDisc {
  Bytes bin;
  Bytes stream;
};

TestDisc MakeDisc(uint32_t data_sectors, uint32_t audio_sectors, uint32_t seed) {
  std::mt19937 rng(seed);
  TestDisc d;
  d.bin.resize(size_t(data_sectors + audio_sectors) * kSector);
  for (uint32_t s = 0; s < data_sectors; ++s) {
    uint8_t* sector = &d.bin[size_t(s) * kSector];
    if (s % 5 == 3) {
      for (size_t i = 0; i < kSector; ++i) sector[i] = static_cast<uint8_t>(rng());
    } else {
      uint8_t data[2048];
      for (uint8_t& b : data) b = static_cast<uint8_t>(s % 3 == 0 ? rng() : rng() % 4);
      cdgen::build_sector(s, data, cdgen::kSubmodeData, sector);
    }
  }
  for (uint32_t s = 0; s < audio_sectors; ++s) {
    uint8_t* sector = &d.bin[size_t(data_sectors + s) * kSector];
    for (size_t i = 0; i < kSector / 4; ++i) {
      const size_t t = size_t(s) * 588 + i;
      const int tone = static_cast<int>((t * 37) % 2000) - 1000;
      const int16_t left = static_cast<int16_t>(tone * 8 + static_cast<int>(rng() % 64));
      const int16_t right = static_cast<int16_t>(s < audio_sectors / 2 ? left : -tone * 3);
      sector[4 * i] = static_cast<uint8_t>(left), sector[4 * i + 1] = static_cast<uint8_t>(left >> 8);
      sector[4 * i + 2] = static_cast<uint8_t>(right), sector[4 * i + 3] = static_cast<uint8_t>(right >> 8);
    }
  }
  auto add_track = [&](uint32_t first, uint32_t count, bool audio) {
    for (uint32_t s = first; s < first + count; ++s) {
      Bytes frame(kFrameBytes, 0);
      std::copy_n(d.bin.begin() + static_cast<ptrdiff_t>(size_t(s) * kSector), kSector, frame.begin());
      if (audio)
        for (size_t i = 0; i < kSector; i += 2) std::swap(frame[i], frame[i + 1]);
      d.stream.insert(d.stream.end(), frame.begin(), frame.end());
    }
    d.stream.resize(d.stream.size() + size_t((4 - count % 4) % 4) * kFrameBytes, 0);
  };
  add_track(0, data_sectors, false);
  if (audio_sectors > 0) add_track(data_sectors, audio_sectors, true);
  return d;
}

struct ChdmanCase {
  const char* codec;      // chdman's -c
  uint32_t hunk_frames;   // chdman's -hs in frames
};

void PrintTo(const ChdmanCase& c, std::ostream* os) { *os << c.codec << " -hs " << c.hunk_frames * kFrameBytes; }

class ChdmanHunks : public ::testing::TestWithParam<ChdmanCase> {};

std::string Msf(uint32_t frames) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
  return text;
}

// Makes the disc's CHD with chdman; empty when chdman is not here.
Bytes MakeChd(const TestDisc& disc, uint32_t data_sectors, const ChdmanCase& c, testkit::ScratchDir& dir) {
  if (!testkit::HaveChdman()) return {};
  dir.Write("disc.bin", disc.bin);
  const std::string audio = "  TRACK 02 AUDIO\n    INDEX 01 " + Msf(data_sectors) + "\n";
  const std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n" +
                          (disc.bin.size() > data_sectors * kSector ? audio : std::string());
  dir.Write("disc.cue", Bytes(cue.begin(), cue.end()));
  const testkit::RunResult r =
      testkit::RunChdman({"createcd", "-i", dir / "disc.cue", "-o", dir / "disc.chd", "-c", c.codec, "-hs",
                          std::to_string(c.hunk_frames * kFrameBytes)},
                         dir.path(), 60);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // chdman 0.251 writes some CHDs it cannot read back itself (a wrong map
  // CRC); a disc for these tests must not be one of them.
  const testkit::RunResult v = testkit::RunChdman({"verify", "-i", dir / "disc.chd"}, dir.path(), 60);
  EXPECT_EQ(v.status, 0) << "chdman cannot read its own CHD: " << v.out << v.err;
  return dir.Read("disc.chd");
}

constexpr uint32_t kDataSectors = 151, kAudioSectors = 118;

TEST_P(ChdmanHunks, DecodeToTheDisc) {
  const ChdmanCase& c = GetParam();
  testkit::ScratchDir dir;
  const TestDisc disc = MakeDisc(kDataSectors, kAudioSectors, c.hunk_frames + 200);
  const Bytes file = MakeChd(disc, kDataSectors, c, dir);
  if (file.empty()) GTEST_SKIP() << "chdman is not installed";
  const testkit::ChdFile chd = testkit::ReadChd(file);
  ASSERT_EQ(chd.hunk_bytes, c.hunk_frames * kFrameBytes);
  ASSERT_EQ(chd.logical_bytes, disc.stream.size());
  ASSERT_EQ(disc::chd::CodecName(chd.codecs[0]), c.codec);
  Bytes stream = disc.stream;
  stream.resize(chd.hunks.size() * chd.hunk_bytes, 0);

  std::unique_ptr<disc::chd::HunkDecoder> decoders[4];
  for (int k = 0; k < 4; ++k)
    if (chd.codecs[k] != 0) decoders[k] = disc::chd::MakeHunkDecoder(chd.codecs[k], chd.hunk_bytes);
  ASSERT_NE(decoders[0], nullptr);
  int decoded = 0;
  Bytes out(chd.hunk_bytes);
  for (size_t h = 0; h < chd.hunks.size(); ++h) {
    SCOPED_TRACE("hunk " + std::to_string(h));
    testkit::ChdHunk e;
    const Bytes data = testkit::ChdHunkData(file, chd, h, &e);
    ASSERT_LE(e.type, 4);
    if (e.type == 4) {
      out = data;
    } else {
      ASSERT_NE(decoders[e.type], nullptr);
      std::string error;
      ASSERT_TRUE(decoders[e.type]->Decode(data.data(), data.size(), out.data(), out.size(), &error)) << error;
      ++decoded;
    }
    EXPECT_EQ(testkit::Crc16(out.data(), out.size()), e.crc);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), stream.begin() + static_cast<ptrdiff_t>(h * chd.hunk_bytes)));
  }
  EXPECT_GT(decoded, 0);
}

TEST_P(ChdmanHunks, DamagedHunksFailInBounds) {
  const ChdmanCase& c = GetParam();
  testkit::ScratchDir dir;
  const TestDisc disc = MakeDisc(kDataSectors, kAudioSectors, c.hunk_frames + 100);
  const Bytes file = MakeChd(disc, kDataSectors, c, dir);
  if (file.empty()) GTEST_SKIP() << "chdman is not installed";
  const testkit::ChdFile chd = testkit::ReadChd(file);
  auto decoder = disc::chd::MakeHunkDecoder(chd.codecs[0], chd.hunk_bytes);
  ASSERT_NE(decoder, nullptr);
  std::mt19937 rng(c.hunk_frames);
  int tried = 0;
  for (size_t h = 0; h < chd.hunks.size(); ++h) {
    testkit::ChdHunk e;
    const Bytes good = testkit::ChdHunkData(file, chd, h, &e);
    if (e.type != 0) continue;
    SCOPED_TRACE("hunk " + std::to_string(h));
    ++tried;
    std::string error;
    // Each try on a copy of exactly its length, so that a read past it is
    // caught by the sanitizers; the output likewise.
    auto decode = [&](const Bytes& in, size_t out_size) {
      std::vector<uint8_t> in_copy(in), out(out_size);
      error.clear();
      const bool ok = decoder->Decode(in_copy.data(), in_copy.size(), out.data(), out.size(), &error);
      EXPECT_EQ(ok, error.empty()) << "a failure says why, a success says nothing";
      return ok;
    };
    ASSERT_TRUE(decode(good, chd.hunk_bytes)) << error;
    for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(5), good.size() / 2, good.size() - 1}) {
      if (cut >= good.size()) continue;
      EXPECT_FALSE(decode(Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)), chd.hunk_bytes))
          << "cut to " << cut;
    }
    EXPECT_FALSE(decode(good, chd.hunk_bytes - kFrameBytes)) << "a hunk size other than the decoder's";
    EXPECT_FALSE(decode(good, chd.hunk_bytes + 1)) << "a hunk size other than the decoder's";
    for (int n = 0; n < 40; ++n) {
      Bytes bad = good;
      bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      decode(bad, chd.hunk_bytes);  // may decode (to other bytes), never out of bounds
    }
    Bytes garbage(good.size());
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng());
    decode(garbage, chd.hunk_bytes);
    if (tried == 3) break;
  }
  EXPECT_GT(tried, 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChdmanHunks,
                         ::testing::Values(ChdmanCase{"cdzl", 8}, ChdmanCase{"cdzl", 2}, ChdmanCase{"cdzl", 27},
                                           ChdmanCase{"zlib", 8}, ChdmanCase{"zlib", 3},
                                           ChdmanCase{"cdlz", 8}, ChdmanCase{"cdlz", 1}, ChdmanCase{"cdlz", 27},
                                           ChdmanCase{"lzma", 8}, ChdmanCase{"lzma", 5},
                                           ChdmanCase{"cdfl", 8}, ChdmanCase{"cdfl", 1}, ChdmanCase{"cdfl", 27},
                                           ChdmanCase{"cdfl", 3}, ChdmanCase{"flac", 8}, ChdmanCase{"flac", 5}),
                         [](const ::testing::TestParamInfo<ChdmanCase>& info) {
                           return std::string(info.param.codec) + "_" + std::to_string(info.param.hunk_frames);
                         });

}  // namespace
