// The PARAM.SFO patch: the title into every TITLE entry, the game code at
// 0x108, nothing else changed; and the images that are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "eboot/sfo.h"
#include "fixtures/sample.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using fixtures::SfoEntry;
using fixtures::Utf8Entry;
using testkit::U32;

uint16_t U16(const Bytes& b, size_t pos) { return static_cast<uint16_t>(b[pos] | b[pos + 1] << 8); }
void PutU32(Bytes& b, size_t pos, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[pos + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Entry i of the image: where its data length field and its value field are.
size_t EntryAt(size_t i) { return 0x14 + 16 * i; }
size_t ValueAt(const Bytes& sfo, size_t i) { return U32(sfo, 0x0C) + U16(sfo, EntryAt(i) + 0x0C); }

struct TitleField {
  size_t entry;        // index of an entry keyed "TITLE"
  std::string field;   // the whole value field after the patch
  uint32_t length;     // its data length after the patch
};

struct PatchCase {
  const char* name;
  std::vector<SfoEntry> entries;
  std::string title;
  std::vector<TitleField> want;  // every other byte stays as it was
  uint32_t data_offset_high = 0; // added to the data offset field of entry 0
};

std::string Padded(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, '\0');
  return out;
}

const std::string kOld = "An old title, long enough";  // 25 bytes
const std::string k31(31, 'a'), k32(32, 'b'), k40 = std::string(32, 'c') + "12345678";

TEST(Sfo, TitlePatchChangesOnlyTitleFieldsAndTheGameCode) {
  const std::vector<PatchCase> cases = {
      {"shorter title", {Utf8Entry("CATEGORY", "ME", 4), Utf8Entry("TITLE", kOld, 32)}, "New",
       {{1, Padded("New", 32), 4}}},
      {"m - 1 bytes", {Utf8Entry("TITLE", kOld, 32)}, k31, {{0, k31 + '\0', 32}}},
      {"m bytes", {Utf8Entry("TITLE", kOld, 32)}, k32, {{0, k32, 32}}},
      {"longer than m", {Utf8Entry("TITLE", kOld, 32)}, k40, {{0, k40.substr(0, 32), 32}}},
      {"empty title", {Utf8Entry("TITLE", kOld, 32)}, "", {{0, std::string(32, '\0'), 1}}},
      {"field of size 0", {Utf8Entry("DISC_ID", "X", 8), Utf8Entry("TITLE", "", 0), Utf8Entry("REGION", "R", 4)},
       "Title", {{1, "", 0}}},
      {"two TITLE entries", {Utf8Entry("TITLE", kOld, 32), Utf8Entry("LICENSE", "L", 8), Utf8Entry("TITLE", "T", 8)},
       "Twice here", {{0, Padded("Twice here", 32), 11}, {2, "Twice he", 8}}},
      {"no TITLE entry", {Utf8Entry("CATEGORY", "ME", 4), Utf8Entry("LICENSE", "L", 8)}, "Unused", {}},
      {"no entries", {}, "Unused", {}},
      {"keys that only look alike",
       {Utf8Entry("TITLEX", kOld, 32), Utf8Entry("TITL", kOld, 32), Utf8Entry("title", kOld, 32),
        Utf8Entry("TITLE_00", kOld, 32)},
       "Not for them", {}},
      {"only the low 16 bits of the data offset", {Utf8Entry("TITLE", kOld, 32)}, "Low bits",
       {{0, Padded("Low bits", 32), 9}}, 0x00030000},
  };
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sfo = fixtures::BuildSfo(c.entries);
    sfo.resize(std::max<size_t>(sfo.size(), 0x200), 0xEE);  // room for the game code, bytes of its own
    if (c.data_offset_high != 0) PutU32(sfo, EntryAt(0) + 0x0C, U32(sfo, EntryAt(0) + 0x0C) + c.data_offset_high);
    ASSERT_TRUE(eboot::SfoIsValid(sfo.data(), sfo.size()));

    Bytes want = sfo;
    for (const TitleField& t : c.want) {
      std::memcpy(&want[ValueAt(sfo, t.entry)], t.field.data(), t.field.size());
      PutU32(want, EntryAt(t.entry) + 0x04, t.length);
    }
    Bytes titled = sfo;
    SetSFOTitle(titled.data(), c.title.c_str());
    EXPECT_EQ(titled, want);

    std::memcpy(&want[0x108], "SCES12345", 10);
    Bytes patched = sfo;
    ASSERT_TRUE(eboot::PatchSfo(patched.data(), patched.size(), c.title.c_str(), "SCES12345"));
    EXPECT_EQ(patched, want);
  }
}

// Where the TITLE value field covers 0x108..0x111, the game code comes last
// and wins there; the title's data length keeps counting the whole title.
TEST(Sfo, GameCodeOverwritesTheTitleAt0x108) {
  Bytes sfo = fixtures::BuildSfo({Utf8Entry("TITLE", kOld, 0x200)});
  const size_t value = ValueAt(sfo, 0);
  ASSERT_LT(value, 0x108u);
  ASSERT_GT(value + 0x200, 0x112u);
  const std::string title(300, 'T');
  Bytes want = sfo;
  const std::string field = Padded(title, 0x200);
  std::memcpy(&want[value], field.data(), field.size());
  PutU32(want, EntryAt(0) + 0x04, 301);
  std::memcpy(&want[0x108], "SLPS00042", 10);
  ASSERT_TRUE(eboot::PatchSfo(sfo.data(), sfo.size(), title.c_str(), "SLPS00042"));
  EXPECT_EQ(sfo, want);
}

// Images the patch would leave: refused, and left as they were.
TEST(Sfo, ImagesThatPointOutsideThemselvesAreRefused) {
  const auto zeros = [](size_t size, uint32_t count) {
    Bytes b(size, 0);
    PutU32(b, 0x10, count);
    return b;
  };
  // A TITLE entry whose key sits at key_at and whose value field is
  // [value_at, value_at + max); the image ends at size.
  const auto titled = [](size_t size, size_t key_at, const std::string& key, size_t value_at, uint32_t max) {
    Bytes b(size, 0);
    PutU32(b, 0x08, static_cast<uint32_t>(key_at));
    PutU32(b, 0x0C, static_cast<uint32_t>(value_at));
    PutU32(b, 0x10, 1);
    PutU32(b, 0x14 + 0x08, max);
    std::memcpy(&b[key_at], key.data(), std::min(key.size(), size - key_at));
    return b;
  };
  const struct {
    const char* name;
    Bytes sfo;
    bool valid;
  } cases[] = {
      {"0x111 bytes", zeros(0x111, 0), false},
      {"0x112 bytes", zeros(0x112, 0), true},
      {"1 MiB", zeros(0x100000, 0), true},
      {"1 MiB and one byte", zeros(0x100001, 0), false},
      {"entry table fills the image", zeros(0x114, 16), true},
      {"entry table one entry too long", zeros(0x114, 17), false},
      {"entry count near 2^32", zeros(0x200, 0xFFFFFFFF), false},
      {"key table past the end", titled(0x200, 0x1F8, "TITLE", 0x100, 8), true},
      {"key table start outside", [&] { Bytes b = titled(0x200, 0x1F0, "TITLE", 0x100, 8); PutU32(b, 0x08, 0x200); return b; }(), false},
      {"key offset beyond the end",
       [&] { Bytes b = titled(0x200, 0x1F0, "TITLE", 0x100, 8); b[0x14] = 0x20; return b; }(), false},
      {"TITLE key cut by the end", titled(0x200, 0x1FD, "TITLE", 0x100, 8), false},
      {"other key cut by the end", titled(0x200, 0x1FD, "TIX", 0x100, 8), true},
      {"TITLE field ends at the end", titled(0x200, 0x1F0, "TITLE", 0x180, 0x80), true},
      {"TITLE field one byte past the end", titled(0x200, 0x1F0, "TITLE", 0x180, 0x81), false},
      {"TITLE field of 4 GiB", titled(0x200, 0x1F0, "TITLE", 0x180, 0xFFFFFFFF), false},
      {"other field past the end", titled(0x200, 0x1F0, "LICENSE", 0x180, 0x1000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eboot::SfoIsValid(c.sfo.data(), c.sfo.size()), c.valid);
    Bytes image = c.sfo;
    EXPECT_EQ(eboot::PatchSfo(image.data(), image.size(), "Title", "SLUS00001"), c.valid);
    if (!c.valid) {
      EXPECT_EQ(image, c.sfo);
    }
  }
}

// The section in a real container: the base's PARAM.SFO with the main
// title and main game code patched in, at 0x28 and of the base's size.
TEST(Sfo, ContainerCarriesThePatchedSection) {
  // The section that a run on a base with this PARAM.SFO writes.
  const auto packed = [](const Bytes& base_sfo) {
    testkit::ScratchDir dir;
    fixtures::BaseOptions options;
    options.sfo = base_sfo;
    dir.Write("BASE.PBP", fixtures::BuildBase(options));
    dir.Write("a.bin", Bytes(100, 1));
    dir.Write("b.bin", Bytes());
    const testkit::RunResult r = testkit::RunPacker(
        {"A New Main Title", "One", "Two", "SCES12345", "SLUS00001", "SLUS00002", "9", "9", "a.bin", "b.bin"},
        dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const Bytes eboot = dir.Read("EBOOT.PBP");
    if (eboot.size() < 0x28 + base_sfo.size()) return Bytes();
    EXPECT_EQ(U32(eboot, 0x08), 0x28u);
    EXPECT_EQ(U32(eboot, 0x0C) - U32(eboot, 0x08), base_sfo.size());
    return Bytes(eboot.begin() + 0x28, eboot.begin() + 0x28 + static_cast<std::ptrdiff_t>(base_sfo.size()));
  };
  const Bytes base_sfo = fixtures::BaseOptions().sfo;
  const Bytes section = packed(base_sfo);
  ASSERT_EQ(section.size(), base_sfo.size());

  // The sample's entries: DISC_ID (index 2) holds 0x108, TITLE is index 8.
  ASSERT_EQ(ValueAt(base_sfo, 2), 0x108u);
  Bytes want = base_sfo;
  const std::string field = Padded("A New Main Title", 128);
  std::memcpy(&want[ValueAt(base_sfo, 8)], field.data(), field.size());
  PutU32(want, EntryAt(8) + 0x04, 17);
  std::memcpy(&want[0x108], "SCES12345", 10);
  EXPECT_EQ(section, want);
  EXPECT_EQ(U32(section, EntryAt(2) + 0x04), U32(base_sfo, EntryAt(2) + 0x04)) << "DISC_ID keeps its length";

  // The smallest image taken: 0x112 bytes without entries, which only
  // the game code goes into.
  Bytes smallest(0x112, 0);
  std::memcpy(&smallest[0x108], "SCES12345", 10);
  EXPECT_EQ(packed(Bytes(0x112, 0)), smallest);
}

// A base whose PARAM.SFO cannot be patched in bounds is refused.
TEST(Sfo, ContainerRefusesAnInvalidSection) {
  const auto with_sfo = [](Bytes sfo) {
    fixtures::BaseOptions o;
    o.sfo = std::move(sfo);
    return fixtures::BuildBase(o);
  };
  const auto valid_sfo = [] { return fixtures::BuildSfo(fixtures::Ps1SfoEntries("SLUS00000", "Template")); };
  const std::string sizing = "Writing PBP header...\n";
  const std::string patching = sizing + "Writing sfo...\n";
  const struct {
    const char* name;
    Bytes base;
    std::string out;
  } cases[] = {
      {"PARAM.SFO offset above ICON0.PNG offset",
       [&] {
         Bytes b = with_sfo(valid_sfo());
         PutU32(b, 0x08, U32(b, 0x0C) + 4);
         return b;
       }(),
       sizing},
      {"0x111 bytes", with_sfo(Bytes(0x111, 0)), sizing},
      {"1 MiB and one byte", with_sfo(Bytes(0x100001, 0)), sizing},
      {"entry table outside",
       [&] {
         Bytes s = valid_sfo();
         PutU32(s, 0x10, static_cast<uint32_t>(s.size() / 16));
         return with_sfo(s);
       }(),
       patching},
      {"key outside",
       [&] {
         Bytes s = valid_sfo();
         PutU32(s, 0x08, static_cast<uint32_t>(s.size()));
         return with_sfo(s);
       }(),
       patching},
      {"TITLE value field outside",
       [&] {
         Bytes s = valid_sfo();
         PutU32(s, EntryAt(8) + 0x08, 0x1000);
         return with_sfo(s);
       }(),
       patching},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ScratchDir dir;
    dir.Write("BASE.PBP", c.base);
    dir.Write("a.bin", Bytes(100, 1));
    const testkit::RunResult r = testkit::RunPacker(testkit::PackArgs({"a.bin", "a.bin"}), dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out + "BASE.PBP has an invalid PARAM.SFO.\n");
  }
}

}  // namespace
