// A block of a container's disc as the disc holds it: read from where
// its index entry says, and inflated when it is stored compressed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disc/pbp/container.h"
#include "disc/source.h"

namespace disc::pbp {

// The buffers and inflate stream of one reader at a time.
class BlockLoader {
 public:
  BlockLoader();
  ~BlockLoader();
  BlockLoader(const BlockLoader&) = delete;
  BlockLoader& operator=(const BlockLoader&) = delete;

  // Block `block` of disc `disc` (counted from 0) as the disc holds it:
  // 0x9300 bytes at out. A stored length of 0x9300 is raw; a shorter one
  // must be one complete raw deflate stream, all of its bytes used, that
  // inflates to exactly 0x9300 bytes. Returns "" or the problem. The
  // entry's place inside the file was checked by ReadContainer.
  std::string Load(const Source& source, const Container& c, size_t disc, uint32_t block, uint8_t* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace disc::pbp
