#include "install/switch/run_start.h"

#include "core/updater_state.h"
#include "files/held_folders.h"
#include "install/switch/file_switch.h"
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

}  // namespace

RunStart PrepareRun(NewFileProof proof) {
  if (HoldInstallFolder() != HoldResult::Held) return RunStart::Broken;
  RunStart locked = TakeLock();
  if (locked != RunStart::Ready) return locked;
  for (int i = 0; i < SwitchTargetCount(true); ++i) {
    HoldResult held = HoldFoldersOf(SwitchTargetEntry(i));
    if (held == HoldResult::Redirected || held == HoldResult::Failed) return RunStart::Broken;
  }
  // Without the lock another run may be in the middle of its switch.
  if (g_state.runLock != nullptr && !RecoverLeftovers(proof)) return RunStart::Broken;
  return RunStart::Ready;
}

void FinishRun() { ReleaseRunFolders(); }
