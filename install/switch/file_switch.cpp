#include "install/switch/file_switch.h"

#include <cstring>

#include "base/text_format.h"
#include "core/update_build.h"
#include "core/updater_state.h"
#include "files/held_folders.h"
#include "files/write_all.h"
#include "install/switch/switch_journal.h"
#include "install/switch/switch_paths.h"

namespace {

// A failed rollback is tried once more at once; the platform has no pause.
constexpr int kRollBackAttempts = 2;

// A rename written through to the disk may wait for it: afterRename is
// told after each.
bool MoveThenTell(const char* entry, const char* from, const char* to, StepDone afterRename) {
  const bool moved = MoveInHeldFolder(entry, from, to, false);
  TellStepDone(afterRename);
  return moved;
}

// One target: its old file aside (when there is one), then its new file in.
// On failure *aside tells that its old file could not be put back at once
// and is still set aside.
bool SwitchOne(const SwitchPaths& p, bool hadTarget, StepDone afterRename, bool* aside) {
  *aside = false;
  if (hadTarget && !MoveThenTell(p.entry, p.target, p.oldFile, afterRename)) return false;
  if (MoveThenTell(p.entry, p.newFile, p.target, afterRename)) return true;
  *aside = hadTarget && !MoveThenTell(p.entry, p.oldFile, p.target, afterRename);
  return false;
}

// A switched target as it was before: its old file back, or, when it had
// none, the new one gone.
bool PutBack(const SwitchPaths& p, bool hadTarget) {
  if (hadTarget) return MoveInHeldFolder(p.entry, p.oldFile, p.target, true);
  return DeleteInHeldFolder(p.entry, p.target);
}

// An old copy that a start without a journal could not place (see
// old_copy_fate.h) goes before its target is set aside in its name: the
// installation has passed its check since, and the switch keeps the target
// it replaces as the old copy instead.
bool OldNameFree(const SwitchPaths& p) { return !IsFileAt(p.oldFile) || DeleteInHeldFolder(p.entry, p.oldFile); }

// A target that another program holds open, the game still running above
// all, fails the switch before anything is renamed.
bool FreeToReplace(const SwitchPaths& p) { return !IsFileAt(p.target) || FreeInHeldFolder(p.entry, p.target); }

// The journal of the first `count` targets, on the disk; its handle stays
// open for the commit mark, so that nobody can put another file in its place.
FileHandle WriteJournal(int count, const bool* existed) {
  std::size_t size = std::strlen(kJournalHead) + std::strlen(kJournalEnd) + 1;
  for (int i = 0; i < count; ++i) size += std::strlen(SwitchTargetEntry(i)) + 4;
  char* text = static_cast<char*>(PlatformAllocZeroed(size));
  if (text == nullptr) return nullptr;
  bool formed = CopyText(text, size, kJournalHead);
  for (int i = 0; i < count && formed; ++i) formed = AppendJournalLine(text, size, SwitchTargetEntry(i), existed[i]);
  formed = formed && FormatText(text + std::strlen(text), size - std::strlen(text), "%s", kJournalEnd);

  char path[kPathSize];
  FileHandle file = formed && FormJournalPath(path) ? CreateAdministratorsFile(path, kJournalName) : nullptr;
  if (file != nullptr && !(WriteAll(file, text, static_cast<uint32_t>(std::strlen(text))) && PlatformFlushFile(file))) {
    PlatformCloseFile(file);
    DeleteInHeldFolder(kJournalName, path);
    file = nullptr;
  }
  PlatformFree(text);
  return file;
}

void RemoveJournal() {
  char path[kPathSize];
  if (FormJournalPath(path)) DeleteInHeldFolder(kJournalName, path);
}

// Rolls the first `switched` targets back, last first, each that `back`
// does not mark yet; marks those put back. afterEach is told after each
// target tried.
bool RollBack(int switched, const bool* existed, bool* back, StepDone afterEach) {
  bool allBack = true;
  SwitchPaths p;
  for (int i = switched - 1; i >= 0; --i) {
    if (!back[i]) {
      back[i] = FormPaths(i, &p) && PutBack(p, existed[i]);
      TellStepDone(afterEach);
    }
    allBack = back[i] && allBack;
  }
  return allBack;
}

}  // namespace

void FlushTargetFolders(int count, StepDone afterEach) {
  // Each folder once, in the order its first target was switched.
  for (int i = 0; i < count; ++i) {
    const char* entry = SwitchTargetEntry(i);
    std::size_t length = FolderLength(entry);
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j) {
      const char* earlier = SwitchTargetEntry(j);
      seen = FolderLength(earlier) == length && std::strncmp(earlier, entry, length) == 0;
    }
    char path[kPathSize];
    // A folder that cannot be flushed is still in the order the renames
    // reach the disk; only the moment is unknown.
    if (!seen && FormFolderPath(entry, path)) {
      PlatformFlushFolder(path);
      TellStepDone(afterEach);
    }
  }
}

SwitchResult SwitchInNewFiles(int count, StepDone afterStep, int* failed) {
  *failed = 0;
  // Per target: whether it existed, then whether a rollback has put it back.
  bool* existed = static_cast<bool*>(PlatformAllocZeroed(2 * static_cast<std::size_t>(count) + 1));
  bool* back = existed != nullptr ? existed + count : nullptr;
  // A journal still there belongs to a switch that no start could finish
  // yet: the old copies beside the targets are its own.
  char journalPath[kPathSize];
  bool ready = existed != nullptr && FormJournalPath(journalPath) && PlatformQueryPath(journalPath) == PathKind::Missing;
  SwitchPaths p;
  for (int i = 0; i < count && ready; ++i) {
    ready = FormPaths(i, &p) && FreeToReplace(p) && OldNameFree(p);
    if (ready) existed[i] = IsFileAt(p.target);
    else *failed = i;
  }
  FileHandle journal = ready ? WriteJournal(count, existed) : nullptr;
  if (journal != nullptr) TellStepDone(afterStep);
  // The journal's name is on the disk before any rename: a rename in
  // another folder may reach the disk first, and a start that finds it
  // without the journal could not tell how far the switch came.
  char installFolder[kPathSize];
  if (journal != nullptr && !(FormFolderPath(kJournalName, installFolder) && PlatformFlushFolder(installFolder))) {
    PlatformCloseFile(journal);
    RemoveJournal();
    journal = nullptr;
  }
  if (journal == nullptr) {
    RemoveNewFiles(count);
    PlatformFree(existed);
    return SwitchResult::RolledBack;
  }
  TellStepDone(afterStep);

  int switched = 0;
  bool aside = false;
  while (switched < count && FormPaths(switched, &p) && SwitchOne(p, existed[switched], afterStep, &aside)) ++switched;
  if (switched == count) {
    FlushTargetFolders(count, afterStep);
    const char mark = kJournalCommitMark;
    // Once the mark is on the disk the next start finishes the switch. A
    // mark written whose flush fails may reach the disk or not: the old
    // copies must stay whole for a start that finds it missing and rolls
    // back, and nothing may be rolled back under a start that finds it.
    if (WriteAll(journal, &mark, 1)) {
      const bool committed = PlatformFlushFile(journal);
      TellStepDone(afterStep);
      PlatformCloseFile(journal);
      PlatformFree(existed);
      return committed ? SwitchResult::Switched : SwitchResult::Undecided;
    }
    // Not committed: the whole switch is undone.
    switched = count;
  } else {
    *failed = switched;
    // Its old file set aside and not back yet: it is rolled back with the others.
    if (aside) ++switched;
  }
  PlatformCloseFile(journal);
  // Until every old file is back, the journal tells the next start what to
  // undo. A program that held a target a moment ago may have let it go:
  // what failed is tried once more.
  bool allBack = false;
  for (int attempt = 0; attempt < kRollBackAttempts && !allBack; ++attempt) {
    allBack = RollBack(switched, existed, back, afterStep);
  }
  if (allBack) {
    RemoveNewFiles(count);
    RemoveJournal();
  }
  PlatformFree(existed);
  return allBack ? SwitchResult::RolledBack : SwitchResult::LeftForNextStart;
}

void RemoveNewFiles(int count) {
  SwitchPaths p;
  // This run made them: not asked for by path first, since a junction
  // repointed above the install folder would hide one that is still there.
  for (int i = 0; i < count; ++i) {
    if (FormPaths(i, &p)) DeleteInHeldFolder(p.entry, p.newFile);
  }
}

void RemoveOldFiles(int count, StepDone afterStep) {
  bool allGone = true;
  SwitchPaths p;
  // The journal, committed, stays until every old copy is gone: a start
  // that finds one cut short follows the journal and removes it too.
  for (int i = 0; i < count; ++i) {
    if (FormPaths(i, &p) && IsFileAt(p.oldFile)) {
      allGone = DeleteInHeldFolderInSteps(p.entry, p.oldFile, kUpdateBuild.flushSliceBytes, afterStep) && allGone;
    }
  }
  g_state.switchToForget = allGone;
}

void ForgetFinishedSwitch() {
  if (g_state.switchToForget) RemoveJournal();
  g_state.switchToForget = false;
}
