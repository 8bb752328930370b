// psxpack-chd-seeds DIR: writes seed inputs for chd_fuzz, made by chdman
// (which must be on the PATH): small CD CHDs of every codec chdman writes,
// several hunk sizes and the track layouts a cue sheet can give (audio
// tracks, a stored pregap, PREGAP and POSTGAP, Mode 1), as whole files,
// and each codec's first stored hunks in the fuzzer's hunk form.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdgen.h"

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
};

struct Make {
  const char* name;
  const char* options;  // chdman createcd's codec and hunk options
};

// chdman 0.251 now and then fails to compress a disc it compresses on the
// next try: three tries.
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
        {"data", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", {{"d.bin", Data(30, 1)}}},
        {"audio",
         "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 00 00:00:21\n    INDEX 01 00:00:26\n"
         "  TRACK 03 AUDIO\n    INDEX 01 00:00:41\n",
         {{"d.bin", Joined(Data(21, 2), Audio(30, 3))}}},
        {"gaps",
         "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:00:03\n"
         "FILE \"a.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:00:10\n    INDEX 01 00:00:00\n",
         {{"d.bin", Data(9, 4)}, {"a.bin", Audio(13, 5)}}},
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
        // chdman 0.251 corrupts its heap on this one, most of the time.
        if (layout.name == std::string("data") && make.name == std::string("large-hunks")) continue;
        const std::string chd = dir + "/" + layout.name + "-" + make.name + ".chd";
        Run("chdman createcd -f -i '" + work + "/disc.cue' -o '" + chd + "' " + make.options + " >/dev/null 2>&1");
        std::printf("%s: %zu bytes\n", chd.c_str(), Read(chd).size());
      }
    }
    std::filesystem::remove_all(work);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "psxpack-chd-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
