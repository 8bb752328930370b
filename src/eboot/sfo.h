// PARAM.SFO: the title and game-code patch.
#pragma once

#include <cstddef>
#include <cstdint>

// Rewrites the value field and the data length of every entry keyed "TITLE"
// with title, and changes no other byte. The header and the entries locate
// everything it touches: the image must be one that PatchSfo takes.
void SetSFOTitle(uint8_t* sfo, const char* title);

namespace eboot {

// True when an image of size bytes, as it stands, is one the patch can
// take: its size is 0x112 to 1 MiB, and its entry table, every key that the
// patch compares and every TITLE value field lie inside it.
bool SfoIsValid(const uint8_t* sfo, size_t size);

// The PARAM.SFO patch: the title into every TITLE entry, then the game code
// and its NUL at 0x108 (over the title, where the two meet). False, with
// the image untouched, when it is not valid, or when writing the title
// changes what later entries locate (a TITLE field over the entry table, a
// key or the header) so that the patch would leave the image.
bool PatchSfo(uint8_t* sfo, size_t size, const char* title, const char* game_code);

}  // namespace eboot
