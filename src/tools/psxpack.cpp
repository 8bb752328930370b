// psxpack: packs the disc images of one PS1 game into EBOOT.PBP: two to
// five into a multi-disc container, or one into a one-disc container.
//
//   psxpack main_title <titles> main_gamecode <gamecodes> <compressionlevels> <files>
//   psxpack --single title gamecode compressionlevel file
//
// The command line is checked in full before any file is opened; then the
// conversion runs once and "Done." closes a complete run. Failure
// messages go to standard output; what a user can do about one follows on
// standard error, so that scripts see the messages alone.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "container/gamecode.h"
#include "container/layout.h"
#include "eboot/blockpool.h"
#include "eboot/error.h"
#include "eboot/pbp.h"
#include "eboot/rand48.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "tools/hints.h"

namespace {

[[noreturn]] void usage(const char* program) {
  ErrorExit("Usage: %s main_title <titles> main_gamecode <gamecodes> <compressionlevels> <files>\n", program);
}

inline constexpr char kSingle[] = "--single";

[[noreturn]] void single_usage(const char* program) {
  ErrorExit("Usage: %s --single title gamecode compressionlevel file\n", program);
}

// A game code, and a compression level (its value returned), checked as
// both forms check them, with the same messages; usage_of gives the form's
// usage line.
void CheckGameCode(const char* code, const char* program, void (*usage_of)(const char*)) {
  if (eboot::IsValidGameCode(code)) return;
  std::printf("Invalid game code %s\n", code);
  eboot::SetFailureHint(front::GameCodeHint(code));
  usage_of(program);
}

int CheckLevel(const char* level, const char* program, void (*usage_of)(const char*)) {
  if (std::strlen(level) != 1) {
    std::printf("Invalid compression level %s\n", level);
    eboot::SetFailureHint(front::LevelHint());
    usage_of(program);
  }
  if (level[0] < '1' || level[0] > '9') {
    std::printf("Invalid compression level: %s (must be 1-9)\n", level);
    eboot::SetFailureHint(front::LevelHint());
    usage_of(program);
  }
  return level[0] - '0';
}

// The seed of the random words in the PSTITLE header: the current time, or
// SOURCE_DATE_EPOCH when it holds a decimal number, so that a run can be
// repeated byte for byte.
long SeedValue() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && *epoch != '\0' && std::strspn(epoch, "0123456789") == std::strlen(epoch)) {
    errno = 0;
    const unsigned long long value = std::strtoull(epoch, nullptr, 10);
    if (errno == 0) return static_cast<long>(value);
  }
  return static_cast<long>(std::time(nullptr));
}

// Threads for the block compression: all by default. Not part of the
// command line, so no usage line with it.
int Threads() {
  int threads = eboot::DefaultThreadCount();
  const char* thread_env = std::getenv("PSXPACK_THREADS");
  if (thread_env != nullptr && !eboot::ParseThreadCount(thread_env, &threads)) {
    ErrorExit("Invalid PSXPACK_THREADS value: %s (must be 1-256)\n", thread_env);
  }
  return threads;
}

// psxpack --single title gamecode level image: one title serves PARAM.SFO
// and the disc's title field, so it holds at most the disc's 127 bytes.
int PackOneDisc(char** argv) {
  const char* title = argv[2];
  const char* code = argv[3];
  CheckGameCode(code, argv[0], single_usage);
  const int level = CheckLevel(argv[4], argv[0], single_usage);
  if (std::strlen(title) > eboot::kMaxDiscTitle) {
    std::printf("Disc title too long (at most 127 bytes): %s\n", title);
    eboot::SetFailureHint(front::TitleHint("the title", std::strlen(title), eboot::kMaxDiscTitle));
    single_usage(argv[0]);
  }
  const int threads = Threads();
  convert_single(argv[5], "EBOOT.PBP", title, code, level, threads);
  std::printf("Done.\n");
  return 0;
}

}  // namespace

void ErrorExit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::FormatV(format, args);
  va_end(args);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  const std::string hint = eboot::TakeFailureHint();
  if (!hint.empty()) {
    std::fwrite(hint.data(), 1, hint.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  std::exit(-1);
}

int main(int argc, char** argv) {
  platform::SetUpStandardStreams();
  argv = platform::Utf8Arguments(argc, argv);
  eboot::SeedRandomWords(SeedValue());

  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    const std::string help = front::Help(argv[0]);
    std::fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("psxpack %s\n", PSXPACK_VERSION);
    return 0;
  }
  // The one-disc form: "--single" and four arguments, a count the
  // multi-disc form never has. With another count it is the multi-disc
  // form's to judge, "--single" its main title.
  if (argc == 6 && std::strcmp(argv[1], kSingle) == 0) return PackOneDisc(argv);
  if (argc != 11 && argc != 15 && argc != 19 && argc != 23) {
    std::printf("Invalid number of arguments.\n");
    const bool single = argc > 1 && std::strcmp(argv[1], kSingle) == 0;
    eboot::SetFailureHint(single ? front::SingleCountHint(argc - 2) : front::CountHint(argc - 1));
    if (single) single_usage(argv[0]);
    usage(argv[0]);
  }
  const int n = (argc - 11) / 4 + 2;

  // Positions after the program name: main title, n titles, main game
  // code, n game codes, n levels, n paths.
  const char* main_title = argv[1];
  char** titles = argv + 2;
  const char* main_code = argv[n + 2];
  char** codes = argv + n + 3;
  char** level_args = argv + 2 * n + 3;
  char** paths = argv + 3 * n + 3;

  CheckGameCode(main_code, argv[0], usage);
  for (int i = 0; i < n; ++i) CheckGameCode(codes[i], argv[0], usage);

  int levels[eboot::kMaxDiscs] = {};
  for (int i = 0; i < n; ++i) levels[i] = CheckLevel(level_args[i], argv[0], usage);

  // The title fields have fixed sizes: refuse what would not fit.
  if (std::strlen(main_title) > eboot::kMaxMainTitle) {
    std::printf("Main title too long (at most 128 bytes): %s\n", main_title);
    eboot::SetFailureHint(front::TitleHint("the main title", std::strlen(main_title), eboot::kMaxMainTitle));
    usage(argv[0]);
  }
  for (int i = 0; i < n; ++i) {
    if (std::strlen(titles[i]) > eboot::kMaxDiscTitle) {
      std::printf("Disc title too long (at most 127 bytes): %s\n", titles[i]);
      eboot::SetFailureHint(front::TitleHint("disc " + std::to_string(i + 1) + "'s title", std::strlen(titles[i]),
                                             eboot::kMaxDiscTitle));
      usage(argv[0]);
    }
  }

  const int threads = Threads();
  convert(n, paths, "EBOOT.PBP", main_title, titles, main_code, codes, levels, threads);
  std::printf("Done.\n");
  return 0;
}
