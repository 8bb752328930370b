/*
 * Opens a disc image once and keeps its bytes, verdict and block count in one value, from which
 * the refusal text and the warnings' view are built later.
 */
#include "container/admission.h"

#include <cinttypes>
#include <cstdio>

#include "container/layout.h"

namespace eboot {

AdmittedDisc AdmitDisc(const std::string& path) {
  AdmittedDisc a;
  if (!disc::OpenDisc(path, &a.disc, &a.problem)) {
    a.verdict = a.problem.image_unopened ? Admission::kUnopened : Admission::kFaulty;
    return a;
  }
  a.blocks = BlockCount(a.disc.layout.size);
  // Tested before the size, so an oversized foreign image is refused as foreign.
  if (!a.disc.foreign.empty()) {
    a.verdict = Admission::kForeign;
  } else if (a.blocks > kMaxBlocks) {
    a.verdict = Admission::kTooLarge;
  } else {
    a.verdict = Admission::kTaken;
  }
  return a;
}

std::string AdmittedDisc::Refusal() const {
  switch (verdict) {
    case Admission::kUnopened:
    case Admission::kFaulty: return problem.message;
    case Admission::kForeign: return disc::ForeignMessage(disc);
    case Admission::kTooLarge: {
      char limits[64];
      // At most 20 + 17 + 10 characters and the NUL, 48 bytes, so nothing is cut.
      std::snprintf(limits, sizeof limits, "%" PRIu64 " blocks, at most %" PRIu32, blocks, kMaxBlocks);
      return "Disc image " + disc.path + " is too large: " + limits;
    }
    case Admission::kTaken: break;
  }
  return {};
}

disc::GivenDisc AdmittedDisc::Given(int number, const std::string& game_code) const {
  // The pointer is borrowed from disc.bytes, so this AdmittedDisc must outlive its use.
  return {number, disc.path, disc.bytes.get(), disc.layout.DataTrackSectors(), game_code,
          disc.kind == disc::DiscKind::kRaw};
}

}  // namespace eboot
