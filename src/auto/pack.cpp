#include "auto/pack.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "disc/sbi.h"
#include "platform/platform.h"

namespace autopack {
namespace {

namespace fs = std::filesystem;

// The menu files psxpack reads from its current folder, taken from the
// game's own folder or else from the template's.
constexpr const char* kMenuFiles[] = {"ICON0.PNG", "ICON1.PMF", "PIC0.PNG", "PIC1.PNG", "SND0.AT3"};

constexpr const char kDone[] = "Done.\n";

// The file in a work folder whose lock the run packing in it holds.
constexpr const char kLockName[] = ".psxpack-auto.lock";

// psxpack says a few lines; of a child that says more, the end is kept.
constexpr size_t kMaxOutput = size_t{1} << 20;

std::atomic<bool> stopped{false};

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(platform::Path(path), ec);
}

bool Copy(const std::string& from, const std::string& to) {
  std::error_code ec;
  return fs::copy_file(platform::Path(from), platform::Path(to), fs::copy_options::overwrite_existing, ec);
}

// Removes the work folder. Windows may still hold a file of it for a
// moment after the psxpack that wrote it has ended, and refuses to remove
// it meanwhile: a few more tries, a little later each.
void RemoveWorkFolder(const std::string& work) {
  std::error_code ec;
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::remove_all(platform::Path(work), ec);
    if (!fs::exists(platform::Path(work), ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * (attempt + 1)));
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> WorkFiles(const std::string& base, const Game& game) {
  std::vector<std::pair<std::string, std::string>> files = {{"BASE.PBP", base}};
  for (const char* name : kMenuFiles) {
    std::string from = platform::JoinPath(game.folder, name);
    if (!IsRegularFile(from)) from = platform::JoinPath(platform::FolderOf(base), name);
    if (IsRegularFile(from)) files.push_back({name, from});
  }
  return files;
}

std::vector<std::pair<std::string, std::string>> SbiFiles(const Plan& plan) {
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t k = 0; k < plan.discs.size(); ++k) {
    const std::string sbi = disc::FindSbi(plan.discs[k].path);
    if (sbi.empty()) continue;
    files.push_back({plan.discs.size() == 1 ? "EBOOT.sbi" : "EBOOT_" + std::to_string(k + 1) + ".sbi", sbi});
  }
  return files;
}

std::string FailureLine(const std::string& output) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < output.size()) {
    size_t end = output.find('\n', begin);
    if (end == std::string::npos) end = output.size();
    // A line ended as Windows ends it, "\r\n", is the same line.
    size_t last = end;
    if (last > begin && output[last - 1] == '\r') --last;
    if (last > begin) lines.push_back(output.substr(begin, last - begin));
    begin = end + 1;
  }
  while (!lines.empty() && lines.back().rfind("Usage:", 0) == 0) lines.pop_back();
  return lines.empty() ? "psxpack said nothing" : lines.back();
}

void StopPacking() {
  stopped = true;
  platform::StopPrograms();
}

bool PackingStopped() { return stopped; }

std::string PackGame(const PackSetup& setup, const Plan& p, const std::string& output, const Progress& progress,
                     uint64_t* size) {
  if (stopped) return kInterrupted;
  const std::string work = platform::JoinPath(setup.out, kWorkPrefix + p.main_code);
  const std::string made = platform::JoinPath(work, kContainer);
  const std::string folder = platform::JoinPath(setup.out, p.main_code);
  const std::string lock_path = platform::JoinPath(work, kLockName);
  std::error_code ec;
  // A work folder is its run's while that holds its lock: one another run
  // packs in (two runs into one output folder) is left to it.
  platform::Handle lock = -1;
  if (fs::is_directory(platform::Path(work), ec)) {
    if (!platform::LockFile(lock_path, &lock) && errno == EWOULDBLOCK) {
      return "another psxpack-auto is packing " + p.main_code + " in " + work;
    }
    if (lock != -1) platform::Close(lock);
    lock = -1;
  }
  fs::remove_all(platform::Path(work), ec);
  fs::create_directories(platform::Path(work), ec);
  std::string failure;
  if (ec) {
    failure = "Cannot make the work folder " + work + ": " + ec.message();
  } else if (!platform::LockFile(lock_path, &lock)) {
    failure = "Cannot lock the work folder " + work + ": " + std::strerror(errno);
  }
  for (const auto& [name, from] : WorkFiles(setup.base, p.game)) {
    if (!failure.empty()) break;
    const std::string to = platform::JoinPath(work, name);
    std::error_code copy_ec;
    fs::copy_file(platform::Path(from), platform::Path(to), fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) failure = "Cannot copy " + from + " to " + to + ": " + copy_ec.message();
  }

  if (failure.empty()) {
    std::vector<std::pair<std::string, std::string>> env;
    if (setup.threads_each > 0) env.push_back({"PSXPACK_THREADS", std::to_string(setup.threads_each)});
    platform::Child child;
    if (!platform::StartProgram(setup.packer, p.arguments, work, env, true, &child)) {
      failure = "Cannot run " + setup.packer + ": " + std::strerror(errno);
    } else {
      // Started while StopPacking ran: stopped too (either StopPacking saw
      // it among the programs, or this sees the flag).
      if (stopped) platform::StopPrograms();
      // Its messages kept in memory, so that they reach the report whatever
      // the disks hold, and its progress read line by line meanwhile.
      std::string said;
      std::thread reader([&] {
        char buffer[4096];
        for (size_t n; (n = platform::ReadPipe(child.output, buffer, sizeof buffer)) > 0;) {
          said.append(buffer, n);
          if (said.size() > kMaxOutput) said.erase(0, said.size() - kMaxOutput / 2);
        }
      });
      std::string line;
      char buffer[256];
      for (size_t n; (n = platform::ReadPipe(child.progress, buffer, sizeof buffer)) > 0;) {
        for (size_t k = 0; k < n; ++k) {
          if (buffer[k] != '\n') {
            if (line.size() < 64) line += buffer[k];
            continue;
          }
          unsigned long long stored = 0, total = 0;
          if (progress && std::sscanf(line.c_str(), "%llu %llu", &stored, &total) == 2) progress(stored, total);
          line.clear();
        }
      }
      reader.join();
      const int status = platform::WaitProgram(&child);
      if (stopped) {
        failure = kInterrupted;
      } else if (status < 0) {
        failure = "Cannot run " + setup.packer;
      } else if (status != 0 || said.size() < sizeof kDone - 1 ||
                 said.compare(said.size() - (sizeof kDone - 1), std::string::npos, kDone) != 0) {
        failure = FailureLine(said);
        // The work folder is in the output folder: its disk is the one full.
        if (said.find(std::strerror(ENOSPC)) != std::string::npos) failure += "; the disk of " + setup.out + " is full";
      }
    }
  }
  if (failure.empty()) {
    *size = fs::file_size(platform::Path(made), ec);
    fs::create_directories(platform::Path(folder), ec);
    fs::rename(platform::Path(made), platform::Path(output), ec);
    if (ec) failure = "Cannot move the new container to " + output;
  }
  if (failure.empty()) {
    // A LibCrypt disc's subchannel data beside its image goes beside the
    // container, where emulators look for it.
    for (const auto& [name, from] : SbiFiles(p)) {
      const std::string to = platform::JoinPath(folder, name);
      if (failure.empty() && !Copy(from, to)) failure = "Cannot copy " + from + " to " + to;
    }
  }
  if (lock != -1) platform::Close(lock);
  RemoveWorkFolder(work);
  return failure;
}

std::vector<std::string> RemoveLeftovers(const std::string& out) {
  std::vector<std::string> names, removed;
  if (!platform::ListFolder(out, &names)) return removed;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.rfind(kWorkPrefix, 0) != 0) continue;
    const std::string path = platform::JoinPath(out, name);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(platform::Path(path), ec))) continue;
    platform::Handle lock = -1;
    if (!platform::LockFile(platform::JoinPath(path, kLockName), &lock) && errno == EWOULDBLOCK) continue;
    if (lock != -1) platform::Close(lock);
    RemoveWorkFolder(path);
    removed.push_back(path);
  }
  return removed;
}

}  // namespace autopack
