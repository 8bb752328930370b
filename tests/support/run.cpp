#include "support/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testkit {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "psxpack-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::Write(const std::string& name, const fixtures::Bytes& bytes) const {
  fixtures::WriteFile(*this / name, bytes);
}

fixtures::Bytes ScratchDir::Read(const std::string& name) const { return fixtures::ReadFile(*this / name); }

bool ScratchDir::Exists(const std::string& name) const {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(*this / name, ec));
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
              const std::map<std::string, std::string>& env, unsigned time_limit) {
  const std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr";
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (env.count(key) == 0) env_strings.push_back(entry);
  }
  for (const auto& [key, value] : env) {
    if (!value.empty()) env_strings.push_back(key + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int wstatus = 0;
  if (time_limit == 0) {
    waitpid(pid, &wstatus, 0);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit);
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = Slurp(out_path);
  r.err = Slurp(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return r;
}

RunResult RunPacker(const std::vector<std::string>& args, const std::string& dir,
                    const std::map<std::string, std::string>& env, unsigned time_limit) {
  return Run(PSXPACK_BIN, args, dir, env, time_limit);
}

RunResult RunInChild(const std::function<void()>& body) {
  std::string out_path = (std::filesystem::temp_directory_path() / "psxpack-child-XXXXXX").string();
  const int fd = mkstemp(out_path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fd, 1);
    close(fd);
    body();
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

std::vector<std::string> PackArgs(const std::vector<std::string>& images, const std::string& level,
                                  const std::string& main_title) {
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
    p.images.push_back(fixtures::BuildDiscImage(sizes[i], first_seed + i));
    p.names.push_back("disc" + std::to_string(i + 1) + ".bin");
    p.dir.Write(p.names.back(), p.images.back());
  }
  p.result = RunPacker(PackArgs(p.names, level), p.dir.path(), {{"SOURCE_DATE_EPOCH", "1"}, {"PSXPACK_THREADS", threads}});
  if (p.dir.Exists("EBOOT.PBP")) p.eboot = p.dir.Read("EBOOT.PBP");
}

}  // namespace testkit
