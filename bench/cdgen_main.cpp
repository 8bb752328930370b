// psxpack-cdgen [--audio] OUT.bin SIZE_MB [SEED]
// Writes SIZE_MB MiB of generated raw Mode 2 Form 1 CD data to OUT.bin,
// or with --audio of generated CD audio (16-bit stereo PCM).
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "cdgen.h"

namespace {

bool parse_u64(const char* s, std::uint64_t& v) {
    // strtoull accepts "-1" and wraps it to 2^64-1, so a leading minus is refused first.
    if (!s || !*s || *s == '-') return false;
    char* end = nullptr;
    // Overflow shows only as ERANGE in errno, and a stale error left there would refuse a good
    // number.
    errno = 0;
    // Base 0 picks the radix from the prefix: "0x10" is 16, "16" is 16 and "010" is octal 8.
    const unsigned long long x = std::strtoull(s, &end, 0);
    // Trailing text such as "12MB" fails here, and v keeps its old value.
    if (errno != 0 || *end != '\0') return false;
    v = x;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size_mb = 0;
    std::uint64_t seed = 1;
    const bool audio = argc > 1 && std::string(argv[1]) == "--audio";
    const char* self = argc > 0 ? argv[0] : "psxpack-cdgen";
    if (audio) {
        // Stepping past the flag puts OUT.bin at argv[1] in both forms; self is taken earlier
        // because argv[0] is now "--audio".
        --argc;
        ++argv;
    }
    if (argc < 3 || argc > 4 || !parse_u64(argv[2], size_mb) || size_mb == 0 ||
        size_mb > 4096 || (argc == 4 && !parse_u64(argv[3], seed))) {
        std::fprintf(stderr,
                     "usage: %s [--audio] OUT.bin SIZE_MB [SEED]\n"
                     "  SIZE_MB  image size in MiB (1..4096)\n"
                     "  SEED     64-bit seed, decimal or 0x-hex (default 1)\n"
                     "  --audio  CD audio instead of data sectors\n",
                     self);
        return 2;
    }
    // The limit of 4096 checked above keeps this at or below 2^32 bytes.
    const std::uint64_t bytes = size_mb << 20;
    try {
        const auto t0 = std::chrono::steady_clock::now();
        if (audio)
            cdgen::write_audio(argv[1], seed, bytes);
        else
            cdgen::write_image(argv[1], seed, bytes);
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        std::fprintf(stderr, "%s: %llu bytes, seed %llu, %.2f s, %.1f MiB/s\n", argv[1],
                     static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(seed), dt.count(),
                     static_cast<double>(size_mb) / dt.count());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "psxpack-cdgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
