#include "fuzz/base_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "container/bytes.h"
#include "container/layout.h"
#include "eboot/file.h"
#include "eboot/pbp.h"
#include "eboot/specialdata.h"

namespace fuzz {

using namespace eboot;

namespace {

const std::string kLongTitle(kMaxMainTitle, 'T');
inline constexpr char kGameCode[] = "SLUS01234";

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "base input: %s\n", what);
  std::abort();
}

// The base's bytes at pos, zero past its end: what a read of the file gives.
uint8_t At(const uint8_t* base, size_t size, uint64_t pos) { return pos < size ? base[pos] : 0; }

// The front that PlanFront returned: offsets that chain without wrapping,
// a PSAR offset aligned and within the size limit, no section that only an
// override can supply without one, and every section taken from the base
// inside its bytes.
void CheckFront(const SectionTable& table, const uint8_t (&header)[kPbpHeaderSize],
                const std::array<OverrideProbe, kOverrideCount>& probes,
                const uint8_t (&base_header)[kPbpHeaderSize], uint64_t base_size) {
  Check(table.sfo_size >= kSfoMinSize && table.sfo_size <= kSfoMaxSize, "PARAM.SFO size outside its limits");
  Check(get_u32le(&header[kPbpMagicOffset]) == kPbpMagic, "header magic");
  uint64_t offset = kPbpHeaderSize;
  for (int s = kParamSfo; s <= kDataPsp; ++s) {
    Check(get_u32le(&header[PbpSectionField(s)]) == offset, "section offsets do not chain");
    offset += table.Size(s);
  }
  const uint32_t psar = get_u32le(&header[PbpSectionField(kDataPsar)]);
  Check(psar % kPsarAlign == 0 && psar >= offset && psar - offset < kPsarAlign, "PSAR offset not the next multiple");
  Check(uint64_t{psar} + kPstitleHeaderSize <= File::SizeLimit(), "PSTITLE header beyond the size limit");
  for (int i = 0; i < kOverrideCount; ++i) {
    Check(table.FromOverride(i) == probes[i].present, "override flag");
    if (!probes[i].present && i != kOverrideIcon0 && i != kOverrideDataPsp) {
      Check(table.Size(kIcon0 + i) == 0, "section without its override file");
    }
  }
  const auto inside = [&](int section) {
    return uint64_t{get_u32le(&base_header[PbpSectionField(section)])} + table.Size(section) <= base_size;
  };
  Check(inside(kParamSfo), "PARAM.SFO beyond the end of the base");
  Check(probes[kOverrideIcon0].present || inside(kIcon0), "ICON0.PNG beyond the end of the base");
  Check(probes[kOverrideDataPsp].present || inside(kDataPsp), "DATA.PSP beyond the end of the base");
}

}  // namespace

const std::array<const char*, 4> kTitles = {"Main Title", "", kLongTitle.c_str(), "TITLE"};

std::vector<uint8_t> MakeInput(uint8_t flags, uint8_t scale, const std::array<uint32_t, 6>& sizes,
                               const std::vector<uint8_t>& base) {
  std::vector<uint8_t> input(kPrefixSize + base.size(), 0);
  input[kFlagsByte] = flags;
  input[kScaleByte] = scale;
  for (size_t i = 0; i < sizes.size(); ++i) put_u32le(&input[kSizesOffset + 4 * i], sizes[i]);
  std::copy(base.begin(), base.end(), input.begin() + kPrefixSize);
  return input;
}

Outcome RunBaseInput(const uint8_t* data, size_t size) {
  uint8_t prefix[kPrefixSize] = {};
  const size_t prefix_size = size < kPrefixSize ? size : kPrefixSize;
  std::memcpy(prefix, data, prefix_size);
  const uint8_t* bytes = data + prefix_size;
  const size_t base_size = size - prefix_size;

  std::array<OverrideProbe, kOverrideCount> probes;
  for (int i = 0; i < kOverrideCount; ++i) {
    probes[i].present = (prefix[kFlagsByte] >> i & 1) != 0;
    const uint64_t unit = (prefix[kScaleByte] >> i & 1) != 0 ? 256 : 1;
    if (probes[i].present) probes[i].size = get_u32le(&prefix[kSizesOffset + 4 * i]) * unit;
  }
  const char* title = kTitles[prefix[kFlagsByte] >> kTitleShift];

  File base = File::OpenMemory(bytes, base_size, "BASE.PBP");
  Check(base.is_open(), "cannot open the bytes");
  // Measured once, as the run measures the file it opened.
  const uint64_t measured = getsize(base);
  Check(measured == base_size, "size of the bytes");

  // The steps of convert up to the first write of a section.
  uint8_t base_header[kPbpHeaderSize];
  const bool is_pbp = ReadBaseHeader(base, base_header);
  for (size_t k = 0; k < kPbpHeaderSize; ++k) Check(base_header[k] == At(bytes, base_size, k), "header bytes");
  if (!is_pbp) return Outcome::kNotPbp;

  uint8_t psp_header[kPspHeaderSize] = {};
  SectionTable table;
  uint8_t header[kPbpHeaderSize];
  switch (PlanBaseFront(base, measured, base_header, probes, psp_header, table, header)) {
    case FrontError::kNone: break;
    case FrontError::kInvalidSfo: return Outcome::kInvalidSfo;
    case FrontError::kInvalidSectionTable: return Outcome::kInvalidSectionTable;
    case FrontError::kTooLarge: return Outcome::kTooLarge;
  }
  CheckFront(table, header, probes, base_header, base_size);

  // The image in a buffer of exactly its size, so that a step past its end
  // meets the sanitizer.
  std::vector<uint8_t> image(table.sfo_size);
  if (!ReadPatchedSfo(base, base_header, table.sfo_size, image.data(), title, kGameCode)) return Outcome::kInvalidSfo;
  Check(std::memcmp(&image[kSfoGameCodeOffset], kGameCode, kGameCodeLength + 1) == 0, "game code at 0x108");

  // The special data, as the run looks it up after the last disc; checked
  // against the lookup done here on the bytes themselves.
  const uint32_t base_psar = get_u32le(&base_header[PbpSectionField(kDataPsar)]);
  uint64_t position = 0;
  const bool found = FindSpecialData(base, base_psar, &position);
  const uint64_t word_at = uint64_t{base_psar} + kBaseSpecialWord;
  bool expected = word_at + 4 <= base_size;
  if (expected) {
    const uint64_t at = SpecialDataPosition(get_u32le(bytes + word_at));
    expected = at + kStartdatTag.size() <= base_size && std::memcmp(bytes + at, kStartdatTag.data(), 8) == 0;
    if (found) Check(position == at, "special data position");
  }
  Check(found == expected, "special data lookup");
  return found ? Outcome::kComplete : Outcome::kNoSpecialData;
}

}  // namespace fuzz
