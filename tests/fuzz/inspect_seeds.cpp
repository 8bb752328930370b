// psxpack-inspect-seeds DIR: writes seed inputs for inspect_fuzz: small
// multi-disc and single-disc containers in the fuzzer's sparse form (runs
// of non-zero bytes), and the first kilobytes of one as a plain file.
// psxpack-inspect-seeds --discs DIR: seeds for disc_fuzz, small discs with
// an ISO 9660 file system and SYSTEM.CNF.
#include <cstdio>
#include <exception>
#include <string>

#include "container/bytes.h"
#include "fixtures/container.h"
#include "fixtures/isodisc.h"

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

// disc_fuzz's form: the data track's sectors (0: all of the disc), then
// the disc, sparse.
Bytes DiscSeed(uint32_t track_sectors, const Bytes& disc) {
  Bytes out(4);
  eboot::put_u32le(out.data(), track_sectors);
  const Bytes sparse = Sparse(disc);
  out.insert(out.end(), sparse.begin(), sparse.end());
  return out;
}

void WriteDiscSeeds(const std::string& dir) {
  fixtures::IsoOptions o;
  o.files = {fixtures::SystemCnf("BOOT = cdrom:\\SLUS_012.34;1"), {"SLUS_012.34;1", Bytes(3000, 0x11)}};
  fixtures::WriteFile(dir + "/mode2", DiscSeed(0, fixtures::BuildIsoDisc(30, o)));
  fixtures::WriteFile(dir + "/tracks", DiscSeed(28, fixtures::BuildIsoDisc(40, o)));
  o.mode = 1;
  o.files[0] = fixtures::SystemCnf("boot=cdrom0:\\EXE\\SCES_003.44;1");
  fixtures::WriteFile(dir + "/mode1", DiscSeed(0, fixtures::BuildIsoDisc(30, o)));
  o.mode = 2;
  o.files = {fixtures::SystemCnf("BOOT2 = cdrom0:\\SLUS_200.62;1\r\nVER = 1.00"), {"README.TXT;1", Bytes(10, 'r')},
             {"DATA;1", Bytes(5000, 0x22)}};
  fixtures::WriteFile(dir + "/boot2", DiscSeed(0, fixtures::BuildIsoDisc(30, o)));
}

}  // namespace

int main(int argc, char** argv) {
  const bool discs = argc == 3 && std::string(argv[1]) == "--discs";
  if (argc != 2 && !discs) {
    std::fprintf(stderr, "Usage: %s [--discs] DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[argc - 1];
  try {
    if (discs) {
      WriteDiscSeeds(dir);
      return 0;
    }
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
