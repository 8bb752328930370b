#include "disc/source.h"

#include <cerrno>
#include <cstring>

namespace disc {

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, Problem* problem) {
  platform::Handle handle = 0;
  uint64_t size = 0;
  switch (platform::OpenForReading(path, &handle, &size)) {
    case platform::OpenResult::kOk: break;
    case platform::OpenResult::kFailed:
      problem->reason = std::strerror(errno);
      problem->message = "cannot open " + path + ": " + problem->reason;
      return nullptr;
    case platform::OpenResult::kNotRegular:
      problem->reason = "not a regular file";
      problem->message = "cannot read " + path + ": " + problem->reason;
      return nullptr;
  }
  return std::unique_ptr<FileSource>(new FileSource(handle, size, path));
}

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, std::string* error) {
  Problem problem;
  std::unique_ptr<FileSource> file = Open(path, &problem);
  if (!file) *error = problem.message;
  return file;
}

FileSource::~FileSource() { platform::Close(handle_); }

bool FileSource::ReadAt(uint64_t pos, void* dst, size_t n) const {
  // Bounds come from the size taken at opening.
  if (!Contains(pos, n)) return false;
  return platform::ReadAt(handle_, pos, dst, n);
}

bool FileSource::SameSize(std::string* problem) const {
  uint64_t now = 0;
  if (!platform::SizeOf(handle_, &now) || now == size_) return true;
  *problem = path_ + " changed while it was packed";
  return false;
}

bool FileSource::ReadChecked(uint64_t pos, void* dst, size_t n, std::string* problem) const {
  problem->clear();
  if (ReadAt(pos, dst, n)) return true;
  // A read inside the size at the open fails when the file shrank.
  if (Contains(pos, n)) SameSize(problem);
  return false;
}

bool FileSource::CheckWhole(std::string* problem) const { return SameSize(problem); }

bool MemorySource::ReadAt(uint64_t pos, void* dst, size_t n) const {
  if (!Contains(pos, n)) return false;
  // An empty source may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(dst, data_ + pos, n);
  return true;
}

}  // namespace disc
