#include "install/switch/run_start.h"

#include "core/updater_state.h"
#include "files/held_folders.h"
#include "fingerprint/fingerprint_format.h"
#include "install/switch/leftover_recovery.h"
#include "install/targets/switch_targets.h"
#include "platform/platform.h"

namespace {

// The lock file, unless something other than a plain file of one name is in
// its place. Without it the run writes nothing (RunInstallation).
RunStart TakeLock() {
  bool busy = false;
  if (!LockHeldFolder(kLockName, &g_state.runLock, &busy) && busy) return RunStart::Busy;
  return RunStart::Ready;
}

// The folder comes from a file the user may edit, and the run may be
// elevated: before it makes its lock and its probe there, or removes
// anything there, the folder must hold this game's fingerprint module (or
// the old copy a switch set aside), looked for without opening anything.
// That keeps the run out of folders the user could not write to, the
// system's own above all; in one the user can write to, a planted module
// gains nothing the user did not have.
bool HoldsFingerprintModule() {
  char path[kPathSize];
  const Beside places[] = {Beside::Target, Beside::OldFile};
  for (Beside which : places) {
    if (FormSwitchPath(kFingerprintModulePath, which, path) && PlatformQueryPath(path) == PathKind::File) return true;
  }
  return false;
}

}  // namespace

RunStart PrepareRun(NewFileProof proof) {
  if (!HoldsFingerprintModule()) return RunStart::Broken;
  if (HoldInstallFolder() != HoldResult::Held) return RunStart::Broken;
  RunStart locked = TakeLock();
  if (locked != RunStart::Ready) return locked;
  for (int i = 0; i < SwitchTargetCount(true); ++i) {
    HoldResult held = HoldFoldersOf(SwitchTargetEntry(i));
    if (held == HoldResult::Redirected || held == HoldResult::Failed) return RunStart::Broken;
  }
  // Without the lock another run may be in the middle of its switch.
  if (g_state.runLock == nullptr) return RunStart::Ready;
  switch (RecoverLeftovers(proof)) {
    case Recovery::Redirected:
      return RunStart::Broken;
    case Recovery::Finished:
      return RunStart::SwitchFinished;
    case Recovery::Nothing:
      break;
  }
  return RunStart::Ready;
}

void FinishRun() { ReleaseRunFolders(); }
