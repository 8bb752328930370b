// The platform layer on Windows: the wide-character API for every path and
// the command line, file HANDLEs with 64-bit offsets for positioned I/O.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <vector>

#include "platform/platform.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace platform {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

namespace {

std::string Utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();  // the NUL
  return s;
}

// The errno value closest to the last Windows error.
void SetErrno() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_DIRECTORY:
      errno = ENOTDIR;
      break;
    default:
      errno = EIO;
  }
}

HANDLE H(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// ReadFile and WriteFile move at most a DWORD at a time.
constexpr size_t kMaxPiece = size_t{1} << 30;

OVERLAPPED At(uint64_t pos) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(pos);
  o.OffsetHigh = static_cast<DWORD>(pos >> 32);
  return o;
}

UINT saved_output_cp = 0;
void RestoreOutputCodePage() { SetConsoleOutputCP(saved_output_cp); }

DWORD saved_error_mode = 0;
void RestoreErrorMode() { SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), saved_error_mode); }

// The files to remove when the process ends. The console's control handler
// runs on a thread of its own, so the list is guarded by a lock. A file
// still open is removed once its handle closes (it is shared for deletion).
std::mutex pending_lock;
std::vector<std::wstring>& Pending() {
  static std::vector<std::wstring>* pending = new std::vector<std::wstring>;
  return *pending;
}

void RemovePending() {
  std::lock_guard<std::mutex> lock(pending_lock);
  for (const std::wstring& path : Pending()) DeleteFileW(path.c_str());
  Pending().clear();
}

BOOL WINAPI RemovePendingOnControl(DWORD) {
  RemovePending();
  return FALSE;  // and on to the default handler, which ends the process
}

void WatchForExit() {
  static const bool watching = [] {
    std::atexit(RemovePending);
    SetConsoleCtrlHandler(RemovePendingOnControl, TRUE);
    return true;
  }();
  (void)watching;
}

}  // namespace

char** Utf8Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return argv;
  // The C runtime counts the same arguments; should it not, its own stay.
  if (n != argc) {
    LocalFree(wide);
    return argv;
  }
  static std::vector<std::string> strings;
  static std::vector<char*> pointers;
  for (int i = 0; i < n; ++i) strings.push_back(Utf8(wide[i]));
  LocalFree(wide);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers.data();
}

void SetUpStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    // The console keeps its code page after the process: it gets its own
    // back at exit.
    saved_output_cp = GetConsoleOutputCP();
    if (saved_output_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreOutputCodePage);
  }
}

namespace {

enum class Console { kNone, kEscapes, kCalls };

// What standard error is: no console (a file, a pipe, NUL), a console that
// takes escape sequences, or one (before Windows 10, or with them switched
// off for good) that is redrawn through the console's calls.
Console StderrConsole() {
  static const Console console = [] {
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode)) return Console::kNone;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return Console::kEscapes;
    if (!SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return Console::kCalls;
    saved_error_mode = mode;
    std::atexit(RestoreErrorMode);
    return Console::kEscapes;
  }();
  return console;
}

// Blanks the cursor's line of the console and puts the cursor at its start.
void BlankConsoleLine(HANDLE h) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(h, &info)) return;
  const COORD start{0, info.dwCursorPosition.Y};
  DWORD written = 0;
  FillConsoleOutputCharacterW(h, L' ', static_cast<DWORD>(info.dwSize.X), start, &written);
  FillConsoleOutputAttribute(h, info.wAttributes, static_cast<DWORD>(info.dwSize.X), start, &written);
  SetConsoleCursorPosition(h, start);
}

}  // namespace

bool StderrIsTerminal() { return StderrConsole() != Console::kNone; }

size_t StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<size_t>(columns) : 80;
}

void DrawStatusLine(const std::string& text) {
  if (StderrConsole() == Console::kCalls) {
    std::fflush(stderr);
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    BlankConsoleLine(h);
    const std::wstring wide = Wide(text);
    DWORD written = 0;
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  const std::string line = "\r" + text + "\033[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void ClearStatusLine() {
  if (StderrConsole() == Console::kCalls) {
    std::fflush(stderr);
    BlankConsoleLine(GetStdHandle(STD_ERROR_HANDLE));
    return;
  }
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

std::FILE* OpenRegularStream(const std::string& path, const char* mode) {
  Handle handle = 0;
  uint64_t size = 0;
  if (OpenForReading(path, &handle, &size) != OpenResult::kOk) return nullptr;
  // The HANDLE becomes a C runtime descriptor, then a stream; each step
  // owns it from then on.
  const int fd = _open_osfhandle(handle, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(H(handle));
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, mode);
  if (f == nullptr) _close(fd);
  return f;
}

std::FILE* OpenMemoryStream(const uint8_t* data, size_t size) {
  // No fmemopen here: a temporary file that goes away once closed ("D").
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"pxp", 0, name) == 0) return nullptr;
  std::FILE* f = _wfopen(name, L"w+bTD");
  if (f == nullptr) return nullptr;
  if ((size != 0 && std::fwrite(data, 1, size, f) != size) || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  const bool separated = dir.empty() || dir.back() == '/' || dir.back() == '\\' || dir.back() == ':';
  return separated ? dir + name : dir + "/" + name;
}

std::string FolderOf(const std::string& path) {
  const size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  const bool letter = path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':';
}

OpenResult OpenForReading(const std::string& path, Handle* handle, uint64_t* size) {
  // Backup semantics let a directory open too, so that it is reported as
  // no regular file, as on POSIX.
  const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrno();
    return OpenResult::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    return OpenResult::kNotRegular;
  }
  *handle = reinterpret_cast<Handle>(h);
  *size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return OpenResult::kOk;
}

bool SizeOf(Handle handle, uint64_t* size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(H(handle), &value)) {
    SetErrno();
    return false;
  }
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool ReadAt(Handle handle, uint64_t pos, void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    // An offset in the OVERLAPPED makes the read positioned: no shared file
    // pointer is involved.
    OVERLAPPED o = At(pos);
    DWORD got = 0;
    if (!ReadFile(H(handle), out, static_cast<DWORD>(n < kMaxPiece ? n : kMaxPiece), &got, &o) || got == 0) {
      return false;  // an error, or the file shrank
    }
    out += got;
    pos += got;
    n -= got;
  }
  return true;
}

bool WriteAt(Handle handle, uint64_t pos, const void* src, size_t n) {
  auto* p = static_cast<const uint8_t*>(src);
  while (n > 0) {
    OVERLAPPED o = At(pos);
    DWORD put = 0;
    if (!WriteFile(H(handle), p, static_cast<DWORD>(n < kMaxPiece ? n : kMaxPiece), &put, &o) || put == 0) {
      SetErrno();
      return false;
    }
    p += put;
    pos += put;
    n -= put;
  }
  return true;
}

bool Close(Handle handle) {
  if (CloseHandle(H(handle))) return true;
  SetErrno();
  return false;
}

bool CreateNew(const std::string& path, Handle* handle) {
  // CREATE_NEW fails on any existing name; with FILE_FLAG_OPEN_REPARSE_POINT
  // a link or junction of that name is the name itself, never its target.
  const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrno();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    errno = EEXIST;
    return false;
  }
  *handle = reinterpret_cast<Handle>(h);
  return true;
}

bool LockFile(const std::string& path, Handle* handle) {
  // Shared with no one: while it is open no other process opens it, nor
  // removes it or its folder. The handle is not inherited.
  const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
      errno = EWOULDBLOCK;
    } else {
      SetErrno();
    }
    return false;
  }
  *handle = reinterpret_cast<Handle>(h);
  return true;
}

bool RemoveFile(const std::string& path) {
  // As unlink: the entry goes whatever its file's attributes (read-only
  // included), and a link or junction to a directory goes itself.
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool known = attributes != INVALID_FILE_ATTRIBUTES;
  if (known && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool directory_link = known && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (directory_link ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str())) return true;
  SetErrno();
  return false;
}

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

unsigned long ProcessId() { return GetCurrentProcessId(); }

std::FILE* WriteStream(Handle handle) {
  const int fd = _open_osfhandle(handle, _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(H(handle));
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) _close(fd);
  return f;
}

bool Sync(Handle handle) {
  if (FlushFileBuffers(H(handle))) return true;
  SetErrno();
  return false;
}

bool SyncStream(std::FILE* stream) {
  return std::fflush(stream) == 0 && Sync(static_cast<Handle>(_get_osfhandle(_fileno(stream))));
}

// No call starts the write-back of a range without waiting for it (as
// FlushFileBuffers does): the bytes reach the system's cache, whose lazy
// writer puts them on the disk within seconds.
struct WriteBehind::State {
  std::FILE* stream = nullptr;
};

WriteBehind::WriteBehind(std::FILE* stream) : state_(std::make_unique<State>()) { state_->stream = stream; }

WriteBehind::~WriteBehind() = default;

bool WriteBehind::Start(uint64_t) { return std::fflush(state_->stream) == 0; }

bool MoveOver(const std::string& from, const std::string& to) {
  // A plain rename refuses an existing name here: the replacement needs
  // its own flag. Write-through returns only once the move is on the disk.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    SetErrno();
    return false;
  }
  KeepAtExit(from);
  return true;
}

void RemoveAtExit(const std::string& path) {
  WatchForExit();
  std::lock_guard<std::mutex> lock(pending_lock);
  Pending().push_back(Wide(path));
}

void KeepAtExit(const std::string& path) {
  const std::wstring wide = Wide(path);
  std::lock_guard<std::mutex> lock(pending_lock);
  std::vector<std::wstring>& pending = Pending();
  for (size_t i = 0; i < pending.size(); ++i) {
    if (pending[i] == wide) {
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

bool IsSpecialFile(const std::string& path) {
  const HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool special = GetFileType(h) != FILE_TYPE_DISK;
  CloseHandle(h);
  return special;
}

bool Writable(const std::string& path) {
  // Opened as the output once was, but never created nor truncated.
  const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrno();
    return errno == ENOENT;
  }
  CloseHandle(h);
  return true;
}

bool ListFolder(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW(Wide(JoinPath(dir.empty() ? "." : dir, "*")).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrno();
    return false;
  }
  do {
    const std::string name = Utf8(found.cFileName);
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return true;
}

std::string ExecutablePath() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return Utf8(path.c_str());
}

std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, '\\');
  return q + "\"";
}

namespace {

bool SameName(const std::wstring& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (std::towupper(a[k]) != std::towupper(static_cast<unsigned char>(b[k]))) return false;
  }
  return true;
}

// Children inherit every inheritable handle open while they start: the
// handles meant for one child are made, passed and closed under this lock.
std::mutex spawn_lock;

// The programs StartProgram started and WaitProgram has not seen end. The
// console's control handler stops them from a thread of its own.
std::mutex children_lock;
std::vector<HANDLE>& Children() {
  static std::vector<HANDLE>* children = new std::vector<HANDLE>;
  return *children;
}

// The children end with this program: a job object that kills what it
// holds when its last handle, this process's, closes.
HANDLE ChildJob() {
  static const HANDLE job = [] {
    const HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j == nullptr) return j;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return j;
  }();
  return job;
}

// An exit code for a child stopped by StopPrograms: as a POSIX parent sees
// one ended by SIGTERM.
constexpr UINT kStoppedExitCode = 128 + 15;

void (*interrupt_handler)() = nullptr;
std::atomic<bool> interrupted{false};

BOOL WINAPI OnControl(DWORD event) {
  if (!interrupted.exchange(true) && interrupt_handler != nullptr) interrupt_handler();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // A closed console ends the process when this returns: time for the
  // program to finish its work meanwhile.
  Sleep(5000);
  return TRUE;
}

// A pipe whose write end the child inherits and whose read end stays here.
bool MakePipe(HANDLE* read, HANDLE* write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(read, write, &inherit, 0)) return false;
  SetHandleInformation(*read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

bool StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                  const std::vector<std::pair<std::string, std::string>>& env, bool progress, Child* child) {
  std::wstring command = Wide(QuoteArgument(program));
  for (const std::string& a : args) command += L" " + Wide(QuoteArgument(a));

  std::unique_lock<std::mutex> lock(spawn_lock);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                nullptr);
  HANDLE out_read = nullptr, out_write = nullptr, progress_read = nullptr, progress_write = nullptr;
  const auto close_all = [&] {
    for (const HANDLE h : {in, out_read, out_write, progress_read, progress_write}) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  };
  if (in == INVALID_HANDLE_VALUE || !MakePipe(&out_read, &out_write) ||
      (progress && !MakePipe(&progress_read, &progress_write))) {
    SetErrno();
    close_all();
    return false;
  }

  // The environment block: this one's less the names given (names are
  // case-insensitive here), then the names given.
  std::vector<std::pair<std::string, std::string>> variables = env;
  if (progress) {
    variables.push_back({kProgressPipeVariable, std::to_string(reinterpret_cast<uintptr_t>(progress_write))});
  }
  std::wstring block;
  wchar_t* const own = GetEnvironmentStringsW();
  for (const wchar_t* e = own; *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring entry = e;
    const size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    const std::wstring key = entry.substr(0, eq == std::wstring::npos ? 0 : eq);
    bool replaced = false;
    for (const auto& [name, value] : variables) replaced = replaced || SameName(key, name);
    if (!replaced) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : variables) block += Wide(name + "=" + value) + L'\0';
  block += L'\0';

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out_write;
  si.hStdError = out_write;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(Wide(program).c_str(), command.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT, block.data(), Wide(dir).c_str(), &si, &pi);
  if (!started) {
    SetErrno();
    const int error = errno;
    close_all();
    errno = error;
    return false;
  }
  CloseHandle(in);
  CloseHandle(out_write);
  if (progress_write != nullptr) CloseHandle(progress_write);
  lock.unlock();
  CloseHandle(pi.hThread);
  if (ChildJob() != nullptr) AssignProcessToJobObject(ChildJob(), pi.hProcess);
  {
    std::lock_guard<std::mutex> children(children_lock);
    Children().push_back(pi.hProcess);
  }
  child->process = reinterpret_cast<intptr_t>(pi.hProcess);
  child->output = reinterpret_cast<Handle>(out_read);
  child->progress = progress ? reinterpret_cast<Handle>(progress_read) : -1;
  return true;
}

size_t ReadPipe(Handle pipe, void* dst, size_t n) {
  DWORD got = 0;
  if (!ReadFile(H(pipe), dst, static_cast<DWORD>(n < kMaxPiece ? n : kMaxPiece), &got, nullptr)) return 0;
  return got;
}

bool WritePipe(Handle pipe, const void* src, size_t n) {
  const auto* p = static_cast<const char*>(src);
  while (n > 0) {
    DWORD put = 0;
    if (!WriteFile(H(pipe), p, static_cast<DWORD>(n < kMaxPiece ? n : kMaxPiece), &put, nullptr) || put == 0) return false;
    p += put;
    n -= put;
  }
  return true;
}

int WaitProgram(Child* child) {
  const HANDLE process = reinterpret_cast<HANDLE>(child->process);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const BOOL known = GetExitCodeProcess(process, &code);
  {
    std::lock_guard<std::mutex> lock(children_lock);
    std::vector<HANDLE>& children = Children();
    children.erase(std::remove(children.begin(), children.end(), process), children.end());
  }
  CloseHandle(process);
  for (Handle* h : {&child->output, &child->progress}) {
    if (*h != -1) CloseHandle(H(*h));
    *h = -1;
  }
  child->process = -1;
  if (!known) return -1;
  // exit(-1) leaves 0xFFFFFFFF: 255, as a POSIX parent sees it. Codes that
  // no exit() gives (an exception such as 0xC0000005) stay whole.
  if (code >> 8 == 0 || code >> 8 == 0xFFFFFF) return static_cast<int>(code & 0xFF);
  return static_cast<int>(code);
}

void StopPrograms() {
  std::lock_guard<std::mutex> lock(children_lock);
  for (const HANDLE process : Children()) TerminateProcess(process, kStoppedExitCode);
}

void OnInterrupt(void (*handler)()) {
  interrupt_handler = handler;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

bool ProgressPipe(Handle* pipe) {
  const char* value = std::getenv(kProgressPipeVariable);
  if (value == nullptr || *value == '\0' || std::strlen(value) > 20 ||
      std::strspn(value, "0123456789") != std::strlen(value)) {
    return false;
  }
  const HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(value, nullptr, 10)));
  if (GetFileType(h) != FILE_TYPE_PIPE) return false;
  *pipe = reinterpret_cast<Handle>(h);
  return true;
}

}  // namespace platform
