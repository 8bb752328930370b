// The parts of the platform layer that are built from its own functions,
// the same on every system.
#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace platform {

bool CreateTemporary(const std::string& path, Handle* handle, std::string* temp) {
  // The process id keeps two runs in one folder apart; a name left by a
  // run that was killed outright only moves this one to the next.
  const std::string stem = path + "." + std::to_string(ProcessId());
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string name = attempt == 1 ? stem + ".tmp" : stem + "-" + std::to_string(attempt) + ".tmp";
    if (CreateNew(name, handle)) {
      RemoveAtExit(name);
      *temp = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

bool MakeAbsolute(const std::string& path, std::string* absolute, std::string* problem) {
  std::error_code ec;
  const std::filesystem::path made = std::filesystem::absolute(Path(path), ec);
  if (ec) {
    *problem = ec.message();
    return false;
  }
  *absolute = PathText(made.lexically_normal());
  return true;
}

std::string AbsolutePath(const std::string& path) {
  std::string absolute, problem;
  return MakeAbsolute(path, &absolute, &problem) ? absolute : path;
}

std::string CurrentFolder() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  return ec ? std::string("(unknown)") : PathText(folder);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(Path(a), Path(b), ec) && !ec;
}

}  // namespace platform
