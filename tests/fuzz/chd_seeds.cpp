// psxpack-chd-seeds DIR: writes seed inputs for chd_fuzz, made by chdman
// (which must be on the PATH): small CD CHDs of every codec chdman writes,
// several hunk sizes and the track layouts a cue sheet can give (audio
// tracks, a stored pregap, PREGAP and POSTGAP, Mode 1), as whole files,
// and the first stored hunks of each codec in the fuzzer's hunk form.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdgen.h"
#include "disc/chd/chd.h"
#include "disc/chd/chd_codec.h"
#include "fuzz/chd_input.h"
#include "disc/source.h"
#include "platform/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSector = cdgen::kSectorSize;

void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Mode 2 Form 1 sectors of a few short patterns (small seeds); their sync
// and parity pass chdman's check, so the CD codecs store them without.
Bytes Data(uint32_t sectors, uint8_t seed) {
  Bytes b(size_t(sectors) * kSector);
  uint8_t user[cdgen::kUserDataSize] = {};
  for (uint32_t s = 0; s < sectors; ++s) {
    for (size_t i = 0; i < sizeof user; ++i) user[i] = static_cast<uint8_t>((i % (s + seed + 3)) * seed);
    cdgen::build_sector(s, user, cdgen::kSubmodeData, &b[size_t(s) * kSector]);
  }
  return b;
}

Bytes Audio(uint32_t sectors, uint64_t seed) {
  Bytes b;
  cdgen::make_audio(seed, uint64_t(sectors) * kSector, b);
  return b;
}

Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Layout {
  const char* name;
  const char* cue;  // the sheet; its files are written beside it
  std::vector<std::pair<const char*, Bytes>> files;
  std::vector<std::string> makes;  // names in the table of makes
};

struct Make {
  const char* name;
  const char* options;  // chdman createcd's codec and hunk options
};

// chdman 0.251 now and then fails to compress a disc it compresses on the
// next try: three tries.
// chd_fuzz's hunk form of the first hunks each codec slot stored in a
// CHD: the codec's index in the fuzzer's table, the frames less one, the
// stored bytes.
void WriteHunkSeeds(const std::string& chd, const std::string& prefix) {
  using namespace disc::chd;
  using chd_fuzz::kFuzzCodecs;
  const Bytes file = Read(chd);
  if (file.size() < kHeaderSize) throw std::runtime_error(chd + " is too short");
  Header h;
  for (int i = 0; i < kCodecSlots; ++i) h.codecs[i] = platform::get_u32be(&file[kHeaderCodecs + 4 * size_t(i)]);
  h.logical_bytes = platform::get_u64be(&file[kHeaderLogicalBytes]);
  h.map_offset = platform::get_u64be(&file[kHeaderMapOffset]);
  h.hunk_bytes = platform::get_u32be(&file[kHeaderHunkBytes]);
  h.unit_bytes = platform::get_u32be(&file[kHeaderUnitBytes]);
  h.hunk_count = static_cast<uint32_t>((h.logical_bytes + h.hunk_bytes - 1) / h.hunk_bytes);
  if (!h.Compressed()) return;
  std::string error;
  const std::unique_ptr<disc::FileSource> source = disc::FileSource::Open(chd, &error);
  std::vector<MapEntry> map;
  if (!source || !ReadMap(*source, h, &map, &error)) {
    // chdman 0.251 writes the map's CRC wrong for some small files (and
    // cannot read them back): still a seed, of a refusal.
    std::printf("%s: %s\n", chd.c_str(), error.c_str());
    return;
  }
  int written[kCodecSlots] = {};
  for (const MapEntry& e : map) {
    if (e.type >= kCodecSlots || written[e.type] == 2 || e.offset + e.length > file.size()) continue;
    const uint32_t* codec = std::find(std::begin(kFuzzCodecs), std::end(kFuzzCodecs), h.codecs[e.type]);
    Bytes seed = {static_cast<uint8_t>(codec - kFuzzCodecs), static_cast<uint8_t>(h.hunk_bytes / kFrameBytes - 1)};
    seed.insert(seed.end(), file.begin() + static_cast<std::ptrdiff_t>(e.offset),
                file.begin() + static_cast<std::ptrdiff_t>(e.offset + e.length));
    Write(prefix + "-" + CodecName(h.codecs[e.type]) + "-" + std::to_string(written[e.type]++), seed);
  }
}

void Run(const std::string& command) {
  for (int attempt = 0; std::system(command.c_str()) != 0;) {
    if (++attempt == 3) throw std::runtime_error("failed: " + command);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    const std::string work = dir + "/.chdman";
    std::filesystem::create_directories(work);
    const std::vector<Layout> layouts = {
        // chdman 0.251 writes the map's CRC wrong in most files of a dozen
        // hunks or fewer, so no disc here has fewer.
        {"data",
         "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
         {{"d.bin", Data(100, 1)}},
         {"default", "cdlz", "cdzl", "cdfl", "none", "generic", "small-hunks"}},
        {"audio",
         "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 00 00:01:15\n    INDEX 01 00:01:20\n"
         "  TRACK 03 AUDIO\n    INDEX 01 00:01:35\n",
         {{"d.bin", Joined(Data(90, 2), Audio(30, 3))}},
         {"default", "cdlz", "cdzl", "cdfl", "generic", "small-hunks"}},
        {"gaps",
         "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:00:03\n"
         "FILE \"a.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:00:10\n    INDEX 01 00:00:00\n",
         {{"d.bin", Data(95, 4)}, {"a.bin", Audio(13, 5)}},
         {"default", "cdzl"}},
        // Hunks of 30 frames: three bytes of length in the CD codecs.
        {"long",
         "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n",
         {{"d.bin", Joined(Data(375, 6), Audio(20, 7))}},
         {"large-hunks"}},
    };
    const std::vector<Make> makes = {
        {"default", ""},
        {"cdlz", "-c cdlz"},
        {"cdzl", "-c cdzl"},
        {"cdfl", "-c cdfl"},
        {"none", "-c none"},
        {"generic", "-c zlib,lzma,flac,huff"},
        {"small-hunks", "-hs 4896"},
        {"large-hunks", "-hs 73440"},
    };
    for (const Layout& layout : layouts) {
      for (const auto& [name, bytes] : layout.files) Write(work + "/" + name, bytes);
      Write(work + "/disc.cue", Bytes(layout.cue, layout.cue + std::char_traits<char>::length(layout.cue)));
      for (const Make& make : makes) {
        if (std::find(layout.makes.begin(), layout.makes.end(), make.name) == layout.makes.end()) continue;
        const std::string chd = dir + "/" + layout.name + "-" + make.name + ".chd";
        Run("chdman createcd -f -i '" + work + "/disc.cue' -o '" + chd + "' " + make.options + " >/dev/null 2>&1");
        WriteHunkSeeds(chd, dir + "/hunk-" + layout.name + "-" + make.name);
      }
    }
    std::filesystem::remove_all(work);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "psxpack-chd-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
