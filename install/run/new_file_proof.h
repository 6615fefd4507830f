#pragma once
// Whether a file of the installation is this build's new one, by the
// build's own records: what the start's recovery asks before it finishes a
// switch that no journal tells of (install/switch/proven_set.h).
#include "install/switch/proven_set.h"
#include "install/targets/switch_targets.h"

// The file of entry that `which` names (the target or its new file), read
// from its start through the handle `held` has for it, holds this build's
// new file: a payload file the size and content hash that the build's table
// of hashes records for it, the entry list's target every entry of the
// carried list and the whole of the file it replaces (the target, or its
// old copy set aside; see HoldsMergeOf), read through `held` too. A file
// that cannot be read whole is Unreadable.
Proof IsProvenNewFile(const char* entry, Beside which, const BesideFiles& held);
