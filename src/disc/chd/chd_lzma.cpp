// LZMA hunks (cdlz's sector block, the generic lzma codec) through the LZMA
// SDK's decoder, built into the program from its C source: a raw stream
// with neither header nor end mark, decoded straight into the output until
// exactly its size is out.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#endif

#include <cstdlib>

extern "C" {
#include "LzmaDec.h"
}

#include "disc/chd/chd_streams.h"

namespace disc::chd {
namespace {

// The five property bytes of the SDK: lc + 9 * (lp + 5 * pb) with lc = 3,
// lp = 0, pb = 2, then the dictionary size, u32 little-endian.
inline constexpr uint8_t kLzmaProperties = 0x5D;
inline constexpr uint32_t kMinDictionaryLog = 11;

void* Allocate(void*, size_t size) { return std::malloc(size); }
void Free(void*, void* address) { std::free(address); }
ISzAlloc kAllocator = {Allocate, Free};

class LzmaDecoder final : public HunkDecoder {
 public:
  explicit LzmaDecoder(uint32_t data_bytes) {
    LzmaDec_Construct(&state_);
    const uint32_t dictionary = LzmaDictionarySize(data_bytes);
    const Byte props[LZMA_PROPS_SIZE] = {kLzmaProperties, Byte(dictionary), Byte(dictionary >> 8),
                                         Byte(dictionary >> 16), Byte(dictionary >> 24)};
    ready_ = LzmaDec_AllocateProbs(&state_, props, LZMA_PROPS_SIZE, &kAllocator) == SZ_OK;
  }
  ~LzmaDecoder() override {
    if (ready_) LzmaDec_FreeProbs(&state_, &kAllocator);
  }
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;

  bool Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, std::string* error) override {
    if (!ready_) {
      *error = "there is no memory for the LZMA decoder";
      return false;
    }
    // The output is the dictionary: nothing is copied, and no match can
    // reach before its start (the decoder refuses one as damaged).
    state_.dic = out;
    state_.dicBufSize = out_size;
    LzmaDec_Init(&state_);
    SizeT in_used = in_size;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDec_DecodeToDic(&state_, out_size, in, &in_used, LZMA_FINISH_ANY, &status);
    const size_t produced = state_.dicPos;
    state_.dic = nullptr;
    state_.dicBufSize = 0;
    if (result != SZ_OK || status == LZMA_STATUS_FINISHED_WITH_MARK) {
      *error = "the LZMA data is damaged";
      return false;
    }
    if (produced != out_size) {
      *error = "the LZMA data decodes to too few bytes";
      return false;
    }
    return true;
  }

 private:
  CLzmaDec state_;
  bool ready_ = false;
};

}  // namespace

uint32_t LzmaDictionarySize(uint32_t data_bytes) {
  for (uint32_t log = kMinDictionaryLog; log < 31; ++log) {
    if ((2u << log) >= data_bytes) return 2u << log;
    if ((3u << log) >= data_bytes) return 3u << log;
  }
  return 3u << 30;
}

std::unique_ptr<HunkDecoder> MakeLzmaDecoder(uint32_t data_bytes) { return std::make_unique<LzmaDecoder>(data_bytes); }

}  // namespace disc::chd
