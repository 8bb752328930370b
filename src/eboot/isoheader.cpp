#include "eboot/isoheader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "container/bytes.h"
#include "disc/image.h"
#include "disc/toc.h"
#include "disc/warnings.h"
#include "eboot/error.h"
#include "eboot/pbp.h"
#include "platform/platform.h"

namespace eboot {
namespace {

// Ends the run with the problem's message, and the reason why its file did
// not open, when one did not, as the hint.
[[noreturn]] void DiscFailed(const disc::DiscProblem& problem) {
  if (!problem.reason.empty()) SetFailureHint(problem.file + ": " + problem.reason);
  ErrorExit("%s\n", problem.message.c_str());
}

// data1 supplies ISO header bytes 0x400..0x121F: the split game code at
// its start (rewritten per disc), the classic table of contents at 0x400
// (replaced by the disc's own) and 0x10 at 0x7FE.
inline constexpr size_t kData1Size = 0xE20;
inline constexpr size_t kData1Start = kIsoGameCode;
constexpr std::array<uint8_t, kData1Size> MakeData1() {
  std::array<uint8_t, kData1Size> d{};
  d[0] = '_';
  d[5] = '_';
  for (size_t k = 0; k < disc::kClassicToc.size(); ++k) d[kIsoToc - kData1Start + k] = disc::kClassicToc[k];
  d[kIsoMarker10 - kData1Start] = 0x10;
  return d;
}
constexpr auto data1 = MakeData1();
static_assert(kData1Start + kData1Size == kIsoZeroWord);

// data2 supplies ISO header bytes 0x1224..0x3FFF: 0x7FF at 0x1228, the
// title field (rewritten per disc) and 0x03 at 0x12AC.
inline constexpr size_t kData2Size = 0x2DDC;
inline constexpr size_t kData2Start = kIsoZeroWord + 4;
constexpr std::array<uint8_t, kData2Size> MakeData2() {
  std::array<uint8_t, kData2Size> d{};
  d[kIso7FF - kData2Start] = 0xFF;
  d[kIso7FF - kData2Start + 1] = 0x07;
  d[kIsoMarker03 - kData2Start] = 0x03;
  return d;
}
constexpr auto data2 = MakeData2();
static_assert(kData2Start + kData2Size == kIsoHeaderSize);

// The tail of a placeholder index entry.
constexpr std::array<uint8_t, kIndexEntrySize - 8> dummy = {};

}  // namespace

std::vector<uint8_t> BuildIsoHeader(const char* game_code, const char* title, const std::vector<uint8_t>& toc,
                                    uint32_t libcrypt_key) {
  std::vector<uint8_t> h(kIsoHeaderSize, 0);
  put_bytes(&h[0], kIsoTag);
  std::memcpy(&h[kData1Start], data1.data(), data1.size());
  put_split_game_code(&h[kIsoGameCode], game_code);
  std::memset(&h[kIsoToc], 0, kIsoTocArea);
  std::memcpy(&h[kIsoToc], toc.data(), toc.size() < kIsoTocArea ? toc.size() : kIsoTocArea);
  std::memcpy(&h[kData2Start], data2.data(), data2.size());
  // The title and its NUL; the field's other bytes stay zero.
  size_t length = std::strlen(title);
  std::memcpy(&h[kIsoTitle], title, length < kMaxDiscTitle ? length : kMaxDiscTitle);
  put_u32le(&h[kIsoLibCryptKey], libcrypt_key);
  return h;
}

DiscImage OpenDiscImage(const char* path, AdmittedDisc admitted) {
  if (!admitted.opened()) admitted = AdmitDisc(path);
  switch (admitted.verdict) {
    case Admission::kUnopened:
    case Admission::kFaulty: DiscFailed(admitted.problem);
    case Admission::kForeign:
    case Admission::kTooLarge: ErrorExit("%s.\n", admitted.Refusal().c_str());
    case Admission::kTaken: break;
  }
  DiscImage image;
  image.block_count = static_cast<uint32_t>(admitted.blocks);
  image.toc = disc::TocOf(admitted.disc.layout);
  image.source = std::move(admitted.disc.bytes);
  return image;
}

std::vector<AdmittedDisc> CheckDiscPaths(int disc_count, const char* const* disc_paths,
                                         const char* const* game_codes, const char* output_path) {
  std::vector<AdmittedDisc> admitted;
  for (int i = 0; i < disc_count; ++i) {
    admitted.push_back(AdmitDisc(disc_paths[i]));
    const AdmittedDisc& a = admitted.back();
    switch (a.verdict) {
      case Admission::kUnopened: continue;  // told at its turn
      case Admission::kFaulty: DiscFailed(a.problem);
      case Admission::kForeign: ErrorExit("%s.\n", a.Refusal().c_str());
      case Admission::kTooLarge:  // told at its turn
      case Admission::kTaken: break;
    }
    for (const std::string& file : a.disc.files) {
      if (platform::SameFile(file, output_path)) {
        ErrorExit("%s is the output file; disc %d (%s) cannot be read from it.\n", output_path, i + 1, disc_paths[i]);
      }
    }
    for (const std::string& note : a.disc.notes) std::fprintf(stderr, "%s\n", note.c_str());
  }

  // What is packed as given but is likely not what was meant.
  std::vector<disc::GivenDisc> given;
  for (int i = 0; i < disc_count; ++i) {
    const AdmittedDisc& a = admitted[static_cast<size_t>(i)];
    if (a.opened()) given.push_back(a.Given(i + 1, game_codes[i]));
  }
  for (const std::string& warning : disc::DiscWarnings(given)) std::fprintf(stderr, "%s\n", warning.c_str());
  return admitted;
}

}  // namespace eboot

uint64_t WriteIsoHeader(eboot::File& out, int disc_index, const char* title, const char* game_code,
                        uint32_t block_count, const std::vector<uint8_t>& toc, uint32_t psar_offset,
                        eboot::DiscOffsetTable& disc_offsets, uint32_t libcrypt_key) {
  using namespace eboot;
  const uint64_t p = out.Tell();
  if (p % kDiscAlign != 0) out.WriteZeros(kDiscAlign - p % kDiscAlign);
  const uint64_t h = out.Tell();
  disc_offsets[disc_index] = static_cast<uint32_t>(h - psar_offset);

  std::printf("Writing header (iso #%d)\n", disc_index + 1);
  out.Write(BuildIsoHeader(game_code, title, toc, libcrypt_key).data(), kIsoHeaderSize);
  const uint64_t index_position = out.Tell();

  std::printf("Writing indexes (iso #%d)...\n", disc_index + 1);
  uint8_t entry[kIndexEntrySize] = {};
  std::memcpy(entry + 8, dummy.data(), dummy.size());
  for (uint32_t k = 0; k < block_count; ++k) out.Write(entry, sizeof entry);
  out.WriteZeros(h + kIsoDataOffset - out.Tell());
  return index_position;
}
