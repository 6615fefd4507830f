#include "install/switch/volume_owners.h"

#include "base/text_format.h"
#include "core/updater_state.h"
#include "files/held_folders.h"
#include "install/targets/switch_targets.h"
#include "platform/platform.h"

VolumeOwners InstallVolumeOwners() {
  char path[kPathSize];
  if (!JoinPath(path, sizeof path, g_state.installFolder, kOwnerProbeName)) return VolumeOwners::Unknown;
  FileHandle probe = CreateAdministratorsFile(path, kOwnerProbeName);
  // A probe that a power cut left in its place goes first.
  if (probe == nullptr && PlatformQueryPath(path) != PathKind::Missing &&
      DeleteInHeldFolder(kOwnerProbeName, path)) {
    probe = CreateAdministratorsFile(path, kOwnerProbeName);
  }
  // A folder planted at the probe's name, or a file nobody may remove,
  // tells nothing of the volume.
  if (probe == nullptr) return VolumeOwners::Unknown;
  // Marked before it is read, so that it goes also when the process dies.
  PlatformRemoveWhenClosed(probe);
  const bool kept = PlatformOwnedByAdministrators(probe);
  PlatformCloseFile(probe);
  return kept ? VolumeOwners::Kept : VolumeOwners::NotKept;
}
