// The one way a run fails: the message on standard output, exit status -1,
// and what the user can do about it on standard error.
#pragma once

#include <string>

#include "platform/format.h"

// Formats printf-style and writes the whole text to standard output, then
// ends the process with status -1. Text that comes from the user (paths,
// titles, codes) must travel as an argument, never as the format. A hint
// set before (eboot::SetFailureHint) follows on standard error.
[[noreturn]] void ErrorExit(const char* format, ...) PSXPACK_PRINTF(1, 2);

namespace eboot {

// A line for standard error that the next ErrorExit prints after its
// message, so that scripts reading standard output see the message alone.
// Each call replaces the hint before.
void SetFailureHint(std::string hint);
// The hint, taken: a second call gives "".
std::string TakeFailureHint();

// Why path cannot be opened for reading, in the system's words: "No such
// file or directory", "Permission denied", or "not a regular file".
std::string OpenFailureReason(const std::string& path);

}  // namespace eboot
