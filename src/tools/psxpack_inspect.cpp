// psxpack-inspect: looks inside an EBOOT.PBP, verifies it and takes its
// discs back out, and tells what a disc image holds before it is packed.
//
//   psxpack-inspect info [--json] EBOOT.PBP
//   psxpack-inspect verify EBOOT.PBP [DISC_IMAGE...]
//   psxpack-inspect extract [--force] EBOOT.PBP DIR
//   psxpack-inspect disc [--json] IMAGE...
//   psxpack-inspect COMMAND --help
//   psxpack-inspect --help | --version
//
// The commands are one table (kCommands): the name, the one option each
// allows, its usage line and help, and the function that runs it. The
// usage text and each command's help are made from it.
//
// Exit status: 0 on success (for verify, a line per disc on how its index
// table ends, then "OK"), 1 when the container (or a file) breaks a rule
// or cannot be read or written (for disc: when an image cannot be read as
// a disc psxpack takes), 2 for a command line that is not understood.
// Results and problems go to standard output, the usage text to standard
// error.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "disc/source.h"
#include "inspect/reader.h"
#include "inspect/image.h"
#include "inspect/report.h"
#include "inspect/text.h"
#include "inspect/verify.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kProgram = "psxpack-inspect";

// The usage text, from the table below: a line per command.
std::string UsageText();

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "psxpack-inspect: %s\n", problem.c_str());
  const std::string usage = UsageText();
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  return 2;
}

int Print(const std::string& text, int status) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return status;
}

int Problem(const std::string& problem) { return Print(inspect::Printable(problem) + "\n", 1); }

// Splits the arguments after the command into the one option it allows and
// --help (each given anywhere before "--") and the rest.
bool Arguments(int argc, char** argv, const char* option, bool* flag, bool* help, std::vector<std::string>* rest,
               std::string* unknown) {
  bool options_end = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && option != nullptr && a == option) {
      *flag = true;
    } else if (!options_end && (a == "--help" || a == "-h")) {
      *help = true;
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

int Verify(const std::vector<std::string>& args, bool) {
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

struct Command {
  std::string_view name;
  const char* option;  // the one option it allows, or nullptr
  std::string_view usage;  // after the program's name
  std::string_view help;   // what --help says after the usage line
  int (*run)(const std::vector<std::string>& args, bool flag);
};

constexpr Command kCommands[] = {
    {"info", "--json", "info [--json] EBOOT.PBP",
     "Shows what EBOOT.PBP holds: its PBP sections, the PARAM.SFO entries, the\n"
     "kind of container, the main title and game code, and each disc with its\n"
     "game code, title, blocks, tracks and special data.\n"
     "\n"
     "  --json   the same as one JSON object\n",
     Info},
    {"verify", nullptr, "verify EBOOT.PBP [DISC_IMAGE...]",
     "Checks EBOOT.PBP against the rules of the containers psxpack writes, and\n"
     "that every block of every disc inflates. Given the disc images it was\n"
     "packed from, one per disc in disc order (raw images, cue sheets, CHD\n"
     "images or containers' discs, GAME.PBP#N), also compares each disc with its\n"
     "image. Prints a line per disc on how its index table ends, then OK;\n"
     "warnings go to standard error.\n",
     Verify},
    {"extract", "--force", "extract [--force] EBOOT.PBP DIR",
     "Writes each disc back as DIR/disc1.bin, DIR/disc2.bin, ..., a .cue sheet\n"
     "beside each, and DIR/discs.m3u listing the sheets in disc order. DIR is\n"
     "made when missing.\n"
     "\n"
     "  --force  replace files of these names that exist\n",
     Extract},
    {"disc", "--json", "disc [--json] IMAGE...",
     "Describes disc images before they are packed (raw images, cue sheets,\n"
     "CHD images or containers' discs, GAME.PBP#N): their tracks, sectors and\n"
     "size, the volume label, the boot file and the game code it gives, and\n"
     "whether psxpack takes the image.\n"
     "\n"
     "  --json   the same as one JSON object\n",
     Disc},
};

std::string UsageText() {
  std::string text;
  for (const Command& c : kCommands) {
    text += text.empty() ? "Usage: " : "       ";
    text += std::string(kProgram) + " " + std::string(c.usage) + "\n";
  }
  return text + "       " + std::string(kProgram) + " --version\n";
}

// A command's --help: its usage line, what it does, and the exit status.
std::string CommandHelp(const Command& c) {
  return "Usage: " + std::string(kProgram) + " " + std::string(c.usage) + "\n\n" + std::string(c.help) +
         "\n"
         "Exit status: 0 on success, 1 when a file breaks a rule or cannot be read\n"
         "or written (one line on standard output says why), 2 for a command line\n"
         "that is not understood.\n";
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetUpStandardStreams();
  argv = platform::Utf8Arguments(argc, argv);
  if (argc < 2) return Usage("");
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    return Print(UsageText() + "\n(psxpack-inspect COMMAND --help tells more of each)\n", 0);
  }
  if (name == "--version") return Print("psxpack-inspect " PSXPACK_VERSION "\n", 0);
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (c.name == name) command = &c;
  }
  if (command == nullptr) return Usage("unknown command " + inspect::Printable(name));
  bool flag = false;
  bool help = false;
  std::vector<std::string> rest;
  std::string unknown;
  if (!Arguments(argc, argv, command->option, &flag, &help, &rest, &unknown)) {
    return Usage("unknown option " + inspect::Printable(unknown) + " for " + name);
  }
  if (help) return Print(CommandHelp(*command), 0);
  return command->run(rest, flag);
}
