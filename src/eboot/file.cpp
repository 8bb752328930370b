#include "eboot/file.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "container/layout.h"
#include "eboot/error.h"
#include "platform/platform.h"

namespace eboot {

// Positions past 2 GiB: fseeko and ftello take a 64-bit off_t on every
// platform (on Windows through _FILE_OFFSET_BITS=64, which the build sets).
static_assert(sizeof(off_t) == 8, "64-bit file positions");

File::File(File&& other) noexcept
    : fp_(std::exchange(other.fp_, nullptr)),
      path_(std::move(other.path_)),
      temp_path_(std::exchange(other.temp_path_, std::string())),
      pos_(other.pos_),
      written_back_(other.written_back_),
      write_behind_(std::move(other.write_behind_)),
      writing_(other.writing_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Abandon();
    fp_ = std::exchange(other.fp_, nullptr);
    path_ = std::move(other.path_);
    temp_path_ = std::exchange(other.temp_path_, std::string());
    pos_ = other.pos_;
    written_back_ = other.written_back_;
    write_behind_ = std::move(other.write_behind_);
    writing_ = other.writing_;
  }
  return *this;
}

File::~File() { Abandon(); }

File File::Open(const std::string& path, const char* mode) {
  File f;
  f.path_ = path;
  f.writing_ = mode[0] == 'w';
  if (f.writing_) {
    f.fp_ = platform::OpenStream(path, mode);
    return f;
  }
  // Only a regular file is read: a directory measures as nothing or as
  // exabytes, a FIFO without a writer would block the open and its reads,
  // and a device can read for ever. The open does not wait for a writer;
  // the file is taken only once the system says it is regular.
  f.fp_ = platform::OpenRegularStream(path, mode);
  return f;
}

namespace {

// Test seam: PSXPACK_TEST_KEEP_PARTIAL=1 leaves the temporary output of a
// failed run in place, so that tests can read what was written up to the
// failure.
bool KeepPartialOutput() {
  static const bool keep = [] {
    const char* s = std::getenv("PSXPACK_TEST_KEEP_PARTIAL");
    return s != nullptr && std::strcmp(s, "1") == 0;
  }();
  return keep;
}

// The output is handed to the disk in steps of this many bytes while it is
// written, a step written while the next is compressed: on a disk that
// keeps up, the flush before the rename then costs about nothing, where it
// would otherwise write the whole container at the end (a second for a
// gigabyte, with the processors idle).
constexpr uint64_t kWriteBackStep = uint64_t{32} << 20;

// Benchmark seam: PSXPACK_BENCH_FLUSH=final flushes the output only before
// the rename (no write-back while it is written); =none not at all, which
// gives up the guarantee that a crash never leaves a short EBOOT.PBP; any
// other value (=early) or none is the way psxpack runs. For measuring what
// the durable write costs, never for use.
enum class Flush { kEarly, kFinal, kNone };
Flush BenchFlush() {
  static const Flush flush = [] {
    const char* s = std::getenv("PSXPACK_BENCH_FLUSH");
    if (s != nullptr && std::strcmp(s, "final") == 0) return Flush::kFinal;
    if (s != nullptr && std::strcmp(s, "none") == 0) return Flush::kNone;
    return Flush::kEarly;
  }();
  return flush;
}

}  // namespace

File File::CreateReplacing(const std::string& path) {
  File f;
  f.path_ = path;
  f.writing_ = true;
  // The same refusals as an open for writing: a directory, a read-only
  // file (which Windows would not let a rename replace either).
  if (!platform::Writable(path)) return f;
  // A FIFO or a device holds nothing to keep: it is written into.
  if (platform::IsSpecialFile(path)) {
    f.fp_ = platform::OpenStream(path, "wb");
    return f;
  }
  platform::Handle handle = 0;
  std::string temp;
  if (!platform::CreateTemporary(path, &handle, &temp)) return f;
  f.fp_ = platform::WriteStream(handle);
  if (f.fp_ == nullptr) {
    const int error = errno;
    platform::RemoveFile(temp);
    platform::KeepAtExit(temp);
    errno = error;
    return f;
  }
  f.temp_path_ = temp;
  if (KeepPartialOutput()) platform::KeepAtExit(temp);
  return f;
}

size_t File::Read(void* dst, size_t n) {
  size_t got = 0;
  auto* out = static_cast<uint8_t*>(dst);
  while (got < n) {
    size_t r = std::fread(out + got, 1, n - got, fp_);
    if (r == 0) break;
    got += r;
  }
  pos_ += got;
  return got;
}

size_t File::ReadAt(uint64_t pos, void* dst, size_t n) {
  std::memset(dst, 0, n);
  SeekRead(pos);
  return Read(dst, n);
}

void File::SeekRead(uint64_t pos) {
  if (pos > static_cast<uint64_t>(INT64_MAX) || fseeko(fp_, static_cast<off_t>(pos), SEEK_SET) != 0) {
    // Past any real file: the next read delivers nothing.
    fseeko(fp_, 0, SEEK_END);
    pos_ = pos;
    return;
  }
  pos_ = pos;
}

void File::WriteFailed(int error) const {
  if (error == 0) error = error_ != 0 ? error_ : errno;
  std::string hint = path_ + ": " + (error != 0 ? std::strerror(error) : "the system gives no reason");
  if (!temp_path_.empty()) hint += "; " + path_ + " itself is left as it was";
  SetFailureHint(hint);
  ErrorExit("Cannot write %s\n", path_.c_str());
}

void File::Write(const void* src, size_t n) {
  const WriteResult result = TryWrite(src, n);
  if (result != WriteResult::kOk) ReportWriteFailure(result);
}

File::WriteResult File::TryWrite(const void* src, size_t n) {
  if (pos_ + n > SizeLimit()) return WriteResult::kTooLarge;
  if (n != 0 && std::fwrite(src, 1, n, fp_) != n) {
    error_ = errno;
    return WriteResult::kFailed;
  }
  pos_ += n;
  if (!temp_path_.empty() && pos_ >= written_back_ + kWriteBackStep && !WriteBack()) return WriteResult::kFailed;
  return WriteResult::kOk;
}

bool File::WriteBack() {
  written_back_ = pos_;
  if (BenchFlush() != Flush::kEarly) return true;
  if (write_behind_ == nullptr) write_behind_ = std::make_unique<platform::WriteBehind>(fp_);
  if (write_behind_->Start(pos_)) return true;
  error_ = errno;
  return false;
}

void File::ReportWriteFailure(WriteResult result) const {
  if (result == WriteResult::kTooLarge) ErrorExit("%s would exceed 4 GiB.\n", path_.c_str());
  WriteFailed();
}

void File::WriteFill(uint8_t value, uint64_t n) {
  static constexpr size_t kChunk = 0x10000;
  uint8_t chunk[kChunk];
  std::memset(chunk, value, sizeof chunk);
  while (n > 0) {
    size_t piece = n < kChunk ? static_cast<size_t>(n) : kChunk;
    Write(chunk, piece);
    n -= piece;
  }
}

void File::Seek(uint64_t pos) {
  if (fseeko(fp_, static_cast<off_t>(pos), SEEK_SET) != 0) WriteFailed(errno);
  pos_ = pos;
}

uint64_t File::Size() {
  fseeko(fp_, 0, SEEK_END);
  off_t end = ftello(fp_);
  fseeko(fp_, 0, SEEK_SET);
  pos_ = 0;
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

void File::Close() {
  if (fp_ == nullptr) return;
  write_behind_.reset();
  FILE* fp = std::exchange(fp_, nullptr);
  if (temp_path_.empty()) {
    if (std::fclose(fp) != 0 && writing_) WriteFailed(errno);
    return;
  }
  // Every byte on the disk before the name changes, so that no crash can
  // leave a short file under path. On failure the temporary file is
  // removed at exit.
  const bool synced = BenchFlush() == Flush::kNone ? std::fflush(fp) == 0 : platform::SyncStream(fp);
  const int sync_error = errno;
  if (std::fclose(fp) != 0) WriteFailed(errno);
  if (!synced) WriteFailed(sync_error);
  if (!platform::MoveOver(temp_path_, path_)) WriteFailed(errno);
  temp_path_.clear();
}

void File::Abandon() {
  write_behind_.reset();
  if (fp_ != nullptr) std::fclose(std::exchange(fp_, nullptr));
  if (!temp_path_.empty()) {
    if (!KeepPartialOutput()) platform::RemoveFile(temp_path_);
    platform::KeepAtExit(temp_path_);
    temp_path_.clear();
  }
}

uint64_t File::SizeLimit() {
  static const uint64_t limit = [] {
    // Test seam: PSXPACK_TEST_SIZE_LIMIT may only lower the real limit.
    const char* s = std::getenv("PSXPACK_TEST_SIZE_LIMIT");
    if (s == nullptr || *s == '\0') return kMaxContainerSize;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno != 0 || *end != '\0' || v > kMaxContainerSize) return kMaxContainerSize;
    return static_cast<uint64_t>(v);
  }();
  return limit;
}

File File::OpenMemory(const uint8_t* data, size_t size, const std::string& path) {
  File f;
  f.path_ = path;
  f.fp_ = platform::OpenMemoryStream(data, size);
  return f;
}

}  // namespace eboot
