#pragma once
// What the run takes before it looks at the installation: the install
// folder and the folders it writes into, held and checked; the lock that
// keeps any other update of this folder out; then the leftovers of a run
// that died, put right (with `proof` telling this build's new files,
// proven_set.h).
#include "install/switch/proven_set.h"

enum class RunStart {
  Ready,
  // Ready, and a switch that a run left was finished here: the update is
  // to be recorded as a finished run records it (then ForgetFinishedSwitch).
  SwitchFinished,
  Busy,    // another update holds the install folder's lock
  // The folder holds no fingerprint module of this game, a folder is a
  // reparse point or cannot be held: fails as a broken installation.
  Broken,
};
RunStart PrepareRun(NewFileProof proof);
// Releases what PrepareRun took; safe to call whatever it returned.
void FinishRun();
