// ErrorExit for test programs that link the format library directly: the
// same behaviour as the tool's, the message on standard output and status
// -1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eboot/error.h"
#include "support/child.h"

namespace testkit {
bool in_process_body = false;
}  // namespace testkit

void ErrorExit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  const std::string hint = eboot::TakeFailureHint();
  if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
  if (testkit::in_process_body) throw testkit::ChildExit{255};
  std::exit(-1);
}
