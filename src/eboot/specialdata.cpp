/*
 * Copies the tail of a base container onto the end of the output, then goes back to fill the
 * header words that depend on where that tail landed. WriteSpecialData runs first, and the offset
 * it returns is what the two finishing functions take as special_offset. One finisher serves the
 * PSTITLE header and the other a one-disc header. Either closes the output, so it has to be the
 * last step.
 */
#include "eboot/specialdata.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "container/bytes.h"
#include "eboot/error.h"

namespace eboot {

// Widened before the addition so that a large word cannot wrap: 0xFFFFFFFF gives 0x10004FFFF.
uint64_t SpecialDataPosition(uint32_t word) { return uint64_t{word} + kBaseSpecialBias; }

bool FindSpecialData(File& base, uint32_t base_psar_offset, uint64_t* position) {
  uint8_t word[4];
  if (base.ReadAt(uint64_t{base_psar_offset} + kBaseSpecialWord, word, sizeof word) != sizeof word) return false;
  const uint64_t at = SpecialDataPosition(get_u32le(word));
  uint8_t tag[kStartdatTag.size()];
  // The length is tested first, so memcmp never looks at bytes that a short read left unset.
  if (base.ReadAt(at, tag, sizeof tag) != sizeof tag || std::memcmp(tag, kStartdatTag.data(), sizeof tag) != 0) {
    return false;
  }
  *position = at;
  return true;
}

void FinishContainer(File& out, const PstitlePositions& positions, uint32_t special_offset,
                     const DiscOffsetTable& disc_offsets) {
  uint8_t word[4];
  put_u32le(word, special_offset);
  out.Seek(positions.special_offset);
  out.Write(word, sizeof word);

  put_u32le(word, special_offset + kSecondSpecialDelta);
  out.Seek(positions.second_special);
  out.Write(word, sizeof word);

  uint8_t table[4 * kMaxDiscs];
  for (size_t i = 0; i < disc_offsets.size(); ++i) put_u32le(&table[4 * i], disc_offsets[i]);
  out.Seek(positions.disc_table);
  out.Write(table, sizeof table);
  out.Close();
}

void FinishOneDiscContainer(File& out, uint32_t psar_offset, uint32_t special_offset) {
  uint8_t word[4];
  put_u32le(word, special_offset);
  out.Seek(uint64_t{psar_offset} + kIsoSpecialWord);
  out.Write(word, sizeof word);
  out.Close();
}

}  // namespace eboot

uint32_t WriteSpecialData(eboot::File& out, eboot::File& base, uint32_t base_psar_offset, uint32_t psar_offset) {
  using namespace eboot;
  const uint64_t p = out.Tell();
  // The absolute file position is what gets aligned, not the offset from psar_offset. At p =
  // 0x1005 the remainder is 5 and 11 fill bytes follow; an aligned position gets none.
  if (p % kSpecialAlign != 0) out.WriteFill(kSpecialFill, kSpecialAlign - p % kSpecialAlign);
  // Taken after the padding, so it points at the marker itself.
  const uint32_t special_offset = static_cast<uint32_t>(out.Tell() - psar_offset);
  std::printf("Writing special data...\n");

  uint64_t position = 0;
  if (!FindSpecialData(base, base_psar_offset, &position)) ErrorExit("Cannot find STARTDAT in %s.\n", "BASE.PBP");

  auto buffer = std::make_unique<uint8_t[]>(kWorkBufferSize);
  base.SeekRead(position);
  for (;;) {
    const size_t got = base.Read(buffer.get(), kWorkBufferSize);
    if (got == 0) break;
    out.Write(buffer.get(), got);
  }
  return special_offset;
}
