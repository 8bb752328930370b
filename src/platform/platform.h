// What differs between POSIX systems and Windows, in a few functions; the
// rest of the code is the same everywhere.
//
// Text is UTF-8 on every platform: arguments and paths are UTF-8 strings.
// On Windows they travel through the wide-character API as UTF-16, so a
// title or a path outside ASCII works whatever the console's code page.
// Failures set errno, with Windows' errors mapped to the nearest errno
// value, so that messages read the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The command-line arguments as UTF-8 (argv itself on POSIX; on Windows
// the UTF-16 command line converted). The array lives as long as the
// process.
char** Utf8Arguments(int argc, char** argv);

// Standard output and error pass bytes as they are: on Windows in binary
// mode ("\n" stays "\n", as a console shows it), and a console shows UTF-8
// for the run.
void SetUpStandardStreams();

// True when standard error is a terminal (on Windows a console) on which
// DrawStatusLine can redraw a line in place.
bool StderrIsTerminal();

// The width of that terminal in columns; 80 when it does not say.
size_t StderrColumns();

// Draws text over the line the cursor stands on in standard error's
// terminal, erasing the rest of it, and leaves the cursor there; with
// "\r" and "\033[K", or on a Windows console without escape sequences
// with the console's own calls. ClearStatusLine erases the line.
void DrawStatusLine(const std::string& text);
void ClearStatusLine();

// std::fopen for a UTF-8 path.
std::FILE* OpenStream(const std::string& path, const char* mode);

// A stream that reads path (mode "rb") when it is a regular file; null for
// anything else (a directory, a FIFO, a device), and the open never waits
// for a FIFO's writer (OpenForReading).
std::FILE* OpenRegularStream(const std::string& path, const char* mode);

// A stream that reads size bytes at data; null when none can be made.
std::FILE* OpenMemoryStream(const uint8_t* data, size_t size);

#ifdef _WIN32
// A UTF-8 string as the UTF-16 the wide-character API takes.
std::wstring Wide(const std::string& utf8);
#endif

// A std::filesystem path from a UTF-8 string.
inline std::filesystem::path Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A std::filesystem path as UTF-8 text, with '/' between its parts on
// every platform, as JoinPath joins them.
std::string PathText(const std::filesystem::path& path);

// path made absolute from the current folder and normalised ("a/../b" is
// "b"), as PathText writes it; false with *problem, the system's reason,
// when it cannot be (a current folder deeper than the system can name).
bool MakeAbsolute(const std::string& path, std::string* absolute, std::string* problem);
// The same, path itself when it cannot be made absolute.
std::string AbsolutePath(const std::string& path);

// The current folder as PathText writes it, for messages; "(unknown)" when
// the system does not tell it.
std::string CurrentFolder();

// name inside dir: joined with '/' on every platform (Windows takes it as
// well), so that messages name files the same way everywhere. Nothing is
// put between them when dir is empty or ends in a separator (on Windows
// also '\\' and a drive's ':').
std::string JoinPath(const std::string& dir, const std::string& name);

// The folder part of path, up to and with its last separator ('/', on
// Windows also '\\' and a drive's ':'); "" when it has none.
std::string FolderOf(const std::string& path);

// Whether path stands by itself rather than inside a folder: it begins
// with '/' (on Windows also '\\' or a drive letter and ':').
bool IsAbsolutePath(const std::string& path);

// An open file for positioned reads and writes: a descriptor on POSIX, a
// HANDLE on Windows. Positions and sizes are 64-bit everywhere.
using Handle = intptr_t;

enum class OpenResult { kOk, kFailed, kNotRegular };

// Opens path for reading without blocking on it (a FIFO, a device) and
// keeps it only when it is a regular file; *size is its size. kFailed sets
// errno.
OpenResult OpenForReading(const std::string& path, Handle* handle, uint64_t* size);

// The size the file has now; false (errno set) when the system does not
// tell it.
bool SizeOf(Handle handle, uint64_t* size);

// Reads or writes exactly n bytes at pos; independent of any file position,
// so several threads may use one handle at once. False on an error or, for
// a read, at the end of the file.
bool ReadAt(Handle handle, uint64_t pos, void* dst, size_t n);
bool WriteAt(Handle handle, uint64_t pos, const void* src, size_t n);

// Closes the handle; false (errno set) when the system reports an error.
bool Close(Handle handle);

// Creates path as a new, empty regular file for writing. Fails with EEXIST
// when anything has that name, a symbolic link or another reparse point
// included, which is never followed.
bool CreateNew(const std::string& path, Handle* handle);

// Takes the lock of the file path, made when missing, for as long as
// *handle stays open: until Close, or the end of the process however it
// ends. False when another process holds it (errno EWOULDBLOCK), or it
// cannot be opened. A program started meanwhile does not hold it.
bool LockFile(const std::string& path, Handle* handle);

// Removes the directory entry path (a link itself, never what it points
// at); errno ENOENT when there is none.
bool RemoveFile(const std::string& path);

// True when anything has the name path, a dangling link included.
bool Exists(const std::string& path);

// True when both paths name one existing file, through links or other
// names of it included.
bool SameFile(const std::string& a, const std::string& b);

// Replacing a file without ever destroying it: the new content is written
// under a temporary name beside it (CreateTemporary), pushed to the disk
// (SyncStream) and moved over the old name in one step (MoveOver). Until
// then the temporary file is removed when the process ends: on exit(), on
// Ctrl-C, and on SIGTERM or SIGHUP where those exist.

// Creates a new, empty file for writing in the folder of path, named after
// it ("EBOOT.PBP" gives "EBOOT.PBP.<process id>.tmp", or with "-2", "-3",
// ... before ".tmp" when that name is taken), and marks it for removal at
// exit. *temp is its name. False (errno set) when none can be made.
bool CreateTemporary(const std::string& path, Handle* handle, std::string* temp);

// The handle as a C stream for writing ("wb"); the stream owns it from then
// on (and closes it when null is returned, too).
std::FILE* WriteStream(Handle handle);

// Asks the system to put the bytes written through handle on the disk;
// false (errno set) when it cannot.
bool Sync(Handle handle);

// Flushes the stream and asks the system to put its bytes on the disk;
// false (errno set) when either fails.
bool SyncStream(std::FILE* stream);

// Has the bytes of a file being written put on the disk while more are
// written, so that the SyncStream at its end finds them written or on
// their way. On Linux a thread of its own asks for each stretch
// (sync_file_range, which waits while the disk's queue is full), so that
// the writer never waits for the disk; elsewhere the system writes its
// cache back in its own time (Windows' lazy writer within seconds), and
// this only flushes the stream. Done with before the stream is closed.
class WriteBehind {
 public:
  explicit WriteBehind(std::FILE* stream);
  ~WriteBehind();  // waits for the stretch being asked for
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Flushes the stream and has its bytes before end written back. False
  // (errno set) only when the flush fails: the write-back is a request,
  // and what it does not do the final flush does.
  bool Start(uint64_t end);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Moves from over to in one step, replacing whatever file is there (rename
// on POSIX; MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows), and
// forgets the removal at exit of from. False (errno set) on failure.
bool MoveOver(const std::string& from, const std::string& to);

// The id of this process.
unsigned long ProcessId();

// Marks path for removal when the process ends, or forgets that.
void RemoveAtExit(const std::string& path);
void KeepAtExit(const std::string& path);

// True when path names (through any link) a FIFO, a device or a socket:
// something that is written into, never replaced.
bool IsSpecialFile(const std::string& path);

// True when path could be opened for writing as it stands (without
// changing it), or when nothing has that name. False (errno set) for a
// directory, a file the user may not write, a FIFO without a reader.
bool Writable(const std::string& path);
// The names in the folder dir ("" is the current folder), "." and ".."
// left out, in the order the system gives them; false (errno set) when it
// cannot be read.
bool ListFolder(const std::string& dir, std::vector<std::string>* names);
// The path of the running program's executable; "" when the system does
// not tell it.
std::string ExecutablePath();

// A program started by StartProgram, until WaitProgram.
struct Child {
  intptr_t process = -1;  // the process id on POSIX, its HANDLE on Windows
  Handle output = -1;     // read end of the pipe of its standard output and error
  Handle progress = -1;   // read end of its progress pipe; -1 when none was asked for
};

// The environment variable that tells psxpack the pipe to write its
// progress to: the number of the descriptor on POSIX, of the HANDLE on
// Windows.
inline constexpr char kProgressPipeVariable[] = "PSXPACK_PROGRESS_PIPE";

// Starts the program at path (absolute) with args, never through a shell,
// in the folder dir, with this process's environment where the entries of
// env replace any of their names, standard input reading nothing, and its
// standard output and error both written into one pipe that child->output
// reads. With progress, a second pipe too,
// named to the program in kProgressPipeVariable. StopPrograms stops it
// from its start until WaitProgram has seen it end. False (errno set) when it
// could not be started. Several threads may start programs at once.
bool StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                  const std::vector<std::pair<std::string, std::string>>& env, bool progress, Child* child);

// Reads at most n bytes of a pipe, waiting until there are some; 0 at its
// end (no writer left) or on an error.
size_t ReadPipe(Handle pipe, void* dst, size_t n);

// Writes n bytes into a pipe; false when they could not all be written.
bool WritePipe(Handle pipe, const void* src, size_t n);

// Waits for the child to end (its pipes read to their ends first, so that
// it never waits for room in them), closes its pipes and returns its exit
// status as a POSIX parent sees it (exit(-1) is 255; 128 + N for signal N),
// -1 when it cannot be known.
int WaitProgram(Child* child);

// Stops every program StartProgram started and no WaitProgram has seen
// end: SIGTERM on POSIX, so that their own clean-up runs; TerminateProcess
// on Windows. On POSIX this may be called in a signal handler. A caller
// that stops programs while others are being started stops those too,
// once they are started.
void StopPrograms();

// Calls handler once, at the first interrupt: Ctrl-C, SIGTERM or SIGHUP (a
// closed terminal) on POSIX, a console's Ctrl-C, Ctrl-Break or close event
// on Windows; the process then goes on. On POSIX handler runs in the signal
// handler, so it may only do what one may (store to a lock-free atomic,
// call StopPrograms). On Windows it runs on a thread of its own; for a
// close event the system ends the process a few seconds after.
void OnInterrupt(void (*handler)());

// The progress pipe a parent named in kProgressPipeVariable, when it names
// one that is a pipe; false otherwise.
bool ProgressPipe(Handle* pipe);

// One argument written so that this system's command line gives it back
// whole: for a POSIX shell bare when it holds only letters, digits and
// "%+,-./:=@_", else in single quotes ('\'' for a quote); on Windows bare
// without spaces, tabs and quotes, else in double quotes with the C
// runtime's backslash rules. StartProgram quotes the same way on Windows.
std::string QuoteArgument(const std::string& arg);

}  // namespace platform
