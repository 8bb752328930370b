// A small JSON writer: objects, arrays, strings, numbers, booleans, null,
// indented by two spaces. Strings are byte strings; valid UTF-8 passes,
// anything else becomes U+FFFD, so the output is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace inspect {

class JsonWriter {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The key of the next value inside an object.
  void Key(std::string_view key);
  void String(std::string_view value);
  void Number(uint64_t value);
  void Number(double value);  // finite values only
  void Bool(bool value);
  void Null();

  // The document, with a final newline once the outermost value is closed.
  const std::string& str() const { return out_; }

  static std::string Quote(std::string_view bytes);

 private:
  void Open(char bracket);
  void Close(char bracket);
  void BeforeValue();
  void Newline();

  std::string out_;
  std::vector<bool> has_items_;  // per open container
  bool after_key_ = false;
};

}  // namespace inspect
