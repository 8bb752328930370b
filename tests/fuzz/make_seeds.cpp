// psxpack-fuzz-seeds DIR: writes the seed corpus of the base fuzzer into
// DIR: the sample base and variants of it, each behind an input prefix
// (base_input.h).
#include <cstdio>
#include <exception>
#include <string>

#include "container/layout.h"
#include "fixtures/sample.h"
#include "fuzz/base_input.h"

namespace {

using fixtures::Bytes;

// A base whose special data sits at the lowest position the word can give,
// and is short: complete, at a third of the sample's size.
fixtures::BaseOptions Compact() {
  fixtures::BaseOptions o;
  o.special_position = static_cast<uint32_t>(eboot::kBaseSpecialBias);
  o.special = fixtures::BuildSpecialData(0x100);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    auto seed = [&](const std::string& name, uint8_t flags, uint8_t scale, const std::array<uint32_t, 6>& sizes,
                    const Bytes& base) { fixtures::WriteFile(dir + "/" + name, fuzz::MakeInput(flags, scale, sizes, base)); };
    const std::array<uint32_t, 6> none{};

    seed("sample", 0, 0, none, fixtures::BuildBase());
    seed("compact", 0, 0, none, fixtures::BuildBase(Compact()));

    // Every menu section in the base; every override present, the title
    // equal to the key it is written under.
    fixtures::BaseOptions all = Compact();
    all.icon1 = Bytes(0x200, 1);
    all.pic0 = fixtures::BuildPng(16, 8);
    all.pic1 = fixtures::BuildPng(8, 16);
    all.snd0 = Bytes(0x100, 2);
    seed("all-sections", 0, 0, none, fixtures::BuildBase(all));
    seed("all-overrides", 0x3F | 3 << fuzz::kTitleShift, 0x01, {0x100, 0, 0x1000, 1, 0x10, 0x6000},
         fixtures::BuildBase(Compact()));

    // PARAM.SFO variants: two TITLE entries and a long title; a TITLE field
    // of size 0 and the empty title; the smallest image the patch takes.
    fixtures::BaseOptions two = Compact();
    auto entries = fixtures::Ps1SfoEntries("SLUS00000", "First");
    entries.push_back(fixtures::Utf8Entry("TITLE", "Second", 16));
    two.sfo = fixtures::BuildSfo(entries);
    seed("two-titles", 2 << fuzz::kTitleShift, 0, none, fixtures::BuildBase(two));

    fixtures::BaseOptions empty_field = Compact();
    empty_field.sfo = fixtures::BuildSfo({fixtures::Utf8Entry("CATEGORY", "ME", 4), {"TITLE", eboot::kSfoFormatUtf8, {}, 0}});
    empty_field.sfo.resize(eboot::kSfoMinSize, 0);
    seed("empty-title-field", 1 << fuzz::kTitleShift, 0, none, fixtures::BuildBase(empty_field));

    // The front alone, ending with DATA.PSP, without DATA.PSAR: small and
    // quick to mutate, and every section it names lies inside it.
    fixtures::BaseOptions small = Compact();
    small.icon0 = fixtures::BuildPng(4, 4);
    small.data_psp = fixtures::BuildDataPsp(0x40);
    Bytes front = fixtures::BuildBase(small);
    front.resize(eboot::kPbpHeaderSize + small.sfo.size() + small.icon0.size() + small.data_psp.size());
    seed("front-only", 0, 0, none, front);
    seed("empty", 0, 0, none, {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
