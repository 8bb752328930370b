// The container front: PBP header, menu sections and the zero fill up to
// DATA.PSAR, read back and compared with the base and the override files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "eboot/file.h"
#include "eboot/pbp.h"
#include "support/reader.h"
#include "support/run.h"

namespace {

using fixtures::Bytes;
using fixtures::Noise;
using testkit::RunResult;
using testkit::ScratchDir;
using testkit::U32;

const char* const kNames[6] = {"ICON0.PNG", "ICON1.PMF", "PIC0.PNG", "PIC1.PNG", "SND0.AT3", "DATA.PSP"};
const char* const kLines[6] = {"Writing icon0.png...\n", "Writing icon1.pmf...\n", "Writing pic0.png...\n",
                               "Writing pic1.png...\n",  "Writing snd0.at3...\n",  "Writing DATA.PSP...\n"};

void PutU32(Bytes& b, size_t pos, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[pos + k] = static_cast<uint8_t>(v >> (8 * k));
}

Bytes Slice(const Bytes& b, uint64_t from, uint64_t size) {
  if (from + size > b.size()) {
    ADD_FAILURE() << "slice [" << from << ", +" << size << ") past the end " << b.size();
    return {};
  }
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// A base that has every menu section, so that the ones never copied can be
// told apart from absent ones.
fixtures::BaseOptions FullBase() {
  fixtures::BaseOptions o;
  o.icon1 = Noise(0x321, 11);
  o.pic0 = Noise(0x1234, 12);
  o.pic1 = Noise(0x2345, 13);
  o.snd0 = Noise(0x777, 14);
  return o;
}

struct Packed {
  ScratchDir dir;
  RunResult result;
  Bytes eboot;
};

// Runs the tool on base and the override files with two small discs. A
// base_size above the base's grows BASE.PBP to it with zeros (sparse); a
// size_limit above 0 lowers the 4 GiB limit to it.
void Pack(Packed& p, const Bytes& base, const std::map<std::string, Bytes>& overrides, uint64_t base_size = 0,
          uint64_t size_limit = 0) {
  p.dir.Write("BASE.PBP", base);
  if (base_size > base.size()) std::filesystem::resize_file(p.dir / "BASE.PBP", base_size);
  for (const auto& [name, bytes] : overrides) p.dir.Write(name, bytes);
  p.dir.Write("one.bin", fixtures::BuildDiscImage(3000, 1));
  p.dir.Write("two.bin", Bytes());
  std::map<std::string, std::string> env{{"SOURCE_DATE_EPOCH", "7"}, testkit::kKeepPartial};
  if (size_limit > 0) env["PSXPACK_TEST_SIZE_LIMIT"] = std::to_string(size_limit);
  p.result = testkit::RunPacker(testkit::PackArgs({"one.bin", "two.bin"}), p.dir.path(), env);
  p.eboot = testkit::ReadOutput(p.dir);
}

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// Checks the front of eboot against the seven sections expected before
// DATA.PSAR (PARAM.SFO compared by size only: its bytes are the patch's)
// and the progress lines of the front.
void ExpectFront(const Packed& p, const std::vector<Bytes>& sections, const std::string& section_lines) {
  ASSERT_EQ(p.result.status, 0) << p.result.out;
  const Bytes& e = p.eboot;
  ASSERT_GE(e.size(), 0x28u);
  EXPECT_EQ(U32(e, 0x00), 0x50425000u);
  EXPECT_EQ(U32(e, 0x04), 0x00010000u);
  uint64_t offset = 0x28;
  for (size_t s = 0; s < 7; ++s) {
    SCOPED_TRACE("section " + std::to_string(s));
    EXPECT_EQ(U32(e, 0x08 + 4 * s), offset);
    if (s > 0) {
      EXPECT_EQ(Slice(e, offset, sections[s].size()), sections[s]);
    }
    offset += sections[s].size();
  }
  const uint64_t psar = RoundUp(offset, 0x10000);
  EXPECT_EQ(U32(e, 0x24), psar);
  EXPECT_EQ(Slice(e, offset, psar - offset), Bytes(psar - offset, 0));
  EXPECT_EQ(testkit::Str(e, psar, 16), "PSTITLEIMG000000");
  const std::string front = "Writing PBP header...\nWriting sfo...\n" + section_lines + "Writing PSTITLE header...\n";
  EXPECT_EQ(p.result.out.substr(0, front.size()), front);
  EXPECT_EQ(p.result.out.substr(p.result.out.size() - 6), "Done.\n");
}

// Each override file, present with bytes, present and empty, or absent,
// decides its section; the base's ICON1, PIC0, PIC1 and SND0 never appear.
TEST(Front, SectionsFromBaseAndOverrideFiles) {
  const fixtures::BaseOptions base = FullBase();
  const Bytes from_base[6] = {base.icon0, {}, {}, {}, {}, base.data_psp};
  const auto override_bytes = [](size_t i) { return Noise(0x100 * (i + 1) + i, static_cast<uint32_t>(20 + i)); };
  struct Case {
    std::string name;
    unsigned present;  // bit i: kNames[i] exists
    bool empty;        // the files that exist are empty
  };
  std::vector<Case> cases = {{"no override file", 0, false}, {"all six", 0x3F, false}, {"all six empty", 0x3F, true}};
  for (size_t i = 0; i < 6; ++i) {
    cases.push_back({std::string("only ") + kNames[i], 1u << i, false});
    cases.push_back({std::string("only ") + kNames[i] + ", empty", 1u << i, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Bytes> files;
    std::vector<Bytes> want = {base.sfo};
    std::string lines;
    for (size_t i = 0; i < 6; ++i) {
      const bool present = c.present >> i & 1;
      if (present) files[kNames[i]] = c.empty ? Bytes() : override_bytes(i);
      want.push_back(present ? files[kNames[i]] : from_base[i]);
      if (present || i == 0 || i == 5) lines += kLines[i];
    }
    Packed p;
    Pack(p, fixtures::BuildBase(base), files);
    ExpectFront(p, want, lines);
  }
}

// A directory under an override file's name is no override file: the
// section is as without it.
TEST(Front, DirectoriesAreNotOverrideFiles) {
  const fixtures::BaseOptions o = FullBase();
  Packed p;
  for (const char* name : kNames) std::filesystem::create_directory(p.dir / name);
  Pack(p, fixtures::BuildBase(o), {});
  ExpectFront(p, {o.sfo, o.icon0, {}, {}, {}, {}, o.data_psp}, std::string(kLines[0]) + kLines[5]);
}

// The output's header is its own: version 0x00010000, PARAM.SFO at 0x28 and
// a PSAR offset from its own sections, whatever the base's header says.
TEST(Front, HeaderIgnoresTheBasesVersionAndPlacement) {
  const fixtures::BaseOptions o = FullBase();
  Bytes base = fixtures::BuildBase(o);
  // Move every section 0x100 bytes on (the special-data word is a position
  // in the file, so it moves too), and change the version.
  const uint32_t shift = 0x100;
  const uint32_t base_psar = U32(base, 0x24);
  base.insert(base.begin() + 0x28, shift, 0xAB);
  for (size_t w = 0x08; w < 0x28; w += 4) PutU32(base, w, U32(base, w) + shift);
  PutU32(base, base_psar + shift + 0x0C, U32(base, base_psar + shift + 0x0C) + shift);
  PutU32(base, 0x04, 0x00020001);
  Packed p;
  Pack(p, base, {});
  ExpectFront(p, {o.sfo, o.icon0, {}, {}, {}, {}, o.data_psp}, std::string(kLines[0]) + kLines[5]);
}

// Sections above the 1 MiB work buffer come through whole, from the base
// and from an override file alike. A source that delivers less than the
// section (an override file that shrank after it was measured) is
// completed with zeros, also in a later piece, where the buffer still
// holds the piece before.
TEST(Front, SectionsLargerThanOneMiBAreCopiedWhole) {
  fixtures::BaseOptions o;
  o.icon0 = Noise(0x180001, 31);
  o.data_psp = fixtures::BuildDataPsp(0x140003);
  const Bytes pic1 = Noise(0x200005, 32);
  Packed p;
  Pack(p, fixtures::BuildBase(o), {{"PIC1.PNG", pic1}});
  ExpectFront(p, {o.sfo, o.icon0, {}, {}, pic1, {}, o.data_psp}, std::string(kLines[0]) + kLines[3] + kLines[5]);

  const Bytes source = Noise(0x140003, 33);
  const uint64_t from = 0x10, size = 0x280000;  // three pieces; the source ends in the second
  ScratchDir dir;
  {
    eboot::File out = eboot::File::Open(dir / "section.bin", "wb");
    eboot::File src = eboot::File::OpenMemory(source.data(), source.size(), "PIC1.PNG");
    Bytes buffer(0x100000);
    eboot::CopySection(out, src, &from, size, buffer.data());
    out.Close();
  }
  Bytes want(source.begin() + from, source.end());
  want.resize(size, 0);
  EXPECT_TRUE(dir.Read("section.bin") == want) << "the copy of a short source";
}

// A section the base supplies may end exactly where the base ends: the
// ICON0.PNG or DATA.PSP copied is then everything from its offset on.
TEST(Front, BaseSectionsEndingAtTheBasesEnd) {
  const fixtures::BaseOptions o;
  const Bytes intact = fixtures::BuildBase(o);
  const uint32_t icon0 = U32(intact, 0x0C), psp = U32(intact, 0x20);
  const uint32_t end = static_cast<uint32_t>(intact.size());
  {
    SCOPED_TRACE("ICON0.PNG");
    Bytes base = intact;
    PutU32(base, 0x10, end);
    Packed p;
    Pack(p, base, {});
    ExpectFront(p, {o.sfo, Slice(base, icon0, end - icon0), {}, {}, {}, {}, o.data_psp},
                std::string(kLines[0]) + kLines[5]);
  }
  {
    SCOPED_TRACE("DATA.PSP");
    Bytes base = intact;
    PutU32(base, psp + 0x2C, end - psp);
    Packed p;
    Pack(p, base, {});
    ExpectFront(p, {o.sfo, o.icon0, {}, {}, {}, {}, Slice(base, psp, end - psp)}, std::string(kLines[0]) + kLines[5]);
  }
}

// DATA.PSAR starts at the next multiple of 0x10000 after DATA.PSP, or
// right there when DATA.PSP ends on one.
TEST(Front, PsarOffsetRounding) {
  const fixtures::BaseOptions plain;
  const uint64_t psp_offset = 0x28 + plain.sfo.size() + plain.icon0.size();
  for (const bool override_file : {true, false}) {
    for (const uint64_t psp_end : {0x10000ull, 0x10001ull, 0x30000ull, 0x30001ull}) {
      SCOPED_TRACE((override_file ? "DATA.PSP file ends at " : "base's DATA.PSP ends at ") + std::to_string(psp_end));
      fixtures::BaseOptions o;
      const Bytes psp = fixtures::BuildDataPsp(static_cast<uint32_t>(psp_end - psp_offset));
      std::map<std::string, Bytes> files;
      if (override_file) {
        files["DATA.PSP"] = psp;
      } else {
        o.data_psp = psp;
      }
      Packed p;
      Pack(p, fixtures::BuildBase(o), files);
      ExpectFront(p, {o.sfo, o.icon0, {}, {}, {}, {}, psp}, std::string(kLines[0]) + kLines[5]);
      const uint64_t psar = psp_end % 0x10000 == 0 ? psp_end : psp_end - 1 + 0x10000;
      EXPECT_EQ(U32(p.eboot, 0x24), psar);
    }
  }
}

// Section tables that cannot be laid out: a section the base supplies
// that does not lie wholly inside it, ICON0.PNG of negative size when the
// base supplies it, a DATA.PSAR beyond 32 bits (in a base, sparse, that
// holds those sections), and a front that leaves the PSTITLE header no
// room below the size limit (lowered here). Nothing reaches EBOOT.PBP. An
// override file that takes the faulty section's place makes the base
// usable.
TEST(Front, InvalidSectionTable) {
  const Bytes intact = fixtures::BuildBase();
  const uint32_t icon0 = U32(intact, 0x0C), psp = U32(intact, 0x20);
  const uint32_t end = static_cast<uint32_t>(intact.size());
  const auto edited = [&](const std::function<void(Bytes&)>& edit) {
    Bytes b = intact;
    edit(b);
    return b;
  };
  const Bytes icon0_past_end = edited([&](Bytes& b) { PutU32(b, 0x10, end + 1); });
  const Bytes psp_past_end = edited([&](Bytes& b) { PutU32(b, psp + 0x2C, end - psp + 1); });
  const Bytes sfo_past_end(intact.begin(), intact.begin() + icon0 - 1);
  const Bytes icon1_below = edited([&](Bytes& b) { PutU32(b, 0x10, icon0 - 1); });
  const Bytes icon0_near_4g = edited([&](Bytes& b) { PutU32(b, 0x10, 0xFFFF8000u); });
  const Bytes psp_near_4g = edited([&](Bytes& b) { PutU32(b, psp + 0x2C, 0xFFFFFFFFu); });
  const std::map<std::string, Bytes> icon0_and_psp_files = {{"ICON0.PNG", Bytes(4, 1)}, {"DATA.PSP", Bytes(4, 2)}};
  Packed whole;
  Pack(whole, intact, {});
  ASSERT_EQ(whole.result.status, 0) << whole.result.out;
  const uint32_t psar = U32(whole.eboot, 0x24);
  const struct {
    const char* name;
    const Bytes& base;
    std::map<std::string, Bytes> files;
    uint64_t base_size;
    const char* message = "BASE.PBP has an invalid section table.\n";
    uint64_t size_limit = 0;
  } refused[] = {
      {"ICON0.PNG ending one byte past the base", icon0_past_end, {}, 0},
      {"DATA.PSP's size word one byte too large", psp_past_end, {}, 0},
      {"PARAM.SFO running one byte past the end", sfo_past_end, icon0_and_psp_files, 0},
      {"ICON1.PMF offset below ICON0.PNG offset", icon1_below, {}, 0},
      {"ICON0.PNG of nearly 4 GiB", icon0_near_4g, {{"ICON1.PMF", Bytes(4, 1)}}, 0xFFFF8000u},
      {"DATA.PSP of 4 GiB", psp_near_4g, {{"PIC0.PNG", Bytes(4, 1)}}, psp + 0xFFFFFFFFull},
      {"no room for the PSTITLE header", intact, {}, 0, "EBOOT.PBP would exceed 4 GiB.\n", psar + 0x3FFull},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Packed p;
    Pack(p, c.base, c.files, c.base_size, c.size_limit);
    EXPECT_EQ(p.result.status, 255);
    EXPECT_EQ(p.result.out, std::string("Writing PBP header...\n") + c.message);
    EXPECT_FALSE(p.dir.Exists("EBOOT.PBP"));
    EXPECT_TRUE(p.eboot.empty());
  }
  const fixtures::BaseOptions o;
  const Bytes png = fixtures::BuildPng(8, 8, 3), data_psp = fixtures::BuildDataPsp(0x40);
  {
    SCOPED_TRACE("ICON0.PNG override over a negative base ICON0.PNG");
    Packed p;
    Pack(p, icon1_below, {{"ICON0.PNG", png}});
    ExpectFront(p, {o.sfo, png, {}, {}, {}, {}, o.data_psp}, std::string(kLines[0]) + kLines[5]);
  }
  {
    SCOPED_TRACE("DATA.PSP override over a 4 GiB base DATA.PSP");
    Packed p;
    Pack(p, psp_near_4g, {{"DATA.PSP", data_psp}});
    ExpectFront(p, {o.sfo, o.icon0, {}, {}, {}, {}, data_psp}, std::string(kLines[0]) + kLines[5]);
  }
}

// Failures before the front is written, and what they leave behind.
TEST(Front, BaseMissingEmptyOrNotAPbp) {
  const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "BASE.PBP is a directory" : "no BASE.PBP");
    ScratchDir dir;
    if (directory) std::filesystem::create_directory(dir / "BASE.PBP");
    dir.Write("EBOOT.PBP", earlier);
    dir.Write("one.bin", Bytes(10, 1));
    const RunResult r = testkit::RunPacker(testkit::PackArgs({"one.bin", "one.bin"}), dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot open BASE.PBP\n");
    EXPECT_EQ(dir.Read("EBOOT.PBP"), earlier);
  }
  Bytes big_endian_magic = fixtures::BuildBase();
  PutU32(big_endian_magic, 0, 0x00504250);
  const struct {
    const char* name;
    Bytes base;
  } not_pbp[] = {
      {"empty", {}},
      {"three bytes of the magic", {0x00, 'P', 'B'}},
      {"a PNG", fixtures::BuildPng(4, 4)},
      {"magic in the wrong byte order", big_endian_magic},
  };
  for (const auto& c : not_pbp) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("BASE.PBP", c.base);
    dir.Write("EBOOT.PBP", earlier);
    dir.Write("one.bin", Bytes(10, 1));
    const RunResult r = testkit::RunPacker(testkit::PackArgs({"one.bin", "one.bin"}), dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Writing PBP header...\nBASE.PBP is not a PBP file.\n");
    EXPECT_EQ(dir.Read("EBOOT.PBP"), earlier);
  }
  {
    SCOPED_TRACE("EBOOT.PBP cannot be created");
    ScratchDir dir;
    dir.Write("BASE.PBP", fixtures::BuildBase());
    std::filesystem::create_directory(dir / "EBOOT.PBP");
    dir.Write("one.bin", Bytes(10, 1));
    const RunResult r = testkit::RunPacker(testkit::PackArgs({"one.bin", "one.bin"}), dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot create EBOOT.PBP\n");
  }
}

}  // namespace
