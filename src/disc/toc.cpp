/*
 * Writes and reads a disc's table of contents, a run of fixed-size entries: A0, A1 and A2 for
 * first track, last track and lead-out, then one entry per track. BuildToc starts from the classic
 * single-track table and changes or appends what differs. TocReader goes the other way and refuses
 * a table at the first byte that breaks a rule, giving that rule's offset in the area. Times in
 * the table include the lead-in of 150 frames, while starts and lead-outs in Toc do not, so both
 * directions convert.
 */
#include "disc/toc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace disc {
namespace {

uint8_t Control(const Track& t) { return t.audio() ? kControlAudio : kControlData; }

void PutTime(uint8_t* p, uint32_t frames) {
  const Msf t = ToMsf(frames);
  p[0] = ToBcd(t.minute);
  p[1] = ToBcd(t.second);
  p[2] = ToBcd(t.frame);
}

// A BCD time at p: its frames, or nothing when a digit, the seconds or the
// frames are out of range.
std::optional<uint32_t> GetTime(const uint8_t* p) {
  const auto m = FromBcd(p[0]), s = FromBcd(p[1]), f = FromBcd(p[2]);
  if (!m || !s || !f || *s >= kSecondsPerMinute || *f >= kFramesPerSecond) return std::nullopt;
  return ToFrames({*m, *s, *f});
}

std::string Hex(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

class TocReader {
 public:
  TocReader(const uint8_t* area, size_t size, Toc* toc, TocProblem* problem)
      : area_(area), size_(size), toc_(*toc), problem_(*problem) {}

  // The order of checks matters: Byte does not test bounds, so the size comes first, and the track
  // count from A1 must fit the area before track entries are read. On failure *toc may be partly
  // filled.
  bool Run() {
    toc_ = Toc{};
    if (size_ < 4 * kTocEntrySize) return Fail(0, "the area is too small for a table");
    if (!Point(0, kPointFirstTrack) || !Point(1, kPointLastTrack) || !Point(2, kPointLeadOut)) return false;
    for (size_t e = 0; e < 3; ++e) {
      if (!Zeros(e, kTocTno, 1, "TNO") || !Zeros(e, kTocRunningTime, 3, "running time") || !Zeros(e, kTocZero, 1, "ZERO")) {
        return false;
      }
    }
    if (Byte(0, kTocTime) != 0x01 || Byte(0, kTocTime + 1) != kDiscTypeXa || Byte(0, kTocTime + 2) != 0) {
      return Fail(At(0, kTocTime), "A0 holds " + Hex(Byte(0, kTocTime)) + " " + Hex(Byte(0, kTocTime + 1)) + " " +
                                       Hex(Byte(0, kTocTime + 2)) + ", expected 0x01 0x20 0x00 (first track 01, CD-ROM XA)");
    }
    const auto last = FromBcd(Byte(1, kTocTime));
    if (!last || *last < 1 || *last > kMaxTracks || Byte(1, kTocTime + 1) != 0 || Byte(1, kTocTime + 2) != 0) {
      return Fail(At(1, kTocTime), "A1 holds " + Hex(Byte(1, kTocTime)) + " " + Hex(Byte(1, kTocTime + 1)) + " " +
                                       Hex(Byte(1, kTocTime + 2)) + ", expected the last track (BCD 01 to 99) and two zeros");
    }
    const size_t count = *last;
    // Three entries precede the tracks, so 12 tracks need 15 entries of 10 bytes, 150 in all.
    if ((3 + count) * kTocEntrySize > size_) {
      return Fail(At(1, kTocTime), "A1 says " + std::to_string(count) + " tracks, more than the area holds");
    }
    const auto lead_out = GetTime(&area_[At(2, kTocTime)]);
    // A time inside the lead-in is refused here, because the unsigned subtraction below would wrap
    // round to a huge value.
    if (!lead_out || *lead_out < kLeadInFrames) return Fail(At(2, kTocTime), "A2's lead-out time is not a valid BCD time");
    toc_.lead_out = *lead_out - kLeadInFrames;

    for (size_t k = 1; k <= count; ++k) {
      if (!TrackEntry(k)) return false;
    }
    // A0 must repeat the control byte of the first track, A1 and A2 that of the last, whose entry
    // is at index 2 + count. With one track these are the same entry.
    const uint8_t first_control = Byte(3, kTocControl), last_control = Byte(2 + count, kTocControl);
    if (Byte(0, kTocControl) != first_control) {
      return Fail(At(0, kTocControl), "A0's control byte " + Hex(Byte(0, kTocControl)) + " is not track 01's " +
                                          Hex(first_control));
    }
    for (size_t e = 1; e <= 2; ++e) {
      if (Byte(e, kTocControl) != last_control) {
        return Fail(At(e, kTocControl), std::string(e == 1 ? "A1" : "A2") + "'s control byte " +
                                            Hex(Byte(e, kTocControl)) + " is not the last track's " + Hex(last_control));
      }
    }
    if (toc_.lead_out <= toc_.tracks.back().start) {
      return Fail(At(2, kTocTime), "the lead-out does not come after the last track's start");
    }
    toc_.size = (3 + count) * kTocEntrySize;
    // What follows the table must be zero, so an entry beyond A1's count is refused rather than
    // ignored.
    for (size_t i = toc_.size; i < size_; ++i) {
      if (area_[i] != 0) return Fail(i, "byte " + Hex(area_[i]) + " after the table's last entry, expected 0x00");
    }
    // True for an exact byte match with the fixed table; a single-track table with another
    // lead-out is valid but not classic.
    toc_.classic = count == 1 && std::equal(kClassicToc.begin(), kClassicToc.end(), area_);
    return true;
  }

 private:
  static size_t At(size_t entry, size_t field) { return entry * kTocEntrySize + field; }
  uint8_t Byte(size_t entry, size_t field) const { return area_[At(entry, field)]; }

  bool Fail(size_t at, std::string message) {
    problem_ = TocProblem{at, std::move(message)};
    return false;
  }

  bool Point(size_t entry, uint8_t point) {
    if (Byte(entry, kTocPoint) == point) return true;
    return Fail(At(entry, kTocPoint), "entry " + std::to_string(entry) + " has POINT " + Hex(Byte(entry, kTocPoint)) +
                                          ", expected " + Hex(point));
  }

  bool Zeros(size_t entry, size_t field, size_t n, const char* what) {
    for (size_t i = 0; i < n; ++i) {
      if (Byte(entry, field + i) != 0) {
        return Fail(At(entry, field + i), "entry " + std::to_string(entry) + "'s " + what + " byte is " +
                                              Hex(Byte(entry, field + i)) + ", expected 0x00");
      }
    }
    return true;
  }

  // Entries must be visited from k = 1 upwards: track 1 fills toc_.tracks, and later tracks
  // compare their start with the last one stored.
  bool TrackEntry(size_t k) {
    const size_t e = 2 + k;
    const uint8_t* p = &area_[e * kTocEntrySize];
    const std::string name = "track " + std::string(k < 10 ? "0" : "") + std::to_string(k);
    // POINT is BCD, so track 10 is stored as 0x10, not 0x0A.
    if (p[kTocPoint] != ToBcd(static_cast<uint8_t>(k))) {
      return Fail(At(e, kTocPoint), "entry " + std::to_string(e) + " has POINT " + Hex(p[kTocPoint]) + ", expected " +
                                        Hex(ToBcd(static_cast<uint8_t>(k))) + ": tracks are numbered 01, 02, ... in order");
    }
    if (k == 1) {
      // Track 1 is compared as a whole entry, which settles its control, times and zero bytes
      // together.
      if (!std::equal(p, p + kTocEntrySize, &kClassicToc[kClassicTrack1])) {
        return Fail(At(e, 0), "track 01's entry is not 41 00 01 00 02 01 00 00 02 00 (a data track at 00:02:00)");
      }
      toc_.tracks.push_back(TocTrack{1, false, 0});
      return true;
    }
    if (p[kTocControl] != kControlData && p[kTocControl] != kControlAudio) {
      return Fail(At(e, kTocControl), name + "'s control byte " + Hex(p[kTocControl]) + " is neither 0x41 (data) nor 0x01 (audio)");
    }
    if (!Zeros(e, kTocTno, 1, "TNO") || !Zeros(e, kTocZero, 1, "ZERO")) return false;
    const auto time = GetTime(p + kTocTime);
    if (!time || *time < kLeadInFrames) return Fail(At(e, kTocTime), name + "'s start is not a valid BCD time");
    const uint32_t start = *time - kLeadInFrames;
    // Starts must rise strictly; an equal start would leave the previous track without a sector.
    if (start <= toc_.tracks.back().start) {
      return Fail(At(e, kTocTime), name + " does not start after the track before it");
    }
    uint8_t running[3];
    PutTime(running, start);
    // Comparing against the encoded start also rejects bad BCD digits in the running time, so it
    // needs no parsing of its own.
    if (!std::equal(running, running + 3, p + kTocRunningTime)) {
      return Fail(At(e, kTocRunningTime), name + "'s running time is not its start without the 150 frames");
    }
    toc_.tracks.push_back(TocTrack{static_cast<int>(k), p[kTocControl] == kControlAudio, start});
    return true;
  }

  const uint8_t* area_;
  size_t size_;
  Toc& toc_;
  TocProblem& problem_;
};

}  // namespace

uint32_t LeadOutFrames(uint64_t sectors) {
  // Added in 64 bits and capped before narrowing, so an oversized disc gets the last time that can
  // be written instead of a wrapped one. For 1,000 sectors the result is 1,150 frames, or
  // 00:15:25.
  const uint64_t frames = sectors + kLeadInFrames;
  return frames > kMaxFrame ? kMaxFrame : static_cast<uint32_t>(frames);
}

std::vector<uint8_t> BuildToc(const std::vector<Track>& tracks, uint64_t sectors) {
  std::vector<uint8_t> toc(kClassicToc.begin(), kClassicToc.end());
  // Points into toc, so it must not be used once the loop below inserts entries, which may move
  // the vector's storage.
  uint8_t* a2 = &toc[2 * kTocEntrySize];
  if (tracks.size() <= 1) {
    // Up to kClassicSectors the fixed table is returned unchanged, so its lead-out then does not
    // tell the disc's real length.
    if (sectors > kClassicSectors) PutTime(a2 + kTocTime, LeadOutFrames(sectors));
    return toc;
  }
  // A0, A1 and A2 as in the classic table but for the last track, its
  // control byte and the lead-out; track 1 as in the classic table.
  const uint8_t last_control = Control(tracks.back());
  toc[kTocEntrySize + kTocControl] = last_control;
  toc[kTocEntrySize + kTocTime] = ToBcd(static_cast<uint8_t>(tracks.back().number));
  a2[kTocControl] = last_control;
  PutTime(a2 + kTocTime, LeadOutFrames(sectors));
  // Begins at the second track because the copied table already holds track 1; tracks[0] is not
  // consulted.
  for (size_t k = 1; k < tracks.size(); ++k) {
    const Track& t = tracks[k];
    uint8_t entry[kTocEntrySize] = {};
    entry[kTocControl] = Control(t);
    entry[kTocPoint] = ToBcd(static_cast<uint8_t>(t.number));
    // The running time is the start itself, the other time includes the lead-in: a start of 18,000
    // frames gives 04:00:00 here and 04:02:00 below. TrackEntry checks this same relation.
    PutTime(entry + kTocRunningTime, t.start);
    PutTime(entry + kTocTime, t.start + kLeadInFrames);
    toc.insert(toc.end(), entry, entry + kTocEntrySize);
  }
  return toc;
}

bool ParseToc(const uint8_t* area, size_t size, Toc* toc, TocProblem* problem) {
  return TocReader(area, size, toc, problem).Run();
}

}  // namespace disc
