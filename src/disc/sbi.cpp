#include "disc/sbi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "disc/pbp/pbp.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace disc {
namespace {

bool Bcd(uint8_t b, unsigned below, unsigned* value) {
  if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
  *value = (b >> 4) * 10u + (b & 0x0Fu);
  return *value < below;
}

std::string Hex(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%zX", n);
  return text;
}

}  // namespace

bool LibCryptKey(const uint8_t* data, size_t size, uint16_t* key, std::string* problem) {
  if (size < kSbiMagic.size() || std::memcmp(data, kSbiMagic.data(), kSbiMagic.size()) != 0) {
    *problem = "not an SBI file: it does not begin with \"SBI\\0\"";
    return false;
  }
  uint16_t bits = 0;
  size_t record = 1;
  for (size_t at = kSbiMagic.size(); at < size; at += kSbiRecordSize, ++record) {
    const std::string where = "record " + std::to_string(record) + " (at " + Hex(at) + ")";
    if (size - at < kSbiRecordSize) {
      *problem = where + " has " + std::to_string(size - at) + " of its " + std::to_string(kSbiRecordSize) +
                 " bytes: the file is cut short";
      return false;
    }
    const uint8_t* r = data + at;
    if (r[kSbiTypeField] != kSbiTypeQ) {
      *problem = where + " is of type " + std::to_string(r[kSbiTypeField]) + ", not 1 (a whole Q sub-channel)";
      return false;
    }
    unsigned minute = 0, second = 0, frame = 0;
    if (!Bcd(r[kSbiTimeField], 100, &minute) || !Bcd(r[kSbiTimeField + 1], 60, &second) ||
        !Bcd(r[kSbiTimeField + 2], 75, &frame)) {
      char time[16];
      std::snprintf(time, sizeof time, "%02X:%02X:%02X", r[kSbiTimeField], r[kSbiTimeField + 1], r[kSbiTimeField + 2]);
      *problem = where + ": its time " + time + " is no BCD minute, second and frame";
      return false;
    }
    const uint32_t absolute = (minute * 60 + second) * 75 + frame;
    const auto it = std::find(kLibCryptFrames.begin(), kLibCryptFrames.end(), absolute);
    if (it != kLibCryptFrames.end()) bits |= static_cast<uint16_t>(0x8000u >> (it - kLibCryptFrames.begin()));
  }
  *key = bits;
  return true;
}

std::string FindSbi(const std::string& disc_path) {
  // Disc N of a container has the name readers look for beside a
  // multi-disc container, GAME_N.sbi (and #1 of a one-disc one GAME.sbi
  // too): one GAME.sbi would give one disc's key to every disc.
  pbp::PbpPath container;
  const bool numbered = pbp::IsPbpPath(disc_path, &container) && container.disc != pbp::kNoDisc;
  const std::string path = numbered ? container.container : disc_path;
  const std::string folder = platform::FolderOf(path);
  const std::string name = path.substr(folder.size());
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::vector<std::string> wanted;
  if (numbered) wanted.push_back(stem + "_" + std::to_string(container.disc) + ".sbi");
  if (!numbered || container.disc == 1) wanted.push_back(stem + ".sbi");
  std::vector<std::string> names;
  if (!platform::ListFolder(folder, &names)) return {};
  for (const std::string& want : wanted) {
    std::vector<std::string> found;
    for (const std::string& n : names) {
      if (platform::FoldCase(n) == platform::FoldCase(want)) found.push_back(n);
    }
    if (found.empty()) continue;
    // The exact name, else the first in byte order, so that the choice
    // does not depend on the order the system lists names in.
    std::sort(found.begin(), found.end());
    const auto exact = std::find(found.begin(), found.end(), want);
    return platform::JoinPath(folder, exact != found.end() ? *exact : found.front());
  }
  return {};
}

}  // namespace disc
