// libFuzzer target over the reading of a disc image's file system: the
// ISO 9660 reader, SYSTEM.CNF's boot line, the reports of `disc` and the
// warnings of a run given that disc twice.
//
//   [0] u32 sectors of the data track (0, or not less than the disc's:
//       one data track; else an audio track starts there)
//   [4] the disc as a sparse file (sparse.h)
#include <cstdint>
#include <vector>

#include "container/bytes.h"
#include "disc/layout.h"
#include "disc/warnings.h"
#include "fuzz/sparse.h"
#include "inspect/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint32_t track_sectors = eboot::get_u32le(data);
  inspect_fuzz::SparseSource source(data + 4, size - 4);
  disc::Layout layout = disc::RawLayout(source.Size());
  if (track_sectors > 0 && track_sectors < layout.Sectors()) {
    layout.tracks.push_back(disc::Track{2, disc::TrackMode::kAudio, track_sectors});
  }
  std::vector<inspect::ImageFacts> images = {inspect::Describe(source, layout)};
  images.front().path = "fuzz";
  (void)inspect::DiscText(images);
  (void)inspect::DiscJson(images);
  const disc::GivenDisc given = {1, "", &source, layout.DataTrackSectors(), "SLUS01234", false};
  disc::GivenDisc again = given;
  again.number = 2;
  (void)disc::DiscWarnings({given, again});
  return 0;
}
