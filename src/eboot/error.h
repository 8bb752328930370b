// The one way a run fails: the message on standard output, exit status -1.
#pragma once

#include "platform/format.h"

// Formats printf-style and writes the whole text to standard output, then
// ends the process with status -1. Text that comes from the user (paths,
// titles, codes) must travel as an argument, never as the format.
[[noreturn]] void ErrorExit(const char* format, ...) PSXPACK_PRINTF(1, 2);
