// Bounded, positioned reads of an input file: a container, a disc image or
// one file of a cue sheet. Nothing is ever held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace disc {

// Bytes of one input file. Reads are positioned and independent, so
// several threads may read one source at once.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly n bytes at pos. False, with dst unspecified, when the
  // range is not inside the file or the read fails.
  virtual bool ReadAt(uint64_t pos, void* dst, size_t n) const = 0;
  // ReadAt that says why a read failed when the source knows more than
  // that the bytes are not there (a damaged hunk of a CHD image: "X.chd,
  // hunk 17: ..."); *problem is "" otherwise.
  virtual bool ReadChecked(uint64_t pos, void* dst, size_t n, std::string* problem) const {
    problem->clear();
    return ReadAt(pos, dst, n);
  }
  // Once every byte has been read: checks what only the whole can tell (a
  // CHD image's SHA-1s). False with *problem when that fails.
  virtual bool CheckWhole(std::string* /*problem*/) const { return true; }

  // True when [pos, pos + n) lies inside the file (no overflow).
  bool Contains(uint64_t pos, uint64_t n) const { return pos <= Size() && n <= Size() - pos; }
};

// A regular file, read at positions (pread, or ReadFile at an offset). Its
// size is the one it had when it was opened; a file that has another size
// by the time it is read through (one that shrank under a read, or grew
// once every byte was read) fails that read or CheckWhole with "PATH
// changed while it was packed".
class FileSource final : public Source {
 public:
  // Why a file did not open.
  struct Problem {
    std::string message;  // "cannot open PATH: REASON", "cannot read PATH: not a regular file"
    std::string reason;   // the system's: "No such file or directory", "not a regular file"
  };
  // Opens path; on failure returns null and sets *problem.
  static std::unique_ptr<FileSource> Open(const std::string& path, Problem* problem);
  // The same with the message alone.
  static std::unique_ptr<FileSource> Open(const std::string& path, std::string* error);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t pos, void* dst, size_t n) const override;
  bool ReadChecked(uint64_t pos, void* dst, size_t n, std::string* problem) const override;
  bool CheckWhole(std::string* problem) const override;

 private:
  FileSource(platform::Handle handle, uint64_t size, std::string path)
      : handle_(handle), size_(size), path_(std::move(path)) {}
  // False with *problem when the file's size is no longer size_.
  bool SameSize(std::string* problem) const;

  platform::Handle handle_;
  uint64_t size_;
  std::string path_;
};

// Bytes in memory (the fuzzer's input, tests).
class MemorySource final : public Source {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t pos, void* dst, size_t n) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace disc
