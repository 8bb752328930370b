#include "eboot/pstitle.h"

#include <cstdio>
#include <cstring>

#include "container/bytes.h"
#include "eboot/rand48.h"

namespace eboot {
namespace {

// Fixed values of the PSTITLE header. The format has a four-word field at
// 0x18 and a 128-byte block at 0x28C whose contents are fixed for every
// container; their true values are not known here, and no reader we know
// checks them. They stay zero until someone sets them in this one place.
constexpr std::array<uint32_t, kPstitleFixedFieldWords> kFixedField = {0, 0, 0, 0};
constexpr std::array<uint8_t, kPstitleData3Size> data3 = {};

}  // namespace

PstitleHeader BuildPstitleHeader(const char* main_title, const char* main_game_code,
                                 const std::array<uint32_t, kPstitleRandomWordCount>& random_words) {
  PstitleHeader h{};
  put_bytes(&h[0], kPstitleTag);
  for (size_t k = 0; k < kFixedField.size(); ++k) put_u32le(&h[kPstitleFixedField + 4 * k], kFixedField[k]);
  for (size_t k = 0; k < random_words.size(); ++k) put_u32le(&h[kPstitleRandomWords + 4 * k], random_words[k]);
  put_split_game_code(&h[kPstitleGameCode], main_game_code);
  std::memcpy(&h[kPstitleData3], data3.data(), data3.size());
  size_t title_length = std::strlen(main_title);
  std::memcpy(&h[kPstitleTitle], main_title, title_length < kPstitleTitleSize ? title_length : kPstitleTitleSize);
  put_u32le(&h[kPstitleSeven], kPstitleSevenValue);
  return h;
}

}  // namespace eboot

eboot::PstitlePositions WritePstitleHeader(eboot::File& out, const char* main_title, const char* main_game_code,
                                           eboot::DiscOffsetTable& disc_offsets) {
  using namespace eboot;
  std::printf("Writing PSTITLE header...\n");
  std::array<uint32_t, kPstitleRandomWordCount> words;
  for (auto& w : words) w = NextRandomWord();
  disc_offsets.fill(0);
  const uint64_t start = out.Tell();
  out.Write(BuildPstitleHeader(main_title, main_game_code, words).data(), kPstitleHeaderSize);
  return {start + kPstitleSpecialOffsetField, start + kPstitleDiscTable, start + kPstitleSecondSpecialField};
}
