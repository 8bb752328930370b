// SHA-1 (FIPS 180-4), for the integrity checks of CHD images. The data of
// a whole disc goes through one digest in order while the other threads
// decode and compress, so where the processor has SHA instructions (x86-64)
// they take the blocks; elsewhere plain code does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace disc {

class Sha1 {
 public:
  using Digest = std::array<uint8_t, 20>;
  // kBest takes the processor's SHA instructions where it has them;
  // kPlain always the plain code, so that tests run it on any machine.
  enum class Engine { kBest, kPlain };

  Sha1() = default;
  explicit Sha1(Engine engine) : plain_(engine == Engine::kPlain) {}

  void Update(const uint8_t* data, size_t size);
  Digest Finish();  // the digest; the object is spent afterwards

  static Digest Of(const uint8_t* data, size_t size);
  static std::string Hex(const Digest& digest);

 private:
  void Blocks(const uint8_t* data, size_t count);  // whole 64-byte blocks

  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint8_t buffer_[64] = {};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes
  bool plain_ = false;
};

}  // namespace disc
