// How a body that RunInChild runs inside the test program (Windows, which
// cannot fork) ends where a child process would end.
#pragma once

namespace testkit {

// Thrown by the test programs' ErrorExit in place of the exit while
// in_process_body is set; RunInChild catches it.
struct ChildExit {
  int status;  // the exit status, as the low 8 bits a parent would see
};

// Set while RunInChild runs a body in this process.
extern bool in_process_body;

}  // namespace testkit
