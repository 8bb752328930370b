#include "auto/plan.h"

#include <cstdio>
#include <memory>

#include "container/admission.h"
#include "container/gamecode.h"
#include "container/layout.h"
#include "disc/fingerprint.h"
#include "disc/warnings.h"
#include "inspect/image.h"
#include "platform/platform.h"

namespace autopack {
namespace {

std::string DiscName(size_t k) { return "(Disc " + std::to_string(k + 1) + ")"; }

// The longest path the system opens, in bytes (POSIX's PATH_MAX less its
// NUL); Windows' wide-character API has no such short limit.
#ifdef _WIN32
constexpr size_t kMaxPath = 32767;
#else
constexpr size_t kMaxPath = 4095;
#endif

std::string Prefixes() {
  std::string list;
  for (const char* prefix : eboot::gamecodes) list += (list.empty() ? "" : ", ") + std::string(prefix);
  return list;
}

// Why the disc's file system gives no game code psxpack takes; "" when it
// gives one.
std::string CodeProblem(const inspect::ImageFacts& f) {
  if (!f.has_volume) return "no file system found: " + f.volume_problem;
  const disc::IsoVolume& v = f.volume;
  if (!v.has_system_cnf) return "no SYSTEM.CNF in its root directory";
  if (v.boot_key.empty()) return "SYSTEM.CNF has no BOOT line";
  if (v.boot_file.empty()) return "SYSTEM.CNF's " + v.boot_key + " line names no file";
  if (v.game_code.empty()) return "its boot file " + v.boot_file + " is no game code";
  if (!f.accepted) {
    return "it boots " + v.boot_file + ", and psxpack takes no code " + v.game_code + " (its prefix is none of " +
           Prefixes() + ")";
  }
  return {};
}

// What a disc boots, as a warning names it: its boot file, or the code
// --codes gave.
std::string Boots(const DiscPlan& d) { return d.boot_file.empty() ? d.code : d.boot_file; }

}  // namespace

std::string CutTitle(const std::string& title, size_t max) {
  if (title.size() <= max) return title;
  size_t end = max;
  // Back to the start of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
  while (end > 0 && title[end - 1] == ' ') --end;
  return title.substr(0, end);
}

Plan MakePlan(const Game& game, const Settings& settings) {
  Plan plan;
  plan.game = game;
  plan.notes = game.notes;
  const size_t n = game.discs.size();

  if (!settings.codes.empty() && settings.codes.size() != n) {
    plan.error = "--codes gives " + std::to_string(settings.codes.size()) + " codes for " + std::to_string(n) +
                 " discs";
    return plan;
  }
  // Each disc admitted once, as psxpack admits it, and looked at as
  // psxpack-inspect disc looks at it.
  std::vector<eboot::AdmittedDisc> admitted(n);
  std::vector<disc::Fingerprint> fingerprints(n);
  for (size_t k = 0; k < n; ++k) {
    const std::string& path = game.discs[k];
    DiscPlan d;
    d.path = path;
    // As psxpack, which runs in a folder of its own, is given it.
    std::string why;
    if (!platform::MakeAbsolute(path, &d.absolute, &why)) {
      plan.error = DiscName(k) + " " + path + " cannot be made an absolute path for psxpack: " + why;
      return plan;
    }
    if (d.absolute.size() > kMaxPath) {
      plan.error = DiscName(k) + " " + path + " is " + std::to_string(d.absolute.size()) +
                   " bytes long as an absolute path, and psxpack, which is given it so, can open no path over " +
                   std::to_string(kMaxPath) + " bytes; move it to a shorter one";
      return plan;
    }
    admitted[k] = eboot::AdmitDisc(path);
    if (admitted[k].opened()) {
      for (const std::string& note : admitted[k].disc.notes) std::fprintf(stderr, "%s\n", note.c_str());
    }
    // Not read through: psxpack checks a CHD's hunks and SHA-1s as it packs.
    const inspect::ImageFacts f = inspect::LookAtDisc(admitted[k], false);
    std::string problem;
    if (!f.problem.empty()) {
      plan.error = f.problem;
      return plan;
    }
    // Two discs of one game differ at least in their root directories.
    if (!disc::FingerprintOf(*admitted[k].disc.bytes, &fingerprints[k])) {
      plan.error = "Cannot read " + path;
      return plan;
    }
    for (size_t j = 0; j < k; ++j) {
      if (fingerprints[j] == fingerprints[k]) {
        plan.error = DiscName(k) + " " + path + " has the same content as " + DiscName(j) + " " + game.discs[j] +
                     ": the same disc given twice?";
        return plan;
      }
    }
    d.size = f.layout.size;
    if (!settings.codes.empty()) {
      d.code = settings.codes[k];
    } else {
      problem = CodeProblem(f);
      if (problem.empty()) {
        d.code = f.volume.game_code;
        d.boot_file = f.volume.boot_file;
      } else if (!admitted[k].disc.stored_code.empty()) {
        // A container's disc without a code of its own: the container's.
        d.code = admitted[k].disc.stored_code;
        d.from_container = true;
        plan.notes.push_back(DiscName(k) + " " + path + " has no game code psxpack takes (" + problem +
                             "): taking its container's, " + d.code);
      } else {
        plan.error = DiscName(k) + " " + path + " has no game code psxpack takes: " + problem +
                     "; give the discs' codes with --codes";
        return plan;
      }
    }
    plan.discs.push_back(d);
  }

  // What psxpack would warn of: a disc that looks like no data disc, a
  // code --codes gives against its SYSTEM.CNF, a raw image a cue sheet
  // beside it names with more tracks.
  std::vector<disc::GivenDisc> given;
  for (size_t k = 0; k < n; ++k) given.push_back(admitted[k].Given(static_cast<int>(k) + 1, plan.discs[k].code));
  for (const std::string& w : disc::DiscWarnings(given)) plan.warnings.push_back(w);

  // Codes that run against the discs' order: a release's discs count up.
  for (size_t k = 1; k < n; ++k) {
    const std::string& a = plan.discs[k - 1].code;
    const std::string& b = plan.discs[k].code;
    if (a.compare(0, eboot::kGameCodePrefixLength, b, 0, eboot::kGameCodePrefixLength) != 0) continue;
    if (a == b) {
      plan.warnings.push_back(DiscName(k) + " boots " + Boots(plan.discs[k]) + ", the same code as " +
                              DiscName(k - 1));
    } else if (b < a) {
      plan.warnings.push_back(DiscName(k) + " boots " + Boots(plan.discs[k]) + ", a lower code than " +
                              DiscName(k - 1) + "'s " + Boots(plan.discs[k - 1]));
    }
  }

  const std::string wanted = !settings.title.empty() ? settings.title : !game.title.empty() ? game.title : game.name;
  // A title is shown on the PSP's menu and by every tool that lists it:
  // control bytes (a terminal's escape sequences, line ends) have no place
  // in it.
  std::string name;
  for (const char c : wanted) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
  }
  if (name.size() != wanted.size()) plan.notes.push_back("control bytes dropped from the title: " + name);

  if (n == 1) {
    // One disc: psxpack --single, one title for the menu and the disc,
    // which holds the disc title field's 127 bytes.
    plan.main_title = CutTitle(name, eboot::kMaxDiscTitle);
    plan.titles = {plan.main_title};
    if (plan.main_title != name) {
      plan.notes.push_back("title cut to fit its field (" + std::to_string(eboot::kMaxDiscTitle) +
                           " bytes): " + plan.main_title);
    }
    plan.main_code = plan.discs.front().code;
    plan.arguments = {"--single", plan.main_title, plan.main_code, std::to_string(settings.level),
                      plan.discs.front().absolute};
    return plan;
  }

  // Titles: the main title whole if it fits, each disc's the main title
  // cut so that " (Disc N)" stays.
  plan.main_title = CutTitle(name, eboot::kMaxMainTitle);
  bool cut = plan.main_title != name;
  for (size_t k = 0; k < n; ++k) {
    const std::string suffix = " " + DiscName(k);
    const std::string title = CutTitle(name, eboot::kMaxDiscTitle - suffix.size()) + suffix;
    cut = cut || title != name + suffix;
    plan.titles.push_back(title);
  }
  if (cut) {
    plan.notes.push_back("title cut to fit its field (" + std::to_string(eboot::kMaxMainTitle) +
                         " bytes, a disc's " + std::to_string(eboot::kMaxDiscTitle) + "): " + plan.titles.front());
  }
  plan.main_code = plan.discs.front().code;

  plan.arguments.push_back(plan.main_title);
  for (const std::string& t : plan.titles) plan.arguments.push_back(t);
  plan.arguments.push_back(plan.main_code);
  for (const DiscPlan& d : plan.discs) plan.arguments.push_back(d.code);
  for (size_t k = 0; k < n; ++k) plan.arguments.push_back(std::to_string(settings.level));
  for (const DiscPlan& d : plan.discs) plan.arguments.push_back(d.absolute);
  return plan;
}

}  // namespace autopack
