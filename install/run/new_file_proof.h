#pragma once
// Whether a file of the installation is this build's new one, by the
// build's own records: what the start's recovery asks before it finishes a
// switch that no journal tells of (install/switch/file_switch.h).
#include "install/switch/file_switch.h"
#include "install/targets/switch_targets.h"

// The file of entry that `which` names (the target or its new file) holds
// this build's new file: a payload file the size and content hash that the
// build's table of hashes records for it, the entry list's target every
// entry of the carried list and the whole of the file it replaces (the
// target, or its old copy set aside; see HoldsMergeOf). Read as itself: a
// file that cannot be opened so (a link, a file of two names) or read whole
// is Unreadable.
Proof IsProvenNewFile(const char* entry, Beside which);
