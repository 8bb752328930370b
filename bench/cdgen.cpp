#include "cdgen.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace cdgen {
namespace {

// ---------------------------------------------------------------- EDC

constexpr std::uint32_t kEdcPoly = 0xD8018001u;  // reflected ECMA-130 EDC

// Slicing-by-8 tables: t[0] is the byte-wise table, t[k][i] advances the
// CRC of byte i followed by k zero bytes.
using EdcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr EdcTables make_edc_tables() {
    EdcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? kEdcPoly : 0u);
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

constexpr EdcTables kEdc = make_edc_tables();

// ---------------------------------------------------------------- ECC
//
// ECMA-130 Annex A: the 2,064 bytes from the header to the end of the EDC
// area, followed by the P and Q parity, form 1,170 16-bit words S(n); the
// two bytes of a word lie in separate, identically treated byte planes.
// Every codeword C has two parity symbols and must satisfy
//     sum C_i = 0   and   sum alpha^(len-1-i) C_i = 0
// in GF(2^8) with field polynomial x^8+x^4+x^3+x^2+1 (alpha = 2).
//   P: 43 columns Np of S(43*Mp + Np), Mp = 0..23; parity at S(1032+Np)
//      and S(1075+Np).
//   Q: 26 diagonals Nq of S((44*Mq + 43*Nq) mod 1118), Mq = 0..42, over
//      the data and P parity; parity at S(1118+Nq) and S(1144+Nq).
// With A = sum of data and H = sum alpha^(k-1-i) d_i over the k data
// symbols, the parity is p0 = (A + alpha^2 H) / (1 + alpha), p1 = A + p0.

constexpr std::uint8_t gf_mul2(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x >> 7) * 0x1D));
}

constexpr std::array<std::uint8_t, 256> make_div_1_plus_alpha() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        const auto x = static_cast<std::uint8_t>(i);
        t[static_cast<std::uint8_t>(x ^ gf_mul2(x))] = x;
    }
    return t;
}

constexpr auto kDiv1PlusAlpha = make_div_1_plus_alpha();

inline void parity(std::uint8_t a, std::uint8_t h, std::uint8_t& p0,
                   std::uint8_t& p1) {
    p0 = kDiv1PlusAlpha[static_cast<std::uint8_t>(a ^ gf_mul2(gf_mul2(h)))];
    p1 = static_cast<std::uint8_t>(a ^ p0);
}

// `s` points at the header (sector offset 12).
void compute_p(std::uint8_t* s) {
    constexpr int kCols = 86;  // 43 word columns x 2 byte planes
    std::uint8_t a[kCols] = {};
    std::uint8_t h[kCols] = {};
    for (int row = 0; row < 24; ++row) {
        const std::uint8_t* r = s + row * kCols;
        for (int j = 0; j < kCols; ++j) {
            a[j] ^= r[j];
            h[j] = static_cast<std::uint8_t>(gf_mul2(h[j]) ^ r[j]);
        }
    }
    for (int j = 0; j < kCols; ++j) parity(a[j], h[j], s[2064 + j], s[2150 + j]);
}

// Word offsets of the Q diagonals, step-major: entry 26*mq + nq is word
// (44*mq + 43*nq) mod 1118.
constexpr std::array<std::uint16_t, 43 * 26> make_q_index() {
    std::array<std::uint16_t, 43 * 26> t{};
    for (int mq = 0; mq < 43; ++mq)
        for (int nq = 0; nq < 26; ++nq)
            t[26 * mq + nq] = static_cast<std::uint16_t>((44 * mq + 43 * nq) % 1118);
    return t;
}

constexpr auto kQIndex = make_q_index();

void compute_q(std::uint8_t* s) {
    // Gather the diagonals into rows so the 52 codewords are computed
    // side by side like the P columns.
    constexpr int kCols = 52;  // 26 diagonals x 2 byte planes
    std::uint8_t rows[43][kCols];
    for (int mq = 0; mq < 43; ++mq)
        for (int nq = 0; nq < 26; ++nq) {
            const int w = kQIndex[26 * mq + nq];
            rows[mq][2 * nq] = s[2 * w];
            rows[mq][2 * nq + 1] = s[2 * w + 1];
        }
    std::uint8_t a[kCols] = {};
    std::uint8_t h[kCols] = {};
    for (int mq = 0; mq < 43; ++mq)
        for (int j = 0; j < kCols; ++j) {
            a[j] ^= rows[mq][j];
            h[j] = static_cast<std::uint8_t>(gf_mul2(h[j]) ^ rows[mq][j]);
        }
    for (int j = 0; j < kCols; ++j) parity(a[j], h[j], s[2236 + j], s[2288 + j]);
}

constexpr std::uint8_t bcd(std::uint32_t v) {
    return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

// ---------------------------------------------------------------- PRNG

std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

inline void put_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// ---------------------------------------------------------------- content

void fill_media(detail::Rng& rng, std::uint8_t* out) {
    for (std::size_t i = 0; i < kUserDataSize; i += 8) {
        const std::uint64_t v = rng.next();
        put_le32(out + i, static_cast<std::uint32_t>(v));
        put_le32(out + i + 4, static_cast<std::uint32_t>(v >> 32));
    }
}

// MIPS R3000 encodings.
constexpr std::uint32_t op_i(std::uint32_t op, std::uint32_t rs,
                             std::uint32_t rt, std::uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
constexpr std::uint32_t op_r(std::uint32_t rs, std::uint32_t rt,
                             std::uint32_t rd, std::uint32_t sa,
                             std::uint32_t fn) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
constexpr std::uint32_t kSp = 29, kRa = 31, kGp = 28, kZero = 0;
constexpr std::uint32_t kJrRa = op_r(kRa, 0, 0, 0, 0x08);

// Commonly used registers first: v0 v1 a0 a1 a2 a3 t0 s0 t1 s1 t2 s2 ...
constexpr std::uint32_t kRegs[16] = {2, 3, 4, 5, 16, 6, 7, 8,
                                     17, 9, 10, 18, 11, 19, 12, 20};

// Small random numbers, 16 bits at a time from each 64-bit draw.
class Bits {
public:
    explicit Bits(detail::Rng& rng) : rng_(rng) {}

    std::uint32_t below(std::uint32_t n) {  // uniform enough in [0, n), n <= 65536
        if (left_ == 0) {
            pool_ = rng_.next();
            left_ = 4;
        }
        const auto v = static_cast<std::uint32_t>(pool_ & 0xFFFFu);
        pool_ >>= 16;
        --left_;
        return (v * n) >> 16;
    }

private:
    detail::Rng& rng_;
    std::uint64_t pool_ = 0;
    int left_ = 0;
};

std::uint32_t skewed(Bits& rng, std::uint32_t n) {
    return std::min(rng.below(n), rng.below(n));
}

std::uint32_t reg(Bits& rng) { return kRegs[skewed(rng, 16)]; }

// One "instruction group" of 1..4 words; returns the number written (the
// caller guarantees room for 4).
int code_group(Bits& rng, std::uint32_t* w) {
    const std::uint32_t r = rng.below(100);
    if (r < 4) {  // function epilogue
        const std::uint32_t frame = 8 * (2 + rng.below(6));
        w[0] = op_i(0x23, kSp, kRa, frame - 4);  // lw ra, frame-4(sp)
        w[1] = kJrRa;
        w[2] = op_i(0x09, kSp, kSp, frame);  // addiu sp, sp, frame
        return 3;
    }
    if (r < 8) {  // function prologue
        const std::uint32_t frame = 8 * (2 + rng.below(6));
        w[0] = op_i(0x09, kSp, kSp, 0u - frame);
        w[1] = op_i(0x2B, kSp, kRa, frame - 4);  // sw ra, frame-4(sp)
        w[2] = op_i(0x2B, kSp, 16, frame - 8);   // sw s0, frame-8(sp)
        return 3;
    }
    if (r < 18) {  // call with delay slot
        const std::uint32_t func = skewed(rng, 96);
        const std::uint32_t target = 0x80010000u + 0x100u * func + 4 * ((func * func) % 61u);
        w[0] = (0x03u << 26) | ((target >> 2) & 0x03FFFFFFu);  // jal target
        w[1] = rng.below(2) ? 0u : op_i(0x09, kZero, 4, rng.below(16));
        return 2;
    }
    if (r < 24) {  // load a 32-bit address
        const std::uint32_t rt = reg(rng);
        w[0] = op_i(0x0F, 0, rt, 0x8001 + skewed(rng, 16));
        w[1] = op_i(0x09, rt, rt, 4 * rng.below(512));
        return 2;
    }
    if (r < 29) {  // branch with delay slot
        w[0] = op_i(rng.below(2) ? 0x04 : 0x05, reg(rng),
                    rng.below(2) ? kZero : reg(rng), 0u - 8 + rng.below(40));
        w[1] = 0;
        return 2;
    }
    if (r < 44) {  // load word
        const std::uint32_t base = rng.below(3) ? kSp : (rng.below(2) ? kGp : reg(rng));
        w[0] = op_i(0x23, base, reg(rng), 4 * skewed(rng, 32));
        return 1;
    }
    if (r < 54) {  // store word / byte
        const std::uint32_t base = rng.below(3) ? kSp : reg(rng);
        w[0] = op_i(rng.below(4) ? 0x2B : 0x28, base, reg(rng), 4 * skewed(rng, 32));
        return 1;
    }
    if (r < 68) {  // addiu with a small immediate
        w[0] = op_i(0x09, reg(rng), reg(rng),
                    rng.below(4) ? rng.below(32) : 0u - rng.below(32));
        return 1;
    }
    if (r < 78) {  // register arithmetic: addu subu and or slt sltu
        static constexpr std::uint32_t fn[] = {0x21, 0x21, 0x23, 0x24, 0x25, 0x2A, 0x2B};
        w[0] = op_r(reg(rng), reg(rng), reg(rng), 0, fn[rng.below(7)]);
        return 1;
    }
    if (r < 84) {  // shifts
        static constexpr std::uint32_t sa[] = {1, 2, 2, 3, 4, 8, 16, 24};
        w[0] = op_r(0, reg(rng), reg(rng), sa[rng.below(8)], rng.below(3) ? 0x00 : 0x02);
        return 1;
    }
    if (r < 88) {  // andi / ori with a mask
        static constexpr std::uint32_t imm[] = {0xFF, 0xFFFF, 1, 0x80, 0x0F, 0x7FFF};
        w[0] = op_i(rng.below(2) ? 0x0C : 0x0D, reg(rng), reg(rng), imm[rng.below(6)]);
        return 1;
    }
    if (r < 90) {  // move (addu rd, rs, zero)
        w[0] = op_r(reg(rng), kZero, reg(rng), 0, 0x21);
        return 1;
    }
    w[0] = 0;  // nop
    return 1;
}

void fill_code(detail::Rng& source, std::uint8_t* out) {
    Bits rng(source);
    constexpr std::size_t kWords = kUserDataSize / 4;
    std::uint32_t words[kWords + 4];
    std::size_t n = 0;
    if (rng.below(8) == 0) {
        // A data table inside the executable: small increasing values.
        std::uint32_t v = rng.below(256);
        const std::uint32_t step = 1 + rng.below(16);
        const std::size_t len = 16 + rng.below(128);
        for (; n < len; ++n) {
            words[n] = v;
            v += step + rng.below(4);
        }
    }
    while (n < kWords) n += static_cast<std::size_t>(code_group(rng, words + n));
    for (std::size_t i = 0; i < kWords; ++i) put_le32(out + 4 * i, words[i]);
}

constexpr const char* kVocabulary[] = {
    "the",     "of",      "to",      "and",     "a",       "you",
    "is",      "in",      "it",      "press",   "button",  "start",
    "select",  "game",    "memory",  "card",    "save",    "load",
    "data",    "level",   "stage",   "player",  "enemy",   "item",
    "weapon",  "magic",   "attack",  "defense", "points",  "score",
    "time",    "continue", "over",   "please",  "insert",  "disc",
    "wait",    "loading", "error",   "slot",    "block",   "options",
    "sound",   "music",   "volume",  "stereo",  "mono",    "controller",
    "vibration", "menu",  "exit",    "yes",     "no",      "world",
    "castle",  "forest",  "village", "key",     "door",    "gold",
    "potion",  "found",   "cannot",  "open",
};
constexpr std::uint32_t kVocabularySize =
    static_cast<std::uint32_t>(sizeof kVocabulary / sizeof kVocabulary[0]);

void fill_text(detail::Rng& source, std::uint8_t* out) {
    Bits rng(source);
    std::size_t i = 0;
    bool capital = true;
    while (i < kUserDataSize) {
        const char* word = kVocabulary[skewed(rng, kVocabularySize)];
        for (const char* c = word; *c && i < kUserDataSize; ++c) {
            char ch = *c;
            if (capital && c == word) ch = static_cast<char>(ch - 'a' + 'A');
            out[i++] = static_cast<std::uint8_t>(ch);
        }
        const std::uint32_t r = rng.below(16);
        const char* sep = r == 0 ? ".\n" : r == 1 ? ", " : r == 2 ? ". " : " ";
        capital = r == 0 || r == 2;
        for (const char* c = sep; *c && i < kUserDataSize; ++c)
            out[i++] = static_cast<std::uint8_t>(*c);
    }
}

}  // namespace

// ---------------------------------------------------------------- public

std::uint32_t edc(const std::uint8_t* data, std::size_t len) {
    std::uint32_t c = 0;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const std::uint8_t* p = data + i;
        c ^= static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        c = kEdc[7][c & 0xFFu] ^ kEdc[6][(c >> 8) & 0xFFu] ^ kEdc[5][(c >> 16) & 0xFFu] ^
            kEdc[4][c >> 24] ^ kEdc[3][p[4]] ^ kEdc[2][p[5]] ^ kEdc[1][p[6]] ^ kEdc[0][p[7]];
    }
    for (; i < len; ++i) c = (c >> 8) ^ kEdc[0][(c ^ data[i]) & 0xFFu];
    return c;
}

void build_sector(std::uint32_t lba, const std::uint8_t* user_data,
                  std::uint8_t submode, std::uint8_t* out) {
    out[0] = 0x00;
    std::memset(out + 1, 0xFF, 10);
    out[11] = 0x00;

    // The header is zero while the ECC is computed (Mode 2 Form 1).
    std::memset(out + 12, 0, 4);
    const std::uint8_t sub[4] = {0x00, 0x00, submode, 0x00};
    std::memcpy(out + 16, sub, 4);
    std::memcpy(out + 20, sub, 4);
    std::memcpy(out + 24, user_data, kUserDataSize);
    put_le32(out + 2072, edc(out + 16, 2056));
    compute_p(out + 12);
    compute_q(out + 12);

    // Minutes past 99 cannot be written in BCD; they wrap.
    const std::uint32_t frames = lba + 150;
    out[12] = bcd(frames / (75 * 60) % 100);
    out[13] = bcd(frames / 75 % 60);
    out[14] = bcd(frames % 75);
    out[15] = 0x02;
}

namespace detail {

Rng::Rng(std::uint64_t seed) {
    for (auto& w : s) w = splitmix64(seed);
}

std::uint64_t Rng::next() {
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

std::uint32_t Rng::below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
}

Planner::Planner(std::uint64_t seed) : rng_(seed) {}

Run Planner::next() {
    // Roughly log-uniform length: 8..16, 16..32, ..., 1024..2048 sectors.
    const std::uint32_t base = 8u << rng_.below(8);
    const std::uint32_t sectors = base + rng_.below(base + 1);

    // Pick the kind at random, weighted by how far each kind would be
    // below its target share once this run is added, so that the mix
    // stays close to the targets even for small images.
    std::uint64_t weight[kKindCount];
    std::uint64_t sum = 0;
    const std::uint64_t after = total_sectors_ + sectors;
    for (int k = 0; k < kKindCount; ++k) {
        const std::uint64_t want = static_cast<std::uint64_t>(kTargetPercent[k]) * after;
        const std::uint64_t have = 100 * kind_sectors_[k];
        weight[k] = want > have ? want - have : 1;
        sum += weight[k];
    }
    std::uint64_t pick = rng_.next() % sum;
    int kind = 0;
    while (pick >= weight[kind]) pick -= weight[kind++];

    const Run run{static_cast<std::uint32_t>(total_sectors_), sectors,
                  static_cast<Kind>(kind)};
    kind_sectors_[kind] += sectors;
    total_sectors_ = after;
    return run;
}

}  // namespace detail

std::vector<Run> plan(std::uint64_t seed, std::uint64_t sectors) {
    std::vector<Run> runs;
    detail::Planner planner(seed);
    for (std::uint64_t covered = 0; covered < sectors;) {
        runs.push_back(planner.next());
        covered += runs.back().sectors;
    }
    return runs;
}

Generator::Generator(std::uint64_t seed, std::uint64_t size_bytes)
    : seed_(seed), size_(size_bytes), planner_(seed), content_(0) {}

void Generator::next_sector() {
    if (run_pos_ == run_.sectors) {
        run_ = planner_.next();
        run_pos_ = 0;
        content_ = detail::Rng(seed_ ^ (0xD1B54A32D192ED03ull * (run_.first_lba + 1ull)));
    }
    std::uint8_t data[kUserDataSize];
    switch (run_.kind) {
        case Kind::Media: fill_media(content_, data); break;
        case Kind::Code: fill_code(content_, data); break;
        case Kind::Zero: std::memset(data, 0, sizeof data); break;
        case Kind::Text: fill_text(content_, data); break;
    }
    ++run_pos_;
    std::uint8_t submode = kSubmodeData;
    if (run_pos_ == run_.sectors) submode |= kSubmodeEOR | kSubmodeEOF;
    build_sector(lba_++, data, submode, sector_);
    sector_pos_ = 0;
}

std::size_t Generator::read(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && pos_ < size_) {
        if (sector_pos_ == kSectorSize) next_sector();
        std::size_t take = std::min(n - done, kSectorSize - sector_pos_);
        take = static_cast<std::size_t>(std::min<std::uint64_t>(take, size_ - pos_));
        std::memcpy(out + done, sector_ + sector_pos_, take);
        sector_pos_ += take;
        pos_ += take;
        done += take;
    }
    return done;
}

void make_image(std::uint64_t seed, std::uint64_t size_bytes,
                std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(size_bytes));
    Generator gen(seed, size_bytes);
    gen.read(out.data(), out.size());
}

namespace {

// Streams any of the generators to a file.
template <typename Source>
void write_stream(const std::string& path, Source& gen) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error(path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> buf(256 * kSectorSize);
    while (std::size_t n = gen.read(buf.data(), buf.size())) {
        if (std::fwrite(buf.data(), 1, n, f) != n) {
            const int err = errno;
            std::fclose(f);
            throw std::runtime_error(path + ": write failed: " + std::strerror(err));
        }
    }
    if (std::fclose(f) != 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
}

// ---------------------------------------------------------------- audio

constexpr std::uint32_t kSampleRate = 44100;

// Equal-tempered semitone ratios 2^(k/12) in Q16.
constexpr std::uint32_t kSemitone[12] = {65536, 69433, 73562, 77936, 82570, 87480,
                                         92682, 98193, 104032, 110218, 116772, 123715};
constexpr int kPentatonic[5] = {0, 2, 4, 7, 9};
constexpr std::uint32_t kBaseHz = 110;  // A2

// Sine of a phase (a full turn is 2^32) in Q15: a parabola through the
// zeros and peaks, then one refinement step (error about 0.1 %).
std::int32_t sine(std::uint32_t phase) {
    const std::int32_t x = static_cast<std::int16_t>(phase >> 16);  // -pi .. pi
    const std::int32_t ax = x < 0 ? -x : x;
    std::int32_t y = (x * (32768 - ax)) >> 13;  // 4x(1 - |x|)
    const std::int32_t ay = y < 0 ? -y : y;
    y += ((((y * ay) >> 15) - y) * 7373) >> 15;  // 0.225 (y|y| - y)
    return y;
}

std::int16_t clamp16(std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}

}  // namespace

void write_image(const std::string& path, std::uint64_t seed,
                 std::uint64_t size_bytes) {
    Generator gen(seed, size_bytes);
    write_stream(path, gen);
}

AudioGenerator::AudioGenerator(std::uint64_t seed, std::uint64_t size_bytes)
    : size_(size_bytes), rng_(seed ^ 0xA0761D6478BD642Full) {
    key_ = static_cast<int>(rng_.below(12));
    beat_ = kSampleRate * 60 / (80 + rng_.below(80));  // 80..159 beats a minute
    // Bass in the middle, chords to the left, melody to the right.
    const std::int32_t pans[3] = {128, 72, 184};
    const std::int32_t gains[3] = {192, 144, 176};
    const int octaves[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        voices_[i].pan = pans[i];
        voices_[i].gain = gains[i];
        voices_[i].octave = octaves[i];
    }
}

void AudioGenerator::start_note(Voice& v) {
    // Lengths in half beats: the bass 2 or 4, the chords 4 to 8, the
    // melody 1 to 4; one note in ten is a rest.
    const std::uint32_t halves = v.octave == 0   ? 2 + 2 * rng_.below(2)
                                 : v.octave == 1 ? 4 + rng_.below(5)
                                                 : 1 + rng_.below(4);
    v.left = halves * (beat_ / 2);
    if (rng_.below(10) == 0) {
        v.level = 0;
        return;
    }
    const int note = static_cast<int>(rng_.below(10));  // two octaves of the scale
    const int semitone = key_ + kPentatonic[note % 5];
    const int octave = v.octave + note / 5 + semitone / 12;
    const std::uint64_t hz_q16 = static_cast<std::uint64_t>(kBaseHz << octave) * kSemitone[semitone % 12];
    v.step = static_cast<std::uint32_t>(hz_q16 * 65536 / kSampleRate);
    v.level = 65536;
    v.decay = v.octave == 0 ? 65532 : v.octave == 1 ? 65534 : 65527;
}

void AudioGenerator::next_frame() {
    if (beat_left_ == 0) {
        beat_left_ = beat_;
        drum_ = 65536;
    }
    --beat_left_;
    std::int32_t left = 0, right = 0;
    for (Voice& v : voices_) {
        if (v.left == 0) start_note(v);
        --v.left;
        if (v.level == 0) continue;
        const std::int32_t tone = sine(v.phase[0]) + sine(v.phase[1]) / 2 + sine(v.phase[2]) / 4;
        v.phase[0] += v.step;
        v.phase[1] += 2 * v.step;
        v.phase[2] += 3 * v.step;
        const std::int32_t s = static_cast<std::int32_t>((static_cast<std::int64_t>(tone) * v.level) >> 16) *
                               v.gain >> 8;
        left += s * (256 - v.pan) >> 8;
        right += s * v.pan >> 8;
        v.level = static_cast<std::int32_t>((static_cast<std::int64_t>(v.level) * v.decay) >> 16);
    }
    const std::uint64_t r = rng_.next();
    const std::int32_t hit = static_cast<std::int32_t>((static_cast<std::int64_t>(
                                 static_cast<std::int16_t>(r)) * drum_) >> 18);
    drum_ = static_cast<std::int32_t>((static_cast<std::int64_t>(drum_) * 65400) >> 16);
    // The noise floor: a few bits of each sample that no predictor finds.
    left += hit + static_cast<std::int32_t>((r >> 16) & 0x1FF) - 256;
    right += hit + static_cast<std::int32_t>((r >> 32) & 0x1FF) - 256;
    const std::int16_t l = clamp16(left), rr = clamp16(right);
    frame_[0] = static_cast<std::uint8_t>(l);
    frame_[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(l) >> 8);
    frame_[2] = static_cast<std::uint8_t>(rr);
    frame_[3] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(rr) >> 8);
    frame_pos_ = 0;
}

std::size_t AudioGenerator::read(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && pos_ < size_) {
        if (frame_pos_ == kAudioFrameBytes) next_frame();
        std::size_t take = std::min(n - done, kAudioFrameBytes - frame_pos_);
        take = static_cast<std::size_t>(std::min<std::uint64_t>(take, size_ - pos_));
        std::memcpy(out + done, frame_ + frame_pos_, take);
        frame_pos_ += take;
        pos_ += take;
        done += take;
    }
    return done;
}

void make_audio(std::uint64_t seed, std::uint64_t size_bytes,
                std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(size_bytes));
    AudioGenerator gen(seed, size_bytes);
    gen.read(out.data(), out.size());
}

void write_audio(const std::string& path, std::uint64_t seed,
                 std::uint64_t size_bytes) {
    AudioGenerator gen(seed, size_bytes);
    write_stream(path, gen);
}

}  // namespace cdgen
