/*
 * Turns a parsed cue sheet into one ordered list of byte ranges and zero runs, with track starts
 * counted in sectors of the result. Builder first checks file sizes and INDEX positions, then
 * walks the files once, cutting them at the track marks and putting the gaps in at the cuts.
 * Pieces go through Add, which keeps layout_.size in step; track starts are read off that running
 * size, so a gap must be added before the track it precedes is recorded. RawLayout describes a
 * single file directly.
 */
#include "disc/layout.h"

#include <string>

#include "disc/cd.h"

namespace disc {
namespace {

std::string Count(uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right so that an inserted comma does not shift the positions still to come:
  // 1234567 becomes 1234,567, then 1,234,567.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

class Builder {
 public:
  Builder(const CueSheet& sheet, const std::vector<FileData>& files, Layout* layout, CueProblem* problem)
      : sheet_(sheet), files_(files), layout_(*layout), problem_(*problem) {}

  // Needs at least one track, as tracks.back() is read at the end. On failure *layout keeps
  // whatever was built so far.
  bool Run() {
    layout_ = Layout{};
    for (size_t f = 0; f < sheet_.files.size(); ++f) {
      const CueFile& file = sheet_.files[f];
      if (file.type == FileType::kBinary && files_[f].size % kSectorSize != 0) {
        return Fail(file.line, "FILE \"" + file.name + "\" has " + Count(files_[f].size) +
                                   " bytes, not a whole number of 2,352-byte sectors");
      }
    }
    for (const CueTrack& t : sheet_.tracks) {
      for (const CueIndex& i : t.indexes) {
        const uint64_t sectors = SectorsFor(files_[i.file].size);
        if (i.frames >= sectors) {
          return Fail(i.line, "INDEX " + Two(i.number) + " at " + FormatTime(i.frames) +
                                  " lies at or past the end of FILE \"" + sheet_.files[i.file].name + "\" (" +
                                  Count(sectors) + " sectors)");
        }
      }
    }
    // Where the bytes of each file are broken into: at a track's first
    // index the track before it has ended (its POSTGAP goes there), at its
    // INDEX 01 its PREGAP goes in and the track starts. In disc order.
    struct Mark {
      size_t file;
      uint64_t frames;
      size_t track;
      bool index01;
    };
    std::vector<Mark> marks;
    for (size_t k = 0; k < sheet_.tracks.size(); ++k) {
      const CueTrack& t = sheet_.tracks[k];
      marks.push_back({t.FirstIndex().file, t.FirstIndex().frames, k, false});
      marks.push_back({t.Index01().file, t.Index01().frames, k, true});
    }
    size_t next = 0;
    for (size_t f = 0; f < sheet_.files.size(); ++f) {
      uint64_t pos = 0;
      // next runs on across files, so the marks must already be in file and position order.
      // Example: one file of 1,000 sectors, track 2 with its only INDEX 01 at 300 and a PREGAP of
      // 150. The first mark adds sectors 0 to 300, the second adds no file bytes but 150 zero
      // sectors, track 2 starts at 450, and the tail brings the disc to 1,150.
      for (; next < marks.size() && marks[next].file == f; ++next) {
        const Mark& m = marks[next];
        FileRange(f, pos, m.frames);
        pos = m.frames;
        const CueTrack& t = sheet_.tracks[m.track];
        if (!m.index01) {
          if (m.track > 0) Zeros(sheet_.tracks[m.track - 1].postgap);
        } else {
          Zeros(t.pregap);
          layout_.tracks.push_back(Track{t.number, t.mode, static_cast<uint32_t>(Sectors())});
        }
      }
      FileRange(f, pos, SectorsFor(files_[f].size));
      if (Sectors() > kMaxDiscSectors) return TooLong(sheet_.files[f].line);
    }
    Zeros(sheet_.tracks.back().postgap);
    if (Sectors() > kMaxDiscSectors) return TooLong(sheet_.tracks.back().line);
    return true;
  }

 private:
  static std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

  bool Fail(int line, std::string message) {
    problem_ = CueProblem{line, std::move(message)};
    return false;
  }
  bool TooLong(int line) {
    return Fail(line, "the disc reaches " + Count(Sectors()) + " sectors, more than the " + Count(kMaxDiscSectors) +
                          " that a CD's times can say");
  }

  uint64_t Sectors() const { return layout_.size / kSectorSize; }

  // Extends the last piece when the new bytes continue it, so a mark without a gap does not split
  // a file's range. Empty ranges are dropped here, which keeps every piece non-empty.
  void Add(size_t file, uint64_t offset, uint64_t length) {
    if (length == 0) return;
    if (!layout_.pieces.empty()) {
      Piece& last = layout_.pieces.back();
      const bool follows = last.file == file && (file == Piece::kZeros || last.offset + last.length == offset);
      if (follows) {
        last.length += length;
        layout_.size += length;
        return;
      }
    }
    layout_.pieces.push_back(Piece{file, file == Piece::kZeros ? 0 : offset, length});
    layout_.size += length;
  }

  void Zeros(uint64_t sectors) { Add(Piece::kZeros, 0, sectors * kSectorSize); }

  // Sectors [from, to) of file f: its bytes, then silence where a WAVE
  // file's audio ends inside its last sector.
  void FileRange(size_t f, uint64_t from, uint64_t to) {
    if (to <= from) return;
    const uint64_t begin = from * kSectorSize, end = to * kSectorSize;
    const uint64_t held = end < files_[f].size ? end : files_[f].size;
    // A 5,000-byte WAVE range spans 3 sectors, or 7,056 bytes: 5,000 come from the file and 2,056
    // are zeros. Both parts always sum to end - begin, so layout_.size stays a whole number of
    // sectors.
    if (begin < held) Add(f, files_[f].offset + begin, held - begin);
    Add(Piece::kZeros, 0, end - (begin > held ? begin : held));
  }

  const CueSheet& sheet_;
  const std::vector<FileData>& files_;
  Layout& layout_;
  CueProblem& problem_;
};

}  // namespace

uint64_t Layout::Sectors() const { return SectorsFor(size); }

Layout RawLayout(uint64_t size) {
  Layout layout;
  // An empty image gets no piece but still has its one track.
  if (size > 0) layout.pieces.push_back(Piece{0, 0, size});
  layout.tracks.push_back(Track{1, TrackMode::kMode2, 0});
  layout.size = size;
  return layout;
}

bool BuildLayout(const CueSheet& sheet, const std::vector<FileData>& files, Layout* layout, CueProblem* problem) {
  return Builder(sheet, files, layout, problem).Run();
}

}  // namespace disc
