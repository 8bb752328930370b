// A minimal validating JSON parser for the tests: the whole grammar, no
// extensions, so that what a tool prints is shown to be JSON.
#pragma once

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// One node of the parsed tree. type tells which of the other fields holds the value; the rest keep
// their defaults.
struct Json {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // An absent key gives a shared null node instead of an exception, so lookups chain: j["a"]["b"]
  // on an empty object is kNull. Nothing is inserted, unlike std::map's own operator[].
  const Json& operator[](const std::string& key) const {
    static const Json missing;
    auto it = members.find(key);
    return it == members.end() ? missing : it->second;
  }
  // Stricter than the lookup by key: at() throws std::out_of_range for an index past the end.
  const Json& operator[](size_t i) const { return items.at(i); }
};

// Recursive descent over a view, so the text must outlive the parser. i_ is the next unread byte;
// after a false result it stays where parsing stopped, and the failure is passed up to Document.
// i_ is not rewound, so a parser serves one Document call.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}
  // The document, or nullopt when the text is not valid JSON.
  std::optional<Json> Document() {
    Json v;
    if (!Value(v)) return std::nullopt;
    Space();
    // Rejects text after the first value: "1 2" stops with i_ at the 2.
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool Literal(std::string_view word) {
    // substr clamps at the end of the text, so a cut-off "tru" compares unequal instead of reading
    // past it.
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool Value(Json& v) {
    Space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return Object(v);
    if (c == '[') return Array(v);
    if (c == '"') {
      v.type = Json::kString;
      return String(v.string);
    }
    if (c == 't' || c == 'f') {
      v.type = Json::kBool;
      v.boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') return Literal("null");
    return Number(v);
  }
  bool Object(Json& v) {
    v.type = Json::kObject;
    ++i_;
    Space();
    // The empty object is settled before the loop, so the loop can insist on a key after a comma:
    // {"a":1,} fails at the brace.
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    for (;;) {
      Space();
      std::string key;
      if (i_ >= s_.size() || s_[i_] != '"' || !String(key)) return false;
      Space();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      if (!Value(v.members[key])) return false;
      Space();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') return ++i_, true;
      if (s_[i_++] != ',') return false;
    }
  }
  bool Array(Json& v) {
    v.type = Json::kArray;
    ++i_;
    Space();
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    for (;;) {
      // The element is added first and filled in place; nested calls grow its own items, not this
      // vector, so the reference stays valid.
      v.items.emplace_back();
      if (!Value(v.items.back())) return false;
      Space();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') return ++i_, true;
      if (s_[i_++] != ',') return false;
    }
  }
  bool String(std::string& out) {
    ++i_;
    while (i_ < s_.size()) {
      // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fail the control
      // character test.
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      if (e == 'u') {
        if (i_ + 4 > s_.size()) return false;
        for (int k = 0; k < 4; ++k) {
          if (!std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
        }
        out += "\\u" + std::string(s_.substr(i_, 4));  // kept escaped; enough for the checks here
        // strchr also finds the terminating zero, hence the separate test for '\0'.
        i_ += 4;
      } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
        const std::map<char, char> plain = {{'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'},
                                            {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}};
        out += plain.at(e);
      } else {
        return false;
      }
    }
    return false;
  }
  bool Number(Json& v) {
    const size_t start = i_;
    const auto digits = [&] {
      const size_t from = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      return i_ > from;
    };
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    // A leading zero stands alone: "012" ends the number after the 0, and the caller rejects the
    // "12" left over.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.' && (++i_, !digits())) return false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    v.type = Json::kNumber;
    // stod would take hex or "inf" too, so it gets just the span the grammar above accepted.
    v.number = std::stod(std::string(s_.substr(start, i_ - start)));
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace testkit
