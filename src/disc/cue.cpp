/*
 * Turns the text of a cue sheet into a CueSheet, or stops at the first problem with its line
 * number and a message. ParseCue cuts the text into lines, Words splits each into words, and
 * Parser.Line passes them to the handler of their command, which appends to the sheet. Rules that
 * need more than one line, such as a track having its INDEX 01, are checked when the next TRACK or
 * FILE closes the item before, and by Parser.End for the last one, so End must follow the last
 * line. Times are counts of CD frames, converted by ParseTime and FormatTime.
 */
#include "disc/cue.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "disc/cd.h"
#include "platform/text.h"

namespace disc {
namespace {

// For comparing keywords only; file names keep their case. The cast matters because toupper is
// undefined for negative char values.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A word of the sheet as a message shows it: control bytes become '?'.
std::string Shown(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so names in UTF-8 stay readable.
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

std::string Quoted(std::string_view s) { return "\"" + Shown(s) + "\""; }

// Also used for index numbers, which are written with two digits as well.
std::string TrackName(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

// The words of one line; a double-quoted word may hold spaces. An
// unterminated quote runs to the end of the line.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
    } else if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      // A quoted word may be empty: FILE "" BINARY gives three words with the second empty, which
      // File then rejects by name. There is no escape for a quote inside quotes.
      words.emplace_back(line.substr(i + 1, (end == std::string_view::npos ? line.size() : end) - i - 1));
      i = end == std::string_view::npos ? line.size() : end + 1;
    } else {
      // Only a blank ends an unquoted word, so a quote in its middle stays part of it.
      size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      words.emplace_back(line.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

// A number of one to `digits` decimal digits, or -1.
int Number(std::string_view s, size_t digits) {
  // The limit on digits also keeps value from overflowing. Signs fail the digit test below, so -1
  // can only mean a malformed number.
  if (s.empty() || s.size() > digits) return -1;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Checks and stores one sheet, line by line. It writes through the caller's sheet and problem, so
// both must outlive it, and its state covers one pass: a new sheet needs a new Parser. After a
// false return the parse must stop.
class Parser {
 public:
  Parser(CueSheet* sheet, CueProblem* problem) : sheet_(*sheet), problem_(*problem) {}

  bool Line(int line, std::string_view text, const std::vector<std::string>& words) {
    // Set before anything can fail, since Fail reports this line.
    line_ = line;
    if (words.empty()) return true;
    const std::string command = Upper(words[0]);
    if (command == "FILE") return File(words);
    if (command == "TRACK") return Track(words);
    if (command == "INDEX") return Index(words);
    if (command == "PREGAP" || command == "POSTGAP") return Gap(command, words);
    // Accepted but not stored: the sheet keeps nothing of these lines, and their arguments are not
    // checked.
    if (command == "FLAGS" || command == "REM" || command == "CATALOG" || command == "ISRC" || command == "TITLE" ||
        command == "PERFORMER" || command == "SONGWRITER" || command == "CDTEXTFILE") {
      return true;
    }
    // A quote before the command ("FILE "game.bin" BINARY, pasted so) makes
    // a word that hides it: the line as written shows what went wrong.
    if (text.substr(text.find_first_not_of(" \t")).front() == '"') {
      // In that example the first word comes out as FILE with a trailing space, which matches no
      // command. The search for a non-blank above always finds one, because words is not empty.
      return Fail("unknown command " + Quoted(words[0]) + " (a stray quote?) in: " + Shown(text));
    }
    return Fail("unknown command " + Shown(words[0]));
  }

  bool End() {
    // A sheet without tracks has no line to blame, so its problem carries 0; the two checks below
    // pass the line of the track or file concerned.
    line_ = 0;
    if (!FinishTrack() || !FinishFile()) return false;
    if (sheet_.tracks.empty()) return Fail("no TRACK");
    return true;
  }

 private:
  // Returns false so that a handler can report and leave in one statement. A negative line means
  // the one being parsed.
  bool Fail(std::string message, int line = -1) {
    problem_.line = line < 0 ? line_ : line;
    problem_.message = std::move(message);
    return false;
  }

  // The pointer holds only until the next track is appended, which may move the vector's storage.
  CueTrack* Current() { return sheet_.tracks.empty() ? nullptr : &sheet_.tracks.back(); }

  static bool HasIndex01(const CueTrack& t) {
    return std::any_of(t.indexes.begin(), t.indexes.end(), [](const CueIndex& i) { return i.number == 1; });
  }
  // A track is open from its TRACK line until finished_ catches up with the number of tracks: with
  // 2 tracks and finished_ at 1, track 2 still takes INDEX and gap lines.
  bool Open() const { return !sheet_.tracks.empty() && finished_ != sheet_.tracks.size(); }

  // The track before the next TRACK, or the end: complete?
  bool FinishTrack() {
    if (!Open()) return true;
    finished_ = sheet_.tracks.size();
    const CueTrack& t = sheet_.tracks.back();
    // The error names the TRACK line, not the later line that revealed the gap.
    if (!HasIndex01(t)) return Fail("track " + TrackName(t.number) + " has no INDEX 01", t.line);
    return true;
  }

  // The file before the next FILE, or the end: an index of some track
  // must lie in it.
  bool FinishFile() {
    // With no FILE yet there is nothing to check, which lets the first FILE line through.
    if (!sheet_.files.empty() && indexes_in_file_ == 0) {
      return Fail("FILE " + Quoted(sheet_.files.back().name) + " holds no INDEX of any TRACK", sheet_.files.back().line);
    }
    return true;
  }

  bool File(const std::vector<std::string>& words) {
    if (!FinishFile()) return false;
    // A track whose INDEX 01 is still to come goes on in the next file:
    // its INDEX 00 ends the file before, as some rippers write it.
    if (Open() && HasIndex01(sheet_.tracks.back())) finished_ = sheet_.tracks.size();
    // Must follow FinishFile above, which judges the previous file by this count.
    indexes_in_file_ = 0;
    if (words.size() != 3) return Fail("FILE takes a name and a type: FILE \"name\" BINARY (quote a name with spaces)");
    if (words[1].empty()) return Fail("FILE has an empty name");
    const std::string type = Upper(words[2]);
    CueFile file;
    file.name = words[1];
    file.line = line_;
    if (type == "BINARY") {
      file.type = FileType::kBinary;
    } else if (type == "WAVE") {
      file.type = FileType::kWave;
    } else {
      return Fail("FILE type " + Shown(words[2]) + " is not supported: BINARY or WAVE");
    }
    // Appended only after the name and type have passed, so a rejected FILE leaves no entry.
    sheet_.files.push_back(std::move(file));
    return true;
  }

  bool Track(const std::vector<std::string>& words) {
    // Runs before the new track is appended, while tracks.back() is still the one to check.
    if (!FinishTrack()) return false;
    if (sheet_.files.empty()) return Fail("TRACK before any FILE");
    if (words.size() != 3) return Fail("TRACK takes a number and a mode: TRACK 01 MODE2/2352");
    const int expected = static_cast<int>(sheet_.tracks.size()) + 1;
    // Three digits are let through so that a 100th track meets the count check below instead of
    // being called malformed. 001 counts as 1.
    const int number = Number(words[1], 3);
    if (number < 0) return Fail("TRACK " + Shown(words[1]) + ": the number is not 01 to 99");
    if (expected > kMaxTracks) return Fail("more than 99 tracks");
    if (number != expected) {
      return Fail("TRACK " + Shown(words[1]) + " where track " + TrackName(expected) +
                  " belongs: tracks are numbered 01, 02, 03, ... in order");
    }
    const std::string mode = Upper(words[2]);
    CueTrack track;
    if (mode == "MODE2/2352") {
      track.mode = TrackMode::kMode2;
    } else if (mode == "MODE1/2352") {
      track.mode = TrackMode::kMode1;
    } else if (mode == "AUDIO") {
      track.mode = TrackMode::kAudio;
    } else {
      return Fail("track mode " + Shown(words[2]) + " is not supported: MODE1/2352, MODE2/2352 or AUDIO");
    }
    if (number == 1 && !IsDataMode(track.mode)) {
      return Fail("track 01 is AUDIO: the first track must be a data track (MODE1/2352 or MODE2/2352)");
    }
    track.number = number;
    // The gap flags belong to the current track, so each TRACK starts them afresh.
    pregap_seen_ = postgap_seen_ = false;
    track.line = line_;
    sheet_.tracks.push_back(std::move(track));
    return true;
  }

  bool Index(const std::vector<std::string>& words) {
    if (!Open()) return Fail("INDEX without a TRACK before it in its FILE");
    CueTrack* t = Current();
    // Cannot wrap below zero: an open track exists, and Track refuses one before any FILE.
    const size_t file = sheet_.files.size() - 1;
    if (words.size() != 3) return Fail("INDEX takes a number and a time: INDEX 01 00:00:00");
    const int number = Number(words[1], 2);
    if (number < 0) return Fail("INDEX " + Shown(words[1]) + ": the number is not 00 to 99");
    const auto frames = ParseTime(words[2]);
    if (!frames) return Fail("time " + Shown(words[2]) + " is not mm:ss:ff (seconds below 60, frames below 75)");
    if (!t->indexes.empty()) {
      const CueIndex& last = t->indexes.back();
      // Numbers may skip but not repeat. INDEX 00 followed by 02 passes here, but 01 can then no
      // longer come, so FinishTrack rejects the track.
      if (number <= last.number) {
        return Fail("INDEX " + TrackName(number) + " after INDEX " + TrackName(last.number) +
                    ": index numbers ascend (00, 01, 02, ...)");
      }
      // Times are relative to their file, so they are compared only within one. Equal times are
      // allowed inside a track.
      if (last.file == file && *frames < last.frames) {
        return Fail("INDEX " + TrackName(number) + " at " + FormatTime(*frames) + " comes before INDEX " +
                    TrackName(last.number) + " at " + FormatTime(last.frames) + ": times go backwards");
      }
    } else {
      // A first index of 00 or 01 keeps INDEX 01 among the first two entries of a complete track.
      if (number > 1) return Fail("INDEX " + TrackName(number) + " before INDEX 01");
      // The first index of a track that shares its file with the track
      // before begins after everything of that track.
      const size_t k = sheet_.tracks.size() - 1;
      // back() is valid because the previous track had to have its INDEX 01 before this one could
      // be added.
      const CueIndex* prev = k > 0 ? &sheet_.tracks[k - 1].indexes.back() : nullptr;
      // Stricter than inside a track: an equal time is refused too, and the comparison is with the
      // last index of the previous track, not its INDEX 01.
      if (prev != nullptr && prev->file == file && *frames <= prev->frames) {
        return Fail("INDEX " + TrackName(number) + " at " + FormatTime(*frames) + " does not come after track " +
                    TrackName(t->number - 1) + "'s INDEX " + TrackName(prev->number) + " at " +
                    FormatTime(prev->frames) + " in the same file: times go backwards");
      }
    }
    // An INDEX 00 before it is possible only at 00:00:00 of the same file, since times may not go
    // backwards.
    if (t->number == 1 && number == 1 && (file != 0 || *frames != 0 || t->pregap != 0)) {
      return Fail("track 01 must start at the start of its file: INDEX 01 00:00:00 and no PREGAP");
    }
    t->indexes.push_back(CueIndex{number, *frames, file, line_});
    // An INDEX 00 counts too, so a file that ends in the pregap of the next track is not reported
    // as empty.
    ++indexes_in_file_;
    return true;
  }

  // Handles both gap commands. The time is a length and not a position in the file, so it is not
  // compared with the indexes.
  bool Gap(const std::string& command, const std::vector<std::string>& words) {
    if (!Open()) return Fail(command + " without a TRACK before it in its FILE");
    CueTrack* t = Current();
    if (words.size() != 2) return Fail(command + " takes a time: " + command + " 00:02:00");
    const auto frames = ParseTime(words[1]);
    if (!frames) return Fail("time " + Shown(words[1]) + " is not mm:ss:ff (seconds below 60, frames below 75)");
    const bool pre = command == "PREGAP";
    if (pre && t->number == 1) {
      return Fail("track 01 must start at the start of its file: INDEX 01 00:00:00 and no PREGAP");
    }
    // Separate flags are needed because a gap of 00:00:00 is valid and leaves the stored length at
    // zero, so the length cannot tell whether the command was seen.
    bool& seen = pre ? pregap_seen_ : postgap_seen_;
    if (seen) return Fail(command + " given twice for track " + TrackName(t->number));
    seen = true;
    (pre ? t->pregap : t->postgap) = *frames;
    return true;
  }

  CueSheet& sheet_;
  CueProblem& problem_;
  // Counted from 1; 0 while End runs.
  int line_ = 0;
  size_t finished_ = 0;         // tracks checked complete
  size_t indexes_in_file_ = 0;  // in the last FILE so far
  bool pregap_seen_ = false, postgap_seen_ = false;  // for the current track
};

}  // namespace

const CueIndex& CueTrack::Index01() const {
  for (const CueIndex& i : indexes) {
    if (i.number == 1) return i;
  }
  // Not reached for a track of a successfully parsed sheet, which has an INDEX 01. For any other
  // track indexes must not be empty, as front() is undefined then.
  return indexes.front();
}

// The sheet is cleared first, and after a failure it may hold what was read up to the bad line.
// The problem is written only on failure.
bool ParseCue(std::string_view text, CueSheet* sheet, CueProblem* problem) {
  *sheet = CueSheet{};
  // Left in place, the mark would stick to the first word and make its command unknown.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  if (text.find('\0') != std::string_view::npos) {
    *problem = CueProblem{0, "not a cue sheet: it holds binary data"};
    return false;
  }
  Parser parser(sheet, problem);
  int line = 0;
  size_t at = 0;
  while (at < text.size()) {
    // Lines end in "\r\n", "\n" or "\r".
    size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view one = text.substr(at, end - at);
    // Blank lines are counted too, so the numbers match what a text editor shows.
    if (!parser.Line(++line, one, Words(one))) return false;
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    // Takes a lone "\n", or the "\n" of "\r\n" after the line above took the "\r". Thus "\r\n"
    // ends one line, while "\n\n" ends two.
    if (at < text.size() && text[at] == '\n' && (at == end || text[at - 1] == '\r')) ++at;
  }
  return parser.End();
}

// Goes by the name alone; the content is not looked at.
bool IsCuePath(std::string_view path) { return platform::EndsInAnyCase(path, ".cue"); }

// Cannot fail: the five bytes that Windows-1252 leaves undefined, such as 0x81, become the control
// character of the same value.
std::string Windows1252ToUtf8(std::string_view text) {
  // 0x80..0x9F; the rest of the upper half is Latin-1, U+00A0..U+00FF.
  static constexpr uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  //
  };
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const uint32_t cp = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // 0xE9 becomes 0xC3 0xA9: the top bits give 3, the low six 0x29.
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Byte 0x80 maps to 0x20AC and becomes 0xE2 0x82 0xAC. Table values stay below 0x10000, so
      // three bytes are the most needed.
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::optional<uint32_t> ParseTime(std::string_view text) {
  const size_t a = text.find(':');
  // A missing first colon is passed on as npos; searching from npos + 1 would wrap to 0 and start
  // over.
  const size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
  if (b == std::string_view::npos || text.find(':', b + 1) != std::string_view::npos) return std::nullopt;
  // Minutes may have three digits and are not held to the length of a disc; 999 minutes still fit
  // easily in 32 bits.
  const int m = Number(text.substr(0, a), 3);
  const int s = Number(text.substr(a + 1, b - a - 1), 2);
  const int f = Number(text.substr(b + 1), 2);
  if (m < 0 || s < 0 || f < 0 || s >= static_cast<int>(kSecondsPerMinute) || f >= static_cast<int>(kFramesPerSecond)) {
    return std::nullopt;
  }
  // 02:30:15 is 2 * 4500 + 30 * 75 + 15 = 11265 frames.
  return static_cast<uint32_t>(m) * kFramesPerMinute + static_cast<uint32_t>(s) * kFramesPerSecond +
         static_cast<uint32_t>(f);
}

// The reverse of ParseTime: 11265 gives 02:30:15. Minutes widen past two digits when needed, and
// the buffer holds the largest 32-bit count.
std::string FormatTime(uint32_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / kFramesPerMinute, frames / kFramesPerSecond % kSecondsPerMinute,
                frames % kFramesPerSecond);
  return text;
}

}  // namespace disc
