// The FLAC frame decoder against libFLAC's encoder: signals that steer it
// to every subframe kind (constant, verbatim, fixed, LPC up to order 32),
// every stereo decorrelation, wasted bits, escaped partitions and block
// sizes of every header code, decoded back to the samples given; and
// damaged frames, refused.
#include "disc/chd/flac.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Settings {
  unsigned level = 5;
  unsigned block = 4096;
  bool extreme = false;  // exhaustive search, LPC order 32, precision search, escape codes
};

FLAC__StreamEncoderWriteStatus Collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                       uint32_t samples, uint32_t, void* data) {
  // The stream marker and STREAMINFO come with samples == 0; CHD hunks
  // hold the frames alone.
  if (samples > 0) static_cast<Bytes*>(data)->insert(static_cast<Bytes*>(data)->end(), buffer, buffer + bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// libFLAC's frames of interleaved 16-bit stereo samples.
Bytes Encode(const std::vector<int32_t>& interleaved, const Settings& s) {
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  EXPECT_NE(e, nullptr);
  FLAC__stream_encoder_set_channels(e, 2);
  FLAC__stream_encoder_set_bits_per_sample(e, 16);
  FLAC__stream_encoder_set_sample_rate(e, 44100);
  FLAC__stream_encoder_set_compression_level(e, s.level);
  FLAC__stream_encoder_set_blocksize(e, s.block);
  if (s.extreme) {
    FLAC__stream_encoder_set_streamable_subset(e, false);
    FLAC__stream_encoder_set_max_lpc_order(e, 32);
    FLAC__stream_encoder_set_do_exhaustive_model_search(e, true);
    FLAC__stream_encoder_set_do_escape_coding(e, true);
    FLAC__stream_encoder_set_max_residual_partition_order(e, 15);
  }
  if (s.block > 4608) FLAC__stream_encoder_set_streamable_subset(e, false);
  Bytes frames;
  EXPECT_EQ(FLAC__stream_encoder_init_stream(e, Collect, nullptr, nullptr, nullptr, &frames),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(e, interleaved.data(),
                                                       static_cast<uint32_t>(interleaved.size() / 2)));
  EXPECT_TRUE(FLAC__stream_encoder_finish(e));
  FLAC__stream_encoder_delete(e);
  return frames;
}

Bytes Pcm(const std::vector<int32_t>& interleaved, bool big_endian) {
  Bytes out;
  for (int32_t v : interleaved) {
    const uint16_t u = static_cast<uint16_t>(v);
    if (big_endian) {
      out.push_back(static_cast<uint8_t>(u >> 8)), out.push_back(static_cast<uint8_t>(u));
    } else {
      out.push_back(static_cast<uint8_t>(u)), out.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  return out;
}

struct Signal {
  const char* name;
  std::function<void(size_t i, std::mt19937& rng, int32_t* left, int32_t* right)> make;
};

int32_t Clamp(double v) { return static_cast<int32_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))); }

const Signal kSignals[] = {
    {"silence", [](size_t, std::mt19937&, int32_t* l, int32_t* r) { *l = *r = 0; }},
    {"full-scale noise",
     [](size_t, std::mt19937& g, int32_t* l, int32_t* r) {
       *l = static_cast<int16_t>(g()), *r = static_cast<int16_t>(g());
     }},
    {"extremes",
     [](size_t i, std::mt19937&, int32_t* l, int32_t* r) {
       *l = (i / 7) % 2 ? 32767 : -32768, *r = (i / 3) % 2 ? -32768 : 32767;
     }},
    {"tones",
     [](size_t i, std::mt19937& g, int32_t* l, int32_t* r) {
       *l = Clamp(20000 * std::sin(i * 0.031) + 5000 * std::sin(i * 0.27) + static_cast<int>(g() % 16));
       *r = Clamp(18000 * std::sin(i * 0.017 + 1));
     }},
    {"mono", [](size_t i, std::mt19937&, int32_t* l,
                int32_t* r) { *l = *r = Clamp(30000 * std::sin(i * 0.05) * std::sin(i * 0.0007)); }},
    {"opposite", [](size_t i, std::mt19937&, int32_t* l, int32_t* r) {
       *l = Clamp(32000 * std::sin(i * 0.013));
       *r = -*l - 1 < -32768 ? -32768 : -*l - 1;
     }},
    {"wasted bits", [](size_t i, std::mt19937& g, int32_t* l, int32_t* r) {
       *l = Clamp(16000 * std::sin(i * 0.02)) & ~15, *r = static_cast<int16_t>(g()) & ~255;
     }},
    {"one channel constant", [](size_t i, std::mt19937&, int32_t* l, int32_t* r) {
       *l = -12345, *r = Clamp(9000 * std::sin(i * 0.1));
     }},
    {"bursts", [](size_t i, std::mt19937& g, int32_t* l, int32_t* r) {
       const bool loud = (i / 300) % 5 == 0;
       *l = loud ? static_cast<int16_t>(g()) : static_cast<int32_t>(g() % 5) - 2;
       *r = loud ? static_cast<int16_t>(g()) : 0;
     }},
};

std::vector<int32_t> MakeSignal(const Signal& s, size_t pairs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> v(2 * pairs);
  for (size_t i = 0; i < pairs; ++i) s.make(i, rng, &v[2 * i], &v[2 * i + 1]);
  return v;
}

TEST(Flac, DecodesWhatLibFlacEncodes) {
  // Block sizes of every header code: 192, 576 << n, 256 << n, and 8- and
  // 16-bit sizes of their own (the last block of a stream is shorter).
  const Settings settings[] = {{0, 1152}, {3, 4096}, {5, 2352}, {8, 4608}, {8, 192}, {5, 1000},
                               {2, 17},   {8, 256},  {8, 2352, true}, {6, 576, true}, {1, 16384}};
  const size_t lengths[] = {1, 588 * 8 * 2 + 77};
  for (const Settings& s : settings) {
    for (const Signal& signal : kSignals) {
      for (size_t pairs : lengths) {
        SCOPED_TRACE(std::string(signal.name) + ", level " + std::to_string(s.level) + ", block " +
                     std::to_string(s.block) + (s.extreme ? ", extreme" : "") + ", " + std::to_string(pairs) +
                     " pairs");
        const std::vector<int32_t> samples = MakeSignal(signal, pairs, static_cast<uint32_t>(pairs + s.block));
        const Bytes frames = Encode(samples, s);
        disc::flac::FrameDecoder decoder;
        for (bool big_endian : {true, false}) {
          // The frames followed by unrelated bytes, as the subcode stream
          // follows them in a hunk: the decoder stops at the last frame.
          Bytes in = frames;
          in.insert(in.end(), {0xFF, 0xF8, 0x12, 0x34});
          Bytes out(pairs * 4);
          size_t used = 0;
          std::string error;
          ASSERT_TRUE(decoder.Decode(in.data(), in.size(), out.data(), pairs, big_endian, &used, &error)) << error;
          EXPECT_EQ(used, frames.size());
          ASSERT_EQ(out, Pcm(samples, big_endian));
        }
      }
    }
  }
}

TEST(Flac, RefusesDamagedFrames) {
  const size_t pairs = 588 * 8;
  std::mt19937 rng(3);
  for (const Signal& signal : kSignals) {
    SCOPED_TRACE(signal.name);
    const std::vector<int32_t> samples = MakeSignal(signal, pairs, 9);
    for (const Settings& s : {Settings{5, 2352}, Settings{8, 1152, true}}) {
      const Bytes frames = Encode(samples, s);
      disc::flac::FrameDecoder decoder;
      std::string error;
      size_t used = 0;
      // Exactly the bytes under test, so that any read past them shows.
      auto decode = [&](Bytes in, size_t want_pairs) {
        Bytes out(want_pairs * 4);
        error.clear();
        return decoder.Decode(in.data(), in.size(), out.data(), want_pairs, true, &used, &error);
      };
      ASSERT_TRUE(decode(frames, pairs)) << error;
      // A single changed bit anywhere: a header's CRC-8, a frame's CRC-16
      // or the parse itself finds it.
      for (int n = 0; n < 60; ++n) {
        Bytes bad = frames;
        bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        EXPECT_FALSE(decode(bad, pairs));
        EXPECT_FALSE(error.empty());
      }
      for (size_t cut : {size_t(0), size_t(1), size_t(3), frames.size() / 2, frames.size() - 1}) {
        EXPECT_FALSE(decode(Bytes(frames.begin(), frames.begin() + static_cast<ptrdiff_t>(cut)), pairs)) << cut;
      }
      // More samples than the hunk holds, or fewer frames than it needs.
      EXPECT_FALSE(decode(frames, pairs - 1));
      EXPECT_FALSE(decode(frames, pairs + 1));
      Bytes garbage(frames.size());
      for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng());
      garbage[0] = 0xFF, garbage[1] = 0xF8;
      EXPECT_FALSE(decode(garbage, pairs));
    }
  }
}

}  // namespace
