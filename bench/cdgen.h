// Generator of realistic raw CD-ROM XA data (Mode 2 Form 1, 2,352-byte
// sectors) for benchmarking the packer on input that resembles a game disc.
//
// Output is fully determined by a 64-bit seed: it uses only its own integer
// PRNG and no floating point, so every build on every machine produces the
// same bytes.  An image of N bytes is always the first N bytes of any larger
// image made from the same seed, so a size that is not a multiple of 2,352
// simply truncates the last sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cdgen {

inline constexpr std::size_t kSectorSize = 2352;
inline constexpr std::size_t kUserDataSize = 2048;

// Subheader submode bits (CD-ROM XA).
inline constexpr std::uint8_t kSubmodeEOR = 0x01;   // end of record
inline constexpr std::uint8_t kSubmodeData = 0x08;  // data sector
inline constexpr std::uint8_t kSubmodeEOF = 0x80;   // end of file

// EDC as used by CD-ROM sectors: CRC-32 with the ECMA-130 polynomial
// (x^16+x^15+x^2+1)(x^16+x^2+x+1), processed LSB first (reflected constant
// 0xD8018001), initial value 0, no final inversion.
std::uint32_t edc(const std::uint8_t* data, std::size_t len);

// Builds a complete Mode 2 Form 1 sector for `lba` (address written as MSF
// of lba + 150 frames) from 2,048 bytes of user data: sync, header,
// subheader (file 0, channel 0, the given submode, coding info 0, twice),
// user data, EDC over bytes 16..2071 and P/Q ECC computed with the header
// taken as zero.
void build_sector(std::uint32_t lba, const std::uint8_t* user_data,
                  std::uint8_t submode, std::uint8_t* out2352);

// What a run of sectors (a "file" on the disc) contains.
enum class Kind : std::uint8_t {
    Media,  // already-compressed audio/video/textures: high-entropy bytes
    Code,   // MIPS-like executable: 32-bit words, recurring opcodes
    Zero,   // padding and empty space
    Text,   // words from a small vocabulary
};
inline constexpr int kKindCount = 4;

// Share of user data each kind aims for, in percent (indexed by Kind).
inline constexpr int kTargetPercent[kKindCount] = {40, 30, 20, 10};

struct Run {
    std::uint32_t first_lba;
    std::uint32_t sectors;  // 8..2048 sectors, i.e. 16 KB up to 4 MB
    Kind kind;
};

// Layout of the runs covering at least the first `sectors` sectors.  The
// last run may extend past the end; it is cut there without an EOF mark.
std::vector<Run> plan(std::uint64_t seed, std::uint64_t sectors);

namespace detail {
// xoshiro256** seeded through splitmix64.
struct Rng {
    std::uint64_t s[4];
    explicit Rng(std::uint64_t seed);
    std::uint64_t next();
    std::uint32_t below(std::uint32_t n);  // uniform in [0, n), n > 0
};

// Produces the endless sequence of runs for a seed.
class Planner {
public:
    explicit Planner(std::uint64_t seed);
    Run next();

private:
    Rng rng_;
    std::uint64_t kind_sectors_[kKindCount] = {};
    std::uint64_t total_sectors_ = 0;
};
}  // namespace detail

// Streaming source of image bytes; memory use does not depend on size.
class Generator {
public:
    Generator(std::uint64_t seed, std::uint64_t size_bytes);

    // Copies up to `n` next bytes to `out`; returns the count, 0 at the end.
    std::size_t read(std::uint8_t* out, std::size_t n);

    std::uint64_t remaining() const { return size_ - pos_; }

private:
    void next_sector();

    std::uint64_t seed_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    detail::Planner planner_;
    Run run_{0, 0, Kind::Zero};
    std::uint32_t run_pos_ = 0;
    detail::Rng content_;
    std::uint32_t lba_ = 0;
    std::uint8_t sector_[kSectorSize];
    std::size_t sector_pos_ = kSectorSize;  // bytes of sector_ already read
};

// Whole image in memory (for tests and small images).
void make_image(std::uint64_t seed, std::uint64_t size_bytes,
                std::vector<std::uint8_t>& out);

// Streams the image to a file; throws std::runtime_error on I/O failure.
void write_image(const std::string& path, std::uint64_t seed,
                 std::uint64_t size_bytes);

// CD audio: 44.1 kHz 16-bit stereo PCM, little-endian, left sample first,
// as an AUDIO track's sectors hold it in a .bin.  Music-like rather than
// noise: three voices (bass, chords, melody) play notes of a pentatonic
// scale with a few harmonics and a decaying envelope, each placed in the
// stereo field, with a drum hit on every beat and a noise floor, so that
// lossless audio coders find about as much to do as on a game's music.
// Same guarantees as the image: integer arithmetic only, fully determined
// by the seed, a shorter stream a prefix of a longer one.
inline constexpr std::size_t kAudioFrameBytes = 4;  // one left/right pair

class AudioGenerator {
public:
    AudioGenerator(std::uint64_t seed, std::uint64_t size_bytes);

    // Copies up to `n` next bytes to `out`; returns the count, 0 at the end.
    std::size_t read(std::uint8_t* out, std::size_t n);

private:
    struct Voice {
        std::uint32_t phase[3] = {};  // fundamental and two harmonics
        std::uint32_t step = 0;       // phase increment of the fundamental
        std::int32_t level = 0;       // envelope, Q16
        std::int32_t decay = 0;       // envelope factor per sample, Q16
        std::uint32_t left = 0;       // samples until the next note
        std::int32_t pan = 0;         // 0 (left) .. 256 (right)
        std::int32_t gain = 0;        // Q8
        int octave = 0;               // lowest octave of its notes
    };
    void next_frame();
    void start_note(Voice& v);

    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    detail::Rng rng_;
    Voice voices_[3];
    std::uint32_t beat_ = 0;          // samples per beat
    std::uint32_t beat_left_ = 0;
    std::int32_t drum_ = 0;           // drum envelope, Q16
    int key_ = 0;                     // semitone of the scale's root
    std::uint8_t frame_[kAudioFrameBytes];
    std::size_t frame_pos_ = kAudioFrameBytes;
};

void make_audio(std::uint64_t seed, std::uint64_t size_bytes,
                std::vector<std::uint8_t>& out);

// Streams audio to a file; throws std::runtime_error on I/O failure.
void write_audio(const std::string& path, std::uint64_t seed,
                 std::uint64_t size_bytes);

}  // namespace cdgen
