// Where the bytes of a disc come from while its blocks are stored: read
// front to back, by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace disc {
class Source;
}

namespace eboot {

class DiscInput {
 public:
  virtual ~DiscInput() = default;
  // Reads up to n bytes; fewer only at the end of the disc or after a
  // failed read.
  virtual size_t Read(void* dst, size_t n) = 0;
  // Done with the disc: nothing is read afterwards.
  virtual void Close() = 0;
};

// A disc read through its source (the files of a cue sheet, joined). A
// read the source cannot serve ends the disc there: the block count then
// falls short and the run fails as for an image that shrank.
class SourceInput final : public DiscInput {
 public:
  explicit SourceInput(std::unique_ptr<disc::Source> source);
  ~SourceInput() override;
  size_t Read(void* dst, size_t n) override;
  void Close() override;

 private:
  std::unique_ptr<disc::Source> source_;
  uint64_t pos_ = 0;
};

}  // namespace eboot
