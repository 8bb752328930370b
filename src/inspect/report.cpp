/*
 * Turns a container already read into what `info` prints, as aligned text through Table or as JSON
 * through JsonWriter. InfoText and InfoJson walk the same Container in the same order: sections,
 * PARAM.SFO, main titles, discs with their tables of contents, special data. Small helpers shared
 * by both decide how a value is shown, so the two forms agree on PARAM.SFO values, ratios and
 * track lengths. Nothing here reads the source or keeps state; a container that could not be read
 * goes to InfoJsonProblem instead.
 */
#include "inspect/report.h"

#include <cinttypes>

#include "container/bytes.h"
#include "disc/cd.h"
#include "inspect/json.h"
#include "inspect/text.h"

namespace inspect {
namespace {

using namespace eboot;

// One PARAM.SFO value ready to show: value counts only when number is true, otherwise text does,
// and it may be empty.
struct SfoShown {
  bool number = false;
  uint64_t value = 0;
  std::string text;
};

// int32 values as numbers, text formats as text, anything else in hex.
SfoShown ShowSfoValue(const SfoItem& item) {
  SfoShown s;
  // The size is checked because get_u32le reads four bytes. An int32 item of any other length
  // falls through to hex. The value is taken as unsigned, so FF FF FF FF shows as 4294967295.
  if (item.format == kSfoFormatInt32 && item.value.size() == 4) {
    s.number = true;
    s.value = get_u32le(reinterpret_cast<const uint8_t*>(item.value.data()));
  } else if (item.format == kSfoFormatUtf8 || item.format == kSfoFormatUtf8Special) {
    s.text = FieldText(reinterpret_cast<const uint8_t*>(item.value.data()), item.value.size());
  } else {
    // Taking the bytes as unsigned char keeps those from 0x80 up at two digits; the bytes 0A FF
    // give "0AFF".
    for (unsigned char b : item.value) s.text += Format("%02X", b);
  }
  return s;
}

// Unpacked size over stored size: ten blocks stored in the bytes of five give 2.0, shown as
// "2.00:1". The count becomes a double before the multiplication, so a large disc cannot overflow
// it. Callers ask only for discs that have blocks.
double Ratio(const Disc& d) {
  return static_cast<double>(d.BlockCount()) * kBlockSize / static_cast<double>(d.stored_bytes);
}

// The share of blocks counted in raw_blocks, from 0 to 1: one in eight is 0.125, which the text
// shows as 12.5% and the JSON as the fraction. It divides by the block count, so callers must rule
// out zero first.
double RawShare(const Disc& d) { return static_cast<double>(d.raw_blocks) / d.BlockCount(); }

const char* KindName(Kind k) { return k == Kind::kMultiDisc ? "multi-disc" : "single-disc"; }
std::string KindTag(Kind k) { return std::string(k == Kind::kMultiDisc ? kPstitleTag : kIsoTag); }

// Eight digits is the least width, not a limit: 0x1234 gives 0x00001234, and a value past 32 bits
// is shown in full with more digits.
std::string Hex32(uint64_t v) { return Format("0x%08" PRIX64, v); }

// A track's length: up to the next track's start, the last one's up to
// the lead-out.
uint32_t TrackLength(const disc::Toc& toc, size_t i) {
  // With tracks starting at 0 and 1000 and the lead-out at 5000, the lengths are 1000 and 4000.
  // The subtraction is unsigned, so it relies on starts that do not decrease and on a lead-out not
  // before the last start.
  const uint32_t end = i + 1 < toc.tracks.size() ? toc.tracks[i + 1].start : toc.lead_out;
  return end - toc.tracks[i].start;
}

// What the table of contents says of disc k, and its list of tracks.
std::string TracksText(const Disc& d, size_t k) {
  std::string out;
  // There are two levels of failure. Without has_toc there are no tracks to list and the problem
  // is the whole answer; a table that was read but carries a problem is still listed, with the
  // problem below it.
  if (!d.has_toc) {
    return Format("Disc %zu  table of contents not valid: %s\n", k + 1, Printable(TocProblemText(d.toc_problem)).c_str());
  }
  const size_t n = d.toc.tracks.size();
  if (d.toc.classic) {
    out = Format("Disc %zu  the classic table of contents: one data track; its lead-out is fixed at 27:19:22 "
                 "(sector %u), not the disc's end\n",
                 k + 1, d.toc.lead_out);
  } else {
    out = Format("Disc %zu  table of contents: %zu track%s, the lead-out at sector %u\n", k + 1, n, n == 1 ? "" : "s",
                 d.toc.lead_out);
  }
  Table tracks({true, false, true, true, true, true});
  tracks.Row({"Track", "Type", "Sector", "Start", "Sectors", "Length"});
  for (size_t i = 0; i < n; ++i) {
    const disc::TocTrack& t = d.toc.tracks[i];
    const uint32_t length = TrackLength(d.toc, i);
    tracks.Row({Format("%02d", t.number), t.audio ? "audio" : "data", Format("%u", t.start), disc::FormatTime(t.start),
                Format("%u", length), disc::FormatTime(length)});
  }
  out += tracks.Render("  ");
  if (!d.toc_problem.message.empty()) {
    out += Format("  not valid for this disc: %s\n", Printable(TocProblemText(d.toc_problem)).c_str());
  }
  return out;
}

// Writes two keys into the object the caller has open, so it must be called between BeginObject
// and EndObject. Both keys are written for every disc, with null for a missing table or for no
// problem, so a consumer can rely on finding them.
void TocJson(JsonWriter& j, const Disc& d) {
  j.Key("toc");
  if (!d.has_toc) {
    j.Null();
  } else {
    j.BeginObject();
    j.Key("classic");
    j.Bool(d.toc.classic);
    j.Key("lead_out");
    // Number is overloaded for uint64_t and double, and a 32-bit integer converts equally well to
    // either. The explicit uint64_t here and below is what lets the call compile.
    j.Number(uint64_t{d.toc.lead_out});
    j.Key("tracks");
    j.BeginArray();
    for (size_t i = 0; i < d.toc.tracks.size(); ++i) {
      const disc::TocTrack& t = d.toc.tracks[i];
      const uint32_t length = TrackLength(d.toc, i);
      j.BeginObject();
      j.Key("number");
      j.Number(static_cast<uint64_t>(t.number));
      j.Key("type");
      j.String(t.audio ? "audio" : "data");
      j.Key("start");
      j.Number(uint64_t{t.start});
      j.Key("start_time");
      j.String(disc::FormatTime(t.start));
      j.Key("sectors");
      j.Number(uint64_t{length});
      j.Key("length");
      j.String(disc::FormatTime(length));
      j.EndObject();
    }
    j.EndArray();
    j.EndObject();
  }
  j.Key("toc_problem");
  if (d.toc_problem.message.empty()) {
    j.Null();
  } else {
    j.String(TocProblemText(d.toc_problem));
  }
}

}  // namespace

std::string SfoFormatName(uint16_t format) {
  switch (format) {
    case kSfoFormatUtf8: return "utf8";
    case kSfoFormatUtf8Special: return "utf8-s";
    case kSfoFormatInt32: return "int32";
    // An unknown format is shown by its number rather than refused: 0x12 gives "0x0012".
    default: return Format("0x%04X", format);
  }
}

// Any rule other than kTemplate gets the second wording. The text only makes sense for a one-disc
// container, and both InfoText and IndexEndNotes check the kind before they call it.
std::string SpecialRuleText(const Container& c) {
  if (c.special_rule == SpecialRule::kTemplate) {
    return Format("found by a template's rule: the ISO header's word 0x%X at 0x0C + 0x50000, from the file's start "
                  "(no \"STARTDAT\" at DATA.PSAR + the word)",
                  c.special_word);
  }
  return Format("where the ISO header's word at 0x0C puts it (DATA.PSAR + 0x%X)", c.special_word);
}

// Strings that come from the file or the command line pass through Printable before they reach a
// table or a line, since Table measures and pads cells as they are.
std::string InfoText(const Container& c, const std::string& path) {
  std::string out = Format("%s: %" PRIu64 " bytes, PBP version 0x%08X\n\n", Printable(path).c_str(), c.file_size,
                           c.version);

  Table sections({false, true, true, false});
  sections.Row({"Section", "Offset", "Size", ""});
  // Absent sections keep their row, so the table has kSectionCount rows for any container; a size
  // of 0 is what makes a section absent.
  for (int s = 0; s < kSectionCount; ++s) {
    const Section& sec = c.sections[s];
    sections.Row({std::string(kSectionNames[s]), Hex32(sec.offset), Format("%" PRIu64, sec.size),
                  sec.size > 0 ? "present" : "absent"});
  }
  out += sections.Render() + "\n";

  // Without PARAM.SFO items the whole table is left out, heading included; InfoJson gives an empty
  // array in that case.
  if (!c.sfo.empty()) {
    Table sfo({false, false, false});
    sfo.Row({"PARAM.SFO", "Format", "Value"});
    for (const SfoItem& item : c.sfo) {
      const SfoShown v = ShowSfoValue(item);
      sfo.Row({Printable(item.key), SfoFormatName(item.format),
               v.number ? Format("%" PRIu64, v.value) : Printable(v.text)});
    }
    out += sfo.Render() + "\n";
  }

  Table main({false, false});
  main.Row({"DATA.PSAR", Format("%s (\"%s\"), %zu disc%s", KindName(c.kind), KindTag(c.kind).c_str(), c.discs.size(),
                                c.discs.size() == 1 ? "" : "s")});
  main.Row({"Main title", Printable(c.main_title)});
  main.Row({"Main game code", Printable(c.main_game_code)});
  out += main.Render() + "\n";

  Table discs({true, true, false, true, true, true, true, false});
  discs.Row({"Disc", "Offset", "Game code", "Blocks", "Stored bytes", "Raw", "Ratio", "Title"});
  for (size_t k = 0; k < c.discs.size(); ++k) {
    const Disc& d = c.discs[k];
    // Both figures divide by values that can be zero for a disc without blocks, so such a disc
    // shows "-" and neither function is called.
    const bool any = d.BlockCount() > 0;
    discs.Row({Format("%zu", k + 1), Hex32(d.offset), Printable(d.game_code), Format("%u", d.BlockCount()),
               Format("%" PRIu64, d.stored_bytes), any ? Format("%.1f%%", 100 * RawShare(d)) : "-",
               any ? Format("%.2f:1", Ratio(d)) : "-", Printable(d.title)});
  }
  out += discs.Render() + "\n";

  for (size_t k = 0; k < c.discs.size(); ++k) out += TracksText(c.discs[k], k) + "\n";

  // The lines are gathered first so that the blank line after them appears only when some disc has
  // a key. A disc with libcrypt_key 0 gets no line here, while InfoJson writes the number for
  // every disc.
  std::string keys;
  for (size_t k = 0; k < c.discs.size(); ++k) {
    if (c.discs[k].libcrypt_key != 0) keys += Format("Disc %zu  LibCrypt key 0x%04X\n", k + 1, c.discs[k].libcrypt_key);
  }
  if (!keys.empty()) out += keys + "\n";

  if (c.has_special) {
    // Two positions for the same data: one from the file's start, one from DATA.PSAR. With psar at
    // 0x10000 and the data at 0x60000, the second reads "DATA.PSAR + 0x50000".
    out += Format("Special data  at 0x%08" PRIX64 " (DATA.PSAR + 0x%" PRIX64 "), %" PRIu64 " bytes", c.special_position,
                  c.special_position - c.psar, c.special_size);
    // special_rule is told for one-disc containers alone; a multi-disc line ends after the size.
    if (c.kind == Kind::kSingleDisc) out += Format(", %s\n", SpecialRuleText(c).c_str());
    else out += "\n";
  } else {
    out += "Special data  not found\n";
  }
  return out;
}

// Strings are handed over as they are, without Printable: JsonWriter does its own quoting and
// replaces invalid UTF-8. Numbers stay numbers, so offsets that the text shows in hex are plain
// integers here.
std::string InfoJson(const Container& c, const std::string& path) {
  JsonWriter j;
  j.BeginObject();
  j.Key("file");
  j.String(path);
  j.Key("size");
  j.Number(c.file_size);
  j.Key("version");
  j.Number(uint64_t{c.version});

  j.Key("sections");
  j.BeginArray();
  for (int s = 0; s < kSectionCount; ++s) {
    j.BeginObject();
    j.Key("name");
    j.String(kSectionNames[s]);
    j.Key("offset");
    j.Number(uint64_t{c.sections[s].offset});
    j.Key("size");
    j.Number(c.sections[s].size);
    j.Key("present");
    j.Bool(c.sections[s].size > 0);
    j.EndObject();
  }
  j.EndArray();

  j.Key("param_sfo");
  j.BeginArray();
  for (const SfoItem& item : c.sfo) {
    const SfoShown v = ShowSfoValue(item);
    j.BeginObject();
    j.Key("key");
    j.String(item.key);
    j.Key("format");
    j.String(SfoFormatName(item.format));
    j.Key("value");
    if (v.number) {
      j.Number(v.value);
    } else {
      j.String(v.text);
    }
    j.EndObject();
  }
  j.EndArray();

  j.Key("kind");
  j.String(KindName(c.kind));
  j.Key("tag");
  j.String(KindTag(c.kind));
  j.Key("psar_offset");
  j.Number(uint64_t{c.psar});
  j.Key("main_title");
  j.String(c.main_title);
  j.Key("main_game_code");
  j.String(c.main_game_code);

  j.Key("discs");
  j.BeginArray();
  for (size_t k = 0; k < c.discs.size(); ++k) {
    const Disc& d = c.discs[k];
    j.BeginObject();
    j.Key("number");
    j.Number(uint64_t{k + 1});
    j.Key("offset");
    j.Number(uint64_t{d.offset});
    j.Key("position");
    j.Number(d.header);
    j.Key("game_code");
    j.String(d.game_code);
    j.Key("title");
    j.String(d.title);
    j.Key("blocks");
    j.Number(uint64_t{d.BlockCount()});
    j.Key("stored_bytes");
    j.Number(d.stored_bytes);
    j.Key("raw_blocks");
    j.Number(uint64_t{d.raw_blocks});
    j.Key("raw_share");
    // JSON has no way to write infinity or NaN and JsonWriter takes finite values only, so a disc
    // without blocks gets null here and for the ratio below.
    if (d.BlockCount() > 0) {
      j.Number(RawShare(d));
    } else {
      j.Null();
    }
    j.Key("compression_ratio");
    if (d.BlockCount() > 0) {
      j.Number(Ratio(d));
    } else {
      j.Null();
    }
    j.Key("libcrypt_key");
    j.Number(uint64_t{d.libcrypt_key});
    TocJson(j, d);
    j.EndObject();
  }
  j.EndArray();

  j.Key("special_data");
  if (c.has_special) {
    j.BeginObject();
    j.Key("offset");
    j.Number(c.special_position - c.psar);
    j.Key("position");
    j.Number(c.special_position);
    j.Key("size");
    j.Number(c.special_size);
    // The "rule" key exists for one-disc containers only, so a consumer must allow for its
    // absence.
    if (c.kind == Kind::kSingleDisc) {
      j.Key("rule");
      j.String(c.special_rule == SpecialRule::kTemplate ? "template" : "section size");
    }
    j.EndObject();
  } else {
    j.Null();
  }
  j.EndObject();
  return j.str();
}

// Shares the "file" key with InfoJson, which never writes "error"; that key tells a caller which
// of the two documents it got.
std::string InfoJsonProblem(const std::string& path, const std::string& problem) {
  JsonWriter j;
  j.BeginObject();
  j.Key("file");
  j.String(path);
  j.Key("error");
  j.String(problem);
  j.EndObject();
  return j.str();
}

}  // namespace inspect
