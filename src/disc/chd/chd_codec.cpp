// The table of CHD hunk codecs, the deflate codec, and the layout that the
// CD codecs share (see chd_codec.h): one decoder object per codec and
// thread, its streams and buffers set up once and reset for every hunk.
#include "disc/chd/chd_codec.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <vector>

#include "disc/chd/chd_streams.h"
#include "disc/chd/flac.h"

namespace disc::chd {
namespace {

inline constexpr uint32_t kThreeByteLengthHunk = 65536;  // hunks this large and larger: a 24-bit base length
inline constexpr int kRawDeflateWindowBits = -15;

uint32_t GetU16be(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t GetU24be(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

// Raw deflate (RFC 1951, no zlib or gzip wrapper), one stream reset per hunk.
class Inflater final : public HunkDecoder {
 public:
  Inflater() { ready_ = inflateInit2(&stream_, kRawDeflateWindowBits) == Z_OK; }
  ~Inflater() override {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, std::string* error) override {
    if (!ready_) {
      *error = "there is no memory for the deflate decoder";
      return false;
    }
    if (in_size > std::numeric_limits<uInt>::max() || out_size > std::numeric_limits<uInt>::max() ||
        inflateReset(&stream_) != Z_OK) {
      *error = "the deflate data is damaged";
      return false;
    }
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(in_size);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(out_size);
    const int status = inflate(&stream_, Z_FINISH);
    if (status != Z_STREAM_END) {
      *error = status == Z_BUF_ERROR && stream_.avail_out == 0 ? "the deflate data decodes to too many bytes"
                                                               : "the deflate data is damaged";
      return false;
    }
    if (stream_.avail_out != 0) {
      *error = "the deflate data decodes to too few bytes";
      return false;
    }
    return true;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// cdlz, cdzl, cdzs: the ECC bitmap, the base length, the sector stream
// and the subcode stream, each with a decoder of its own.
class CdDecoder final : public HunkDecoder {
 public:
  CdDecoder(uint32_t hunk_bytes, std::unique_ptr<HunkDecoder> sectors, std::unique_ptr<HunkDecoder> subcode)
      : frames_(hunk_bytes / kFrameBytes),
        bitmap_bytes_((frames_ + 7) / 8),
        length_bytes_(hunk_bytes >= kThreeByteLengthHunk ? 3 : 2),
        sectors_(std::move(sectors)),
        subcode_(std::move(subcode)),
        subcode_block_(size_t(frames_) * kFrameSubcodeBytes) {}

  bool Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, std::string* error) override {
    if (out_size != size_t(frames_) * kFrameBytes) {
      *error = "the hunk size is not the codec's";
      return false;
    }
    const size_t header = bitmap_bytes_ + length_bytes_;
    if (in_size < header) {
      *error = "the hunk is cut short";
      return false;
    }
    const uint8_t* bitmap = in;
    const size_t base = length_bytes_ == 3 ? GetU24be(in + bitmap_bytes_) : GetU16be(in + bitmap_bytes_);
    if (base > in_size - header) {
      *error = "the sector data runs past the end of the hunk";
      return false;
    }
    if (!sectors_->Decode(in + header, base, out, size_t(frames_) * kFrameSectorBytes, error) ||
        !subcode_->Decode(in + header + base, in_size - header - base, subcode_block_.data(), subcode_block_.size(),
                          error)) {
      return false;
    }
    SpreadFrames(out, frames_, subcode_block_.data());
    for (uint32_t f = 0; f < frames_; ++f) {
      if (bitmap[f >> 3] & (1u << (f & 7))) RebuildSyncAndEcc(out + size_t(f) * kFrameBytes);
    }
    return true;
  }

 private:
  uint32_t frames_;
  size_t bitmap_bytes_;
  size_t length_bytes_;
  std::unique_ptr<HunkDecoder> sectors_;
  std::unique_ptr<HunkDecoder> subcode_;
  std::vector<uint8_t> subcode_block_;
};

inline constexpr uint32_t kBytesPerSamplePair = 4;  // 16-bit left, 16-bit right

// cdfl: FLAC frames of the sector block's samples (big-endian), then the
// subcode's deflate stream from the byte after the last frame.
class CdFlacDecoder final : public HunkDecoder {
 public:
  explicit CdFlacDecoder(uint32_t hunk_bytes)
      : frames_(hunk_bytes / kFrameBytes),
        subcode_(MakeInflater()),
        subcode_block_(size_t(frames_) * kFrameSubcodeBytes) {}

  bool Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, std::string* error) override {
    if (out_size != size_t(frames_) * kFrameBytes) {
      *error = "the hunk size is not the codec's";
      return false;
    }
    size_t used = 0;
    if (!flac_.Decode(in, in_size, out, size_t(frames_) * kFrameSectorBytes / kBytesPerSamplePair, true, &used,
                      error) ||
        !subcode_->Decode(in + used, in_size - used, subcode_block_.data(), subcode_block_.size(), error)) {
      return false;
    }
    SpreadFrames(out, frames_, subcode_block_.data());
    return true;
  }

 private:
  uint32_t frames_;
  flac::FrameDecoder flac_;
  std::unique_ptr<HunkDecoder> subcode_;
  std::vector<uint8_t> subcode_block_;
};

// The generic flac codec: a byte naming the samples' byte order, then FLAC
// frames of the whole hunk.
class FlacDecoder final : public HunkDecoder {
 public:
  explicit FlacDecoder(uint32_t hunk_bytes) : hunk_bytes_(hunk_bytes) {}

  bool Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, std::string* error) override {
    if (out_size != hunk_bytes_) {
      *error = "the hunk size is not the codec's";
      return false;
    }
    if (in_size == 0 || (in[0] != kLittleEndian && in[0] != kBigEndian)) {
      *error = "the FLAC hunk names no byte order";
      return false;
    }
    size_t used = 0;
    return flac_.Decode(in + 1, in_size - 1, out, out_size / kBytesPerSamplePair, in[0] == kBigEndian, &used, error);
  }

 private:
  static constexpr uint8_t kLittleEndian = 'L', kBigEndian = 'B';
  uint32_t hunk_bytes_;
  flac::FrameDecoder flac_;
};

// A generic codec: the whole hunk is one stream, of the CHD's hunk size.
class WholeHunkDecoder final : public HunkDecoder {
 public:
  WholeHunkDecoder(uint32_t hunk_bytes, std::unique_ptr<HunkDecoder> stream)
      : hunk_bytes_(hunk_bytes), stream_(std::move(stream)) {}

  bool Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, std::string* error) override {
    if (out_size != hunk_bytes_) {
      *error = "the hunk size is not the codec's";
      return false;
    }
    return stream_->Decode(in, in_size, out, out_size, error);
  }

 private:
  uint32_t hunk_bytes_;
  std::unique_ptr<HunkDecoder> stream_;
};

}  // namespace

void SpreadFrames(uint8_t* hunk, uint32_t frames, const uint8_t* subcode) {
  // From the last frame down, so that no sector is overwritten before it
  // has moved: frame f's sector moves from 2352 f up to 2448 f.
  for (uint32_t f = frames; f-- > 0;) {
    uint8_t* frame = hunk + size_t(f) * kFrameBytes;
    std::memmove(frame, hunk + size_t(f) * kFrameSectorBytes, kFrameSectorBytes);
    std::memcpy(frame + kFrameSectorBytes, subcode + size_t(f) * kFrameSubcodeBytes, kFrameSubcodeBytes);
  }
}

std::unique_ptr<HunkDecoder> MakeInflater() { return std::make_unique<Inflater>(); }

#ifndef PSXPACK_HAVE_ZSTD
std::unique_ptr<HunkDecoder> MakeZstdDecoder() { return nullptr; }
#endif

std::string CodecName(uint32_t tag) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(tag >> shift);
    if (c < 0x20 || c > 0x7E) {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex = "0x";
      for (int nibble = 28; nibble >= 0; nibble -= 4) hex += kHex[(tag >> nibble) & 0xF];
      return hex;
    }
    name += c;
  }
  return name;
}

std::unique_ptr<HunkDecoder> MakeHunkDecoder(uint32_t tag, uint32_t hunk_bytes) {
  const bool cd_hunk = hunk_bytes != 0 && hunk_bytes % kFrameBytes == 0;
  switch (tag) {
    case kCodecZlib:
      return std::make_unique<WholeHunkDecoder>(hunk_bytes, MakeInflater());
    case kCodecLzma:
      return std::make_unique<WholeHunkDecoder>(hunk_bytes, MakeLzmaDecoder(hunk_bytes));
    case kCodecCdlz:
      if (!cd_hunk) return nullptr;
      return std::make_unique<CdDecoder>(hunk_bytes, MakeLzmaDecoder(hunk_bytes / kFrameBytes * kFrameSectorBytes),
                                         MakeInflater());
    case kCodecCdzl:
      if (!cd_hunk) return nullptr;
      return std::make_unique<CdDecoder>(hunk_bytes, MakeInflater(), MakeInflater());
    case kCodecZstd:
      if (!MakeZstdDecoder()) return nullptr;
      return std::make_unique<WholeHunkDecoder>(hunk_bytes, MakeZstdDecoder());
    case kCodecCdzs:
      if (!cd_hunk || !MakeZstdDecoder()) return nullptr;
      return std::make_unique<CdDecoder>(hunk_bytes, MakeZstdDecoder(), MakeZstdDecoder());
    case kCodecCdfl:
      if (!cd_hunk) return nullptr;
      return std::make_unique<CdFlacDecoder>(hunk_bytes);
    case kCodecFlac:
      if (hunk_bytes == 0 || hunk_bytes % kBytesPerSamplePair != 0) return nullptr;
      return std::make_unique<FlacDecoder>(hunk_bytes);
    default:
      return nullptr;
  }
}

}  // namespace disc::chd
