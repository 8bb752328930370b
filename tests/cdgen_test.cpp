// Tests of the benchmark CD data generator.  EDC and ECC are checked with
// independent bit-level code derived from ECMA-130 rather than with the
// generator's own tables.
#include "cdgen.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// The sector size comes from the generator, but the offsets below are literals for a 2352-byte
// sector: sync at 0, header at 12, subheader at 16, user data at 24, EDC at 2072, ECC from 2076.
constexpr std::size_t kSector = cdgen::kSectorSize;

// ------------------------------------------------------------ references

// EDC polynomial from its ECMA-130 factors (x^16+x^15+x^2+1)(x^16+x^2+x+1),
// reflected so that the CRC runs LSB first.
std::uint32_t reflected_edc_poly() {
    const std::uint64_t f1 = (1ull << 16) | (1ull << 15) | (1ull << 2) | 1ull;
    const std::uint64_t f2 = (1ull << 16) | (1ull << 2) | (1ull << 1) | 1ull;
    // Coefficients are modulo 2, so the shifted copies of f1 are combined with XOR, and equal
    // terms cancel instead of carrying. The product has bits 32, 31, 16, 15, 4, 3, 1 and 0 set.
    std::uint64_t p = 0;
    for (int i = 0; i < 64; ++i)
        if (f2 >> i & 1) p ^= f1 << i;
    // The loop stops at bit 31, which drops the x^32 term that a 32-bit CRC leaves implicit. The
    // remaining 0x8001801B, mirrored, becomes 0xD8018001.
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        if (p >> i & 1) r |= 1u << (31 - i);
    return r;
}

std::uint32_t bitwise_edc(const std::uint8_t* p, std::size_t n) {
    static const std::uint32_t poly = reflected_edc_poly();
    // The register starts at zero and is not inverted at the end, so input of zero bytes, or no
    // input, gives 0. A single byte 0x80 shifts down to 1 in seven steps, and the eighth yields
    // the polynomial itself, 0xD8018001.
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
    }
    return crc;
}

std::uint32_t le32(const std::uint8_t* p) {
    // The top byte is widened before its shift because it would otherwise be promoted to a signed
    // int, where a value of 0x80 or more shifted by 24 does not fit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// GF(2^8) with x^8+x^4+x^3+x^2+1, multiplication by shift and add.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
    // These are wider than a byte so that the bit shifted out of x can still be seen at 0x100 and
    // reduced. For 0x80 times 2, x becomes 0x100, then 0x1D after the XOR with 0x11D, and that is
    // the result.
    unsigned r = 0, x = a;
    for (int i = 0; i < 8; ++i) {
        if (b >> i & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    return static_cast<std::uint8_t>(r);
}

// Syndromes sum(C_i) and sum(alpha^(n-1-i) C_i) of one codeword.
bool syndromes_zero(const std::vector<std::uint8_t>& c) {
    std::uint8_t s0 = 0, s1 = 0, w = 1;
    // Walking from the last byte to the first lets the weight start at 1 and double each step, so
    // no powers need computing. A single wrong byte leaves its error value in s0, so it is always
    // noticed.
    for (std::size_t i = c.size(); i-- > 0;) {
        s0 ^= c[i];
        s1 ^= gf_mul(w, c[i]);
        w = gf_mul(w, 2);
    }
    return s0 == 0 && s1 == 0;
}

// Number of P and Q codewords (of 86 and 52) that fail the parity check,
// with the ECMA-130 word numbering S(n) = sector bytes 12+2n, 13+2n.
// Mode 2 Form 1 computes ECC with the header zeroed unless `keep_header`.
int bad_codewords(const std::uint8_t* sector, bool keep_header = false) {
    // The check works on a copy, so zeroing the header does not alter the caller's sector.
    std::array<std::uint8_t, kSector> s;
    std::copy(sector, sector + kSector, s.begin());
    if (!keep_header) std::fill(s.begin() + 12, s.begin() + 16, 0);
    // Plane 0 is the even byte of each 16-bit word and plane 1 the odd one. Each plane is coded
    // separately, giving 2 x 43 P and 2 x 26 Q codewords.
    auto S = [&](int n, int plane) { return s[12 + 2 * n + plane]; };
    int bad = 0;
    for (int plane = 0; plane < 2; ++plane) {
        for (int np = 0; np < 43; ++np) {
            // A P codeword is a column of 26 words, 43 apart. Its last two, from word 1032 on, are
            // the P parity, which starts at byte 12 + 2 x 1032 = 2076.
            std::vector<std::uint8_t> v;
            for (int mp = 0; mp < 26; ++mp) v.push_back(S(43 * mp + np, plane));
            bad += !syndromes_zero(v);
        }
        for (int nq = 0; nq < 26; ++nq) {
            std::vector<std::uint8_t> v;
            // A Q codeword runs diagonally and wraps at 1118, the count of words before the Q
            // parity. For nq = 25 and mq = 1, 1119 wraps to word 1. The diagonals also cross the P
            // parity, so a wrong P byte breaks Q as well.
            for (int mq = 0; mq < 43; ++mq) v.push_back(S((44 * mq + 43 * nq) % 1118, plane));
            v.push_back(S(1118 + nq, plane));
            v.push_back(S(1144 + nq, plane));
            bad += !syndromes_zero(v);
        }
    }
    return bad;
}

// A linear congruential generator with unsigned wraparound, so a seed gives the same bytes
// everywhere. The top byte is taken because the low bits of such a generator repeat after short
// periods.
Bytes noise(std::uint32_t seed, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

// Only a pointer to the data is handed on, so its length is not checked here; the tests pass
// kUserDataSize bytes.
Bytes build(std::uint32_t lba, const Bytes& data, std::uint8_t submode) {
    Bytes s(kSector, 0xA5);  // the output must not depend on old contents
    cdgen::build_sector(lba, data.data(), submode, s.data());
    return s;
}

double deflate_ratio(const std::uint8_t* p, std::size_t n) {
    // compressBound gives room for the worst case, so incompressible input cannot fail for lack of
    // space. compress2 then replaces this capacity with the size really used. The input must not
    // be empty, since the ratio divides by n.
    uLongf out_len = compressBound(static_cast<uLong>(n));
    Bytes out(out_len);
    EXPECT_EQ(compress2(out.data(), &out_len, p, static_cast<uLong>(n), 1), Z_OK);
    return static_cast<double>(out_len) / static_cast<double>(n);
}

// ------------------------------------------------------------ sectors

TEST(CdgenSector, LayoutAndBcdAddress) {
    struct Case {
        std::uint32_t lba;
        std::uint8_t m, s, f;
    };
    // Addresses count 75 frames a second from 150 frames before sector 0, and each field is
    // written as two decimal digits in hex. LBA 329850 is frame 330000, or 4400 seconds, hence
    // 73:20:00; LBA 449849 gives 99:59:74, the last address two digits can hold.
    const Case cases[] = {
        {0, 0x00, 0x02, 0x00},      {74, 0x00, 0x02, 0x74},
        {75, 0x00, 0x03, 0x00},     {4350, 0x01, 0x00, 0x00},
        {329850, 0x73, 0x20, 0x00}, {449849, 0x99, 0x59, 0x74},
    };
    const Bytes data = noise(1, cdgen::kUserDataSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        const Bytes s = build(c.lba, data, 0x89);
        const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        EXPECT_TRUE(std::equal(sync, sync + 12, s.begin()));
        EXPECT_EQ(s[12], c.m);
        EXPECT_EQ(s[13], c.s);
        EXPECT_EQ(s[14], c.f);
        EXPECT_EQ(s[15], 0x02);
        // The four subheader bytes are stored twice, so the submode appears at bytes 18 and 22.
        const std::uint8_t sub[8] = {0, 0, 0x89, 0, 0, 0, 0x89, 0};
        EXPECT_TRUE(std::equal(sub, sub + 8, s.begin() + 16));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), s.begin() + 24));
    }
}

TEST(CdgenSector, EdcMatchesBitwiseCrc) {
    // The short lengths start at offset 3, so table-driven code that reads several bytes at a time
    // is also tried on unaligned input and on leftover tails.
    const Bytes data = noise(2, 4096);
    // Every length up to two slicing blocks plus a few, then a full sector.
    for (std::size_t n = 0; n <= 20; ++n)
        EXPECT_EQ(cdgen::edc(data.data() + 3, n), bitwise_edc(data.data() + 3, n)) << n;
    EXPECT_EQ(cdgen::edc(data.data(), 4096), bitwise_edc(data.data(), 4096));

    for (const Bytes& user : {Bytes(cdgen::kUserDataSize, 0), noise(3, cdgen::kUserDataSize)}) {
        const Bytes s = build(1234, user, cdgen::kSubmodeData);
        // The EDC covers 2056 bytes, the 8 of the subheader and 2048 of user data. Sync and header
        // lie outside it.
        EXPECT_EQ(le32(&s[2072]), bitwise_edc(&s[16], 2056));
    }
}

TEST(CdgenSector, EccCodewordsHaveZeroSyndromes) {
    for (const Bytes& user : {Bytes(cdgen::kUserDataSize, 0), noise(4, cdgen::kUserDataSize),
                              Bytes(cdgen::kUserDataSize, 0xFF)}) {
        for (std::uint32_t lba : {0u, 16u, 300000u}) {
            Bytes s = build(lba, user, lba ? 0x08 : 0x89);
            EXPECT_EQ(bad_codewords(s.data()), 0) << lba;

            // The check is not vacuous: one flipped user byte breaks the
            // P column and Q diagonal through it in its byte plane.
            s[1000] ^= 0x01;
            // Byte 1000 is word (1000 - 12) / 2 = 494 in plane 0. It lies in P column 494 % 43 =
            // 21 and in Q diagonal 16, where mq = 21 gives 1612 - 1118 = 494, so exactly two
            // codewords fail.
            EXPECT_EQ(bad_codewords(s.data()), 2);
        }
    }
}

// The same data at two addresses must give identical EDC and ECC. The last check keeps the nonzero
// header in the sum and expects failures, which shows that the parity really was computed with it
// zeroed.
TEST(CdgenSector, EccIgnoresHeader) {
    const Bytes data = noise(5, cdgen::kUserDataSize);
    const Bytes a = build(100, data, 0x08);
    const Bytes b = build(200000, data, 0x08);
    EXPECT_TRUE(std::equal(a.begin() + 2072, a.end(), b.begin() + 2072));
    EXPECT_GT(bad_codewords(a.data(), /*keep_header=*/true), 0);
}

// ------------------------------------------------------------ images

TEST(CdgenImage, ExactSizeAndPrefixOfLargerImage) {
    Bytes big;
    cdgen::make_image(9, 12 * kSector, big);
    ASSERT_EQ(big.size(), 12 * kSector);
    // The sizes cover an empty image, a lone byte, one byte either side of a full sector, and a
    // cut inside the sixth sector. The requested size may only truncate the content, never change
    // it.
    for (std::uint64_t size : {0ull, 1ull, 2351ull, 2352ull, 2353ull, 5 * 2352ull + 100}) {
        Bytes img;
        cdgen::make_image(9, size, img);
        ASSERT_EQ(img.size(), size);
        EXPECT_TRUE(std::equal(img.begin(), img.end(), big.begin())) << size;
    }
}

TEST(CdgenImage, DeterministicPerSeed) {
    Bytes a, b, c;
    cdgen::make_image(42, 3u << 20, a);
    cdgen::make_image(42, 3u << 20, b);
    cdgen::make_image(43, 3u << 20, c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Benchmark inputs must stay the same across builds and machines; if
    // the generator is changed on purpose, update this value.
    EXPECT_EQ(crc32(0, a.data(), static_cast<uInt>(a.size())), 0x91360202u);
}

TEST(CdgenImage, StreamingMatchesWholeImage) {
    // The size ends partway through a sector, so the final short read is covered too.
    const std::uint64_t size = 700 * kSector + 1234;
    Bytes whole;
    cdgen::make_image(7, size, whole);

    cdgen::Generator gen(7, size);
    Bytes streamed;
    std::uint8_t buf[1000];  // reads straddle sector boundaries
    while (std::size_t n = gen.read(buf, sizeof buf)) streamed.insert(streamed.end(), buf, buf + n);
    EXPECT_EQ(streamed, whole);

    const std::string path = ::testing::TempDir() + "cdgen_test.bin";
    cdgen::write_image(path, 7, size);
    std::ifstream f(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    EXPECT_EQ(file, whole);

    // A directory cannot be opened as an output file, so this reaches the error path.
    EXPECT_THROW(cdgen::write_image(::testing::TempDir(), 7, size), std::runtime_error);
}

TEST(CdgenImage, SectorsFollowTheRunPlan) {
    const std::uint64_t sectors = 3000;
    Bytes img;
    cdgen::make_image(11, sectors * kSector, img);
    // The plan is made separately from the image with the same seed and sector count, so the two
    // must agree on where each run starts.
    const auto runs = cdgen::plan(11, sectors);

    std::uint32_t next = 0;
    for (const cdgen::Run& run : runs) {
        ASSERT_EQ(run.first_lba, next);
        next += run.sectors;
        // The last run may reach past the requested sectors, so the image bound is tested as well.
        // That is also why the total is compared with GE at the end.
        for (std::uint32_t i = 0; i < run.sectors && run.first_lba + i < sectors; ++i) {
            const std::uint32_t lba = run.first_lba + i;
            const std::uint8_t* s = &img[lba * kSector];
            const std::uint32_t f = lba + 150;
            ASSERT_EQ(s[12], ((f / 4500 / 10) << 4 | (f / 4500 % 10))) << lba;
            ASSERT_EQ(s[13], ((f / 75 % 60 / 10) << 4 | (f / 75 % 60 % 10))) << lba;
            ASSERT_EQ(s[14], ((f % 75 / 10) << 4 | (f % 75 % 10))) << lba;
            // The end marker belongs to the planned end of a run. A run cut off by the end of the
            // image therefore never shows 0x89.
            const bool last = i + 1 == run.sectors;
            ASSERT_EQ(s[18], last ? 0x89 : 0x08) << lba;
            ASSERT_EQ(s[22], s[18]);
            ASSERT_EQ(le32(s + 2072), bitwise_edc(s + 16, 2056)) << lba;
            // Address, submode and EDC are checked on each sector, but parity and content only on
            // the first of each run. That sector must be all zero for the Zero kind and must not
            // be for the others.
            if (i == 0) {
                ASSERT_EQ(bad_codewords(s), 0) << lba;
                const bool zero = std::all_of(s + 24, s + 2072, [](std::uint8_t x) { return x == 0; });
                EXPECT_EQ(zero, run.kind == cdgen::Kind::Zero) << lba;
            }
        }
    }
    EXPECT_GE(next, sectors);
}

TEST(CdgenImage, ContentMixLikeAGameDisc) {
    // File sizes and share of each kind over a CD-sized layout.
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        std::uint64_t count[cdgen::kKindCount] = {};
        std::uint64_t total = 0;
        for (const cdgen::Run& r : cdgen::plan(seed, 300000)) {
            ASSERT_GE(r.sectors, 8u);     // 16 KB
            ASSERT_LE(r.sectors, 2048u);  // 4 MB
            // The kind serves as an index here and into kTargetPercent below, so the enum's values
            // must stay below kKindCount and in the order of that table.
            count[static_cast<int>(r.kind)] += r.sectors;
            total += r.sectors;
        }
        for (int k = 0; k < cdgen::kKindCount; ++k)
            EXPECT_NEAR(100.0 * count[k] / total, cdgen::kTargetPercent[k], 2.0) << seed << " " << k;
    }

    // Compressibility of each kind's user data (first run of each kind),
    // and of a whole image.
    const std::uint64_t sectors = 7000;  // about 16 MB
    Bytes img;
    cdgen::make_image(1, sectors * kSector, img);
    struct Range {
        cdgen::Kind kind;
        double lo, hi;
    };
    // The upper bound for Media is above 1 because deflate adds a few bytes of framing to data it
    // cannot shrink.
    const Range ranges[] = {{cdgen::Kind::Media, 0.97, 1.01},
                            {cdgen::Kind::Code, 0.35, 0.75},
                            {cdgen::Kind::Zero, 0.0, 0.02},
                            {cdgen::Kind::Text, 0.15, 0.50}};
    const auto runs = cdgen::plan(1, sectors);
    for (const Range& want : ranges) {
        SCOPED_TRACE(static_cast<int>(want.kind));
        // Only a run that lies wholly inside the image will do, as copying its sectors would
        // otherwise read past the end of img.
        auto run = std::find_if(runs.begin(), runs.end(), [&](const cdgen::Run& r) {
            return r.kind == want.kind && r.first_lba + r.sectors <= sectors;
        });
        ASSERT_NE(run, runs.end());
        // Just the user data is gathered; sync, headers and parity would blur the ratio of the
        // kind. The whole-image ratio further down includes them.
        Bytes user;
        for (std::uint32_t i = 0; i < run->sectors; ++i) {
            const std::uint8_t* s = &img[(run->first_lba + i) * kSector];
            user.insert(user.end(), s + 24, s + 2072);
        }
        const double r = deflate_ratio(user.data(), user.size());
        EXPECT_GE(r, want.lo);
        EXPECT_LE(r, want.hi);
    }
    const double whole = deflate_ratio(img.data(), img.size());
    EXPECT_GT(whole, 0.4);
    EXPECT_LT(whole, 0.9);
}

// ------------------------------------------------------------ audio

TEST(CdgenAudio, DeterministicPrefixOfLongerStream) {
    Bytes big, other;
    cdgen::make_audio(5, 3u << 20, big);
    cdgen::make_audio(6, 3u << 20, other);
    EXPECT_NE(big, other);
    // A stereo sample pair takes 4 bytes, so sizes such as 1, 3 and 2353 cut the stream inside a
    // pair.
    for (std::uint64_t size : {0ull, 1ull, 3ull, 4ull, 2353ull, 1000001ull}) {
        Bytes a;
        cdgen::make_audio(5, size, a);
        ASSERT_EQ(a.size(), size);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), big.begin())) << size;
    }
    // As for the images: the same bytes on every build and machine.
    EXPECT_EQ(crc32(0, big.data(), static_cast<uInt>(big.size())), 0xA1E01CD8u);

    cdgen::AudioGenerator gen(5, big.size());
    Bytes streamed;
    std::uint8_t buf[999];  // reads straddle sample pairs
    while (std::size_t n = gen.read(buf, sizeof buf)) streamed.insert(streamed.end(), buf, buf + n);
    EXPECT_EQ(streamed, big);
    const std::string path = ::testing::TempDir() + "cdgen_audio.bin";
    cdgen::write_audio(path, 5, 5000);
    std::ifstream f(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    // The file is compared with the start of the 3 MB stream, so writing a short file must also
    // give a prefix of the longer one. The size is tested first, before the contents are compared.
    EXPECT_TRUE(file.size() == 5000 && std::equal(file.begin(), file.end(), big.begin()));
    EXPECT_THROW(cdgen::write_audio(::testing::TempDir(), 5, 5000), std::runtime_error);
}

TEST(CdgenAudio, SoundsLikeMusicNotNoise) {
    for (std::uint64_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        Bytes pcm;
        cdgen::make_audio(seed, 20 * 44100 * 4, pcm);  // 20 seconds
        const auto sample = [&](std::size_t i) {  // little-endian 16-bit
            // The two bytes are joined as an int and then narrowed to restore the sign: FF FF is
            // 65535, which becomes -1.
            return static_cast<double>(static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8));
        };
        // This counts single samples of both channels, which are interleaved: 20 x 44100 x 2 =
        // 1,764,000. Sample i - 2 is thus the previous one of the same channel, and an odd i pairs
        // with the other channel at i - 1.
        const std::size_t n = pcm.size() / 2;
        // All three are sums of squares, so they can be compared as ratios whatever the loudness.
        // For uncorrelated noise, change would be about twice the energy, ten times the limit
        // below; identical channels would give a stereo sum of 0.
        double energy = 0, change = 0, stereo = 0;
        std::size_t clipped = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = sample(i);
            energy += x * x;
            if (x >= 32767 || x <= -32768) ++clipped;
            if (i >= 2) change += (x - sample(i - 2)) * (x - sample(i - 2));  // same channel
            if (i % 2 == 1) stereo += (x - sample(i - 1)) * (x - sample(i - 1));
        }
        const double rms = std::sqrt(energy / n);
        EXPECT_GT(rms, 2000.0);
        EXPECT_LT(rms, 16000.0);
        EXPECT_LT(clipped, n / 1000);
        // Predictable from sample to sample, as tones are and noise is not.
        EXPECT_LT(change, 0.2 * energy);
        // The channels differ: the voices sit apart in the stereo field.
        EXPECT_GT(stereo, 0.05 * energy);
        // Harder for deflate than the data track, not random.
        const double r = deflate_ratio(pcm.data(), pcm.size());
        EXPECT_GT(r, 0.7);
        EXPECT_LT(r, 0.97);
    }
}

}  // namespace
