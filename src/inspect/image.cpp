#include "inspect/image.h"

namespace inspect {

std::unique_ptr<disc::JoinedSource> OpenImage(const std::string& path, std::string* problem) {
  // The path itself first, for the message every file of the inspector
  // gets when it does not open.
  std::unique_ptr<disc::FileSource> file = disc::FileSource::Open(path, problem);
  if (!file) return nullptr;
  disc::Disc d;
  if (disc::IsCuePath(path)) {
    file.reset();
    if (!disc::OpenDisc(path, &d, problem)) return nullptr;
  } else {
    d.path = path;
    d.layout = disc::RawLayout(file->Size());
    d.file_paths.push_back(path);
    d.files.push_back(std::move(file));
  }
  return std::make_unique<disc::JoinedSource>(std::move(d));
}

}  // namespace inspect
