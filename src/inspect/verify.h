// verify and extract: the two subcommands that read every block.
#pragma once

#include <string>
#include <vector>

#include "disc/layout.h"
#include "disc/source.h"
#include "disc/toc.h"
#include "inspect/reader.h"

namespace inspect {

// Checks every rule of the layout, in order: the structure (ReadContainer
// with Rules::kAll), then each disc image given (one per disc, in disc
// order; its block count and, in a multi-disc container, the table of
// contents its tracks give (layouts[k]'s, one data track when layouts is
// empty), then its bytes zero-completed to whole blocks against each
// block), then every block, and last what only a whole image can tell (a
// CHD image's SHA-1). Returns "" when all hold, else the first broken
// rule. `threads` as for ForEachBlock. Once the structure holds,
// *warnings (when given) gets disc::DiscWarnings of its discs as they are
// stored, with the game codes of their ISO headers: they break no rule of
// the layout. When all hold, *notes (when given) gets IndexEndNotes of the
// container.
std::string Verify(const disc::Source& container, const std::vector<const disc::Source*>& images,
                   const std::vector<std::string>& image_names, unsigned threads,
                   const std::vector<const disc::Layout*>& layouts = {}, std::vector<std::string>* warnings = nullptr,
                   std::string* notes = nullptr);

// One line per disc on what ends its index table: "disc 1: 188 blocks,
// closed by an index entry at offset 0x34CB5E", "... blocks, a zero index
// entry after the last (no closing entry)" or "disc 1: 32256 blocks, the
// index table full (no room for a closing entry)".
std::string IndexEndNotes(const Container& c);

struct ExtractOptions {
  bool force = false;     // replace files that exist
  unsigned threads = 0;   // as for ForEachBlock
};

// Writes dir/discN.bin and dir/discN.cue for every disc, then
// dir/discs.m3u; creates dir when it is missing. The .bin holds the disc's
// blocks, block count x 0x9300 bytes, cut at the table of contents' end
// (the lead-out sector x 2,352 bytes) when that lies inside the last block;
// the .cue lists the table's tracks. A disc whose table breaks a rule (see
// Disc::toc_problem) is written whole with one data track, and the log
// says why. Only these names are written, never a path from the
// container. Without force, a file that exists is an error before
// anything is written; with it, the old entry is removed and a new file
// created, so a link in dir is replaced, never followed. Returns "" or the
// problem; an image that could not be completed is removed. Progress lines
// go to *log.
std::string Extract(const disc::Source& source, const Container& c, const std::string& dir, const ExtractOptions& options,
                    std::string* log);

}  // namespace inspect
