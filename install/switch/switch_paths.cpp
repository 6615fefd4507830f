/*
 * Forms the target, new-file and old-file paths of an entry under the install folder, the
 * journal's path there, and the longest entry whose paths still fit.
 */
#include "install/switch/switch_paths.h"

#include <cstring>

#include "base/text_format.h"
#include "core/updater_state.h"

bool FormPathsOf(const char* entry, SwitchPaths* p) {
  p->entry = entry;
  return FormSwitchPath(entry, Beside::Target, p->target) && FormSwitchPath(entry, Beside::NewFile, p->newFile) &&
         FormSwitchPath(entry, Beside::OldFile, p->oldFile);
}

bool FormPaths(int index, SwitchPaths* p) { return FormPathsOf(SwitchTargetEntry(index), p); }

bool IsFileAt(const char* path) { return PlatformQueryPath(path) == PathKind::File; }

bool FormJournalPath(char (&path)[kPathSize]) {
  return JoinPath(path, sizeof path, g_state.installFolder, kJournalName);
}

std::size_t LongestEntry() {
  // Folder, separator, new-file suffix and terminator; the old-file suffix is as long. A 40-byte
  // folder uses 40+1+11+1 = 53 bytes, which leaves 207 for the entry.
  std::size_t used = std::strlen(g_state.installFolder) + 1 + std::strlen(kNewFileSuffix) + 1;
  return used < kPathSize ? kPathSize - used : 0;
}
