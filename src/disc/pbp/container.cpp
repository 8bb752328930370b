/*
 * Parses a PBP container and fills a Container with its sections, PARAM.SFO items, discs, block
 * indexes and special data, stopping at the first fault. Each step leans on earlier ones: the PBP
 * header bounds the sections, the tag at DATA.PSAR picks the multi-disc or single-disc path, the
 * disc positions limit the blocks, and the end of the last disc's data places the special data.
 * Strict rules add checks of form to those that reading needs. Separate functions weigh a table of
 * contents against a block count and decode split game codes.
 */
#include "disc/pbp/container.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "platform/bytes.h"
#include "platform/text.h"

namespace disc::pbp {
namespace {

using namespace eboot;
using platform::FieldText;
using platform::Format;
using platform::get_u16le;
using platform::get_u32le;
using platform::Printable;
using platform::put_bytes;
using platform::put_u32le;

std::string Name(int section) { return std::string(kSectionNames[section]); }

// Compares tag.size() bytes, so a NUL inside a tag such as "\0PGD" counts like any other byte. The
// caller must see to it that p has that many.
bool Equals(const uint8_t* p, std::string_view tag) { return std::memcmp(p, tag.data(), tag.size()) == 0; }

std::string Shown(const uint8_t* p, size_t n) { return Printable(std::string_view(reinterpret_cast<const char*>(p), n)); }

// What an ISO header byte belongs to, for messages.
const char* IsoFieldName(size_t at) {
  if (at < kIsoTag.size()) return "tag";
  if (at >= kIsoGameCode && at < kIsoGameCode + kSplitGameCodeLength) return "game code";
  if (at >= kIsoToc && at < kIsoToc + kIsoTocArea) return "table of contents";
  if (at == kIsoMarker10) return "the byte 0x10";
  if (at >= kIso7FF && at < kIso7FF + 4) return "the word 0x7FF";
  if (at >= kIsoTitle && at < kIsoTitle + kIsoTitleSize) return "title field, zero after the title's NUL";
  if (at == kIsoMarker03) return "the byte 0x03";
  if (at >= kIsoLibCryptKey && at < kIsoLibCryptKey + 4) return "LibCrypt key, 16 bits";
  return "zero outside the header's fields";
}

// One pass over one container. c_ refers to the caller's Container, so what was read before a
// fault stays visible there. A step that returns false has set problem through Fail, and Run
// returns at once, so the first fault is the one reported.
class Reader {
 public:
  Reader(const disc::Source& source, Rules rules, Container* container)
      : src_(source), strict_(rules == Rules::kAll), c_(*container) {}

  bool Run() {
    // The steps append to sfo, discs and index, so anything left from an earlier read has to go
    // first.
    c_ = Container{};
    c_.file_size = src_.Size();
    // ParamSfo must run before SingleDisc, which takes the title and the game code from its items.
    if (!PbpHeader() || !ParamSfo() || !PsarTag()) return false;
    if (c_.kind == Kind::kMultiDisc) {
      if (!PstitleHeader()) return false;
    } else if (!SingleDisc()) {
      return false;
    }
    // The discs are read once all of their positions are known, because ReadDisc bounds the blocks
    // of one disc by the header of the next.
    for (size_t k = 0; k < c_.discs.size(); ++k) {
      if (!ReadDisc(k)) return false;
    }
    // This comes last because the special data is placed by data_end of the last disc, which
    // ReadDisc works out.
    return c_.kind == Kind::kMultiDisc ? MultiSpecial() : SingleSpecial();
  }

  std::string problem;

 private:
  bool Fail(std::string message) {
    problem = std::move(message);
    return false;
  }
  bool Read(uint64_t pos, void* dst, size_t n, const char* what) {
    if (src_.ReadAt(pos, dst, n)) return true;
    return Fail(Format("%s at 0x%" PRIX64 ": cannot read %zu bytes", what, pos, n));
  }
  // Sets a flag besides the message, so that a caller can tell this refusal from a damaged
  // container without reading the text.
  bool Encrypted(const char* what, uint64_t at) {
    c_.encrypted = true;
    return Fail(Format("%s: encrypted container (\"\\0PGD\" at 0x%" PRIX64 "): not supported", what, at));
  }

  bool PbpHeader();
  bool ParamSfo();
  bool PsarTag();
  bool PstitleHeader();
  bool SingleDisc();
  bool ReadDisc(size_t k);
  bool IsoTemplate(size_t k, const uint8_t* h);
  bool TocFailure(size_t k);
  bool MultiSpecial();
  bool SingleSpecial();
  bool SpecialPlacement(uint64_t position);

  const disc::Source& src_;
  // Set for Rules::kAll. The checks that ask for it concern form; those without it hold under
  // either rule.
  const bool strict_;
  Container& c_;
  // The disc offset table as read: each slot counts from DATA.PSAR, and 0 means that no disc
  // stands there.
  std::array<uint32_t, kMaxDiscs> slots_{};
};

bool Reader::PbpHeader() {
  if (c_.file_size < kPbpHeaderSize) {
    return Fail(Format("PBP header: the file has %" PRIu64 " bytes, fewer than the 40 of a PBP header", c_.file_size));
  }
  uint8_t h[kPbpHeaderSize];
  if (!Read(0, h, sizeof h, "PBP header")) return false;
  const uint32_t magic = get_u32le(&h[kPbpMagicOffset]);
  if (magic != kPbpMagic) {
    return Fail(Format("PBP header, 0x00: magic 0x%08X, expected 0x%08X (\"\\0PBP\"): not a PBP file", magic, kPbpMagic));
  }
  c_.version = get_u32le(&h[kPbpVersionOffset]);
  if (strict_ && c_.version != kPbpVersion) {
    return Fail(Format("PBP header, 0x04: version 0x%08X, expected 0x%08X", c_.version, kPbpVersion));
  }
  std::array<uint32_t, kSectionCount> offsets;
  for (int s = 0; s < kSectionCount; ++s) offsets[s] = get_u32le(&h[PbpSectionField(s)]);
  if (offsets[kParamSfo] < kPbpHeaderSize) {
    return Fail(Format("PBP header, 0x08: PARAM.SFO offset 0x%X lies inside the 40-byte header", offsets[kParamSfo]));
  }
  if (strict_ && offsets[kParamSfo] != kPbpHeaderSize) {
    return Fail(Format("PBP header, 0x08: PARAM.SFO offset 0x%X, expected 0x%zX, right after the header",
                       offsets[kParamSfo], kPbpHeaderSize));
  }
  // Two equal offsets are allowed and make an empty section. The rising order keeps the
  // subtraction that gives a section's size from wrapping.
  for (int s = 1; s < kSectionCount; ++s) {
    if (offsets[s] < offsets[s - 1]) {
      return Fail(Format("PBP header, 0x%02zX: %s offset 0x%X is below the %s offset 0x%X", PbpSectionField(s),
                         Name(s).c_str(), offsets[s], Name(s - 1).c_str(), offsets[s - 1]));
    }
  }
  c_.psar = offsets[kDataPsar];
  // DATA.PSAR is the last section and the offsets rise, so this one test keeps all of the sections
  // inside the file. An offset equal to the file's size passes here and leaves that section empty,
  // which PsarTag then has to deal with.
  if (c_.psar > c_.file_size) {
    return Fail(Format("PBP header, 0x24: DATA.PSAR offset 0x%X lies past the end of the file (%" PRIu64 " bytes)",
                       c_.psar, c_.file_size));
  }
  if (strict_ && c_.psar % kPsarAlign != 0) {
    return Fail(Format("PBP header, 0x24: DATA.PSAR offset 0x%X is not a multiple of 0x%X", c_.psar, kPsarAlign));
  }
  for (int s = 0; s < kSectionCount; ++s) {
    // A section has no length of its own: it runs to the start of the next one, the last to the
    // end of the file. With PARAM.SFO at 0x28 and the next section at 0x3C8, PARAM.SFO has 0x3A0
    // bytes.
    const uint64_t end = s + 1 < kSectionCount ? offsets[s + 1] : c_.file_size;
    c_.sections[s] = Section{offsets[s], end - offsets[s]};
  }
  return true;
}

bool Reader::ParamSfo() {
  const Section& sec = c_.sections[kParamSfo];
  // Without strict rules an empty section leaves the item list empty, and a single-disc container
  // then gets no main title or game code.
  if (sec.size == 0) return strict_ ? Fail("PARAM.SFO: the section is empty") : true;
  // The limit comes before the buffer is allocated, since the size follows from offsets that the
  // file itself gives.
  if (sec.size > kSfoMaxSize) {
    return Fail(Format("PARAM.SFO at 0x%X: %" PRIu64 " bytes, more than 1 MiB", sec.offset, sec.size));
  }
  if (sec.size < kSfoHeaderSize) {
    return Fail(Format("PARAM.SFO at 0x%X: %" PRIu64 " bytes, fewer than its 20-byte header", sec.offset, sec.size));
  }
  const size_t size = static_cast<size_t>(sec.size);
  std::vector<uint8_t> sfo(size);
  if (!Read(sec.offset, sfo.data(), size, "PARAM.SFO")) return false;
  if (!Equals(sfo.data(), kSfoSignature)) {
    return Fail(Format("PARAM.SFO at 0x%X: signature \"%s\", expected \"\\0PSF\"", sec.offset,
                       Shown(sfo.data(), kSfoSignature.size()).c_str()));
  }
  // Held in 64 bits so that adding an entry's 32-bit offset to a table position cannot wrap round
  // to a place inside the section.
  const uint64_t key_table = get_u32le(&sfo[kSfoKeyTableField]);
  const uint64_t data_table = get_u32le(&sfo[kSfoDataTableField]);
  const uint32_t count = get_u32le(&sfo[kSfoEntryCountField]);
  // Dividing the room avoids multiplying a count that may be near 4 billion. A section of 100
  // bytes leaves 80 after the header, so at most 5 entries; the header check above keeps the
  // subtraction from wrapping.
  if (count > (size - kSfoHeaderSize) / kSfoEntrySize) {
    return Fail(Format("PARAM.SFO at 0x%X: %u entries of 16 bytes do not fit in its %zu bytes", sec.offset, count, size));
  }
  // Keys and values may not add up to more than the section: that bounds
  // what is kept and shown, however the entries overlap.
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &sfo[kSfoHeaderSize + kSfoEntrySize * i];
    const uint64_t key = key_table + get_u16le(e + kSfoEntryKeyOffset);
    if (key >= size) return Fail(Format("PARAM.SFO, entry %u: key at 0x%" PRIX64 " lies outside the section", i, key));
    // The search stops at the section's end, so a key without a NUL is told as a fault and is not
    // read beyond the buffer.
    const void* nul = std::memchr(&sfo[key], 0, size - key);
    if (nul == nullptr) {
      return Fail(Format("PARAM.SFO, entry %u: key at 0x%" PRIX64 " is not NUL-terminated inside the section", i, key));
    }
    SfoItem item;
    item.key.assign(reinterpret_cast<const char*>(&sfo[key]), static_cast<const uint8_t*>(nul) - &sfo[key]);
    item.format = get_u16le(e + kSfoEntryFormat);
    const uint32_t length = get_u32le(e + kSfoEntryDataLength);
    item.max_length = get_u32le(e + kSfoEntryMaxLength);
    const uint64_t value = data_table + get_u32le(e + kSfoEntryDataOffset);
    const std::string key_text = Printable(item.key);
    // The order of the two tests matters: size - value is taken only once value is known not to
    // exceed size.
    if (value > size || length > size - value) {
      return Fail(Format("PARAM.SFO, entry %u (%s): value of %u bytes at 0x%" PRIX64 " lies outside the section", i,
                         key_text.c_str(), length, value));
    }
    // An entry gives both the length in use and the length of its field. Strict rules want the
    // first within the second and the whole field inside the section; otherwise it is enough that
    // the bytes in use lie inside.
    if (strict_ && length > item.max_length) {
      return Fail(Format("PARAM.SFO, entry %u (%s): data length %u exceeds its field of %u bytes", i,
                         key_text.c_str(), length, item.max_length));
    }
    if (strict_ && item.max_length > size - value) {
      return Fail(Format("PARAM.SFO, entry %u (%s): its field of %u bytes at 0x%" PRIX64 " runs past the section", i,
                         key_text.c_str(), item.max_length, value));
    }
    // Entries may point at the same bytes, so the sum is what limits the copies. In a section of
    // 1,000 bytes, two entries sharing one value of 600 bytes fail at the second, with 1,200 and
    // the keys on top.
    total += item.key.size() + length;
    if (total > size) {
      return Fail(Format("PARAM.SFO at 0x%X: its keys and values add up to more than its %zu bytes", sec.offset, size));
    }
    item.value.assign(reinterpret_cast<const char*>(&sfo[value]), length);
    c_.sfo.push_back(std::move(item));
  }
  return true;
}

bool Reader::PsarTag() {
  const uint64_t available = c_.file_size - c_.psar;
  uint8_t tag[16] = {};
  // The file may end within these 16 bytes. n counts what is there, and a tag is compared only
  // when n covers it, so a cut-off tag ends in the message at the bottom.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof tag, available));
  if (!Read(c_.psar, tag, n, "DATA.PSAR")) return false;
  if (n >= kPgdTag.size() && Equals(tag, kPgdTag)) return Encrypted("DATA.PSAR", c_.psar);
  if (n >= kPstitleTag.size() && Equals(tag, kPstitleTag)) {
    c_.kind = Kind::kMultiDisc;
    return true;
  }
  if (n >= kIsoTag.size() && Equals(tag, kIsoTag)) {
    c_.kind = Kind::kSingleDisc;
    return true;
  }
  return Fail(Format("DATA.PSAR at 0x%X: tag \"%s\", expected \"%s\" or \"%s\"", c_.psar, Shown(tag, n).c_str(),
                     std::string(kPstitleTag).c_str(), std::string(kIsoTag).c_str()));
}

bool Reader::PstitleHeader() {
  const uint64_t p = c_.psar;
  // Tested ahead of the read so that the message can say how much of the header is there.
  // PbpHeader has made sure that p does not exceed the file's size, so the subtraction holds.
  if (!src_.Contains(p, kPstitleHeaderSize)) {
    return Fail(Format("PSTITLE header at 0x%" PRIX64 ": the file ends %" PRIu64 " bytes into its %zu", p,
                       c_.file_size - p, kPstitleHeaderSize));
  }
  uint8_t h[kPstitleHeaderSize];
  if (!Read(p, h, sizeof h, "PSTITLE header")) return false;
  // Looked for before the slots are taken as numbers, since the tag stands where disc 1's offset
  // would be.
  if (Equals(&h[kPstitleDiscTable], kPgdTag)) return Encrypted("PSTITLE header", p + kPstitleDiscTable);
  c_.main_title = FieldText(&h[kPstitleTitle], kPstitleTitleSize);
  // A code of another form is kept as plain text, and is a fault only under strict rules.
  if (!SplitGameCode(&h[kPstitleGameCode], &c_.main_game_code)) {
    c_.main_game_code = FieldText(&h[kPstitleGameCode], kSplitGameCodeLength);
    if (strict_) {
      return Fail(Format("PSTITLE header, 0x%03zX (at 0x%" PRIX64 "): main game code \"%s\" is not in the form _ABCD_12345",
                         kPstitleGameCode, p + kPstitleGameCode, Shown(&h[kPstitleGameCode], kSplitGameCodeLength).c_str()));
    }
  }
  c_.special_offset = get_u32le(&h[kPstitleSpecialOffsetField]);
  c_.second_special = get_u32le(&h[kPstitleSecondSpecialField]);

  // The disc offset table: disc k's slot at 0x200 + 4k.
  for (size_t k = 0; k < kMaxDiscs; ++k) slots_[k] = get_u32le(&h[kPstitleDiscTable + 4 * k]);
  const auto slot_at = [&](size_t k) { return p + kPstitleDiscTable + 4 * k; };
  // Refused under either rule: SpecialPlacement takes the last element of discs and counts on
  // there being one.
  if (slots_[0] == 0) {
    return Fail(Format("disc offset table (at 0x%" PRIX64 "): disc 1's slot is 0, the table names no disc", slot_at(0)));
  }
  if (strict_ && slots_[0] != kFirstDiscOffset) {
    return Fail(Format("disc offset table, disc 1 (at 0x%" PRIX64 "): offset 0x%X, expected 0x%X", slot_at(0),
                       slots_[0], kFirstDiscOffset));
  }
  // The used slots must come first, without a hole: offset, 0, offset fails at disc 3. That way
  // the index in slots_ is also the index in discs, and the disc number in messages is that index
  // plus 1.
  bool ended = false;
  for (size_t k = 0; k < kMaxDiscs; ++k) {
    const uint32_t slot = slots_[k];
    if (slot == 0) {
      ended = true;
      continue;
    }
    if (ended) {
      return Fail(Format("disc offset table, disc %zu (at 0x%" PRIX64 "): offset 0x%X after an empty slot", k + 1,
                         slot_at(k), slot));
    }
    if (slot % kDiscAlign != 0) {
      return Fail(Format("disc offset table, disc %zu (at 0x%" PRIX64 "): offset 0x%X is not a multiple of 0x%X", k + 1,
                         slot_at(k), slot, kDiscAlign));
    }
    if (k > 0) {
      // This is a real offset, not an empty slot: had it been 0, ended would be set and the loop
      // would have returned above.
      const uint32_t prev = slots_[k - 1];
      // Must come before the distance test below, whose unsigned subtraction would wrap for a
      // falling offset and pass as a large gap.
      if (slot <= prev) {
        return Fail(Format("disc offset table, disc %zu (at 0x%" PRIX64 "): offset 0x%X is not above disc %zu's 0x%X",
                           k + 1, slot_at(k), slot, k, prev));
      }
      // The next disc may begin right where this one's index table ends; the earlier disc then has
      // room for no blocks at all, which is allowed.
      if (slot - prev < kIsoDataOffset) {
        return Fail(Format("disc offset table, disc %zu (at 0x%" PRIX64 "): offset 0x%X lies inside disc %zu's ISO "
                           "header and index table (offsets 0x%X to 0x%" PRIX64 ")",
                           k + 1, slot_at(k), slot, k, prev, prev + kIsoDataOffset - 1));
      }
    }
    Disc d;
    d.offset = slot;
    d.header = p + slot;
    d.data = d.header + kIsoDataOffset;
    // Covers only the header and index table, whose size is fixed. The blocks behind them are
    // checked one by one in ReadDisc.
    if (!src_.Contains(d.header, kIsoDataOffset)) {
      return Fail(Format("disc %zu: its ISO header and index table at 0x%" PRIX64 " to 0x%" PRIX64
                         " lie past the end of the file (%" PRIu64 " bytes)",
                         k + 1, d.header, d.data - 1, c_.file_size));
    }
    c_.discs.push_back(std::move(d));
  }
  return true;
}

bool Reader::SingleDisc() {
  // One disc: the titles and codes come from PARAM.SFO.
  for (const SfoItem& item : c_.sfo) {
    // The tests for an empty string below make the first item with text win when a key turns up
    // twice.
    const auto text = FieldText(reinterpret_cast<const uint8_t*>(item.value.data()), item.value.size());
    if (item.key == kSfoTitleKey && c_.main_title.empty()) c_.main_title = text;
    if (item.key == "DISC_ID" && c_.main_game_code.empty()) c_.main_game_code = text;
  }
  Disc d;
  // There is no offset table here: the disc's ISO header is what DATA.PSAR begins with.
  d.header = c_.psar;
  d.data = d.header + kIsoDataOffset;
  if (!src_.Contains(d.header, kIsoDataOffset)) {
    return Fail(Format("disc 1: its ISO header and index table at 0x%" PRIX64 " to 0x%" PRIX64
                       " lie past the end of the file (%" PRIu64 " bytes)",
                       d.header, d.data - 1, c_.file_size));
  }
  c_.discs.push_back(std::move(d));
  return true;
}

bool Reader::ReadDisc(size_t k) {
  Disc& d = c_.discs[k];
  const size_t number = k + 1;
  const bool multi = c_.kind == Kind::kMultiDisc;
  std::vector<uint8_t> h(kIsoHeaderSize);
  if (!Read(d.header, h.data(), h.size(), "ISO header")) return false;
  if (Equals(&h[kIsoGameCode], kPgdTag)) return Encrypted(Format("disc %zu", number).c_str(), d.header + kIsoGameCode);
  // For a single disc PsarTag has already matched this tag at the same position.
  if (multi && !Equals(h.data(), kIsoTag)) {
    return Fail(Format("disc %zu, ISO header at 0x%" PRIX64 ": tag \"%s\", expected \"%s\"", number, d.header,
                       Shown(h.data(), kIsoTag.size()).c_str(), std::string(kIsoTag).c_str()));
  }
  // The fallback applies under strict rules too. For a multi-disc container IsoTemplate then
  // refuses the field; a single-disc one keeps the text.
  if (!SplitGameCode(&h[kIsoGameCode], &d.game_code)) d.game_code = FieldText(&h[kIsoGameCode], kSplitGameCodeLength);
  d.title = FieldText(&h[kIsoTitle], kIsoTitleSize);
  d.libcrypt_key = get_u32le(&h[kIsoLibCryptKey]);
  d.toc_area.assign(&h[kIsoToc], &h[kIsoToc] + kIsoTocArea);
  // A table that does not parse is only noted here, in has_toc and toc_problem. It becomes a fault
  // in IsoTemplate, so under strict rules and for multi-disc containers only.
  d.has_toc = disc::ParseToc(d.toc_area.data(), d.toc_area.size(), &d.toc, &d.toc_problem);
  // A single-disc container's ISO header is its own (it carries, for one,
  // the special-data word); only a multi-disc one follows the template.
  if (strict_ && multi && !IsoTemplate(k, h.data())) return false;

  // Blocks stay inside the data area: up to the next disc's ISO header, or
  // the end of the file. The special data's place is checked on its own.
  uint64_t limit = c_.file_size;
  std::string limit_name = "the end of the file";
  if (multi && k + 1 < c_.discs.size()) {
    limit = c_.discs[k + 1].header;
    limit_name = Format("disc %zu's ISO header", number + 1);
  }

  // The whole table is read, not just the entries in use, because strict rules also look at the
  // bytes after the last one.
  std::vector<uint8_t> table(kIsoDataOffset - kIndexTableOffset);
  if (!Read(d.header + kIndexTableOffset, table.data(), table.size(), "index table")) return false;
  // Where the next block should start, counted from d.data.
  uint64_t expected = 0;
  d.data_end = d.data;
  uint32_t block = 0;
  for (; block < kMaxBlocks; ++block) {
    const uint8_t* e = &table[size_t{block} * kIndexEntrySize];
    IndexEntry entry{get_u32le(e + kIndexOffsetField), get_u32le(e + kIndexLengthField)};
    // A length of 0 ends the table. block is then both the number of blocks and the index of the
    // ending entry; a table that is full to kMaxBlocks has no ending entry, which the checks after
    // the loop allow for.
    if (entry.length == 0) break;
    const uint64_t at = d.EntryPosition(block);
    // BlockLoader::Load relies on this bound: it reads a stored block into a buffer of exactly one
    // block without checking the length again.
    if (entry.length > kBlockSize) {
      return Fail(Format("disc %zu, block %u (index entry at 0x%" PRIX64 "): stored length %u (0x%X), at most %u (0x%X)",
                         number, block, at, entry.length, entry.length, kBlockSize, kBlockSize));
    }
    const uint64_t start = d.data + entry.offset;
    const uint64_t end = start + entry.length;
    // A block may end exactly at the limit, with the next disc's header right behind it.
    if (end > limit) {
      return Fail(Format("disc %zu, block %u (index entry at 0x%" PRIX64 "): its %u bytes at 0x%" PRIX64
                         " run past %s at 0x%" PRIX64,
                         number, block, at, entry.length, start, limit_name.c_str(), limit));
    }
    if (strict_ && std::any_of(e + kIndexTailField, e + kIndexEntrySize, [](uint8_t b) { return b != 0; })) {
      return Fail(Format("disc %zu, block %u (index entry at 0x%" PRIX64 "): bytes 0x%02zX to 0x%02zX of the entry are not zero",
                         number, block, at, kIndexTailField, kIndexEntrySize - 1));
    }
    // Blocks stored in 0x9300 and 0x5000 bytes must have offsets 0 and 0x9300, and leave expected
    // at 0xE300 for the entry that follows.
    if (strict_ && entry.offset != expected) {
      return Fail(Format("disc %zu, block %u (index entry at 0x%" PRIX64 "): offset 0x%X, expected 0x%" PRIX64
                         ": blocks follow one another from 0 without gaps",
                         number, block, at, entry.offset, expected));
    }
    // Counted from the entry's own offset rather than added up, since without strict rules there
    // may be gaps or overlaps. The closing entry is compared with the end of the last block in
    // table order.
    expected = uint64_t{entry.offset} + entry.length;
    d.index.push_back(entry);
    d.stored_bytes += entry.length;
    // Adds 1 for a block stored at full length, which by the format's rule is raw and not
    // deflated.
    d.raw_blocks += entry.length == kBlockSize;
    // The furthest end, as without strict rules the last entry need not lie last in the file. A
    // disc without blocks keeps data_end at d.data.
    d.data_end = std::max(d.data_end, end);
  }
  if (block < kMaxBlocks) {
    // The entry after the last block: the closing entry, or a zero one.
    const uint32_t end_offset = get_u32le(&table[size_t{block} * kIndexEntrySize + kIndexOffsetField]);
    // After blocks that end at 0xE300, an offset of 0xE300 is the closing entry, 0 a zero one, and
    // the rest are kOther. With no blocks the two meet at 0, and kClosing wins because it is
    // tested first.
    d.index_end = end_offset == expected ? IndexEnd::kClosing : end_offset == 0 ? IndexEnd::kZero : IndexEnd::kOther;
    if (strict_ && d.index_end == IndexEnd::kOther) {
      const std::string want = expected == 0 ? "0" : Format("0x%" PRIX64 " (where the blocks end) or 0", expected);
      return Fail(Format("disc %zu, index table: the entry at 0x%" PRIX64 " has length 0 and ends the table after %u "
                         "blocks, but its offset is 0x%X: expected %s",
                         number, d.EntryPosition(block), block, end_offset, want.c_str()));
    }
  }
  if (strict_ && block < kMaxBlocks) {
    // Its offset is checked; every byte from its length on is zero.
    const size_t from = size_t{block} * kIndexEntrySize + kIndexLengthField;
    const auto nonzero = std::find_if(table.begin() + static_cast<std::ptrdiff_t>(from), table.end(),
                                      [](uint8_t b) { return b != 0; });
    if (nonzero != table.end()) {
      const uint64_t at = d.header + kIndexTableOffset + static_cast<uint64_t>(nonzero - table.begin());
      return Fail(Format("disc %zu, index table: the entry at 0x%" PRIX64 " has length 0 and ends the table after %u "
                         "blocks, but byte 0x%" PRIX64 " after it is not zero",
                         number, d.EntryPosition(block), block, at));
    }
  }
  // TocFitsBlocks stands before the strict_ and multi tests on purpose: it fills in toc_problem
  // even where a table that does not fit is no fault. has_toc stays true then, so a set has_toc
  // does not mean that the table fits the blocks.
  if (d.has_toc && !TocFitsBlocks(d.toc, d.BlockCount(), &d.toc_problem) && strict_ && multi) return TocFailure(k);
  return true;
}

bool Reader::TocFailure(size_t k) {
  const Disc& d = c_.discs[k];
  // toc_problem.at counts from the start of the table, so the table's own place in the header is
  // added for the message, and the disc's position on top for the place in the file.
  const size_t at = kIsoToc + d.toc_problem.at;
  return Fail(Format("disc %zu, ISO header 0x%04zX (at 0x%" PRIX64 "): table of contents: %s", k + 1, at, d.header + at,
                     d.toc_problem.message.c_str()));
}

bool Reader::IsoTemplate(size_t k, const uint8_t* h) {
  const size_t number = k + 1;
  const uint64_t at = c_.discs[k].header;
  std::string code;
  // The field is copied into the template below and so can never differ from it; its form has to
  // be tested here. The decoded code is dropped, as ReadDisc has stored it already.
  if (!SplitGameCode(h + kIsoGameCode, &code)) {
    return Fail(Format("disc %zu, ISO header 0x%04zX (at 0x%" PRIX64 "): game code \"%s\" is not in the form _ABCD_12345",
                       number, kIsoGameCode, at + kIsoGameCode, Shown(h + kIsoGameCode, kSplitGameCodeLength).c_str()));
  }
  // Also needed by the strlen below, which without a NUL in the field would run on into the bytes
  // after it.
  if (std::memchr(h + kIsoTitle, 0, kIsoTitleSize) == nullptr) {
    return Fail(Format("disc %zu, ISO header 0x%04zX (at 0x%" PRIX64 "): the title has no NUL within its %zu bytes",
                       number, kIsoTitle, at + kIsoTitle, kIsoTitleSize));
  }
  // The header as the template makes it with this disc's code, title and
  // table of contents, which must itself be valid: the first byte that
  // differs, or the table's first fault when nothing before it does.
  std::vector<uint8_t> want(kIsoHeaderSize, 0);
  put_bytes(&want[0], kIsoTag);
  std::memcpy(&want[kIsoGameCode], h + kIsoGameCode, kSplitGameCodeLength);
  std::memcpy(&want[kIsoToc], h + kIsoToc, kIsoTocArea);
  want[kIsoMarker10] = 0x10;
  put_u32le(&want[kIso7FF], 0x7FF);
  // Copies the title up to its NUL and leaves zeros behind it, so stray bytes after the NUL show
  // up as a difference.
  std::memcpy(&want[kIsoTitle], h + kIsoTitle, std::strlen(reinterpret_cast<const char*>(h + kIsoTitle)));
  want[kIsoMarker03] = 0x03;
  // Only the low two bytes of the key are taken over; the upper two stay 0 in the template. A key
  // word of 0x00011234 is therefore refused at its third byte, 0x01.
  want[kIsoLibCryptKey] = h[kIsoLibCryptKey];
  want[kIsoLibCryptKey + 1] = h[kIsoLibCryptKey + 1];
  // With no difference i becomes kIsoHeaderSize, which is how the tests below tell that the header
  // matches.
  const size_t i = static_cast<size_t>(std::mismatch(h, h + kIsoHeaderSize, want.begin()).first - h);
  // The table's bytes are copies and cannot differ, so i at or past kIsoToc means that all before
  // the table is right and the table's own fault comes first. That includes a header with no
  // difference at all.
  if (!c_.discs[k].has_toc && i >= kIsoToc) return TocFailure(k);
  if (i < kIsoHeaderSize) {
    return Fail(Format("disc %zu, ISO header 0x%04zX (at 0x%" PRIX64 "): byte 0x%02X, expected 0x%02X (%s)", number, i,
                       at + i, h[i], want[i], IsoFieldName(i)));
  }
  return true;
}

bool Reader::MultiSpecial() {
  const uint64_t position = uint64_t{c_.psar} + c_.special_offset;
  uint8_t tag[kStartdatTag.size()] = {};
  // Asks for room for the whole tag, not just its first byte, so special data cut off within
  // "STARTDAT" counts as outside.
  const bool inside = src_.Contains(position, sizeof tag);
  if (inside && !Read(position, tag, sizeof tag, "special data")) return false;
  // Stored even when no tag is there, so special_position means something only together with
  // has_special.
  c_.special_position = position;
  c_.has_special = inside && Equals(tag, kStartdatTag);
  c_.special_size = c_.has_special ? c_.file_size - position : 0;
  // Without strict rules, missing special data is not a fault; has_special stays false and the
  // size 0.
  if (!strict_) return true;

  const std::string field = Format("PSTITLE header, 0x%03zX (at 0x%" PRIX64 ")", kPstitleSpecialOffsetField,
                                   uint64_t{c_.psar} + kPstitleSpecialOffsetField);
  if (c_.special_offset % kSpecialAlign != 0) {
    return Fail(Format("%s: special data offset 0x%X is not a multiple of %u", field.c_str(), c_.special_offset,
                       kSpecialAlign));
  }
  // Must come before SpecialPlacement, which reads the tag at position and expects it to lie
  // inside the file.
  if (!inside) {
    return Fail(Format("special data: its offset 0x%X (PSTITLE header, 0x%03zX) puts it at 0x%" PRIX64
                       ", past the end of the file (%" PRIu64 " bytes)",
                       c_.special_offset, kPstitleSpecialOffsetField, position, c_.file_size));
  }
  if (!SpecialPlacement(position)) return false;
  // The header holds two words for the special data, a fixed distance apart. Code that moves the
  // data has to change both.
  const uint32_t want = c_.special_offset + kSecondSpecialDelta;
  if (c_.second_special != want) {
    return Fail(Format("PSTITLE header, 0x%03zX (at 0x%" PRIX64 "): 0x%X, expected the special data offset 0x%X + 0x%X = 0x%X",
                       kPstitleSecondSpecialField, uint64_t{c_.psar} + kPstitleSecondSpecialField, c_.second_special,
                       c_.special_offset, kSecondSpecialDelta, want));
  }
  return true;
}

// The special data at position, inside the file: right after the last
// disc's data, less than 16 bytes of '0' fill between, and "STARTDAT" at
// its start.
bool Reader::SpecialPlacement(uint64_t position) {
  const size_t last = c_.discs.size();
  // data_end is a position in the file, like the parameter, not an offset from DATA.PSAR.
  const uint64_t end = c_.discs.back().data_end;
  // Rules out a negative gap before the unsigned subtractions below.
  if (position < end) {
    return Fail(Format("special data at 0x%" PRIX64 ": begins inside disc %zu's data, which ends at 0x%" PRIX64, position,
                       last, end));
  }
  // Data that ends at 0x1234D is followed by three fill bytes, and the special data stands at
  // 0x12350. This bound also keeps fill_size within the fill array.
  if (position - end >= kSpecialAlign) {
    return Fail(Format("special data at 0x%" PRIX64 ": %" PRIu64 " bytes after the end of disc %zu's data at 0x%" PRIX64
                       ", expected fewer than %u bytes of '0' fill",
                       position, position - end, last, end, kSpecialAlign));
  }
  uint8_t fill[kSpecialAlign];
  const size_t fill_size = static_cast<size_t>(position - end);
  if (!Read(end, fill, fill_size, "fill")) return false;
  for (size_t i = 0; i < fill_size; ++i) {
    // The fill is the character '0', byte 0x30, not a zero byte.
    if (fill[i] != kSpecialFill) {
      return Fail(Format("fill at 0x%" PRIX64 ": byte 0x%02X, expected 0x%02X ('0') up to the special data at 0x%" PRIX64,
                         end + i, fill[i], kSpecialFill, position));
    }
  }
  // The caller has already looked for the tag; it is read again only to show what stands there.
  // Testing it after the place and the fill means that a wrong offset is reported as such, not as
  // a wrong tag.
  if (!c_.has_special) {
    uint8_t tag[kStartdatTag.size()] = {};
    if (!Read(position, tag, sizeof tag, "special data")) return false;
    return Fail(Format("special data at 0x%" PRIX64 ": begins with \"%s\", expected \"%s\"", position,
                       Shown(tag, sizeof tag).c_str(), std::string(kStartdatTag).c_str()));
  }
  return true;
}

bool Reader::SingleSpecial() {
  const uint64_t word_at = uint64_t{c_.psar} + kIsoSpecialWord;
  uint8_t word[4];
  if (!Read(word_at, word, sizeof word, "special data word")) return false;
  c_.special_word = get_u32le(word);
  // "STARTDAT" at a position, or not: false only when it cannot be read.
  const auto marked = [this](uint64_t position, bool* found) {
    uint8_t tag[kStartdatTag.size()] = {};
    *found = false;
    // A place outside the file, or before DATA.PSAR, simply has no tag. The second guess below
    // does not start from DATA.PSAR and so may fall short of it.
    if (position < c_.psar || !src_.Contains(position, sizeof tag)) return true;
    if (!Read(position, tag, sizeof tag, "special data")) return false;
    *found = Equals(tag, kStartdatTag);
    return true;
  };
  // The same word is read in two ways: as a distance from DATA.PSAR, or as a position in the file
  // less a fixed bias. With DATA.PSAR at 0x50000 and a word of 0x1000, the first gives 0x51000,
  // while the second does not depend on DATA.PSAR at all.
  const uint64_t by_size = uint64_t{c_.psar} + c_.special_word;
  const uint64_t by_template = uint64_t{c_.special_word} + kBaseSpecialBias;
  bool sized = false, templated = false;
  if (!marked(by_size, &sized)) return false;
  // The second place is tried only when the first has no tag, so the distance from DATA.PSAR wins
  // if both would match.
  if (!sized && !marked(by_template, &templated)) return false;
  // When neither place has the tag, the rule and the position fall back to the first reading, and
  // has_special tells that nothing was found.
  c_.special_rule = templated ? SpecialRule::kTemplate : SpecialRule::kSectionSize;
  const uint64_t position = templated ? by_template : by_size;
  c_.special_position = position;
  c_.has_special = sized || templated;
  c_.special_size = c_.has_special ? c_.file_size - position : 0;
  // Turned into a distance from DATA.PSAR whichever rule matched, so that it means the same as in
  // a multi-disc container. marked has ruled out a position before DATA.PSAR; the cap keeps a
  // distance beyond 32 bits from wrapping to a small one.
  c_.special_offset = c_.has_special ? static_cast<uint32_t>(std::min<uint64_t>(position - c_.psar, UINT32_MAX)) : 0;
  if (!strict_) return true;

  if (!c_.has_special) {
    return Fail(Format("special data: \"%s\" stands neither at 0x%" PRIX64 " (DATA.PSAR + 0x%X, the word at 0x%" PRIX64
                       ", ISO header 0x%02zX) nor at 0x%" PRIX64 " (that word + 0x%" PRIX64 ", a template's rule)",
                       std::string(kStartdatTag).c_str(), by_size, c_.special_word, word_at, kIsoSpecialWord,
                       by_template, kBaseSpecialBias));
  }
  if (c_.special_offset % kSpecialAlign != 0) {
    return Fail(Format("ISO header, 0x%02zX (at 0x%" PRIX64 "): special data offset 0x%X is not a multiple of %u",
                       kIsoSpecialWord, word_at, c_.special_offset, kSpecialAlign));
  }
  // has_special is true by now, so only the place and the fill can still fail.
  return SpecialPlacement(position);
}

}  // namespace

// The index gives the disc's size only to a whole block, so the table is held against a range and
// not one exact end. On failure problem->at counts from the start of the table; on success
// *problem is left as it was.
bool TocFitsBlocks(const disc::Toc& toc, uint32_t blocks, disc::TocProblem* problem) {
  using disc::kTocEntrySize;
  using disc::kTocTime;
  const auto fail = [&](size_t at, std::string message) {
    *problem = disc::TocProblem{at, std::move(message)};
    return false;
  };
  constexpr size_t kLeadOutAt = 2 * kTocEntrySize + kTocTime;
  // 0x9300 bytes are 16 sectors of 2,352, so 3 blocks end at sector 48 and the last one starts at
  // 32.
  const uint64_t end = uint64_t{blocks} * kSectorsPerBlock;           // past the last block's last sector
  const uint64_t last_block = blocks == 0 ? 0 : end - kSectorsPerBlock;  // the last block's first sector
  if (toc.classic) {
    // The classic lead-out is fixed and says nothing of the true size. It is enough that the last
    // block starts before it, as the disc may end anywhere in that block.
    if (blocks == 0 || last_block < disc::kClassicSectors) return true;
    return fail(kLeadOutAt, Format("the classic lead-out at 27:19:22 (sector %u) lies before the disc's last block, "
                                   "which starts at sector %" PRIu64 ": a disc of more than %u sectors has its end in A2",
                                   disc::kClassicSectors, last_block, disc::kClassicSectors));
  }
  if (blocks == 0) return fail(3 * kTocEntrySize, "an empty disc keeps the classic table");
  const std::string held = Format("the disc's %u block%s hold sectors 0 to %" PRIu64, blocks, blocks == 1 ? "" : "s",
                                  end - 1);
  // Three entries come before the tracks, so track i of the list stands in entry 3 + i, and the
  // place reported is that of its time.
  for (size_t i = 0; i < toc.tracks.size(); ++i) {
    const disc::TocTrack& t = toc.tracks[i];
    if (t.start >= end) {
      return fail((3 + i) * kTocEntrySize + kTocTime,
                  Format("track %02d starts at sector %u, but %s", t.number, t.start, held.c_str()));
    }
  }
  // The last block holds at least one sector of the disc and at most all of its sectors. With 3
  // blocks the disc has 33 to 48 sectors, and the lead-out must belong to a size in that range.
  const uint32_t low = disc::LeadOutFrames(last_block + 1) - disc::kLeadInFrames;
  const uint32_t high = disc::LeadOutFrames(end) - disc::kLeadInFrames;
  if (toc.lead_out < low || toc.lead_out > high) {
    return fail(kLeadOutAt, Format("the lead-out at sector %u does not end the disc's last block: %s, so it lies at "
                                   "sector %u to %u",
                                   toc.lead_out, held.c_str(), low, high));
  }
  // A disc of one data track that fits under the classic lead-out must use the classic table, so
  // each such disc has one accepted form. With more than one track a short disc may have its own
  // lead-out.
  if (toc.tracks.size() == 1 && toc.lead_out <= disc::kClassicSectors) {
    return fail(kLeadOutAt, Format("one data track with the lead-out moved to sector %u: a disc of at most %u sectors "
                                   "keeps the classic lead-out at 27:19:22",
                                   toc.lead_out, disc::kClassicSectors));
  }
  return true;
}

std::string TocProblemText(const disc::TocProblem& problem) {
  return Format("ISO header 0x%04zX: %s", kIsoToc + problem.at, problem.message.c_str());
}

bool SplitGameCode(const uint8_t* field, std::string* code) {
  // For "_SLUS_01234" the underscores are bytes 0 and 5, the letters bytes 1 to 4 and the digits
  // bytes 6 to 10, which gives "SLUS01234". The field needs no NUL, but all 11 bytes must be
  // readable. *code is written only on success.
  if (field[0] != '_' || field[1 + kGameCodePrefixLength] != '_') return false;
  std::string out;
  for (size_t k = 1; k <= kGameCodePrefixLength; ++k) {
    if (field[k] < 'A' || field[k] > 'Z') return false;
    out += static_cast<char>(field[k]);
  }
  for (size_t k = kGameCodePrefixLength + 2; k < kSplitGameCodeLength; ++k) {
    if (field[k] < '0' || field[k] > '9') return false;
    out += static_cast<char>(field[k]);
  }
  *code = out;
  return true;
}

// On failure *container keeps what was read up to the fault, the encrypted flag included. On
// success *problem is not touched.
bool ReadContainer(const disc::Source& source, Rules rules, Container* container, std::string* problem) {
  Reader reader(source, rules, container);
  if (reader.Run()) return true;
  *problem = reader.problem;
  return false;
}

}  // namespace disc::pbp
