#include "eboot/rand48.h"

namespace eboot {
namespace {

// Until it is seeded, the state lrand48 starts from.
Rand48 generator(0x1234ABCD);

}  // namespace

void SeedRandomWords(uint64_t seed) { generator = Rand48(seed); }

uint32_t NextRandomWord() { return generator.Next(); }

}  // namespace eboot
