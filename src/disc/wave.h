// WAVE files, as cue sheets name them for audio tracks.
//
//   [0x00] "RIFF"  [0x04] u32 size  [0x08] "WAVE"
//   then chunks: [0] 4-byte id  [4] u32 size  [8] size bytes, padded to even
//   "fmt ": [0] u16 format (1: PCM)  [2] u16 channels  [4] u32 sample rate
//           [8] u32 bytes a second  [12] u16 bytes a sample frame
//           [14] u16 bits a sample
//   "data": the samples, little-endian
//
// Only CD audio is taken: 44,100 Hz, 16-bit, two channels, PCM.
#pragma once

#include <string>

#include "disc/layout.h"
#include "disc/source.h"

namespace disc {

// Finds the data chunk of a WAVE file holding CD audio. Returns false with
// *problem saying what the file is instead.
bool FindWaveData(const Source& file, FileData* data, std::string* problem);

}  // namespace disc
