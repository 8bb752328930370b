// psxpack-inspect-seeds DIR: writes seed inputs for inspect_fuzz: small
// multi-disc and single-disc containers in the fuzzer's sparse form (runs
// of non-zero bytes), and the first kilobytes of one as a plain file.
#include <cstdio>
#include <exception>
#include <string>

#include "eboot/bytes.h"
#include "fixtures/container.h"

namespace {

using fixtures::Bytes;

// The sparse form: size, then one record per run of non-zero bytes (runs
// closer than 16 bytes merged, at most 0xFFFF bytes a record).
Bytes Sparse(const Bytes& file) {
  Bytes out(4);
  eboot::put_u32le(out.data(), static_cast<uint32_t>(file.size()));
  size_t i = 0;
  while (i < file.size()) {
    if (file[i] == 0) {
      ++i;
      continue;
    }
    size_t end = i, zeros = 0;
    while (end < file.size() && end - i < 0xFFFF && zeros < 16) {
      zeros = file[end] == 0 ? zeros + 1 : 0;
      ++end;
    }
    end -= zeros;
    uint8_t head[6];
    eboot::put_u32le(head, static_cast<uint32_t>(i));
    eboot::put_u16le(head + 4, static_cast<uint16_t>(end - i));
    out.insert(out.end(), head, head + 6);
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(i), file.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    fixtures::BaseOptions base;
    base.icon0 = fixtures::BuildPng(4, 4);
    base.data_psp = fixtures::BuildDataPsp(0x40);
    base.special = fixtures::BuildSpecialData(0x80);
    fixtures::ContainerDisc a, b, c;
    a.image = fixtures::BuildDiscImage(2352 * 20, 1);  // one block, compressed
    b.image = Bytes(0x9300, 0);                        // one block of zeros
    b.title = "Second";
    c.image = fixtures::BuildDiscImage(100, 3);
    const Bytes multi = fixtures::BuildMultiDiscContainer({a, b}, "Seed", "SLUS00001", base);
    fixtures::WriteFile(dir + "/multi2", Sparse(multi));
    fixtures::WriteFile(dir + "/multi3", Sparse(fixtures::BuildMultiDiscContainer({c, b, c}, "Three", "SCES00002", base)));
    fixtures::WriteFile(dir + "/single", Sparse(fixtures::BuildSingleDiscContainer(a, base)));
    fixtures::WriteFile(dir + "/plain", Bytes(multi.begin(), multi.begin() + 0x1000));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
