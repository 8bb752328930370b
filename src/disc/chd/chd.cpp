// Reading a CHD image as a disc.
//
// At open, everything but the hunks' bytes is read and checked: the
// header, the codecs, the map (chd_map.cpp), the metadata chain and the
// tracks it describes. The tracks are laid out as the cue sheet that
// `chdman extractcd` writes for them would be: one BINARY file holding
// each track's frames as 2,352-byte sectors (audio byte-swapped to the
// little-endian order of a .bin), a stored pregap as INDEX 00 before the
// track's INDEX 01, an unstored one as PREGAP, POSTGAP as POSTGAP.
//
// The bytes of that file are decoded hunk by hunk as they are read, by
// whichever threads read them, each with a decoder of its own; decoded
// hunks stay in a bounded cache shared by all readers, so a hunk that
// several blocks of the container need is decoded once. Every decoded
// hunk's CRC-16 is checked. The SHA-1 of the frame stream is taken in
// hunk order as hunks become ready: the thread that finds the next hunk
// in order ready hashes it (one at a time); hunks no sector needs (track
// padding) are decoded for it, and CheckWhole finishes what is left and
// compares both SHA-1s.
#include "disc/chd/chd.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "disc/cd.h"
#include "disc/chd/chd_codec.h"
#include "disc/cue.h"
#include "disc/image.h"
#include "disc/chd/sha1.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace disc::chd {
namespace {

// The metadata tags a reader meets.
inline constexpr uint32_t kMetaCht2 = CodecTag('C', 'H', 'T', '2');
inline constexpr uint32_t kMetaChtr = CodecTag('C', 'H', 'T', 'R');
inline constexpr uint32_t kMetaChcd = CodecTag('C', 'H', 'C', 'D');
inline constexpr uint32_t kMetaChgd = CodecTag('C', 'H', 'G', 'D');
inline constexpr uint32_t kMetaChgt = CodecTag('C', 'H', 'G', 'T');
inline constexpr uint32_t kMetaDvd = CodecTag('D', 'V', 'D', ' ');
inline constexpr uint32_t kMetaHardDisk = CodecTag('G', 'D', 'D', 'D');
inline constexpr uint32_t kMetaIdent = CodecTag('I', 'D', 'N', 'T');
inline constexpr uint32_t kMetaKey = CodecTag('K', 'E', 'Y', ' ');
inline constexpr uint32_t kMetaCis = CodecTag('C', 'I', 'S', ' ');
inline constexpr uint32_t kMetaAv = CodecTag('A', 'V', 'A', 'V');
inline constexpr uint32_t kMetaAvLd = CodecTag('A', 'V', 'L', 'D');

// More entries than any CD has (99 tracks and a few more), and more of
// their bytes read than any CD's metadata holds.
inline constexpr int kMaxMetaEntries = 1024;
inline constexpr uint64_t kMaxMetaBytesRead = 16 << 20;
// A track record is one short line.
inline constexpr uint32_t kMaxTrackRecord = 1024;
// Tracks are padded to multiples of this many frames in the stream.
inline constexpr uint32_t kTrackPadding = 4;
// The most frames a CD's stream can need: its sectors and each track's padding.
inline constexpr uint64_t kMaxStreamFrames = kMaxDiscSectors + uint64_t{kMaxTracks} * (kTrackPadding - 1);
// Decoded hunks the cache keeps: this many bytes' worth, within bounds.
inline constexpr uint64_t kCacheBytes = 16 << 20;
inline constexpr size_t kMinCacheHunks = 32;
inline constexpr size_t kMaxCacheHunks = 1024;

std::string Count(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

bool AllZero(const std::array<uint8_t, kSha1Size>& d) {
  return std::all_of(d.begin(), d.end(), [](uint8_t b) { return b == 0; });
}

// A track of the extracted .bin.
struct BinTrack {
  uint64_t start = 0;        // byte of the .bin where its sectors begin
  uint64_t sectors = 0;
  uint64_t first_frame = 0;  // in the frame stream
  bool audio = false;
};

// The mode of a track type psxpack packs, or false for the others.
bool ModeOf(const std::string& type, TrackMode* mode) {
  if (type == "MODE1_RAW") {
    *mode = TrackMode::kMode1;
  } else if (type == "MODE2_RAW") {
    *mode = TrackMode::kMode2;
  } else if (type == "AUDIO") {
    *mode = TrackMode::kAudio;
  } else {
    return false;
  }
  return true;
}

// The sector size of the cooked track types, which psxpack does not pack.
uint32_t CookedSize(const std::string& type) {
  if (type == "MODE1" || type == "MODE2_FORM1") return 2048;
  if (type == "MODE2" || type == "MODE2_FORM_MIX") return 2336;
  if (type == "MODE2_FORM2") return 2324;
  return 0;
}

class ChdBinSource final : public Source {
 public:
  ChdBinSource(std::string path, std::unique_ptr<Source> file, const Header& header, std::vector<MapEntry> map,
               std::vector<BinTrack> tracks, std::vector<std::array<uint8_t, 24>> meta_records)
      : path_(std::move(path)),
        file_(std::move(file)),
        header_(header),
        map_(std::move(map)),
        tracks_(std::move(tracks)),
        meta_records_(std::move(meta_records)),
        needed_(header.hunk_count, false),
        capacity_(CacheHunks(header.hunk_bytes)) {
    for (const BinTrack& t : tracks_) {
      size_ = std::max(size_, t.start + t.sectors * kSectorSize);
      for (uint64_t k = 0; k < t.sectors; ++k) needed_[HunkOf(t.first_frame + k)] = true;
    }
  }

  uint64_t Size() const override { return size_; }

  bool ReadAt(uint64_t pos, void* dst, size_t n) const override {
    std::string problem;
    return ReadChecked(pos, dst, n, &problem);
  }

  bool ReadChecked(uint64_t pos, void* dst, size_t n, std::string* problem) const override {
    problem->clear();
    if (!Contains(pos, n)) return false;
    auto* out = static_cast<uint8_t*>(dst);
    size_t t = 0;
    Hunk hunk;
    uint32_t hunk_number = 0;
    while (n > 0) {
      while (t + 1 < tracks_.size() && tracks_[t + 1].start <= pos) ++t;
      const BinTrack& track = tracks_[t];
      const uint64_t k = (pos - track.start) / kSectorSize;
      const size_t off = static_cast<size_t>((pos - track.start) % kSectorSize);
      const uint64_t byte = (track.first_frame + k) * kFrameBytes;
      const uint32_t h = static_cast<uint32_t>(byte / header_.hunk_bytes);
      const size_t in = static_cast<size_t>(byte % header_.hunk_bytes);
      if (!hunk || hunk_number != h) {
        hunk = Get(h, problem);
        if (!hunk) return false;
        hunk_number = h;
      }
      const size_t take = std::min<size_t>(n, kSectorSize - off);
      const uint8_t* sector = hunk->data() + in;
      if (track.audio) {
        // Samples are big-endian in the CHD, little-endian in a .bin.
        for (size_t i = 0; i < take; ++i) out[i] = sector[(off + i) ^ 1];
      } else {
        std::memcpy(out, sector + off, take);
      }
      out += take;
      pos += take;
      n -= take;
    }
    return true;
  }

  bool CheckWhole(std::string* problem) const override {
    std::unique_lock lock(mutex_);
    while (hashing_) ready_cv_.wait(lock);
    if (!whole_checked_) {
      AdvanceHash(lock, true);
      whole_checked_ = true;
      whole_problem_ = Conclude();
    }
    *problem = whole_problem_;
    return whole_problem_.empty();
  }

 private:
  using Hunk = std::shared_ptr<const std::vector<uint8_t>>;

  struct Entry {
    Hunk data;
    bool ready = false;
    std::string problem;
    std::list<uint32_t>::iterator lru;
  };

  // One thread's decoders, one per codec slot, made when first needed.
  struct Decoders {
    std::unique_ptr<HunkDecoder> slot[kCodecSlots];
    std::vector<uint8_t> input;
  };

  uint32_t HunkOf(uint64_t frame) const { return static_cast<uint32_t>(frame * kFrameBytes / header_.hunk_bytes); }

  // The hunk whose bytes hunk h has: itself, or the one its self
  // references lead to (always earlier, so this ends).
  uint32_t Resolve(uint32_t h) const {
    while (map_[h].type == kSelf) h = static_cast<uint32_t>(map_[h].offset);
    return h;
  }

  std::string HunkProblem(uint32_t h, const std::string& what) const {
    return path_ + ", hunk " + std::to_string(h) + ": " + what;
  }

  // Decodes hunk h (not a self reference) and checks its CRC-16.
  std::string Decode(uint32_t h, Decoders& d, std::vector<uint8_t>& out) const {
    const MapEntry& e = map_[h];
    out.assign(header_.hunk_bytes, 0);
    if (e.type == kUnwritten) return "";
    if (e.type == kStored) {
      if (!file_->ReadAt(e.offset, out.data(), out.size())) return HunkProblem(h, "cannot be read");
    } else {
      std::unique_ptr<HunkDecoder>& decoder = d.slot[e.type];
      const uint32_t tag = header_.codecs[e.type];
      if (!decoder) decoder = MakeHunkDecoder(tag, header_.hunk_bytes);
      if (!decoder) return HunkProblem(h, "this build cannot read the codec " + CodecName(tag));
      d.input.resize(e.length);
      if (!file_->ReadAt(e.offset, d.input.data(), d.input.size())) return HunkProblem(h, "cannot be read");
      std::string error;
      if (!decoder->Decode(d.input.data(), d.input.size(), out.data(), out.size(), &error)) {
        return HunkProblem(h, error + " (" + CodecName(tag) + ")");
      }
    }
    if (e.has_crc) {
      const uint16_t crc = Crc16(out.data(), out.size());
      if (crc != e.crc) {
        char text[96];
        std::snprintf(text, sizeof text, "its CRC-16 is 0x%04X, the map says 0x%04X: the file is damaged", crc, e.crc);
        return HunkProblem(h, text);
      }
    }
    return "";
  }

  // Hunk h's bytes, decoded once whoever asks; null with *problem when
  // it cannot be read or is damaged.
  Hunk Get(uint32_t h, std::string* problem) const {
    const uint32_t g = Resolve(h);
    std::unique_lock lock(mutex_);
    highest_ = std::max(highest_, h);
    for (;;) {
      auto it = cache_.find(g);
      if (it == cache_.end()) break;
      Entry& e = it->second;
      if (!e.ready) {
        ready_cv_.wait(lock);
        continue;
      }
      if (!e.problem.empty()) {
        *problem = e.problem;
        return nullptr;
      }
      lru_.splice(lru_.end(), lru_, e.lru);
      return e.data;
    }
    cache_.emplace(g, Entry{});
    std::unique_ptr<Decoders> decoders;
    if (!free_decoders_.empty()) {
      decoders = std::move(free_decoders_.back());
      free_decoders_.pop_back();
    }
    lock.unlock();

    if (!decoders) decoders = std::make_unique<Decoders>();
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    const std::string fault = Decode(g, *decoders, *bytes);

    lock.lock();
    free_decoders_.push_back(std::move(decoders));
    Entry& e = cache_[g];
    e.ready = true;
    e.problem = fault;
    if (fault.empty()) e.data = std::move(bytes);
    e.lru = lru_.insert(lru_.end(), g);
    Hunk result = e.data;
    Evict();
    ready_cv_.notify_all();
    AdvanceHash(lock, false);
    if (!fault.empty()) *problem = fault;
    return result;
  }

  // Drops the least recently used hunks beyond the capacity: among the
  // oldest few, one the SHA-1 has passed if there is one.
  void Evict() const {
    constexpr int kLooked = 16;
    while (lru_.size() > capacity_) {
      auto victim = lru_.begin();
      int looked = 0;
      for (auto it = lru_.begin(); hashed_ && it != lru_.end() && looked < kLooked; ++it, ++looked) {
        if (*it < front_) {
          victim = it;
          break;
        }
      }
      cache_.erase(*victim);
      lru_.erase(victim);
    }
  }

  // Hashes hunks in order from the front as far as they are ready. With
  // finish, or for a hunk no read will ask for (or one already passed by
  // the reads), decodes what is missing itself. Called with the lock held.
  void AdvanceHash(std::unique_lock<std::mutex>& lock, bool finish) const {
    if (!hashed_ || hashing_ || !hash_problem_.empty()) return;
    hashing_ = true;
    while (front_ < header_.hunk_count) {
      const uint32_t h = front_;
      auto it = cache_.find(Resolve(h));
      Hunk data;
      if (it != cache_.end() && it->second.ready) {
        if (!it->second.problem.empty()) {
          hash_problem_ = it->second.problem;
          break;
        }
        data = it->second.data;
      } else if (it != cache_.end()) {
        break;  // being decoded: its decoder comes back here
      } else if (finish || h <= highest_ || !needed_[h]) {
        std::string problem;
        lock.unlock();
        data = Get(h, &problem);
        lock.lock();
        if (!data) {
          hash_problem_ = problem;
          break;
        }
      } else {
        break;
      }
      const uint64_t at = uint64_t{h} * header_.hunk_bytes;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(header_.hunk_bytes, header_.logical_bytes - at));
      lock.unlock();
      raw_sha1_.Update(data->data(), n);
      lock.lock();
      ++front_;
    }
    hashing_ = false;
    ready_cv_.notify_all();
  }

  // The SHA-1s against the header, once every hunk has been hashed.
  std::string Conclude() const {
    if (!hash_problem_.empty() || !hashed_) return hash_problem_;
    const Sha1::Digest raw = raw_sha1_.Finish();
    if (!AllZero(header_.raw_sha1) && raw != header_.raw_sha1) {
      return path_ + ": the SHA-1 of its data is " + Sha1::Hex(raw) + ", the header says " +
             Sha1::Hex(header_.raw_sha1) + ": the file is damaged";
    }
    if (AllZero(header_.sha1)) return "";
    // The overall SHA-1: the raw one, then the hashed metadata's records
    // (tag, SHA-1 of the data) in byte order.
    std::vector<std::array<uint8_t, 24>> records = meta_records_;
    std::sort(records.begin(), records.end());
    Sha1 overall;
    overall.Update(raw.data(), raw.size());
    for (const auto& r : records) overall.Update(r.data(), r.size());
    const Sha1::Digest all = overall.Finish();
    if (all != header_.sha1) {
      return path_ + ": the SHA-1 of its data and metadata is " + Sha1::Hex(all) + ", the header says " +
             Sha1::Hex(header_.sha1) + ": the file is damaged";
    }
    return "";
  }

  const std::string path_;
  const std::unique_ptr<Source> file_;
  const Header header_;
  const std::vector<MapEntry> map_;
  const std::vector<BinTrack> tracks_;
  const std::vector<std::array<uint8_t, 24>> meta_records_;
  std::vector<bool> needed_;  // hunks that hold a sector of the .bin
  // Whether there is a SHA-1 to check (an uncompressed CHD has none).
  const bool hashed_ = !AllZero(header_.raw_sha1) || !AllZero(header_.sha1);
  const size_t capacity_;
  uint64_t size_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable ready_cv_;
  mutable std::unordered_map<uint32_t, Entry> cache_;
  mutable std::list<uint32_t> lru_;  // ready hunks, least recently used first
  mutable std::vector<std::unique_ptr<Decoders>> free_decoders_;
  mutable uint32_t highest_ = 0;  // the highest hunk a read asked for
  mutable uint32_t front_ = 0;    // the next hunk to hash
  mutable bool hashing_ = false;
  mutable std::string hash_problem_;
  mutable Sha1 raw_sha1_;
  mutable bool whole_checked_ = false;
  mutable std::string whole_problem_;
};

// A CHD in the folder of the child CHD at path whose SHA-1 is sha1 and
// that needs no parent itself (a copy of the child has that SHA-1 too),
// the first in name order; "" when there is none.
std::string FindParent(const std::string& path, const std::array<uint8_t, kSha1Size>& sha1) {
  const std::string folder = platform::FolderOf(path);
  std::vector<std::string> names;
  if (!platform::ListFolder(folder, &names)) return "";
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string candidate = platform::JoinPath(folder, name);
    if (!IsChdPath(name)) continue;
    std::string why;
    const std::unique_ptr<FileSource> file = FileSource::Open(candidate, &why);
    uint8_t b[kHeaderSize];
    if (!file || !file->ReadAt(0, b, sizeof b) || std::memcmp(b, kTag, kTagSize) != 0 ||
        platform::get_u32be(&b[kHeaderVersion]) != kVersion) {
      continue;
    }
    const bool child =
        std::any_of(&b[kHeaderParentSha1], &b[kHeaderParentSha1 + kSha1Size], [](uint8_t v) { return v != 0; });
    if (!child && std::equal(sha1.begin(), sha1.end(), &b[kHeaderSha1])) return candidate;
  }
  return "";
}

// What to do with a child CHD: the parent it needs by its SHA-1, the
// parent's path when it was found (or "": not looked for, or not there),
// and the chdman command that makes the child whole.
std::string ParentProblem(const std::string& path, const std::array<uint8_t, kSha1Size>& sha1, bool looked,
                          const std::string& parent) {
  const std::string copy = "chdman copy -i " + platform::QuoteArgument(path) + " -ip " +
                           (parent.empty() ? "PARENT.chd" : platform::QuoteArgument(parent)) + " -o WHOLE.chd";
  std::string text = path + " needs its parent CHD, whose SHA-1 is " + Sha1::Hex(sha1);
  if (!parent.empty()) return text + ": that is " + parent + ", and " + copy + " makes it whole";
  if (looked) text += " and which is not in its folder";
  return text + ": " + copy + " makes it whole";
}

// The checks of the header that come before its metadata is read; a child
// CHD's parent is looked for in its folder with look_for_parent.
bool ReadHeader(const Source& file, const std::string& path, bool look_for_parent, Header* h, std::string* problem) {
  uint8_t b[kHeaderSize] = {};
  const size_t got = static_cast<size_t>(std::min<uint64_t>(file.Size(), kHeaderSize));
  if (!file.ReadAt(0, b, got) || got < 16 || std::memcmp(b, kTag, kTagSize) != 0) {
    *problem = path + " is not a CHD image: it does not begin with \"MComprHD\"";
    return false;
  }
  h->version = platform::get_u32be(&b[kHeaderVersion]);
  const uint32_t length = platform::get_u32be(&b[kHeaderLength]);
  if (h->version >= 1 && h->version < kVersion) {
    *problem = path + " is a version " + std::to_string(h->version) +
               " CHD: chdman copy converts it to version 5";
    return false;
  }
  if (h->version != kVersion) {
    *problem = path + " is a CHD of version " + std::to_string(h->version) + ": psxpack reads version 5";
    return false;
  }
  if (length != kHeaderSize || got < kHeaderSize) {
    *problem = path + ": its header is damaged: " + std::to_string(got < kHeaderSize ? got : length) +
               " bytes, a version 5 header has 124";
    return false;
  }
  for (int i = 0; i < kCodecSlots; ++i) h->codecs[i] = platform::get_u32be(&b[kHeaderCodecs + 4 * static_cast<size_t>(i)]);
  h->logical_bytes = platform::get_u64be(&b[kHeaderLogicalBytes]);
  h->map_offset = platform::get_u64be(&b[kHeaderMapOffset]);
  h->meta_offset = platform::get_u64be(&b[kHeaderMetaOffset]);
  h->hunk_bytes = platform::get_u32be(&b[kHeaderHunkBytes]);
  h->unit_bytes = platform::get_u32be(&b[kHeaderUnitBytes]);
  std::memcpy(h->raw_sha1.data(), &b[kHeaderRawSha1], kSha1Size);
  std::memcpy(h->sha1.data(), &b[kHeaderSha1], kSha1Size);
  std::memcpy(h->parent_sha1.data(), &b[kHeaderParentSha1], kSha1Size);
  if (!AllZero(h->parent_sha1)) {
    *problem = ParentProblem(path, h->parent_sha1, look_for_parent,
                             look_for_parent ? FindParent(path, h->parent_sha1) : "");
    return false;
  }
  return true;
}

struct Metadata {
  std::vector<std::string> tracks;  // CHT2 or CHTR texts, in chain order
  std::vector<std::array<uint8_t, 24>> hashed;
};

// Follows the metadata chain; refuses what is not a CD.
bool ReadMetadata(const Source& file, const std::string& path, const Header& h, Metadata* meta,
                  std::string* problem) {
  uint64_t at = h.meta_offset;
  uint64_t read = 0;
  for (int count = 0; at != 0; ++count) {
    uint8_t e[kMetaHeaderSize];
    if (count == kMaxMetaEntries || !file.Contains(at, kMetaHeaderSize) || !file.ReadAt(at, e, sizeof e)) {
      *problem = path + ": its metadata is damaged: " +
                 (count == kMaxMetaEntries ? "more than " + std::to_string(kMaxMetaEntries) + " entries"
                                           : "an entry lies outside the file");
      return false;
    }
    const uint32_t tag = platform::get_u32be(&e[kMetaTag]);
    const uint8_t flags = e[kMetaFlags];
    const uint32_t length = platform::get_u24be(&e[kMetaLength]);
    const uint64_t next = platform::get_u64be(&e[kMetaNext]);
    if (!file.Contains(at + kMetaHeaderSize, length)) {
      *problem = path + ": its metadata is damaged: an entry lies outside the file";
      return false;
    }
    const char* other = nullptr;
    switch (tag) {
      case kMetaHardDisk: case kMetaIdent: case kMetaKey: case kMetaCis: other = "a hard disk"; break;
      case kMetaChgd: case kMetaChgt: other = "a GD-ROM"; break;
      case kMetaDvd: other = "a DVD"; break;
      case kMetaAv: case kMetaAvLd: other = "a LaserDisc"; break;
      case kMetaChcd:
        *problem = path + " describes its tracks in the oldest CD form (CHCD), which psxpack does not read";
        return false;
      default: break;
    }
    if (other != nullptr) {
      *problem = path + " holds " + other + ", not a CD";
      return false;
    }
    const bool track = tag == kMetaCht2 || tag == kMetaChtr;
    if (track && length > kMaxTrackRecord) {
      *problem = path + ": its metadata is damaged: a track record of " + Count(length) + " bytes";
      return false;
    }
    if (track || (flags & kMetaFlagHashed) != 0) {
      read += length;
      if (read > kMaxMetaBytesRead) {
        *problem = path + ": its metadata is damaged: more than " + Count(kMaxMetaBytesRead) + " bytes of it";
        return false;
      }
      std::vector<uint8_t> data(length);
      if (!file.ReadAt(at + kMetaHeaderSize, data.data(), data.size())) {
        *problem = path + ": its metadata cannot be read";
        return false;
      }
      if (track) meta->tracks.emplace_back(data.begin(), data.end());
      if ((flags & kMetaFlagHashed) != 0) {
        std::array<uint8_t, 24> r{};
        platform::put_be(r.data(), tag, 4);
        const Sha1::Digest d = Sha1::Of(data.data(), data.size());
        std::copy(d.begin(), d.end(), r.begin() + 4);
        meta->hashed.push_back(r);
      }
    }
    at = next;
  }
  if (meta->tracks.empty()) {
    *problem = path + " is not a CD image: it has no track metadata (CHT2)";
    return false;
  }
  return true;
}

// OpenChd's work, a child's parent looked for in its folder with look_for_parent.
bool Open(std::unique_ptr<Source> file, const std::string& path, bool look_for_parent, Layout* layout,
          std::unique_ptr<Source>* bytes, std::string* problem);

}  // namespace

bool ParseTrackRecord(std::string_view text, TrackRecord* track, std::string* problem) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  *track = TrackRecord{};
  bool has_track = false, has_type = false, has_frames = false;
  const auto number = [](std::string_view v, uint32_t* out) {
    if (v.empty() || v.size() > 7) return false;
    uint32_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    *out = n;
    return true;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view field = text.substr(at, end - at);
    at = end + 1;
    if (field.empty()) continue;
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) {
      *problem = "\"" + std::string(field) + "\" is no KEY:value field";
      return false;
    }
    const std::string_view key = field.substr(0, colon), value = field.substr(colon + 1);
    uint32_t n = 0;
    bool ok = true;
    if (key == "TRACK") {
      ok = number(value, &n) && n >= 1 && n <= static_cast<uint32_t>(kMaxTracks);
      track->number = static_cast<int>(n);
      has_track = true;
    } else if (key == "TYPE") {
      track->type = std::string(value);
      has_type = true;
    } else if (key == "SUBTYPE") {
      track->subtype = std::string(value);
    } else if (key == "FRAMES") {
      ok = number(value, &track->frames);
      has_frames = true;
    } else if (key == "PREGAP") {
      ok = number(value, &track->pregap);
    } else if (key == "PGTYPE") {
      track->pregap_stored = !value.empty() && value[0] == 'V';
    } else if (key == "POSTGAP") {
      ok = number(value, &track->postgap);
    }
    if (!ok) {
      *problem = "the value of " + std::string(key) + " is not a number it can be: " + std::string(value);
      return false;
    }
  }
  if (!has_track || !has_type || !has_frames) {
    *problem = "it lacks TRACK, TYPE or FRAMES";
    return false;
  }
  return true;
}

size_t CacheHunks(uint32_t hunk_bytes) {
  return std::clamp<size_t>(static_cast<size_t>(kCacheBytes / hunk_bytes), kMinCacheHunks, kMaxCacheHunks);
}

bool IsChdPath(std::string_view path) { return platform::EndsInAnyCase(path, ".chd"); }

bool OpenChd(const std::string& path, Layout* layout, std::unique_ptr<Source>* bytes, std::string* problem) {
  std::string why;
  std::unique_ptr<Source> file = FileSource::Open(path, &why);
  if (!file) {
    *problem = "Cannot open " + path;
    return false;
  }
  return Open(std::move(file), path, true, layout, bytes, problem);
}

bool OpenChd(std::unique_ptr<Source> file, const std::string& path, Layout* layout, std::unique_ptr<Source>* bytes,
             std::string* problem) {
  return Open(std::move(file), path, false, layout, bytes, problem);
}

namespace {

bool Open(std::unique_ptr<Source> file, const std::string& path, bool look_for_parent, Layout* layout,
          std::unique_ptr<Source>* bytes, std::string* problem) {
  Header header;
  if (!ReadHeader(*file, path, look_for_parent, &header, problem)) return false;
  Metadata meta;
  if (!ReadMetadata(*file, path, header, &meta, problem)) return false;
  if (header.unit_bytes != kFrameBytes || header.hunk_bytes == 0 || header.hunk_bytes % kFrameBytes != 0) {
    *problem = path + " is not a CD image: units of " + Count(header.unit_bytes) + " bytes and hunks of " +
               Count(header.hunk_bytes) + ", where a CD has frames of 2,448 bytes";
    return false;
  }
  if (header.hunk_bytes > kMaxHunkBytes) {
    *problem = path + " has hunks of " + Count(header.hunk_bytes) + " bytes; psxpack reads hunks of at most " +
               Count(kMaxHunkBytes) + " (chdman copy -hs 19584 rewrites it with the usual size)";
    return false;
  }
  for (int i = 0; i < kCodecSlots; ++i) {
    const uint32_t tag = header.codecs[i];
    if (tag == 0) {
      for (int j = i + 1; j < kCodecSlots; ++j) {
        if (header.codecs[j] != 0) {
          *problem = path + ": its header is damaged: a codec after an empty slot";
          return false;
        }
      }
      break;
    }
    if (!MakeHunkDecoder(tag, header.hunk_bytes)) {
      *problem = path + " is compressed with " + CodecName(tag) + ", a codec this build cannot read";
      return false;
    }
  }
  const uint64_t frames = header.logical_bytes / kFrameBytes;
  if (frames > kMaxStreamFrames) {
    *problem = path + " holds " + Count(frames) + " frames, more than the " + Count(kMaxDiscSectors) +
               " sectors that a CD's times can say";
    return false;
  }
  header.hunk_count = static_cast<uint32_t>((header.logical_bytes + header.hunk_bytes - 1) / header.hunk_bytes);

  std::vector<MapEntry> map;
  if (!ReadMap(*file, header, &map, problem)) {
    *problem = path + (problem->starts_with(kCutShort) ? " is " : ": ") + *problem;
    return false;
  }
  for (uint32_t h = 0; h < header.hunk_count; ++h) {
    if (map[h].type == kParent) {
      *problem = path + ": its hunk map is damaged: hunk " + std::to_string(h) +
                 " is in a parent CHD, and the header names none";
      return false;
    }
  }

  // The tracks, and the cue sheet chdman would extract for them.
  CueSheet sheet;
  sheet.files.push_back(CueFile{path, FileType::kBinary, 0});
  std::vector<BinTrack> bin;
  uint64_t frame = 0, pos = 0;
  for (size_t i = 0; i < meta.tracks.size(); ++i) {
    TrackRecord r;
    std::string what;
    if (!ParseTrackRecord(meta.tracks[i], &r, &what)) {
      *problem = path + ": track record " + std::to_string(i + 1) + " is damaged: " + what;
      return false;
    }
    const std::string name = path + ", track " + Two(static_cast<int>(i + 1));
    if (r.number != static_cast<int>(i + 1)) {
      *problem = name + ": the record says track " + Two(r.number) + ": the tracks are out of order";
      return false;
    }
    TrackMode mode;
    if (!ModeOf(r.type, &mode)) {
      const uint32_t cooked = CookedSize(r.type);
      *problem = cooked != 0 ? name + " is " + r.type + ", sectors of " + Count(cooked) +
                                   " bytes: psxpack needs 2,352-byte sectors (MODE1_RAW, MODE2_RAW or AUDIO)"
                             : name + " has the unknown type " + r.type;
      return false;
    }
    if (i == 0 && mode == TrackMode::kAudio) {
      *problem = name + " is AUDIO: the first track must be a data track";
      return false;
    }
    if (i == 0 && r.pregap > 0) {
      *problem = name + " has a pregap: the first track must start at sector 0";
      return false;
    }
    if (r.frames == 0 || (r.pregap_stored && r.pregap >= r.frames)) {
      *problem = name + ": " + Count(r.frames) + " frames, " + (r.frames == 0 ? "none" : "all of them pregap");
      return false;
    }
    CueTrack t;
    t.number = r.number;
    t.mode = mode;
    if (r.pregap_stored && r.pregap > 0) {
      t.indexes.push_back(CueIndex{0, static_cast<uint32_t>(pos), 0, 0});
      t.indexes.push_back(CueIndex{1, static_cast<uint32_t>(pos + r.pregap), 0, 0});
    } else {
      t.pregap = r.pregap;
      t.indexes.push_back(CueIndex{1, static_cast<uint32_t>(pos), 0, 0});
    }
    t.postgap = r.postgap;
    sheet.tracks.push_back(t);
    bin.push_back(BinTrack{pos * kSectorSize, r.frames, frame, mode == TrackMode::kAudio});
    pos += r.frames;
    frame += r.frames + (kTrackPadding - r.frames % kTrackPadding) % kTrackPadding;
    if (pos > kMaxDiscSectors) break;  // BuildLayout says so
  }
  if (pos <= kMaxDiscSectors && frame > frames) {
    *problem = path + ": its tracks need " + Count(frame) + " frames, its data holds " + Count(frames);
    return false;
  }
  CueProblem p;
  if (!BuildLayout(sheet, {FileData{0, pos * kSectorSize}}, layout, &p)) {
    *problem = path + ": " + p.message;
    return false;
  }
  std::vector<std::unique_ptr<Source>> files;
  files.push_back(std::make_unique<ChdBinSource>(path, std::move(file), header, std::move(map), std::move(bin),
                                                 std::move(meta.hashed)));
  *bytes = std::make_unique<JoinedSource>(std::move(files), *layout);
  return true;
}

}  // namespace

}  // namespace disc::chd
