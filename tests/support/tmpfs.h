// A small tmpfs for the tests of a full file system (POSIX only).
#pragma once

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>

#include <cstdint>
#include <string>

namespace testkit {

// A small tmpfs mounted over a folder in a mount namespace of this test's
// own, so that nothing outside it sees the mount. Mounted() is false where
// the system does not allow it (no privilege for namespaces or mounts).
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, uint64_t size) : dir_(dir) {
    static const bool isolated =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const std::string options = "size=" + std::to_string(size);
    mounted_ = isolated && mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  bool MakeReadOnly() {
    return mounted_ && mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace testkit
#endif
