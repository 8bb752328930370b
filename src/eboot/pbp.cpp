// The conversion driver.
//
// A run writes EBOOT.PBP front to back in one pass:
//
//   1. The 40-byte PBP header. Every section size is fixed before it is
//      written: PARAM.SFO and (without override files) ICON0.PNG and
//      DATA.PSP come from BASE.PBP and must lie wholly inside it, the
//      other menu sections only from override files. DATA.PSAR starts at
//      the next multiple of 0x10000.
//   2. PARAM.SFO with the main title and game code patched in, the menu
//      sections, then zeros up to the PSAR offset.
//   3. The PSTITLE header. Its special-data fields and its disc offset
//      table are written as zero; their positions are remembered.
//   4. Per disc: zeros to the next 0x8000 boundary, the ISO header, a zero
//      index table and zeros up to the ISO data area (header + 1 MiB); then
//      the blocks, each 0x9300 bytes compressed alone with raw deflate (or
//      stored raw when that is not smaller), one after another. With
//      more than one thread a reader and a pool of workers compress ahead
//      in a bounded window while this thread alone writes, taking the
//      stored blocks back strictly in block order, so the bytes are those
//      of one thread (blocks.cpp, blockpool.h). Once the last block is
//      down, the output seeks back and writes the real index table, and
//      the closing entry after it, over the placeholder, then returns to
//      the end.
//   5. '0' bytes to a multiple of 16 and the special data copied from the
//      base's "STARTDAT" to its end. Last, the output seeks back to the
//      three remembered PSTITLE fields and fills them in.
//
// A one-disc container (convert_single) has no PSTITLE header: the disc's
// ISO header stands at the PSAR offset itself, and at the end the output
// seeks back to that header's word at 0x0C for the special data's offset.
// Either way a disc's LibCrypt key, from the SBI file beside its image, is
// read before anything is written and goes into its ISO header.
//
// EBOOT.PBP itself is written only by a rename at the very end: the bytes
// go to a temporary file beside it, which is flushed to the disk and then
// takes its place. Every failure ends the process through ErrorExit, and
// the temporary file goes with it, so that an earlier EBOOT.PBP stays as
// it was and none is left where there was none.

#include "eboot/pbp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "container/bytes.h"
#include "eboot/blocks.h"
#include "eboot/error.h"
#include "eboot/isoheader.h"
#include "eboot/libcrypt.h"
#include "eboot/pstitle.h"
#include "eboot/sfo.h"
#include "eboot/specialdata.h"
#include "platform/platform.h"

namespace eboot {

uint32_t SectionTable::Size(int section) const {
  switch (section) {
    case kParamSfo: return sfo_size;
    case kIcon0: return icon0_size;
    case kIcon1: return icon1_size;
    case kPic0: return pic0_size;
    case kPic1: return pic1_size;
    case kSnd0: return snd_size;
    case kDataPsp: return prx_size;
    default: return 0;
  }
}

bool SectionTable::FromOverride(int override_index) const {
  const bool flags[kOverrideCount] = {icon0, icon1, pic0, pic1, snd, prx};
  return flags[override_index];
}

namespace {

inline constexpr char kBaseName[] = "BASE.PBP";

uint64_t RoundUpToPsarAlign(uint64_t offset) {
  return (offset + kPsarAlign - 1) / kPsarAlign * kPsarAlign;
}

}  // namespace

void CopySection(File& out, File& src, const uint64_t* src_pos, uint64_t size, uint8_t* buffer) {
  if (src_pos != nullptr) src.SeekRead(*src_pos);
  bool source_ended = false;
  while (size > 0) {
    size_t piece = size < kWorkBufferSize ? static_cast<size_t>(size) : kWorkBufferSize;
    size_t got = source_ended ? 0 : src.Read(buffer, piece);
    if (got < piece) {
      source_ended = true;
      std::memset(buffer + got, 0, piece - got);
    }
    out.Write(buffer, piece);
    size -= piece;
  }
}

FrontError PlanFront(const uint8_t (&base_header)[kPbpHeaderSize], uint64_t base_size,
                     const std::array<OverrideProbe, kOverrideCount>& probes,
                     const uint8_t (&psp_header)[kPspHeaderSize], SectionTable& table,
                     uint8_t (&header)[kPbpHeaderSize]) {
  table = SectionTable{};
  const uint32_t base_sfo = get_u32le(&base_header[PbpSectionField(kParamSfo)]);
  const uint32_t base_icon0 = get_u32le(&base_header[PbpSectionField(kIcon0)]);
  const uint32_t base_icon1 = get_u32le(&base_header[PbpSectionField(kIcon1)]);
  const uint32_t base_psp = get_u32le(&base_header[PbpSectionField(kDataPsp)]);
  // A section that lies beyond the end of the base is no short read: the
  // template is broken, and zeros in its place would make a useless
  // container of up to 4 GiB. An empty section may sit at the very end.
  const auto inside_base = [base_size](uint64_t offset, uint64_t size) {
    return offset <= base_size && size <= base_size - offset;
  };

  if (base_icon0 < base_sfo) return FrontError::kInvalidSfo;
  table.sfo_size = base_icon0 - base_sfo;
  if (table.sfo_size < kSfoMinSize || table.sfo_size > kSfoMaxSize) return FrontError::kInvalidSfo;
  if (!inside_base(base_sfo, table.sfo_size)) return FrontError::kInvalidSectionTable;

  bool* flags[kOverrideCount] = {&table.icon0, &table.icon1, &table.pic0, &table.pic1, &table.snd, &table.prx};
  uint32_t* sizes[kOverrideCount] = {&table.icon0_size, &table.icon1_size, &table.pic0_size,
                                     &table.pic1_size,  &table.snd_size,   &table.prx_size};
  // The part of DATA.PSAR's offset that the base decides, and the whole.
  uint64_t from_base = kPbpHeaderSize + uint64_t{table.sfo_size};
  uint64_t total = from_base;
  for (int i = 0; i < kOverrideCount; ++i) {
    uint64_t size = 0;
    if (probes[i].present) {
      *flags[i] = true;
      size = probes[i].size;
    } else if (i == kOverrideIcon0) {
      if (base_icon1 < base_icon0) return FrontError::kInvalidSectionTable;
      size = base_icon1 - base_icon0;
      if (!inside_base(base_icon0, size)) return FrontError::kInvalidSectionTable;
      from_base += size;
    } else if (i == kOverrideDataPsp) {
      size = get_u32le(&psp_header[kPspSizeOffset]);
      if (!inside_base(base_psp, size)) return FrontError::kInvalidSectionTable;
      from_base += size;
    }
    total += size;
    // Sizes are u32; a larger override can only make the container too big.
    *sizes[i] = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  }
  if (RoundUpToPsarAlign(from_base) > UINT32_MAX) return FrontError::kInvalidSectionTable;
  if (RoundUpToPsarAlign(total) + kPstitleHeaderSize > File::SizeLimit()) return FrontError::kTooLarge;

  std::memset(header, 0, sizeof header);
  put_u32le(&header[kPbpMagicOffset], kPbpMagic);
  put_u32le(&header[kPbpVersionOffset], kPbpVersion);
  uint32_t offset = kPbpHeaderSize;
  for (int s = kParamSfo; s <= kDataPsp; ++s) {
    put_u32le(&header[PbpSectionField(s)], offset);
    offset += table.Size(s);
  }
  put_u32le(&header[PbpSectionField(kDataPsar)], static_cast<uint32_t>(RoundUpToPsarAlign(offset)));
  return FrontError::kNone;
}

std::array<OverrideProbe, kOverrideCount> ProbeOverrides() {
  std::array<OverrideProbe, kOverrideCount> probes;
  for (int i = 0; i < kOverrideCount; ++i) {
    File f = File::Open(kOverrideFiles[i], "rb");
    if (f.is_open()) {
      probes[i].present = true;
      probes[i].size = getsize(f);
    }
  }
  return probes;
}

bool ReadBaseHeader(File& base, uint8_t (&base_header)[kPbpHeaderSize]) {
  base.ReadAt(0, base_header, sizeof base_header);
  return get_u32le(&base_header[kPbpMagicOffset]) == kPbpMagic;
}

FrontError PlanBaseFront(File& base, uint64_t base_size, const uint8_t (&base_header)[kPbpHeaderSize],
                         const std::array<OverrideProbe, kOverrideCount>& probes,
                         uint8_t (&psp_header)[kPspHeaderSize], SectionTable& table,
                         uint8_t (&header)[kPbpHeaderSize]) {
  if (!probes[kOverrideDataPsp].present) {
    base.ReadAt(get_u32le(&base_header[PbpSectionField(kDataPsp)]), psp_header, sizeof psp_header);
  }
  return PlanFront(base_header, base_size, probes, psp_header, table, header);
}

bool ReadPatchedSfo(File& base, const uint8_t (&base_header)[kPbpHeaderSize], uint32_t sfo_size, uint8_t* image,
                    const char* title, const char* game_code) {
  base.ReadAt(get_u32le(&base_header[PbpSectionField(kParamSfo)]), image, sfo_size);
  return PatchSfo(image, sfo_size, title, game_code);
}

}  // namespace eboot

uint64_t getsize(eboot::File& file) { return file.Size(); }

namespace eboot {
namespace {

// What a run holds open from its front on.
struct Run {
  File base;
  File out;
  uint8_t base_header[kPbpHeaderSize] = {};
  uint32_t psar_offset = 0;
};

// The container up to DATA.PSAR: opens the base and the output, writes the
// PBP header, PARAM.SFO with title and game_code, the menu sections and
// the zeros up to the PSAR offset.
void WriteFront(const char* output_path, const char* title, const char* game_code, uint8_t* buffer, Run* run) {
  uint8_t header[kPbpHeaderSize];
  uint8_t psp_header[kPspHeaderSize] = {};
  SectionTable sections;

  run->base = File::Open(kBaseName, "rb");
  File& base = run->base;
  if (!base.is_open()) {
    SetFailureHint(std::string(kBaseName) + ": " + OpenFailureReason(kBaseName) + "; it is looked for in the current folder, " +
                   platform::CurrentFolder());
    ErrorExit("Cannot open %s\n", kBaseName);
  }
  // Measured once: every section taken from the base must lie inside this.
  const uint64_t base_size = getsize(base);
  // Written under a temporary name; an earlier output stays until the
  // last byte of this one is down.
  run->out = File::CreateReplacing(output_path);
  File& out = run->out;
  if (!out.is_open()) {
    SetFailureHint(std::string(output_path) + ": " + std::strerror(errno) + ", in " + platform::CurrentFolder());
    ErrorExit("Cannot create %s\n", output_path);
  }

  std::printf("Writing PBP header...\n");
  if (!ReadBaseHeader(base, run->base_header)) ErrorExit("%s is not a PBP file.\n", kBaseName);

  // Probe the override files; without DATA.PSP the base's says its size.
  const std::array<OverrideProbe, kOverrideCount> probes = ProbeOverrides();
  switch (PlanBaseFront(base, base_size, run->base_header, probes, psp_header, sections, header)) {
    case FrontError::kNone: break;
    case FrontError::kInvalidSfo: ErrorExit("%s has an invalid PARAM.SFO.\n", kBaseName);
    case FrontError::kInvalidSectionTable: ErrorExit("%s has an invalid section table.\n", kBaseName);
    case FrontError::kTooLarge: ErrorExit("%s would exceed 4 GiB.\n", output_path);
  }
  run->psar_offset = get_u32le(&header[PbpSectionField(kDataPsar)]);
  out.Write(header, sizeof header);

  std::printf("Writing sfo...\n");
  if (!ReadPatchedSfo(base, run->base_header, sections.sfo_size, buffer, title, game_code)) {
    ErrorExit("%s has an invalid PARAM.SFO.\n", kBaseName);
  }
  out.Write(buffer, sections.sfo_size);

  // The menu sections. ICON0.PNG and DATA.PSP fall back to the base's; the
  // others exist only as override files.
  for (int i = 0; i < kOverrideCount; ++i) {
    const int section = kIcon0 + i;
    const bool from_base = !sections.FromOverride(i) && (i == kOverrideIcon0 || i == kOverrideDataPsp);
    if (!sections.FromOverride(i) && !from_base) continue;
    std::printf("%s", kOverrideProgress[i]);
    if (from_base) {
      const uint64_t pos = get_u32le(&run->base_header[PbpSectionField(section)]);
      CopySection(out, base, &pos, sections.Size(section), buffer);
    } else {
      File f = File::Open(kOverrideFiles[i], "rb");
      if (!f.is_open()) {
        SetFailureHint(std::string(kOverrideFiles[i]) + ": " + OpenFailureReason(kOverrideFiles[i]));
        ErrorExit("Cannot open %s\n", kOverrideFiles[i]);
      }
      CopySection(out, f, nullptr, sections.Size(section), buffer);
    }
  }
  out.WriteZeros(run->psar_offset - out.Tell());
}

// The progress bar's time left is the whole run's: every disc that could
// be measured up front counts.
RunProgress Progress(int disc_count, const std::vector<AdmittedDisc>& admitted) {
  RunProgress progress;
  progress.disc_count = disc_count;
  for (const AdmittedDisc& a : admitted) progress.run_blocks += a.blocks;
  return progress;
}

}  // namespace
}  // namespace eboot

void convert(int disc_count, const char* const* disc_paths, const char* output_path, const char* main_title,
             const char* const* disc_titles, const char* main_game_code, const char* const* disc_game_codes,
             const int* levels, int threads) {
  using namespace eboot;
  DiscOffsetTable disc_offsets{};
  auto buffer = std::make_unique<uint8_t[]>(kWorkBufferSize);

  // A mistake in any disc path that can be seen now costs nothing yet.
  std::vector<AdmittedDisc> admitted = CheckDiscPaths(disc_count, disc_paths, disc_game_codes, output_path);
  const std::vector<uint32_t> keys = ReadLibCryptKeys(disc_count, disc_paths);

  Run r;
  WriteFront(output_path, main_title, main_game_code, buffer.get(), &r);
  const PstitlePositions positions = WritePstitleHeader(r.out, main_title, main_game_code, disc_offsets);

  RunProgress run = Progress(disc_count, admitted);
  for (int i = 0; i < disc_count; ++i) {
    DiscImage disc = OpenDiscImage(disc_paths[i], std::move(admitted[static_cast<size_t>(i)]));
    const uint64_t index_position = WriteIsoHeader(r.out, i, disc_titles[i], disc_game_codes[i], disc.block_count,
                                                   disc.toc, r.psar_offset, disc_offsets, keys[static_cast<size_t>(i)]);
    WriteIsoBlocks(r.out, *disc.source, levels[i], disc.block_count, index_position, i + 1, disc_paths[i], r.base,
                   threads, &run);
  }

  const uint32_t base_psar_offset = get_u32le(&r.base_header[PbpSectionField(kDataPsar)]);
  const uint32_t special_offset = WriteSpecialData(r.out, r.base, base_psar_offset, r.psar_offset);
  FinishContainer(r.out, positions, special_offset, disc_offsets);
  r.base.Close();
}

void convert_single(const char* disc_path, const char* output_path, const char* title, const char* game_code,
                    int level, int threads) {
  using namespace eboot;
  auto buffer = std::make_unique<uint8_t[]>(kWorkBufferSize);

  std::vector<AdmittedDisc> admitted = CheckDiscPaths(1, &disc_path, &game_code, output_path);
  const std::vector<uint32_t> keys = ReadLibCryptKeys(1, &disc_path);

  Run r;
  WriteFront(output_path, title, game_code, buffer.get(), &r);

  // The ISO header opens DATA.PSAR: the PSAR offset is a multiple of
  // 0x10000, so WriteIsoHeader puts it right there, at disc offset 0.
  RunProgress run = Progress(1, admitted);
  DiscOffsetTable unused{};
  DiscImage disc = OpenDiscImage(disc_path, std::move(admitted.front()));
  const uint64_t index_position =
      WriteIsoHeader(r.out, 0, title, game_code, disc.block_count, disc.toc, r.psar_offset, unused, keys.front());
  WriteIsoBlocks(r.out, *disc.source, level, disc.block_count, index_position, 1, disc_path, r.base, threads, &run);

  const uint32_t base_psar_offset = get_u32le(&r.base_header[PbpSectionField(kDataPsar)]);
  const uint32_t special_offset = WriteSpecialData(r.out, r.base, base_psar_offset, r.psar_offset);
  FinishOneDiscContainer(r.out, r.psar_offset, special_offset);
  r.base.Close();
}
