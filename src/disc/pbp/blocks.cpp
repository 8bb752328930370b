/*
 * Fetches one block of a container's disc as its plain 0x9300 bytes. A block stored at full length
 * is read straight into the caller's buffer; a shorter one is read into the loader's own buffer,
 * inflated into a second one and copied out once it has proved whole. The zlib stream and both
 * buffers live in State and are reused from call to call, which is why two threads cannot share a
 * loader.
 */
#include "disc/pbp/blocks.h"

#include <zlib.h>

#include <cinttypes>
#include <cstring>
#include <vector>

#include "container/layout.h"
#include "platform/text.h"

namespace disc::pbp {

using eboot::kBlockSize;
using platform::Format;

struct BlockLoader::State {
  z_stream z{};
  bool ready = false;
  // One byte more than a block shows a stream that inflates to more.
  std::vector<uint8_t> inflated = std::vector<uint8_t>(kBlockSize + 1);
  std::vector<uint8_t> stored = std::vector<uint8_t>(kBlockSize);
};

BlockLoader::BlockLoader() : state_(std::make_unique<State>()) {
  // Window bits of -15 mean raw deflate, with no zlib header or checksum. A failure is kept in
  // ready and told by the first Load that has to inflate.
  state_->ready = inflateInit2(&state_->z, -15) == Z_OK;
}

BlockLoader::~BlockLoader() {
  if (state_->ready) inflateEnd(&state_->z);
}

std::string BlockLoader::Load(const Source& source, const Container& c, size_t disc, uint32_t block, uint8_t* out) {
  const Disc& d = c.discs[disc];
  const IndexEntry& e = d.index[block];
  const uint64_t at = d.data + e.offset;
  const auto where = [&] { return Format("disc %zu, block %u", disc + 1, block); };
  const auto stored_at = [&] { return Format("(stored at 0x%" PRIX64 ", %u bytes)", at, e.length); };
  if (e.length == kBlockSize) {
    if (source.ReadAt(at, out, kBlockSize)) return "";
    return where() + ": cannot read its bytes " + stored_at();
  }
  State& s = *state_;
  // e.length fits this one-block buffer because ReadContainer refuses an entry longer than a
  // block.
  if (!source.ReadAt(at, s.stored.data(), e.length)) return where() + ": cannot read its bytes " + stored_at();
  if (!s.ready || inflateReset(&s.z) != Z_OK) return where() + ": zlib cannot inflate (out of memory)";
  s.z.next_in = s.stored.data();
  s.z.avail_in = e.length;
  s.z.next_out = s.inflated.data();
  s.z.avail_out = static_cast<uInt>(s.inflated.size());
  const int rc = inflate(&s.z, Z_FINISH);
  const size_t produced = s.inflated.size() - s.z.avail_out;
  if (rc == Z_STREAM_END) {
    if (produced != kBlockSize) {
      return where() + Format(": inflates to %zu bytes, expected %u ", produced, kBlockSize) + stored_at();
    }
    if (s.z.avail_in != 0) {
      return where() + Format(": its deflate stream ends after %u of the %u stored bytes ", e.length - s.z.avail_in,
                              e.length) + stored_at();
    }
    std::memcpy(out, s.inflated.data(), kBlockSize);
    return "";
  }
  if (rc == Z_DATA_ERROR) {
    return where() + ": not a valid raw deflate stream: " + (s.z.msg != nullptr ? s.z.msg : "data error") + " " +
           stored_at();
  }
  // The spare byte is used up too, so the stream holds over 0x9300 bytes; how many more is
  // unknown.
  if (s.z.avail_out == 0) return where() + Format(": inflates to more than %u bytes ", kBlockSize) + stored_at();
  if (rc == Z_MEM_ERROR) return where() + ": zlib cannot inflate (out of memory)";
  return where() + Format(": not a complete raw deflate stream: it stops after %zu bytes of output ", produced) +
         stored_at();
}

}  // namespace disc::pbp
