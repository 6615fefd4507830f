#pragma once
// Without a journal, on a volume that keeps no owners (anyone who could put
// a file beside a target could change the target as well): when every
// target holds this build's new file, or has it beside it, the switch had
// the whole new set ready and is finished (the new files in, then the old
// copies gone) rather than half of it undone. Every file of the set is held
// from its proof to its rename or removal, opened through its held folder
// as itself and shared for reading only, so that what was proven is what
// moves in.
#include "install/targets/switch_targets.h"
#include "platform/platform.h"

// The files beside one target that the start holds; null where there is none.
struct BesideFiles {
  FileHandle target;
  FileHandle newFile;
  FileHandle oldFile;
};

// Whether the file of entry that `which` names, read through the handle
// `held` has for it, holds this build's new file, as the build's own
// records prove it. The proof reads the build's payload records and its
// entry list, which lie above the switch: the run's start is handed it
// (install/run/new_file_proof.h).
enum class Proof {
  New,
  NotNew,
  Unreadable,  // the file could not be read whole
};
using NewFileProof = Proof (*)(const char* entry, Beside which, const BesideFiles& held);

enum class Proven {
  Whole,       // finished: every target holds its new file
  NotWhole,    // nothing changed
  Unreadable,  // nothing changed: a file is there that could not be held or read
};
Proven FinishProvenSet(NewFileProof proof);
