/*
 * Holds one pending hint for the next failing exit, and learns why a path does not open by opening
 * it again and closing it at once if that works.
 */
#include "eboot/error.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/platform.h"

namespace eboot {

namespace {
std::string hint;
}  // namespace

void SetFailureHint(std::string text) { hint = std::move(text); }

std::string TakeFailureHint() { return std::exchange(hint, std::string()); }

std::string OpenFailureReason(const std::string& path) {
  platform::Handle handle = 0;
  uint64_t size = 0;
  switch (platform::OpenForReading(path, &handle, &size)) {
    case platform::OpenResult::kFailed: return std::strerror(errno);
    case platform::OpenResult::kNotRegular: return "not a regular file";
    case platform::OpenResult::kOk: break;
  }
  platform::Close(handle);
  // The cause can vanish between the caller's failed open and this one.
  return "it opens now";
}

}  // namespace eboot
