/*
 * Starts programs for the tests and collects their exit status and output, with one implementation
 * for Windows and one for POSIX. Run builds the environment and arguments, sends both output
 * streams to files in a scratch directory of its own, waits, and reads the files afterwards, so no
 * pipe has to be drained while the program runs. PackSample writes its inputs to the sample's
 * directory, goes through RunPacker to Run, and collects the result with ReadOutput. RunInChild
 * does the same for a function instead of a program, capturing standard output alone.
 */
#include "support/run.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "support/child.h"

#ifndef _WIN32
// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;
#endif

namespace testkit {
namespace {

// Binary mode keeps line ends as the program wrote them. A file that cannot be opened reads as an
// empty string.
std::string Slurp(const std::string& path) {
  std::ifstream f(platform::Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

#ifdef _WIN32
std::string Utf8(const std::filesystem::path& p) {
  // u8string gives char8_t elements, which std::string does not take directly; the bytes are
  // copied unchanged.
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

using platform::Wide;

// One argument as the C runtime's and CommandLineToArgvW's parsing takes
// it back: quoted when it has a space, a tab, a quote or nothing; a quote
// and the backslashes before it (or before the closing quote) escaped.
std::wstring Quote(const std::wstring& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special just before a quote: one backslash and a quote become three
    // backslashes and a quote. Before another character the held-back backslashes go out as they
    // were.
    q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, L'\\');
  return q + L"\"";
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    // toupper is undefined for negative values, hence the casts.
    if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k]))) return false;
  }
  return true;
}

// The exit code as a POSIX parent sees a status: exit(-1) is 255. Codes
// that no exit() gives (an exception such as 0xC0000005) stay whole.
int Status(DWORD code) {
  // 0xFFFFFFFF >> 8 is 0xFFFFFF, so exit(-1) gives 255. 0xC0000005 >> 8 is 0xC00000, which matches
  // neither case.
  if (code >> 8 == 0 || code >> 8 == 0xFFFFFF) return static_cast<int>(code & 0xFF);
  return static_cast<int>(code);
}
#endif

}  // namespace

ScratchDir::ScratchDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, made only if it is new.
  std::random_device random;
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("cannot make a scratch directory");
    char name[32];
    std::snprintf(name, sizeof name, "psxpack-test-%08x", static_cast<unsigned>(random()));
    std::error_code ec;
    // create_directory returns false when the name is already there, so path_ stays empty and the
    // loop draws another name.
    if (std::filesystem::create_directory(temp / name, ec)) path_ = Utf8(temp / name);
  }
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "psxpack-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(platform::Path(path_), ec);
}

void ScratchDir::Write(const std::string& name, const fixtures::Bytes& bytes) const {
  fixtures::WriteFile(*this / name, bytes);
}

fixtures::Bytes ScratchDir::Read(const std::string& name) const { return fixtures::ReadFile(*this / name); }

bool ScratchDir::Exists(const std::string& name) const {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling symbolic link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(platform::Path(*this / name), ec));
}

std::vector<std::string> ScratchDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(platform::Path(path_))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Directory iteration has no fixed order; sorting makes comparisons, and ReadOutput's choice of
  // file, repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

fixtures::Bytes ReadOutput(const ScratchDir& dir) {
  if (dir.Exists("EBOOT.PBP")) return dir.Read("EBOOT.PBP");
  for (const std::string& name : dir.List()) {
    // "EBOOT.PBP." and ".tmp" take 10 + 4 characters, so more than 14 means something stands
    // between them. The length test also rules out "EBOOT.PBP.tmp", where the two share a dot.
    if (name.rfind("EBOOT.PBP.", 0) == 0 && name.size() > 14 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      return dir.Read(name);
    }
  }
  return {};
}

#ifdef _WIN32
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
              const std::map<std::string, std::string>& env, unsigned time_limit,
              const std::vector<std::string>& set_empty) {
  // Captured outside dir, which may be read-only or full.
  const ScratchDir capture;
  const std::string out_path = capture / "stdout", err_path = capture / "stderr";
  // The environment block: this one's, less the names env and set_empty
  // give (names are case-insensitive here), then theirs.
  std::wstring block;
  wchar_t* const own = GetEnvironmentStringsW();
  // The block is a run of zero-terminated strings closed by an empty one; the + 1 steps over each
  // terminator.
  for (const wchar_t* e = own; *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring entry = e;
    const size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    const auto key_end = entry.begin() + static_cast<std::ptrdiff_t>(eq == std::wstring::npos ? 0 : eq);
    const std::string key(entry.begin(), key_end);  // names are ASCII
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || SameName(name, key);
    for (const auto& name : set_empty) replaced = replaced || SameName(name, key);
    if (!replaced) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(own);
  for (const auto& [key, value] : env) {
    // An empty value adds nothing, and the inherited entry was dropped above, so the variable is
    // gone from the child. Setting one to the empty string takes set_empty.
    if (!value.empty()) block += Wide(key + "=" + value) + L'\0';
  }
  for (const auto& key : set_empty) block += Wide(key + "=") + L'\0';
  // The second zero in a row ends the block.
  block += L'\0';

  // The child sees program as the caller gave it; the resolved path below goes to CreateProcessW
  // separately.
  std::wstring command = Quote(Wide(program));
  for (const std::string& a : args) command += L" " + Quote(Wide(a));

  // A relative program path is taken from dir, as after a chdir; without
  // an extension it is the .exe of that name.
  std::string application = program;
  const bool relative = !(program.size() > 1 && program[1] == ':') && program[0] != '/' && program[0] != '\\';
  if (relative) application = dir + "/" + program;
  if (std::filesystem::path(application).extension().empty()) application += ".exe";

  // The TRUE makes the handles inheritable; without it the child could not use them as its
  // standard streams.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                nullptr);
  const HANDLE out = CreateFileW(Wide(out_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE err = CreateFileW(Wide(err_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open the standard streams of a child");
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  RunResult r;
  // CreateProcessW may write to the command line, so it gets the string's own buffer. The flag
  // tells it that the environment block is in wide characters.
  if (CreateProcessW(Wide(application).c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                     block.data(), Wide(dir).c_str(), &si, &pi)) {
    if (WaitForSingleObject(pi.hProcess, time_limit == 0 ? INFINITE : 1000 * time_limit) == WAIT_TIMEOUT) {
      TerminateProcess(pi.hProcess, 128 + 9);  // as SIGKILL
      // TerminateProcess returns before the process is gone; the second wait makes the exit code
      // final before it is read.
      WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.status = Status(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    r.status = 127;  // as a failed exec
  }
  // The output files were opened without delete sharing, so these handles must be closed before
  // the files can be removed below.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  r.out = Slurp(out_path);
  r.err = Slurp(err_path);
  std::filesystem::remove(platform::Path(out_path));
  std::filesystem::remove(platform::Path(err_path));
  return r;
}
#else
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
              const std::map<std::string, std::string>& env, unsigned time_limit,
              const std::vector<std::string>& set_empty) {
  // Captured outside dir, which may be read-only or full.
  const ScratchDir capture;
  const std::string out_path = capture / "stdout", err_path = capture / "stderr";
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    // An inherited variable passes through only if neither env nor set_empty names it, so the
    // child gets no second entry for a name set below.
    if (env.count(key) == 0 && std::find(set_empty.begin(), set_empty.end(), key) == set_empty.end()) {
      env_strings.push_back(entry);
    }
  }
  for (const auto& [key, value] : env) {
    if (!value.empty()) env_strings.push_back(key + "=" + value);
  }
  for (const auto& key : set_empty) env_strings.push_back(key + "=");
  // These pointers lead into env_strings, so they are taken after its last push_back; growing the
  // vector would move the strings. The same holds for argv and argv_strings.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The strings and arrays are built before the fork. Between fork and execve the child makes just
  // async-signal-safe calls, which matters if the test program has other threads.
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // 126 says that the setup failed, 127 further down that execve did. _exit leaves out the
    // parent's exit handlers and its unflushed output.
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Comes after the chdir, so a relative program path is taken from dir. execve does not search
    // PATH.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int wstatus = 0;
  if (time_limit == 0) {
    waitpid(pid, &wstatus, 0);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit);
    // With WNOHANG, waitpid returns 0 while the child is still running; another result ends the
    // polling.
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        // Reaps the killed child and fills wstatus, so the status below becomes 128 + 9 = 137.
        waitpid(pid, &wstatus, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  RunResult r;
  // exit(3) gives 3; a child ended by SIGABRT, signal 6, gives 134.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = Slurp(out_path);
  r.err = Slurp(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return r;
}
#endif

RunResult RunPacker(const std::vector<std::string>& args, const std::string& dir,
                    const std::map<std::string, std::string>& env, unsigned time_limit,
                    const std::vector<std::string>& set_empty) {
  return Run(PSXPACK_BIN, args, dir, env, time_limit, set_empty);
}

#ifdef _WIN32
RunResult RunInChild(const std::function<void()>& body) {
  const ScratchDir scratch;
  const std::string out_path = scratch / "child.out";
  // Text already buffered belongs to the real standard output and must leave before descriptor 1
  // is redirected.
  std::fflush(stdout);
  // Keeps the real standard output under another descriptor, to be put back after the body.
  const int saved = _dup(1);
  const int fd = _wopen(Wide(out_path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (saved < 0 || fd < 0 || _dup2(fd, 1) != 0) throw std::runtime_error("cannot redirect standard output");
  _close(fd);
  RunResult r;
  r.status = 0;
  in_process_body = true;
  try {
    body();
  } catch (const ChildExit& exit) {
    r.status = exit.status;
  }
  in_process_body = false;
  // Flushed while descriptor 1 still leads to the file; after the _dup2 the rest of the body's
  // output would go to the real standard output.
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  r.out = Slurp(out_path);
  return r;
}

bool MakeSymlink(const std::string& target, const std::string& link) {
  // Wine answers yes and makes nothing: the link must be there afterwards.
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), kUnprivileged)) return false;
  const DWORD attributes = GetFileAttributesW(Wide(link).c_str());
  // GetFileAttributesW describes the link, not its target, so the reparse point bit shows that a
  // link was really made.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
#else
RunResult RunInChild(const std::function<void()>& body) {
  std::string out_path = (std::filesystem::temp_directory_path() / "psxpack-child-XXXXXX").string();
  const int fd = mkstemp(out_path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // The child inherits a copy of the stdio buffer; text left in it would turn up in the captured
  // file as well.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fd, 1);
    close(fd);
    body();
    // _exit does not flush stdio, so the body's last output would be lost without this.
    std::fflush(stdout);
    _exit(0);
  }
  close(fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = Slurp(out_path);
  std::filesystem::remove(out_path);
  return r;
}

bool MakeSymlink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}
#endif
std::vector<std::string> PackArgs(const std::vector<std::string>& images, const std::string& level,
                                  const std::string& main_title) {
  // The order is main title, disc titles, main code, disc codes, levels, images. Two images give
  // "Main Title", "Disc 1", "Disc 2", SLUS00001, SLUS00001, SLUS00002, "9", "9" and the two names.
  std::vector<std::string> args{main_title};
  for (size_t i = 0; i < images.size(); ++i) args.push_back("Disc " + std::to_string(i + 1));
  args.push_back("SLUS00001");
  for (size_t i = 0; i < images.size(); ++i) args.push_back("SLUS0000" + std::to_string(i + 1));
  for (size_t i = 0; i < images.size(); ++i) args.push_back(level);
  args.insert(args.end(), images.begin(), images.end());
  return args;
}

void PackSample(PackedSample& p, const std::vector<uint64_t>& sizes, const std::string& level, uint64_t first_seed,
                const std::string& threads) {
  p.dir.Write("BASE.PBP", fixtures::BuildBase());
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Consecutive seeds, so a test can rebuild disc i from first_seed + i. Images and names are
    // appended, so p should come in fresh.
    p.images.push_back(fixtures::BuildDiscImage(sizes[i], first_seed + i));
    p.names.push_back("disc" + std::to_string(i + 1) + ".bin");
    p.dir.Write(p.names.back(), p.images.back());
  }
  // The names are relative, which works because the packer runs in p.dir. kKeepPartial lets
  // ReadOutput find the temporary file of a failed run.
  p.result = RunPacker(PackArgs(p.names, level), p.dir.path(), {{"SOURCE_DATE_EPOCH", "1"}, {"PSXPACK_THREADS", threads}, kKeepPartial});
  p.eboot = ReadOutput(p.dir);
}

}  // namespace testkit
