// psxpack-blockbench IMAGE OUTPUT [RUNS]
//
// Times psxpack's one-thread block loop over a disc image two ways, at
// levels 1, 6 and 9: with a deflate stream set up and ended for every
// block (StoreBlock through deflateCompress) and with one stream reset
// before every block (BlockCompressor, what psxpack uses). Like the tool it
// reads one block at a time into one buffer and writes each stored block
// to OUTPUT, so that the allocator sees what it sees in the tool. Prints
// one line per level: level, median seconds of each over RUNS runs
// (default 3), and whether the stored bytes agree (by CRC-32).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "eboot/blocks.h"
#include "eboot/error.h"
#include "eboot/file.h"

void ErrorExit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::exit(-1);
}

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Pass {
  double seconds = 0;
  uLong crc = 0;
};

// One pass of the loop: read, store(block, out, &data), write.
template <typename Store>
Pass RunLoop(const char* image, const char* output, Store store) {
  eboot::File in = eboot::File::Open(image, "rb");
  eboot::File out = eboot::File::Open(output, "wb");
  if (!in.is_open() || !out.is_open()) ErrorExit("Cannot open %s or %s\n", image, output);
  auto block = std::make_unique<uint8_t[]>(eboot::kBlockSize);
  auto compressed = std::make_unique<uint8_t[]>(eboot::kCompressedCapacity);
  Pass pass;
  pass.crc = crc32(0, Z_NULL, 0);
  const Clock::time_point start = Clock::now();
  for (;;) {
    const size_t got = in.Read(block.get(), eboot::kBlockSize);
    if (got == 0) break;
    if (got < eboot::kBlockSize) std::memset(block.get() + got, 0, eboot::kBlockSize - got);
    const uint8_t* data = nullptr;
    const int length = store(block.get(), compressed.get(), &data);
    if (length < 0) ErrorExit("Error in compression!\n");
    out.Write(data, static_cast<size_t>(length));
    pass.crc = crc32(pass.crc, data, static_cast<uInt>(length));
  }
  out.Close();
  pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s IMAGE OUTPUT [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc == 4 ? std::atoi(argv[3]) : 3;
  if (runs < 1) {
    std::fprintf(stderr, "RUNS must be at least 1\n");
    return 2;
  }
  std::printf("level init_s reset_s same\n");
  for (int level : {1, 6, 9}) {
    std::vector<double> init, reset;
    bool same = true;
    // Alternating, so that a change in load meets both alike.
    for (int r = 0; r < runs; ++r) {
      const Pass a = RunLoop(argv[1], argv[2], [level](const uint8_t* block, uint8_t* out, const uint8_t** data) {
        return eboot::StoreBlock(block, level, out, data);
      });
      eboot::BlockCompressor compressor(level);
      const Pass b = RunLoop(argv[1], argv[2], [&compressor](const uint8_t* block, uint8_t* out, const uint8_t** data) {
        return compressor.Store(block, out, data);
      });
      init.push_back(a.seconds);
      reset.push_back(b.seconds);
      same = same && a.crc == b.crc;
    }
    std::printf("%d %.3f %.3f %s\n", level, Median(init), Median(reset), same ? "yes" : "NO");
  }
  std::remove(argv[2]);
  return 0;
}
