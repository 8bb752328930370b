/*
 * Turns front-to-back reads into positioned reads of a source, tracking the offset.
 */
#include "eboot/input.h"

#include <algorithm>

#include "disc/source.h"

namespace eboot {

SourceInput::SourceInput(std::unique_ptr<disc::Source> source) : source_(std::move(source)) {}

SourceInput::~SourceInput() = default;

size_t SourceInput::Read(void* dst, size_t n) {
  if (!source_) return 0;
  // pos_ never passes Size(), so the subtraction cannot wrap.
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, source_->Size() - pos_));
  if (take == 0) return 0;
  if (!source_->ReadAt(pos_, dst, take)) {
    // With no source left, every later read returns 0 too.
    source_.reset();
    return 0;
  }
  pos_ += take;
  return take;
}

void SourceInput::Close() { source_.reset(); }

}  // namespace eboot
