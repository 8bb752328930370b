// The platform layer on POSIX systems: descriptors, pread and pwrite.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

char** Utf8Arguments(int, char** argv) { return argv; }

void SetUpStandardStreams() {}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::FILE* OpenStream(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* OpenRegularStream(const std::string& path, const char* mode) {
  Handle fd = -1;
  uint64_t size = 0;
  if (OpenForReading(path, &fd, &size) != OpenResult::kOk) return nullptr;
  std::FILE* f = fdopen(static_cast<int>(fd), mode);
  if (f == nullptr) ::close(static_cast<int>(fd));
  return f;
}

std::FILE* OpenMemoryStream(const uint8_t* data, size_t size) {
  static uint8_t empty = 0;
  // Opened for reading only, so the bytes are never written through it.
  return fmemopen(size == 0 ? &empty : const_cast<uint8_t*>(data), size, "rb");
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

OpenResult OpenForReading(const std::string& path, Handle* handle, uint64_t* size) {
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are
  // read, so nothing can make a read wait for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenResult::kFailed;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return OpenResult::kNotRegular;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *handle = fd;
  *size = static_cast<uint64_t>(st.st_size);
  return OpenResult::kOk;
}

bool ReadAt(Handle handle, uint64_t pos, void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const ssize_t got = ::pread(static_cast<int>(handle), out, n, static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file shrank
    out += got;
    pos += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAt(Handle handle, uint64_t pos, const void* src, size_t n) {
  auto* p = static_cast<const uint8_t*>(src);
  while (n > 0) {
    const ssize_t put = ::pwrite(static_cast<int>(handle), p, n, static_cast<off_t>(pos));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    pos += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool Close(Handle handle) { return ::close(static_cast<int>(handle)) == 0; }

bool CreateNew(const std::string& path, Handle* handle) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  *handle = fd;
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool ListFolder(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(d);
  return true;
}

}  // namespace platform
