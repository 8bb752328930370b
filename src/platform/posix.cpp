// The platform layer on POSIX systems: descriptors, pread and pwrite.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

// Carries out file, terminal and process operations directly on POSIX calls, with a Handle holding
// a plain int descriptor. A file is opened or created first, then read or written at explicit
// offsets, synced and closed, or handed to a C stream that owns it from then on. The one state
// shared between calls is the table of files awaiting removal: RemoveAtExit fills a slot and
// installs the exit and signal hooks, MoveOver frees the slot once the rename has succeeded, and
// whatever is left is unlinked when the process ends. RunProgram stands apart from it and builds a
// child's environment, arguments and descriptors before spawning it.
extern char** environ;

namespace platform {

namespace {

// The files to remove when the process ends. A signal handler reads them,
// so they live in fixed arrays: a name is copied in before its slot is
// marked in use, and unlink is safe in a handler.
constexpr int kMaxPending = 16;
constexpr size_t kMaxPendingPath = 4096;
struct Pending {
  char path[kMaxPendingPath];
  std::atomic<bool> active;
};
// Static storage starts zeroed, so every slot begins free.
Pending pending[kMaxPending];

void RemovePending() {
  for (Pending& p : pending) {
    // The exchange claims the slot in one step, so a signal that arrives during the exit-time run
    // does not unlink the same name twice.
    if (p.active.exchange(false)) ::unlink(p.path);
  }
}

void RemovePendingOnSignal(int signal) {
  RemovePending();
  // The default action ends the process as the signal would have.
  std::signal(signal, SIG_DFL);
  // The signal is blocked while its own handler runs, so the raised one is delivered when the
  // handler returns, and by then the default action is in place.
  std::raise(signal);
}

void WatchForExit() {
  // The initializer of a function-local static runs once even with several threads calling, so the
  // hooks are installed a single time.
  static const bool watching = [] {
    std::atexit(RemovePending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old;
      // A signal the caller chose to ignore stays ignored.
      if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = RemovePendingOnSignal;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)watching;
}

}  // namespace

char** Utf8Arguments(int, char** argv) { return argv; }

void SetUpStandardStreams() {}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

size_t StderrColumns() {
  struct winsize size {};
  // Some terminals answer the call but report zero columns, which counts as no answer.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The text has to fit the terminal's width: once it wraps, "\r" goes back only to the start of the
// last row, and the rows above stay.
void DrawStatusLine(const std::string& text) {
  // Back to the line's start, the text, and the rest of the line erased.
  const std::string line = "\r" + text + "\033[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void ClearStatusLine() {
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

std::FILE* OpenStream(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* OpenRegularStream(const std::string& path, const char* mode) {
  Handle fd = -1;
  uint64_t size = 0;
  if (OpenForReading(path, &fd, &size) != OpenResult::kOk) return nullptr;
  std::FILE* f = fdopen(static_cast<int>(fd), mode);
  // fdopen takes over the descriptor only when it succeeds, so on failure it is still ours to
  // close.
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
  // The check is made on the open descriptor, not the path, so the file tested is the one that
  // will be read even if the name is replaced meanwhile.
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

bool SizeOf(Handle handle, uint64_t* size) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// pread may return fewer bytes than asked, so the loop goes on from where it stopped: with n = 10
// and 4 bytes got, the next call asks for 6 at pos + 4. When n is 0 it succeeds without a call.
// After a failure dst may be partly filled.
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
    // A write of zero bytes counts as a failure, since retrying it could loop for ever.
    if (put <= 0) return false;
    p += put;
    pos += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool Close(Handle handle) { return ::close(static_cast<int>(handle)) == 0; }

bool CreateNew(const std::string& path, Handle* handle) {
  // O_EXCL makes the test for the name and its creation one step, so two processes cannot both
  // create it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  *handle = fd;
  return true;
}

bool LockFile(const std::string& path, Handle* handle) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  *handle = fd;
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link counts as existing; stat would report it
  // missing.
  return ::lstat(path.c_str(), &st) == 0;
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

std::FILE* WriteStream(Handle handle) {
  std::FILE* f = fdopen(static_cast<int>(handle), "wb");
  if (f == nullptr) ::close(static_cast<int>(handle));
  return f;
}

bool Sync(Handle handle) { return ::fsync(static_cast<int>(handle)) == 0; }

// The flush comes first because fsync knows nothing of bytes still in the stream's own buffer.
bool SyncStream(std::FILE* stream) { return std::fflush(stream) == 0 && Sync(fileno(stream)); }

struct WriteBehind::State {
  std::FILE* stream = nullptr;
  int fd = -1;  // the stream's, taken by the writer
  std::mutex lock;
  std::condition_variable wake;
  uint64_t asked = 0;  // the bytes before this are asked for, or about to be
  uint64_t given = 0;  // Start's end
  bool stop = false;
  std::thread thread;

  // The thread: asks for each stretch given, until stopped with none left.
  void Run() {
    std::unique_lock<std::mutex> hold(lock);
    while (true) {
      wake.wait(hold, [this] { return stop || given > asked; });
      if (given == asked) return;
      const uint64_t from = asked, to = given;
      asked = to;
      hold.unlock();
#ifdef __linux__
      // A file system without it fails the call: the final flush writes all.
      ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
#else
      (void)from;
      (void)to;
#endif
      hold.lock();
    }
  }
};

WriteBehind::WriteBehind(std::FILE* stream) : state_(std::make_unique<State>()) {
  state_->stream = stream;
  state_->fd = fileno(stream);
}

WriteBehind::~WriteBehind() {
  State& s = *state_;
  if (!s.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.stop = true;
  }
  s.wake.notify_one();
  s.thread.join();
}

bool WriteBehind::Start(uint64_t end) {
  if (std::fflush(state_->stream) != 0) return false;
#ifdef __linux__
  State& s = *state_;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.given = std::max(s.given, end);
  }
  if (!s.thread.joinable()) {
    // Without a thread the bytes wait for the final flush.
    try {
      s.thread = std::thread([&s] { s.Run(); });
    } catch (const std::system_error&) {
      return true;
    }
  }
  s.wake.notify_one();
#endif
  return true;
}

bool MoveOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // Forgotten only after the rename: if that fails, or a signal comes before it, the temporary
  // file is still removed.
  KeepAtExit(from);
  return true;
}

void RemoveAtExit(const std::string& path) {
  WatchForExit();
  // The longest name that fits is 4095 bytes, as the copy below includes the NUL.
  if (path.size() >= kMaxPendingPath) return;
  for (Pending& p : pending) {
    if (p.active.load()) continue;
    std::memcpy(p.path, path.c_str(), path.size() + 1);
    p.active.store(true);
    return;
  }
}

void KeepAtExit(const std::string& path) {
  for (Pending& p : pending) {
    // Names are compared as text, so path must be spelled as it was for RemoveAtExit: "./a" does
    // not match "a".
    if (p.active.load() && path == p.path) p.active.store(false);
  }
}

bool IsSpecialFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool Writable(const std::string& path) {
  // Opened as the output once was, but never created nor truncated; no
  // wait for a FIFO's reader.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  ::close(fd);
  return true;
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

std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long target short without an error, so a completely filled buffer is taken as
  // truncated and gives "".
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

namespace {

// The programs StartProgram started and WaitProgram has not seen end, by
// process id (0: a free slot), in a fixed array that a signal handler can
// read.
constexpr int kMaxChildren = 512;
std::atomic<pid_t> children[kMaxChildren];

void Forget(pid_t pid) {
  for (std::atomic<pid_t>& slot : children) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// Where the progress pipe is in the child.
constexpr int kChildProgressFd = 3;

void (*interrupt_handler)() = nullptr;
std::atomic<bool> interrupted{false};

void OnInterruptSignal(int) {
  if (!interrupted.exchange(true) && interrupt_handler != nullptr) interrupt_handler();
}

}  // namespace

bool StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                  const std::vector<std::pair<std::string, std::string>>& env, bool progress, Child* child) {
  std::vector<std::pair<std::string, std::string>> variables = env;
  if (progress) variables.push_back({kProgressPipeVariable, std::to_string(kChildProgressFd)});
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : variables) {
      replaced = replaced || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
    }
    if (!replaced) environment.push_back(*e);
  }
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The pipes are made close-on-exec, so that no other child started
  // meanwhile holds their write ends open; the child's copies are made by
  // dup2, which keeps them.
  int out[2] = {-1, -1}, prog[2] = {-1, -1};
  const auto close_all = [&] {
    for (const int fd : {out[0], out[1], prog[0], prog[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (::pipe2(out, O_CLOEXEC) != 0 || (progress && ::pipe2(prog, O_CLOEXEC) != 0)) {
    const int error = errno;
    close_all();
    errno = error;
    return false;
  }

  // In the child, in this order: input from /dev/null, output and errors
  // into the pipe, the progress pipe, then the folder.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    close_all();
    return false;
  }
  int failed = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  if (failed == 0 && progress) failed = posix_spawn_file_actions_adddup2(&actions, prog[1], kChildProgressFd);
  if (failed == 0) failed = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  if (failed == 0) failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (progress) ::close(prog[1]);
  if (failed != 0) {
    ::close(out[0]);
    if (progress) ::close(prog[0]);
    errno = failed;
    return false;
  }
  for (std::atomic<pid_t>& slot : children) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, pid)) break;
  }
  child->process = pid;
  child->output = out[0];
  child->progress = progress ? prog[0] : -1;
  return true;
}

size_t ReadPipe(Handle pipe, void* dst, size_t n) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(pipe), dst, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

bool WritePipe(Handle pipe, const void* src, size_t n) {
  const auto* p = static_cast<const char*>(src);
  while (n > 0) {
    const ssize_t put = ::write(static_cast<int>(pipe), p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

int WaitProgram(Child* child) {
  const pid_t pid = static_cast<pid_t>(child->process);
  // Seen ended but not yet reaped, so that its id is not given to another
  // process while StopPrograms may still signal it.
  siginfo_t info {};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  Forget(pid);
  int status = 0;
  pid_t reaped = -1;
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  for (Handle* fd : {&child->output, &child->progress}) {
    if (*fd >= 0) ::close(static_cast<int>(*fd));
    *fd = -1;
  }
  child->process = -1;
  if (reaped < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void StopPrograms() {
  for (std::atomic<pid_t>& slot : children) {
    const pid_t pid = slot.load();
    if (pid > 0) ::kill(pid, SIGTERM);
  }
}

void OnInterrupt(void (*handler)()) {
  interrupt_handler = handler;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

bool ProgressPipe(Handle* pipe) {
  const char* value = std::getenv(kProgressPipeVariable);
  if (value == nullptr || *value == '\0' || std::strlen(value) > 4 ||
      std::strspn(value, "0123456789") != std::strlen(value)) {
    return false;
  }
  const int fd = std::atoi(value);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  *pipe = fd;
  return true;
}

std::string QuoteArgument(const std::string& arg) {
  constexpr const char* kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%+,-./:=@_";
  if (!arg.empty() && arg.find_first_not_of(kPlain) == std::string::npos) return arg;
  std::string quoted = "'";
  // A quote cannot appear inside single quotes, so each one closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'. An empty argument becomes '', which keeps its place
  // on the command line.
  for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace platform
