#include "eboot/sfo.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "container/bytes.h"
#include "container/layout.h"

namespace eboot {
namespace {

struct SfoEntry {
  uint64_t key;       // absolute offset of the key in the image
  uint64_t value;     // absolute offset of the value field
  uint32_t max_length;
};

SfoEntry EntryAt(const uint8_t* sfo, uint32_t i) {
  const uint8_t* e = sfo + kSfoHeaderSize + kSfoEntrySize * static_cast<size_t>(i);
  SfoEntry entry;
  entry.key = uint64_t{get_u32le(sfo + kSfoKeyTableField)} + get_u16le(e + kSfoEntryKeyOffset);
  // Only the low 16 bits of the data offset are used.
  entry.value = uint64_t{get_u32le(sfo + kSfoDataTableField)} + get_u16le(e + kSfoEntryDataOffset);
  entry.max_length = get_u32le(e + kSfoEntryMaxLength);
  return entry;
}

// Compares the key at pos with "TITLE" the way strcmp would, reading only
// as far as strcmp would. Sets *inside to false when that reaches past end.
bool KeyIsTitle(const uint8_t* sfo, size_t size, uint64_t pos, bool* inside) {
  const char* want = kSfoTitleKey.data();  // NUL-terminated literal
  for (size_t k = 0;; ++k) {
    if (pos + k >= size) {
      *inside = false;
      return false;
    }
    uint8_t c = sfo[pos + k];
    if (c != static_cast<uint8_t>(want[k])) return false;
    if (c == 0) return true;
  }
}

// The title patch of SetSFOTitle on the image as it is at each step: an
// entry is read after the entries before it were patched, so a TITLE field
// that covers another entry, a key or the header changes what follows.
// Every byte it compares or writes is checked against size first; false at
// the first one outside (the image is then partly patched).
bool PatchTitles(uint8_t* sfo, size_t size, const char* title) {
  const uint32_t count = get_u32le(sfo + kSfoEntryCountField);
  if (kSfoHeaderSize + kSfoEntrySize * uint64_t{count} > size) return false;
  const size_t length = std::strlen(title);
  for (uint32_t i = 0; i < count; ++i) {
    const SfoEntry entry = EntryAt(sfo, i);
    bool inside = true;
    const bool match = KeyIsTitle(sfo, size, entry.key, &inside);
    if (!inside) return false;
    if (!match) continue;
    if (entry.value + entry.max_length > size) return false;
    // A bounded copy: the title, then NULs up to the field's size; a title
    // as long as the field or longer fills it without a NUL.
    uint8_t* field = sfo + entry.value;
    const size_t copied = length < entry.max_length ? length : entry.max_length;
    std::memcpy(field, title, copied);
    std::memset(field + copied, 0, entry.max_length - copied);
    uint8_t* e = sfo + kSfoHeaderSize + kSfoEntrySize * static_cast<size_t>(i);
    const uint64_t used = uint64_t{length} + 1;
    put_u32le(e + kSfoEntryDataLength, used <= entry.max_length ? static_cast<uint32_t>(used) : entry.max_length);
  }
  return true;
}

}  // namespace

bool SfoIsValid(const uint8_t* sfo, size_t size) {
  if (size < kSfoMinSize || size > kSfoMaxSize) return false;
  uint32_t count = get_u32le(sfo + kSfoEntryCountField);
  if (kSfoHeaderSize + kSfoEntrySize * uint64_t{count} > size) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SfoEntry entry = EntryAt(sfo, i);
    bool inside = true;
    bool title = KeyIsTitle(sfo, size, entry.key, &inside);
    if (!inside) return false;
    if (title && entry.value + entry.max_length > size) return false;
  }
  return true;
}

bool PatchSfo(uint8_t* sfo, size_t size, const char* title, const char* game_code) {
  if (!SfoIsValid(sfo, size)) return false;
  // SfoIsValid sees the image before the patch changes it; the patch reads
  // each entry after the ones before it were rewritten. It runs on a copy,
  // bounded at every step, and the copy replaces the image only when it
  // stayed inside.
  std::vector<uint8_t> patched(sfo, sfo + size);
  if (!PatchTitles(patched.data(), size, title)) return false;
  std::memcpy(sfo, patched.data(), size);
  std::memcpy(sfo + kSfoGameCodeOffset, game_code, kGameCodeLength);
  sfo[kSfoGameCodeOffset + kGameCodeLength] = 0;
  return true;
}

}  // namespace eboot

void SetSFOTitle(uint8_t* sfo, const char* title) {
  // Unbounded: the image's own header and entries are all it goes by.
  eboot::PatchTitles(sfo, SIZE_MAX, title);
}
