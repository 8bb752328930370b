/*
 * Builds the JSON text in one string as the calls come in, without checking their order. A stack
 * holds one flag per open container, telling whether it has an item yet, and BeforeValue uses it
 * to place commas and line breaks. Callers must match each begin with its end and give each value
 * in an object a key.
 */
#include "inspect/json.h"

#include <cinttypes>
#include <cstdio>

#include "inspect/text.h"

namespace inspect {

std::string JsonWriter::Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    const size_t n = Utf8SequenceLength(s, i);
    // A bad byte is replaced alone and the scan resumes at the next, so two bad bytes give two
    // escapes.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += Format("\\u%04x", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

void JsonWriter::Newline() {
  out_ += '\n';
  // Two spaces per open container: four at depth 2.
  out_.append(2 * has_items_.size(), ' ');
}

void JsonWriter::BeforeValue() {
  // A value after a key stays on the key's line, and the key has already placed the comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  Newline();
}

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  out_ += Quote(key);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  has_items_.push_back(false);
}

void JsonWriter::Close(char bracket) {
  const bool had_items = has_items_.back();
  // Popped before the line break, so the bracket lines up with the container's own start. An empty
  // container closes on the same line, as {} or [].
  has_items_.pop_back();
  if (had_items) Newline();
  out_ += bracket;
  if (has_items_.empty()) out_ += '\n';
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  out_ += Quote(value);
}

void JsonWriter::Number(uint64_t value) {
  BeforeValue();
  out_ += Format("%" PRIu64, value);
}

void JsonWriter::Number(double value) {
  BeforeValue();
  out_ += Format("%.6g", value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace inspect
