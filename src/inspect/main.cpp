// psxpack-inspect: looks inside an EBOOT.PBP, verifies it and takes its
// discs back out.
//
//   psxpack-inspect info [--json] EBOOT.PBP
//   psxpack-inspect verify EBOOT.PBP [DISC_IMAGE...]
//   psxpack-inspect extract [--force] EBOOT.PBP DIR
//   psxpack-inspect disc [--json] IMAGE...
//   psxpack-inspect --version
//
// Exit status: 0 on success (for verify, a line per disc on how its index
// table ends, then "OK"), 1 when the container (or a file) breaks a rule
// or cannot be read or written (for disc: when an image cannot be read as
// a disc psxpack takes), 2 for a command line that is not understood. Results and problems go to standard output, the
// usage text to standard error.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disc/source.h"
#include "inspect/reader.h"
#include "inspect/image.h"
#include "inspect/report.h"
#include "inspect/text.h"
#include "inspect/verify.h"
#include "platform/platform.h"

namespace {

constexpr const char kUsage[] =
    "Usage: psxpack-inspect info [--json] EBOOT.PBP\n"
    "       psxpack-inspect verify EBOOT.PBP [DISC_IMAGE...]\n"
    "       psxpack-inspect extract [--force] EBOOT.PBP DIR\n"
    "       psxpack-inspect disc [--json] IMAGE...\n"
    "       psxpack-inspect --version\n";

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "psxpack-inspect: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

int Print(const std::string& text, int status) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return status;
}

int Problem(const std::string& problem) { return Print(inspect::Printable(problem) + "\n", 1); }

// Splits the arguments after the subcommand into the one option it allows
// (given anywhere before "--") and the rest.
bool Arguments(int argc, char** argv, const char* option, bool* flag, std::vector<std::string>* rest,
               std::string* unknown) {
  bool options_end = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && option != nullptr && a == option) {
      *flag = true;
    } else if (!options_end && a.size() > 1 && a[0] == '-') {
      *unknown = a;
      return false;
    } else {
      rest->push_back(a);
    }
  }
  return true;
}

std::unique_ptr<disc::FileSource> Open(const std::string& path, std::string* problem) {
  return disc::FileSource::Open(path, problem);
}

int Info(const std::vector<std::string>& args, bool json) {
  if (args.size() != 1) return Usage("info takes one EBOOT.PBP");
  std::string problem;
  auto source = Open(args[0], &problem);
  inspect::Container c;
  if (source && inspect::ReadContainer(*source, inspect::Rules::kReadable, &c, &problem)) {
    return Print(json ? inspect::InfoJson(c, args[0]) : inspect::InfoText(c, args[0]), 0);
  }
  return json ? Print(inspect::InfoJsonProblem(args[0], problem), 1) : Problem(problem);
}

int Verify(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("verify takes an EBOOT.PBP and its disc images");
  std::string problem;
  auto source = Open(args[0], &problem);
  if (!source) return Problem(problem);
  const std::vector<std::string> names(args.begin() + 1, args.end());
  std::vector<disc::Disc> images(names.size());
  std::vector<const disc::Source*> views;
  std::vector<const disc::Layout*> layouts;
  for (size_t k = 0; k < names.size(); ++k) {
    if (!inspect::OpenImage(names[k], &images[k], &problem)) return Problem(problem);
    views.push_back(images[k].bytes.get());
    layouts.push_back(&images[k].layout);
  }
  std::vector<std::string> warnings;
  std::string notes;
  problem = inspect::Verify(*source, views, names, 0, layouts, &warnings, &notes);
  // Warnings break no rule: on standard error, and the status stays 0.
  for (const std::string& w : warnings) std::fprintf(stderr, "warning: %s\n", inspect::Printable(w).c_str());
  return problem.empty() ? Print(notes + "OK\n", 0) : Problem(problem);
}

int Extract(const std::vector<std::string>& args, bool force) {
  if (args.size() != 2) return Usage("extract takes an EBOOT.PBP and a directory");
  std::string problem;
  auto source = Open(args[0], &problem);
  inspect::Container c;
  if (!source || !inspect::ReadContainer(*source, inspect::Rules::kReadable, &c, &problem)) return Problem(problem);
  std::string log;
  problem = inspect::Extract(*source, c, args[1], inspect::ExtractOptions{force, 0}, &log);
  Print(log, 0);
  return problem.empty() ? 0 : Problem(problem);
}

int Disc(const std::vector<std::string>& args, bool json) {
  if (args.empty()) return Usage("disc takes one or more disc images (raw images or cue sheets)");
  std::vector<inspect::ImageFacts> images;
  bool failed = false;
  for (const auto& path : args) {
    images.push_back(inspect::LookAtImage(path));
    failed = failed || !images.back().problem.empty();
  }
  return Print(json ? inspect::DiscJson(images) : inspect::DiscText(images), failed ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetUpStandardStreams();
  argv = platform::Utf8Arguments(argc, argv);
  if (argc < 2) return Usage(nullptr);
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") return Print("psxpack-inspect " PSXPACK_VERSION "\n", 0);
  const char* option = command == "info" || command == "disc" ? "--json" : command == "extract" ? "--force" : nullptr;
  if (command != "info" && command != "verify" && command != "extract" && command != "disc") {
    return Usage(("unknown command " + inspect::Printable(command)).c_str());
  }
  bool flag = false;
  std::vector<std::string> rest;
  std::string unknown;
  if (!Arguments(argc, argv, option, &flag, &rest, &unknown)) {
    return Usage(("unknown option " + inspect::Printable(unknown) + " for " + command).c_str());
  }
  if (command == "info") return Info(rest, flag);
  if (command == "verify") return Verify(rest);
  if (command == "disc") return Disc(rest, flag);
  return Extract(rest, flag);
}
