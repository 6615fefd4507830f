#pragma once
// The names the switch and the next start's recovery share: each target's
// three paths, the journal's path, and the longest entry whose paths fit.
// Renames and removals go through the held folder of entry
// (files/held_folders.h), never by path alone.
#include <cstddef>

#include "install/targets/switch_targets.h"

struct SwitchPaths {
  const char* entry;
  char target[kPathSize];
  char newFile[kPathSize];
  char oldFile[kPathSize];
};
bool FormPathsOf(const char* entry, SwitchPaths* p);
// The paths of the index-th target of this build's switch.
bool FormPaths(int index, SwitchPaths* p);

// A plain file is at path, as the path leads now.
bool IsFileAt(const char* path);
bool FormJournalPath(char (&path)[kPathSize]);
// The longest entry whose paths beside it fit.
std::size_t LongestEntry();
