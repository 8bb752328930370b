/*
 * Formats printf-style text and validates, case-folds, escapes and measures UTF-8 byte strings.
 * Utf8SequenceLength is the one decoder: IsUtf8 and Printable step through their input by the
 * length it returns, and take 0 as a failure or as a byte to escape. The functions share no state.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

std::string FormatV(const char* format, va_list args) {
  va_list measure;
  // The measuring pass uses up its list, so it gets a copy and args stays fresh for the second
  // pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  // A negative length is a formatting error; like zero, it gives an empty string.
  if (length > 0) {
    // One byte more for the NUL that vsnprintf writes, cut off again below.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  }
  return text;
}

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  // Read before any bounds check, so i must be less than s.size().
  const uint8_t c = byte(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // E2 82 AC: 0x2, then 0x82, then 0x20AC.
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = Utf8SequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string FoldCase(std::string_view name) {
  std::string out(name);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 0x20);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      const auto next = static_cast<unsigned char>(out[i + 1]);
      // C3 89 becomes C3 A9; 97 (the multiplication sign) and 9F (sharp s) have no lower case 0x20
      // above.
      if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return out;
}

bool EndsInAnyCase(std::string_view name, std::string_view tail) {
  // The size test comes first, as the subtraction would wrap for a shorter name.
  return name.size() >= tail.size() && FoldCase(name.substr(name.size() - tail.size())) == tail;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t c = static_cast<uint8_t>(bytes[i]);
    const size_t n = Utf8SequenceLength(bytes, i);
    // C1 controls (U+0080..U+009F) are escaped like C0 controls.
    const bool c1 = n == 2 && c == 0xC2 && static_cast<uint8_t>(bytes[i + 1]) < 0xA0;
    if (n == 0 || c < 0x20 || c == 0x7F || c1) {
      out += Format("\\x%02X", c);
      // Just one byte is consumed, so C2 85 comes out as \xC2\x85: the 85 left over starts no
      // sequence.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string FieldText(const uint8_t* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  const size_t length = nul == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(nul) - field);
  return std::string(reinterpret_cast<const char*>(field), length);
}

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  // Continuation bytes add nothing: C3 A9 counts as 1.
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

}  // namespace platform
