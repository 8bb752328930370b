// psxpack-blockbench init|reset LEVEL IMAGE OUTPUT
//
// One pass of psxpack's one-thread block loop over a disc image at LEVEL:
// read one block at a time into one buffer, store it, write it to OUTPUT.
// "init" stores every block through StoreBlock, which sets up and ends a
// deflate stream per block (deflateInit2/deflateEnd); "reset" uses one
// BlockCompressor, one stream reset before every block (deflateReset), as
// psxpack does. Each pass is meant to run in a process of its own, as the
// tool does, since the cost of a stream per block lies largely in the
// page faults of its fresh allocations, and those depend on the state of
// the heap. Prints the seconds of the loop, the CRC-32 of the stored bytes
// and the page faults taken during the loop.
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 5 ? argv[1] : "";
  const int level = argc == 5 ? std::atoi(argv[2]) : 0;
  if ((mode != "init" && mode != "reset") || level < 1 || level > 9) {
    std::fprintf(stderr, "usage: %s init|reset LEVEL IMAGE OUTPUT\n", argv[0]);
    return 2;
  }
  eboot::File in = eboot::File::Open(argv[3], "rb");
  eboot::File out = eboot::File::Open(argv[4], "wb");
  if (!in.is_open()) ErrorExit("Cannot open %s\n", argv[3]);
  if (!out.is_open()) ErrorExit("Cannot create %s\n", argv[4]);
  auto block = std::make_unique<uint8_t[]>(eboot::kBlockSize);
  auto compressed = std::make_unique<uint8_t[]>(eboot::kCompressedCapacity);
  eboot::BlockCompressor compressor(level);
  const bool reset = mode == "reset";

  uLong crc = crc32(0, Z_NULL, 0);
  const long faults = MinorFaults();
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const size_t got = in.Read(block.get(), eboot::kBlockSize);
    if (got == 0) break;
    if (got < eboot::kBlockSize) std::memset(block.get() + got, 0, eboot::kBlockSize - got);
    const uint8_t* data = nullptr;
    const int length = reset ? compressor.Store(block.get(), compressed.get(), &data)
                             : eboot::StoreBlock(block.get(), level, compressed.get(), &data);
    if (length < 0) ErrorExit("Error in compression!\n");
    out.Write(data, static_cast<size_t>(length));
    crc = crc32(crc, data, static_cast<uInt>(length));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long taken = MinorFaults() - faults;
  out.Close();
  std::printf("%.4f %08lx %ld\n", seconds, static_cast<unsigned long>(crc), taken);
  return 0;
}
