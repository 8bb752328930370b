// The container reader the inspector is built on (disc/pbp), under the
// names the inspector's code uses.
#pragma once

#include "disc/pbp/blocks.h"
#include "disc/pbp/container.h"
#include "disc/pbp/pbp.h"

namespace inspect {

using disc::pbp::BlockLoader;
using disc::pbp::Container;
using disc::pbp::CueText;
using disc::pbp::Disc;
using disc::pbp::ExtractedSize;
using disc::pbp::ExtractedTracks;
using disc::pbp::IndexEnd;
using disc::pbp::IndexEntry;
using disc::pbp::Kind;
using disc::pbp::ReadContainer;
using disc::pbp::Rules;
using disc::pbp::Section;
using disc::pbp::SfoItem;
using disc::pbp::SpecialRule;
using disc::pbp::SplitGameCode;
using disc::pbp::TocFitsBlocks;
using disc::pbp::TocProblemText;

}  // namespace inspect
