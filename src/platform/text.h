// Text helpers: printf into std::string, and bytes from a file made safe
// to show. Shared by the readers of input files and the tools.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/format.h"

namespace platform {

std::string Format(const char* format, ...) PSXPACK_PRINTF(1, 2);
// Format of a va_list the caller started (and ends).
std::string FormatV(const char* format, va_list args);

// Bytes from an input file as text for a terminal: valid UTF-8 passes,
// control characters and bytes that are not UTF-8 become \xNN.
std::string Printable(std::string_view bytes);

// The bytes of a fixed-size text field up to its first NUL.
std::string FieldText(const uint8_t* field, size_t size);

// Length of the valid UTF-8 sequence at s[i] (1 to 4), or 0 when s[i]
// does not start one.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// Whether bytes are UTF-8 throughout: the shortest form of each code
// point, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view bytes);

// A file name for comparing names in any letter case: ASCII letters and
// those of Latin-1 (U+00C0..U+00DE but U+00D7, in UTF-8) in lower case,
// every other byte as it is.
std::string FoldCase(std::string_view name);

// Whether name ends in tail (lower-case ASCII, ".cue") in any letter case.
bool EndsInAnyCase(std::string_view name, std::string_view tail);

// Number of characters a terminal shows for Printable text (code points).
size_t DisplayWidth(std::string_view text);

}  // namespace platform
