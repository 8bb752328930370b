#include "support/chdman.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <system_error>

#include "platform/platform.h"
#include "support/chd_map.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

// A record, one gzip file per run named by the run's key:
//   "psxpack-chdman-run 1\n"
//   "status N\n"
//   "out N\n" N bytes, "err N\n" N bytes
//   per file written or changed: "file NAME\n" "N\n" N bytes (NAME relative to the run's directory, '/' between parts)
constexpr char kRecordTag[] = "psxpack-chdman-run 1\n";

struct FileSum {
  uint64_t size = 0;
  uint32_t crc = 0;
  bool operator==(const FileSum&) const = default;
};

// Every regular file under dir by its relative name, with its size and CRC-32.
std::map<std::string, FileSum> Survey(const std::string& dir) {
  std::map<std::string, FileSum> files;
  std::vector<char> chunk(1 << 20);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(platform::Path(dir))) {
    if (!e.is_regular_file()) continue;
    const std::u8string name = e.path().lexically_relative(platform::Path(dir)).generic_u8string();
    FileSum sum;
    sum.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    std::ifstream in(e.path(), std::ios::binary);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      const auto n = static_cast<uInt>(in.gcount());
      sum.crc = static_cast<uint32_t>(crc32(sum.crc, reinterpret_cast<const Bytef*>(chunk.data()), n));
      sum.size += n;
    }
    files[std::string(name.begin(), name.end())] = sum;
  }
  return files;
}

// The run's key: FNV-1a over its arguments, a path inside dir as "@/"
// and its name there, and the files it finds.
std::string Key(const std::vector<std::string>& args, const std::string& dir,
                const std::map<std::string, FileSum>& files) {
  uint64_t h = 0xCBF29CE484222325u;
  auto mix = [&h](const std::string& s) {
    for (const char c : s + '\0') h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  };
  for (std::string a : args) {
    if (a.size() > dir.size() && a.compare(0, dir.size(), dir) == 0 && (a[dir.size()] == '/' || a[dir.size()] == '\\')) {
      a = "@" + a.substr(dir.size());
      std::replace(a.begin(), a.end(), '\\', '/');
    }
    mix(a);
  }
  for (const auto& [name, sum] : files) mix(name + ' ' + std::to_string(sum.size) + ' ' + std::to_string(sum.crc));
  char key[17];
  std::snprintf(key, sizeof key, "%016" PRIx64, h);
  return key;
}

gzFile OpenGz(const std::string& path, const char* mode) {
#ifdef _WIN32
  return gzopen_w(platform::Wide(path).c_str(), mode);
#else
  return gzopen(path.c_str(), mode);
#endif
}

bool PutBytes(gzFile gz, const std::string& head, const char* data, size_t n) {
  const std::string line = head + ' ' + std::to_string(n) + '\n';
  return gzwrite(gz, line.data(), static_cast<unsigned>(line.size())) == static_cast<int>(line.size()) &&
         (n == 0 || gzwrite(gz, data, static_cast<unsigned>(n)) == static_cast<int>(n));
}

// Writes the record of a run that ended with r and wrote or changed the
// files of after that before did not have so; under a temporary name
// first, since tests running at once may record the same run.
void Record(const std::string& records, const std::string& key, const RunResult& r, const std::string& dir,
            const std::map<std::string, FileSum>& before, const std::map<std::string, FileSum>& after) {
  std::error_code ec;
  fs::create_directories(platform::Path(records), ec);
  const std::string temp = records + "/" + key + ".part" + std::to_string(std::random_device()());
  gzFile gz = OpenGz(temp, "wb1");
  bool ok = gz != nullptr;
  const std::string status = "status " + std::to_string(r.status) + "\n";
  ok = ok && gzputs(gz, kRecordTag) > 0 && gzputs(gz, status.c_str()) > 0 &&
       PutBytes(gz, "out", r.out.data(), r.out.size()) && PutBytes(gz, "err", r.err.data(), r.err.size());
  for (const auto& [name, sum] : after) {
    const auto was = before.find(name);
    if (was != before.end() && was->second == sum) continue;
    const fixtures::Bytes bytes = fixtures::ReadFile(dir + "/" + name);
    ok = ok && gzputs(gz, ("file " + name + "\n").c_str()) > 0 &&
         PutBytes(gz, "", reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  if (gz != nullptr && gzclose(gz) != Z_OK) ok = false;
  if (ok) fs::rename(platform::Path(temp), platform::Path(records + "/" + key + ".gz"), ec);
  if (!ok || ec) {
    std::fprintf(stderr, "cannot record the chdman run %s in %s\n", key.c_str(), records.c_str());
    std::abort();
  }
}

// Reads a line of the record, without its line end.
bool GetLine(gzFile gz, std::string* line) {
  char buf[4096];
  if (gzgets(gz, buf, sizeof buf) == nullptr) return false;
  *line = buf;
  if (line->empty() || line->back() != '\n') return false;
  line->pop_back();
  return true;
}

// Reads a " N" count line's N bytes after the word head.
bool GetBytes(gzFile gz, const std::string& head, std::string* bytes) {
  std::string line;
  if (!GetLine(gz, &line) || line.compare(0, head.size() + 1, head + " ") != 0) return false;
  const size_t n = std::strtoull(line.c_str() + head.size() + 1, nullptr, 10);
  bytes->resize(n);
  return n == 0 || gzread(gz, bytes->data(), static_cast<unsigned>(n)) == static_cast<int>(n);
}

// Plays the record back: its files written into dir, its status and output returned.
bool Replay(const std::string& path, const std::string& dir, RunResult* r) {
  gzFile gz = OpenGz(path, "rb");
  if (gz == nullptr) return false;
  std::string line;
  bool ok = GetLine(gz, &line) && line + "\n" == kRecordTag && GetLine(gz, &line) && line.rfind("status ", 0) == 0;
  if (ok) r->status = std::atoi(line.c_str() + 7);
  ok = ok && GetBytes(gz, "out", &r->out) && GetBytes(gz, "err", &r->err);
  while (ok && GetLine(gz, &line)) {
    std::string bytes;
    ok = line.rfind("file ", 0) == 0 && GetBytes(gz, "", &bytes);
    if (!ok) break;
    const std::string target = dir + "/" + line.substr(5);
    std::error_code ec;
    fs::create_directories(platform::Path(target).parent_path(), ec);
    fixtures::WriteFile(target, fixtures::Bytes(bytes.begin(), bytes.end()));
  }
  gzclose(gz);
  return ok;
}

// The directory of recorded runs to replay, or "" to run chdman.
std::string ReplayDir() {
#ifdef PSXPACK_CHDMAN_RUNS
  return PSXPACK_CHDMAN_RUNS;
#else
  const char* dir = std::getenv("PSXPACK_CHDMAN_REPLAY");
  return dir != nullptr ? dir : "";
#endif
}

}  // namespace

bool HaveChdman() { return !ReplayDir().empty() || !FindChdman().empty(); }

RunResult RunChdman(const std::vector<std::string>& args, const std::string& dir, unsigned time_limit) {
  if (const std::string runs = ReplayDir(); !runs.empty()) {
    const std::string key = Key(args, dir, Survey(dir));
    RunResult r;
    if (!Replay(runs + "/" + key + ".gz", dir, &r)) {
      r = RunResult{};
      r.status = 127;
      r.err = "no recorded chdman run " + key + " in " + runs +
              ": the tests of a Linux build record them with PSXPACK_CHDMAN_RECORD";
    }
    return r;
  }
  const char* records = std::getenv("PSXPACK_CHDMAN_RECORD");
  if (records == nullptr || *records == '\0') return Run(FindChdman(), args, dir, {}, time_limit);
  const std::map<std::string, FileSum> before = Survey(dir);
  const std::string key = Key(args, dir, before);
  const RunResult r = Run(FindChdman(), args, dir, {}, time_limit);
  Record(records, key, r, dir, before, Survey(dir));
  return r;
}

}  // namespace testkit
