// ErrorExit for test programs that link the format library directly: the
// same behaviour as the tool's, the message on standard output and status
// -1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "eboot/error.h"

void ErrorExit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  std::exit(-1);
}
