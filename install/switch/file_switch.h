#pragma once
// An update replaces its files all together or not at all. Each new file is
// written in full beside its target under a recognisable name; only when the
// whole set is written and proven are the targets switched, each old file
// kept aside until every target has its new file. Before the first rename a
// journal in the install folder lists the targets and which of them existed;
// it is marked committed once every target has its new file and the folders
// are on the disk, and goes last. A run that dies at any point leaves names
// that RecoverLeftovers, at the next start, turns back into one whole
// installation: the journal's, or without one, the one the installation's
// own check passes.
#include "files/step_done.h"
#include "install/targets/switch_targets.h"

// The folders that hold the first `count` targets, each once, made durable
// after the renames in them; afterEach is told after each folder's flush.
void FlushTargetFolders(int count, StepDone afterEach = {});

enum class SwitchResult {
  Switched,
  RolledBack,        // every target already switched is as it was, the new files removed
  LeftForNextStart,  // some old file could not be put back: the journal stays for the next start
};
// Switches the new files of the first `count` targets in, after checking
// that nobody holds a target open, telling afterStep after each step that
// may wait for the disk (the journal written, each rename, each folder's
// flush, the commit). On failure the targets already switched are rolled
// back (from what the switch knew, not from a new look at the disk), what
// fails of that tried once more, and *failed is the index of the target
// whose switch failed.
SwitchResult SwitchInNewFiles(int count, StepDone afterStep, int* failed);
// Removes the new files this run wrote for the first `count` targets.
void RemoveNewFiles(int count);
// After a successful switch: the old files set aside go, then the journal.
// When one cannot be removed now, the journal stays for the next start to
// finish the job. A large old file is cut down a flush slice at a time
// first, afterStep told after each cut.
void RemoveOldFiles(int count, StepDone afterStep);

// Whether the file of entry that `which` names holds this build's new file,
// as the build's own records prove it. The proof reads the build's payload
// records and its entry list, which lie above the switch: the run's start
// is handed it (install/run/new_file_proof.h).
enum class Proof {
  New,
  NotNew,
  Unreadable,  // the file is there and could not be read whole as itself
};
using NewFileProof = Proof (*)(const char* entry, Beside which);

// Before verification, with the run's folders held: what a run that died
// left beside the targets. A journal decides when there is a readable one
// that counts and names only this build's targets (any other is read as
// none, and goes): where the install volume keeps owners
// (volume_owners.h), one that an updater wrote (owned by the
// administrators, nobody else with any access); where it keeps none, any
// plain file of one name directly in the install folder, since whoever
// could write one there can change the game's files as well. A switch not
// committed is rolled back, a committed one finished. Without one, a switch
// whose every target holds this build's new file or has it beside it, as
// `proof` finds, is finished; where the proof could not read a file,
// everything stays for the next start; else the installation's own check
// decides what becomes of each old copy (old_copy_fate.h), and this build's
// new files go. False when a folder that the journal names is a reparse
// point.
bool RecoverLeftovers(NewFileProof proof);
