// zstd hunks (both blocks of cdzs, the generic zstd codec) through libzstd:
// each stream one zstd frame, decoded to exactly the requested size with
// one decompression context kept per decoder.
#include <zstd.h>
#include <zstd_errors.h>

#include "disc/chd/chd_streams.h"

namespace disc::chd {
namespace {

class ZstdDecoder final : public HunkDecoder {
 public:
  ZstdDecoder() : context_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  bool Decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, std::string* error) override {
    if (!context_) {
      *error = "there is no memory for the zstd decoder";
      return false;
    }
    const size_t produced = ZSTD_decompressDCtx(context_, out, out_size, in, in_size);
    if (ZSTD_isError(produced)) {
      *error = ZSTD_getErrorCode(produced) == ZSTD_error_dstSize_tooSmall ? "the zstd data decodes to too many bytes"
                                                                          : "the zstd data is damaged";
      return false;
    }
    if (produced != out_size) {
      *error = "the zstd data decodes to too few bytes";
      return false;
    }
    return true;
  }

 private:
  ZSTD_DCtx* context_;
};

}  // namespace

std::unique_ptr<HunkDecoder> MakeZstdDecoder() { return std::make_unique<ZstdDecoder>(); }

}  // namespace disc::chd
