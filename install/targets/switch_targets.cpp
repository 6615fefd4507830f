/*
 * Derives the switch's targets from the build's payload table, which ends at the first entry with
 * a null path. The entry list's name follows when the build names one. Each target's path is
 * formed under the install folder, with the new or old suffix that `which` picks.
 * SwitchTargetEntry gives the entry list's name for any index at or past the payload count, so
 * callers keep the index below SwitchTargetCount(true).
 */
#include "install/targets/switch_targets.h"

#include <cstring>

#include "base/text_format.h"
#include "core/update_build.h"
#include "core/updater_state.h"
#include "files/held_folders.h"

const char kNewFileSuffix[] = ".UpDate-new";
const char kOldFileSuffix[] = ".UpDate-old";
const char kJournalName[] = "UpDate.UpDate-journal";
const char kLockName[] = "UpDate.UpDate-lock";
const char kOwnerProbeName[] = "UpDate.UpDate-probe";

namespace {

// A null or empty name both count as no entry list.
bool HasEntryList() { return kUpdateBuild.entryListName != nullptr && kUpdateBuild.entryListName[0] != '\0'; }

}  // namespace

bool FormSwitchPath(const char* entry, Beside which, char (&path)[kPathSize]) {
  const char* suffix = which == Beside::NewFile ? kNewFileSuffix : which == Beside::OldFile ? kOldFileSuffix : "";
  char target[kPathSize];
  return JoinPath(target, sizeof target, g_state.installFolder, entry) &&
         FormatText(path, sizeof path, "%s%s", target, suffix);
}

int PayloadCount() {
  int count = 0;
  while (kUpdateBuild.payloadTable[count].relativePath != nullptr) ++count;
  return count;
}

int SwitchTargetCount(bool withEntryList) { return PayloadCount() + (withEntryList && HasEntryList() ? 1 : 0); }

const char* SwitchTargetEntry(int index) {
  int payloads = PayloadCount();
  return index < payloads ? kUpdateBuild.payloadTable[index].relativePath : kUpdateBuild.entryListName;
}

// Each tail counts its leading separator. A target's tail counts the new-file suffix, which is as
// long as the old one: entry "game.exe" gives 1+8+11 = 20.
std::size_t LongestRunTail() {
  const char* const names[] = {kJournalName, kLockName, kOwnerProbeName};
  std::size_t longest = 0;
  for (const char* name : names) {
    if (1 + std::strlen(name) > longest) longest = 1 + std::strlen(name);
  }
  for (int i = 0; i < SwitchTargetCount(true); ++i) {
    std::size_t tail = 1 + std::strlen(SwitchTargetEntry(i)) + std::strlen(kNewFileSuffix);
    if (tail > longest) longest = tail;
  }
  return longest;
}

FileHandle CreateNewFile(const char* entry) {
  char path[kPathSize];
  return FormSwitchPath(entry, Beside::NewFile, path) ? CreateFileFresh(path, entry, true) : nullptr;
}
