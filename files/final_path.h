#pragma once
// Where a handle leads, as the system names it. A folder reached through a
// junction may lie far deeper than any path the run forms, so the path is
// read into the room of a usual one and, when the system says it needs
// more, into a block of just the length it asked for. A final path that
// cannot be read or held is no answer: the check that asked for it refuses.
#include <cstddef>

#include "core/updater_state.h"

// The longest final path the system names, its end included.
constexpr std::size_t kMostFinalPathUnits = 32767;

// Known: the path is in *text (FinalPathOf) until ReleaseFinalPath.
// NotAvailable: the system has no final paths, and the checks beside this
// one stand alone. Failed: the system could not name it, it is longer than
// the system names any, or there was no memory for it. Either way *text is
// left for ReleaseFinalPath.
FinalPath ReadFinalPath(FileHandle handle, FinalPathText* text);
const char16_t* FinalPathOf(const FinalPathText& text);
void ReleaseFinalPath(FinalPathText* text);
