// chdman, the tests' independent oracle for CHD files, the same way on
// every platform. A Linux build runs this machine's chdman. The Windows
// build's tests run under Wine, which starts a Linux program but never
// sees it end, so they replay the runs that a Linux build of the same
// tests recorded instead.
//
// A run is known by its arguments (a path inside its directory taken
// relative to it) and the names and bytes of every file under its
// directory; the tests make their files with the same bytes on both
// platforms, so the same test asks for the same run. A record holds the
// run's exit status, its output and every file it wrote or changed. The
// Windows suite records the runs of the tests with "Chdman" in their name
// (chdman_runs.cmake): a test that runs chdman is named so.
//
//   PSXPACK_CHDMAN_RECORD=DIR  (environment) record every run in DIR
//   PSXPACK_CHDMAN_REPLAY=DIR  (environment) replay the runs in DIR
//   PSXPACK_CHDMAN_RUNS        (compile time, the Windows build) the same
#pragma once

#include <string>
#include <vector>

#include "support/run.h"

namespace testkit {

// Whether chdman runs here, or recorded runs stand in for it.
bool HaveChdman();

// Runs chdman with args in dir, as Run does. Replaying, a run that was
// never recorded gives status 127 and says so on err, so that its test
// fails rather than passes unchecked.
RunResult RunChdman(const std::vector<std::string>& args, const std::string& dir, unsigned time_limit = 0);

}  // namespace testkit
