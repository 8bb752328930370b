// FLAC frames, as far as CD audio needs them (the format of the FLAC
// project's "format" document): two channels of 16 bits, any subframe kind,
// checked by both CRCs.
//
// A frame:
//   header   sync (14 bits 11111111111110), reserved bit, blocking strategy;
//            block size (4), sample rate (4), channel assignment (4), sample
//            size (3), reserved bit; the frame or sample number, UTF-8 coded;
//            8 or 16 more bits of block size and of sample rate when their
//            codes say; CRC-8 (polynomial 0x07) of the header's bytes
//   subframes, one per channel: a zero bit, the type (6), the wasted-bits
//            flag (1, then k - 1 in unary), then by type: constant (one
//            sample), verbatim (every sample), fixed (order 0..4: warm-up
//            samples, residual) or LPC (order 1..32: warm-up samples,
//            precision - 1 (4), shift (5, signed), the coefficients, residual)
//   zero bits to a byte boundary, CRC-16 (polynomial 0x8005) of the frame
// The residual: method (2: 4- or 5-bit Rice parameters), partition order (4),
// then per partition a parameter (all ones: escape, 5 bits of sample size
// and the samples raw) and its Rice-coded samples, zigzag-signed.
#include "disc/chd/flac.h"

#include <array>
#include <bit>
#include <cstdint>

namespace disc::flac {
namespace {

inline constexpr uint32_t kSync = 0x3FFE;  // the first 14 bits of every frame
inline constexpr int kSampleBits = 16;
inline constexpr uint32_t kSampleSizeFromStreamInfo = 0, kSampleSize16 = 4;
inline constexpr uint32_t kIndependent = 0, kLeftSide = 8, kSideRight = 9, kMidSide = 10;
inline constexpr uint32_t kStereoChannels = 2;
inline constexpr uint32_t kMaxLpcOrder = 32, kMaxFixedOrder = 4;

constexpr std::array<uint8_t, 256> MakeCrc8() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int b = 0; b < 8; ++b) c = (c & 0x80) ? (c << 1) ^ 0x07 : c << 1;
    t[i] = static_cast<uint8_t>(c);
  }
  return t;
}
constexpr std::array<uint16_t, 256> MakeCrc16() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i << 8;
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}
inline constexpr std::array<uint8_t, 256> kCrc8 = MakeCrc8();
inline constexpr std::array<uint16_t, 256> kCrc16 = MakeCrc16();

uint8_t Crc8(const uint8_t* p, size_t n) {
  uint8_t c = 0;
  for (size_t i = 0; i < n; ++i) c = kCrc8[c ^ p[i]];
  return c;
}
uint16_t Crc16(const uint8_t* p, size_t n) {
  uint16_t c = 0;
  for (size_t i = 0; i < n; ++i) c = static_cast<uint16_t>(c << 8 ^ kCrc16[(c >> 8) ^ p[i]]);
  return c;
}

// Bits most significant first. Reads past the end give zeros and are
// found by Overrun(); nothing is read outside the buffer.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint32_t Read(int n) {  // n = 0..32
    if (n == 0) return 0;
    if (bits_ < n) Refill();
    const uint32_t v = static_cast<uint32_t>(cache_ >> (64 - n));
    cache_ <<= n;
    bits_ -= n;
    return v;
  }
  int32_t ReadSigned(int n) {  // n = 0..32, two's complement
    if (n == 0) return 0;
    const uint32_t v = Read(n);
    return static_cast<int32_t>(v << (32 - n)) >> (32 - n);
  }
  // Zeros up to the next one bit, which is consumed; false past the end.
  bool ReadUnary(uint32_t* count) {
    uint32_t q = 0;
    for (;;) {
      if (bits_ == 0) Refill();
      const int zeros = std::countl_zero(cache_);
      if (zeros < bits_) {
        // zeros + 1 may be 64, a shift the language leaves undefined.
        cache_ = zeros == 63 ? 0 : cache_ << (zeros + 1);
        bits_ -= zeros + 1;
        *count = q + static_cast<uint32_t>(zeros);
        return true;
      }
      q += static_cast<uint32_t>(bits_);
      cache_ = 0;
      bits_ = 0;
      if (Overrun()) return false;
    }
  }
  void AlignToByte() {
    const int drop = bits_ % 8;
    cache_ <<= drop;
    bits_ -= drop;
  }
  // Bytes consumed (whole once aligned).
  size_t BytePosition() const { return (loaded_ * 8 - static_cast<size_t>(bits_)) / 8; }
  bool Overrun() const { return loaded_ * 8 - static_cast<size_t>(bits_) > size_ * 8; }

 private:
  void Refill() {
    while (bits_ <= 56) {
      const uint64_t byte = loaded_ < size_ ? data_[loaded_] : 0;
      cache_ |= byte << (56 - bits_);
      bits_ += 8;
      ++loaded_;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t loaded_ = 0;  // bytes moved into the cache (past size_: zeros)
  uint64_t cache_ = 0;  // bits_ valid bits, from the top
  int bits_ = 0;
};

// The residual of a block of block samples after order warm-up samples,
// into out[order, block).
const char* ReadResidual(BitReader& bits, uint32_t block, uint32_t order, int32_t* out) {
  const uint32_t method = bits.Read(2);
  if (method > 1) return "the FLAC data uses a reserved residual coding";
  const int param_bits = method == 0 ? 4 : 5;
  const uint32_t escape = (1u << param_bits) - 1;
  const uint32_t partition_order = bits.Read(4);
  const uint32_t partitions = 1u << partition_order;
  if (block % partitions != 0 || (block >> partition_order) < order) return "the FLAC residual is damaged";
  const uint32_t per_partition = block >> partition_order;
  uint32_t i = order;
  for (uint32_t p = 0; p < partitions; ++p) {
    const uint32_t end = (p + 1) * per_partition;
    const uint32_t param = bits.Read(param_bits);
    if (param == escape) {
      const int raw = static_cast<int>(bits.Read(5));
      for (; i < end; ++i) out[i] = bits.ReadSigned(raw);
    } else {
      for (; i < end; ++i) {
        uint32_t q;
        if (!bits.ReadUnary(&q)) return "the FLAC data is cut short";
        const uint64_t u = uint64_t(q) << param | bits.Read(static_cast<int>(param));
        if (u > UINT32_MAX) return "the FLAC residual is damaged";
        const uint32_t z = static_cast<uint32_t>(u);
        out[i] = static_cast<int32_t>((z >> 1) ^ (0u - (z & 1)));
      }
    }
    if (bits.Overrun()) return "the FLAC data is cut short";
  }
  return nullptr;
}

// One subframe of block samples of sample_bits bits into out; its samples
// all within sample_bits bits (signed).
const char* ReadSubframe(BitReader& bits, uint32_t block, int sample_bits, int32_t* out) {
  if (bits.Read(1) != 0) return "the FLAC subframe is damaged";
  const uint32_t type = bits.Read(6);
  int wasted = 0;
  if (bits.Read(1)) {
    uint32_t k;
    if (!bits.ReadUnary(&k)) return "the FLAC data is cut short";
    if (k + 1 >= static_cast<uint32_t>(sample_bits)) return "the FLAC subframe is damaged";
    wasted = static_cast<int>(k) + 1;
  }
  const int width = sample_bits - wasted;
  const int64_t low = -(int64_t(1) << (width - 1)), high = (int64_t(1) << (width - 1)) - 1;

  if (type == 0) {  // constant
    const int32_t v = bits.ReadSigned(width);
    for (uint32_t i = 0; i < block; ++i) out[i] = v;
  } else if (type == 1) {  // verbatim
    for (uint32_t i = 0; i < block; ++i) out[i] = bits.ReadSigned(width);
  } else if (type >= 8 && type <= 8 + kMaxFixedOrder) {  // fixed predictor
    const uint32_t order = type - 8;
    if (order > block) return "the FLAC subframe is damaged";
    for (uint32_t i = 0; i < order; ++i) out[i] = bits.ReadSigned(width);
    if (const char* e = ReadResidual(bits, block, order, out)) return e;
    for (uint32_t i = order; i < block; ++i) {
      int64_t prediction = 0;
      switch (order) {
        case 1: prediction = out[i - 1]; break;
        case 2: prediction = 2 * int64_t(out[i - 1]) - out[i - 2]; break;
        case 3: prediction = 3 * (int64_t(out[i - 1]) - out[i - 2]) + out[i - 3]; break;
        case 4: prediction = 4 * (int64_t(out[i - 1]) + out[i - 3]) - 6 * int64_t(out[i - 2]) - out[i - 4]; break;
        default: break;
      }
      const int64_t v = prediction + out[i];
      if (v < low || v > high) return "the FLAC data is damaged";
      out[i] = static_cast<int32_t>(v);
    }
  } else if (type >= 32) {  // LPC
    const uint32_t order = type - 31;
    if (order > block) return "the FLAC subframe is damaged";
    for (uint32_t i = 0; i < order; ++i) out[i] = bits.ReadSigned(width);
    const uint32_t precision = bits.Read(4) + 1;
    if (precision == 16) return "the FLAC subframe is damaged";
    const int32_t shift = bits.ReadSigned(5);
    if (shift < 0) return "the FLAC subframe is damaged";
    int32_t coefficients[kMaxLpcOrder];
    for (uint32_t j = 0; j < order; ++j) coefficients[j] = bits.ReadSigned(static_cast<int>(precision));
    if (const char* e = ReadResidual(bits, block, order, out)) return e;
    for (uint32_t i = order; i < block; ++i) {
      int64_t sum = 0;
      for (uint32_t j = 0; j < order; ++j) sum += int64_t(coefficients[j]) * out[i - 1 - j];
      const int64_t v = (sum >> shift) + out[i];
      if (v < low || v > high) return "the FLAC data is damaged";
      out[i] = static_cast<int32_t>(v);
    }
  } else {
    return "the FLAC data uses a reserved subframe type";
  }
  if (bits.Overrun()) return "the FLAC data is cut short";
  if (wasted > 0) {
    for (uint32_t i = 0; i < block; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) << wasted);
  }
  return nullptr;
}

// The frame header from the reader's (byte-aligned) position; its block size.
const char* ReadHeader(BitReader& bits, const uint8_t* frame, size_t available, uint32_t* block,
                       uint32_t* assignment) {
  if (bits.Read(14) != kSync) return "the FLAC data has no frame where one should start";
  if (bits.Read(1) != 0) return "the FLAC frame header is damaged";
  bits.Read(1);  // blocking strategy: the number below counts frames or samples, unused here
  const uint32_t size_code = bits.Read(4), rate_code = bits.Read(4);
  *assignment = bits.Read(4);
  const uint32_t sample_size = bits.Read(3);
  if (bits.Read(1) != 0 || size_code == 0 || rate_code == 15) return "the FLAC frame header is damaged";
  // The frame or sample number: UTF-8 style, 1 to 7 bytes.
  const uint32_t lead = bits.Read(8);
  const int ones = std::countl_one(static_cast<uint8_t>(lead));
  if (ones == 1 || ones == 8) return "the FLAC frame header is damaged";
  for (int i = 1; i < ones; ++i) {
    if (bits.Read(2) != 2) return "the FLAC frame header is damaged";
    bits.Read(6);
  }
  if (size_code == 1) {
    *block = 192;
  } else if (size_code <= 5) {
    *block = 576u << (size_code - 2);
  } else if (size_code == 6) {
    *block = bits.Read(8) + 1;
  } else if (size_code == 7) {
    *block = bits.Read(16) + 1;
  } else {
    *block = 256u << (size_code - 8);
  }
  if (rate_code == 12) bits.Read(8);
  if (rate_code == 13 || rate_code == 14) bits.Read(16);
  const size_t header_bytes = bits.BytePosition();
  if (bits.Overrun() || header_bytes + 1 > available) return "the FLAC data is cut short";
  if (Crc8(frame, header_bytes) != bits.Read(8)) return "the FLAC frame header is damaged (its CRC-8 is wrong)";
  if (sample_size != kSampleSize16 && sample_size != kSampleSizeFromStreamInfo) return "the FLAC data is not 16-bit";
  if (*assignment != kIndependent + 1 && *assignment != kLeftSide && *assignment != kSideRight &&
      *assignment != kMidSide) {
    return "the FLAC data is not stereo";
  }
  return nullptr;
}

}  // namespace

bool FrameDecoder::Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t pairs, bool big_endian,
                          size_t* used, std::string* error) {
  size_t at = 0, done = 0;
  while (done < pairs) {
    const uint8_t* frame = in + at;
    const size_t available = in_size - at;
    BitReader bits(frame, available);
    uint32_t block = 0, assignment = 0;
    if (const char* e = ReadHeader(bits, frame, available, &block, &assignment)) {
      *error = available == 0 ? "the FLAC data is cut short" : e;
      return false;
    }
    if (block > pairs - done) {
      *error = "the FLAC data decodes to too many samples";
      return false;
    }
    for (auto& c : channels_)
      if (c.size() < block) c.resize(block);
    int32_t* a = channels_[0].data();
    int32_t* b = channels_[1].data();
    // The side channel (difference) has one bit more.
    const int bits_a = assignment == kSideRight ? kSampleBits + 1 : kSampleBits;
    const int bits_b = assignment == kLeftSide || assignment == kMidSide ? kSampleBits + 1 : kSampleBits;
    const char* e = ReadSubframe(bits, block, bits_a, a);
    if (!e) e = ReadSubframe(bits, block, bits_b, b);
    if (e) {
      *error = e;
      return false;
    }
    bits.AlignToByte();
    const size_t body = bits.BytePosition();
    const uint32_t crc = bits.Read(16);
    if (bits.Overrun()) {
      *error = "the FLAC data is cut short";
      return false;
    }
    if (Crc16(frame, body) != crc) {
      *error = "the FLAC data is damaged (a frame's CRC-16 is wrong)";
      return false;
    }
    uint8_t* o = out + done * 4;
    for (uint32_t i = 0; i < block; ++i) {
      int32_t left = a[i], right = b[i];
      if (assignment == kLeftSide) {
        right = a[i] - b[i];
      } else if (assignment == kSideRight) {
        left = a[i] + b[i];
      } else if (assignment == kMidSide) {
        const int32_t mid = static_cast<int32_t>(static_cast<uint32_t>(a[i]) << 1) | (b[i] & 1);
        left = (mid + b[i]) >> 1;
        right = (mid - b[i]) >> 1;
      }
      if (left < INT16_MIN || left > INT16_MAX || right < INT16_MIN || right > INT16_MAX) {
        *error = "the FLAC data is damaged";
        return false;
      }
      const uint16_t l = static_cast<uint16_t>(left), r = static_cast<uint16_t>(right);
      if (big_endian) {
        o[0] = static_cast<uint8_t>(l >> 8), o[1] = static_cast<uint8_t>(l);
        o[2] = static_cast<uint8_t>(r >> 8), o[3] = static_cast<uint8_t>(r);
      } else {
        o[0] = static_cast<uint8_t>(l), o[1] = static_cast<uint8_t>(l >> 8);
        o[2] = static_cast<uint8_t>(r), o[3] = static_cast<uint8_t>(r >> 8);
      }
      o += 4;
    }
    done += block;
    at += body + 2;
  }
  *used = at;
  return true;
}

}  // namespace disc::flac
