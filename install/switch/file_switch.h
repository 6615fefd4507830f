#pragma once
// An update replaces its files all together or not at all. Each new file is
// written in full beside its target under a recognisable name; only when the
// whole set is written and proven are the targets switched, each old file
// kept aside until every target has its new file. Before the first rename a
// journal in the install folder lists the targets and which of them existed,
// and it is on the disk, bytes and name; it is marked committed once every
// target has its new file and the folders are on the disk, and goes last,
// after the update's record. A run that dies at any point leaves names that
// the next start (leftover_recovery.h) turns back into one whole
// installation.
#include "files/step_done.h"
#include "install/targets/switch_targets.h"

// The folders that hold the first `count` targets, each once, made durable
// after the renames in them; afterEach is told after each folder's flush.
void FlushTargetFolders(int count, StepDone afterEach = {});

enum class SwitchResult {
  Switched,
  RolledBack,        // every target already switched is as it was, the new files removed
  LeftForNextStart,  // some old file could not be put back: the journal stays for the next start
  // Every new file is in and the commit mark written, but the disk did not
  // say it holds the mark: nothing is removed or put back, since the mark
  // may still reach the disk, and the next start decides from the journal.
  Undecided,
};
// Switches the new files of the first `count` targets in, after checking
// that nobody holds a target open, telling afterStep after each step that
// may wait for the disk (the journal written, its folder's flush, each
// rename, each folder's flush, the commit). On failure the targets already
// switched are rolled back (from what the switch knew, not from a new look
// at the disk), what fails of that tried once more, and *failed is the
// index of the target whose switch failed.
SwitchResult SwitchInNewFiles(int count, StepDone afterStep, int* failed);
// Removes the new files this run wrote for the first `count` targets.
void RemoveNewFiles(int count);
// After a successful switch: the old files set aside go. A large old file
// is cut down a flush slice at a time first, afterStep told after each cut.
// When every one is gone, the journal is left for ForgetFinishedSwitch;
// else it stays for the next start to finish the job.
void RemoveOldFiles(int count, StepDone afterStep);
// The journal of a finished switch goes, once the update is on record: a
// run or a start cut off before then finds it and records the update.
void ForgetFinishedSwitch();
