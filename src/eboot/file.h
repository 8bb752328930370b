// A thin owner of one open file: whole byte counts and 64-bit positions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace eboot {

class File final {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens path in mode ("rb" or "wb"); is_open() tells whether it worked.
  // Only a regular file opens for reading, and the open never waits: a
  // directory, FIFO, socket or device does not open.
  static File Open(const std::string& path, const char* mode);

  // Opens the output that replaces path: a new file under a temporary name
  // in path's folder, written as any file opened "wb". Its bytes are handed
  // to the disk as they are written (every 32 MiB), so that the flush at
  // the end finds little left. Close() puts it in path's place once its
  // last byte is on the disk; until then path is untouched, and the
  // temporary file is removed by Abandon(), by the destructor and when the
  // process ends, by ErrorExit or a signal. A path that names a FIFO or a
  // device is opened "wb" and written into. Fails (is_open() false, errno
  // set) when path exists and cannot be written or when the folder takes no
  // new file. Messages name path.
  static File CreateReplacing(const std::string& path);

  bool is_open() const { return fp_ != nullptr; }
  const std::string& path() const { return path_; }

  // Reads up to n bytes; fewer only at the end of the file or on an error.
  size_t Read(void* dst, size_t n);
  // Reads n bytes at pos; bytes that cannot be read are zero. Returns the
  // number of bytes actually read.
  size_t ReadAt(uint64_t pos, void* dst, size_t n);
  // Seeks a file that is only read; the result is not examined.
  void SeekRead(uint64_t pos);

  // Output: every write and seek is checked. The first failure ends the
  // run with "Cannot write <path>"; a write that would carry the file past
  // the container's u32 range ends it with "<path> would exceed 4 GiB.".
  void Write(const void* src, size_t n);
  // Write without the exit, for callers that must stop other threads
  // first: the outcome of the same checks. ReportWriteFailure ends the run
  // with the message Write would have given.
  enum class WriteResult { kOk, kFailed, kTooLarge };
  WriteResult TryWrite(const void* src, size_t n);
  [[noreturn]] void ReportWriteFailure(WriteResult result) const;
  void WriteZeros(uint64_t n) { WriteFill(0, n); }
  void WriteFill(uint8_t value, uint64_t n);
  void Seek(uint64_t pos);
  uint64_t Tell() const { return pos_; }

  // Size of the file; leaves it positioned at its start.
  uint64_t Size();

  // Closes the file. For a file written, a failed flush ends the run; the
  // output of CreateReplacing then takes path's place, or the run ends.
  void Close();
  // Closes without checking, removing the temporary file of
  // CreateReplacing: used on the way out of a failed run.
  void Abandon();

  // Opens size bytes at data for reading, under the name path. The bytes
  // must outlive the file. Reads and seeks behave as on a file of that
  // size: this lets the readers of the base run on bytes in memory.
  static File OpenMemory(const uint8_t* data, size_t size, const std::string& path);

  // The largest size an output file may reach. The real limit is the
  // container's u32 range; tests lower it to exercise the check.
  static uint64_t SizeLimit();

 private:
  // Ends the run with "Cannot write <path>", the system's reason (error,
  // or errno when 0) as its hint.
  [[noreturn]] void WriteFailed(int error = 0) const;
  // CreateReplacing's output: has the bytes before pos_ written back.
  // False (error_ set) when the stream cannot be flushed.
  bool WriteBack();

  FILE* fp_ = nullptr;
  std::string path_;
  std::string temp_path_;  // CreateReplacing's file, while it is one
  uint64_t pos_ = 0;
  uint64_t written_back_ = 0;  // CreateReplacing's output: handed to the disk up to here
  std::unique_ptr<platform::WriteBehind> write_behind_;  // once it has been
  bool writing_ = false;
  int error_ = 0;  // errno of the failed write, seek or close
};

}  // namespace eboot
