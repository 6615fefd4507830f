#pragma once
// Before verification, with the run's folders held: what a run that died
// left beside the targets, put right.
//
// A journal decides when there is a readable one that counts and names only
// this build's targets (any other is read as none, and goes): where the
// install volume keeps owners (volume_owners.h), one that an updater wrote
// (owned by the administrators, nobody else with any access); where it
// keeps none, any plain file of one name directly in the install folder,
// since whoever could write one there can change the game's files as well.
// A switch not committed is rolled back, a committed one finished.
//
// Without one, where owners are kept, nothing is moved in that an ordinary
// user could have put there: the new files beside the targets go, and the
// installation's own check decides what becomes of each old copy
// (old_copy_fate.h), one being put back only when the system or the
// installer owns it. Where owners are not kept, a set proven to be this
// build's whole new set is finished (proven_set.h).
//
// Nothing is decided on what could not be read: a journal that cannot be
// opened or read now, a file beside a target that cannot be held, a file
// the check cannot read, a volume whose owners the probe cannot tell all
// leave everything as it is, for the installation's check to judge.
#include "install/switch/proven_set.h"

enum class Recovery {
  Nothing,   // no switch finished: the installation is checked as it stands
  Finished,  // a switch was finished here: it is to be recorded as a run records it
  Redirected,  // a folder the journal names is a reparse point
};
Recovery RecoverLeftovers(NewFileProof proof);
