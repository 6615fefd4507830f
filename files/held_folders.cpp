#include "files/held_folders.h"

#include <cstring>

#include "base/path_within.h"
#include "base/text_format.h"
#include "core/updater_state.h"
#include "files/final_path.h"

namespace {

bool FormHeldPath(const char* folder, std::size_t length, char (&path)[kPathSize]) {
  if (length == 0) return CopyText(path, sizeof path, g_state.installFolder);
  char relative[kPathSize];
  if (length >= sizeof relative) return false;
  std::memcpy(relative, folder, length);
  relative[length] = '\0';
  return JoinPath(path, sizeof path, g_state.installFolder, relative);
}

const HeldFolder* FindHeld(const char* folder, std::size_t length) {
  for (int i = 0; i < g_state.heldFolderCount; ++i) {
    const HeldFolder& held = g_state.heldFolders[i];
    if (std::strlen(held.entry) == length && std::strncmp(held.entry, folder, length) == 0) return &held;
  }
  return nullptr;
}

const char16_t* PinnedInstallPath() { return FinalPathOf(g_state.installFinalPath); }

// At or under the install folder's final path as pinned when it was held,
// where the system has final paths; a final path it cannot name, or the run
// cannot hold, leads nowhere it trusts.
bool LeadsHome(FileHandle handle) {
  if (!g_state.installFinalPathKnown) return true;
  FinalPathText path{};
  FinalPath known = ReadFinalPath(handle, &path);
  bool home = known == FinalPath::NotAvailable ||
              (known == FinalPath::Known && StartsWithFolder(FinalPathOf(path), PinnedInstallPath()));
  ReleaseFinalPath(&path);
  return home;
}

// The folder's handle as held, while the folder is still no reparse point
// and still leads under the install folder: a held folder cannot be renamed
// or removed, but an empty one can still be made a mount point.
FileHandle HeldHandle(const char* folder, std::size_t length) {
  const HeldFolder* held = FindHeld(folder, length);
  HandleFacts facts{};
  if (held == nullptr || !PlatformHandleFacts(held->handle, &facts) || facts.reparsePoint ||
      !LeadsHome(held->handle)) {
    return nullptr;
  }
  return held->handle;
}

// The file opened through folder lies on the install volume, directly in
// that folder, and the folder under the pinned install folder, where the
// system has final paths.
bool LiesIn(FileHandle file, FileHandle folder) {
  HandleFacts facts{};
  if (!PlatformHandleFacts(file, &facts) || facts.volume != g_state.installVolume) return false;
  if (!g_state.installFinalPathKnown) return true;
  FinalPathText folderPath{};
  FinalPathText filePath{};
  bool in = ReadFinalPath(folder, &folderPath) == FinalPath::Known &&
            ReadFinalPath(file, &filePath) == FinalPath::Known &&
            StartsWithFolder(FinalPathOf(folderPath), PinnedInstallPath()) &&
            DirectlyIn(FinalPathOf(filePath), FinalPathOf(folderPath));
  ReleaseFinalPath(&filePath);
  ReleaseFinalPath(&folderPath);
  return in;
}

// The file at path, in the folder of entry, opened through the held folder's
// handle and found where it should be; *folder is that handle.
FileHandle OpenInHeldFolder(const char* entry, const char* path, FileHandle* folder) {
  *folder = HeldHandle(entry, FolderLength(entry));
  FileHandle file = *folder != nullptr ? PlatformOpenInFolder(*folder, FinalPathComponent(path)) : nullptr;
  if (file != nullptr && !LiesIn(file, *folder)) {
    PlatformCloseFile(file);
    return nullptr;
  }
  return file;
}

// A file just created through folder, kept only when it has one name, is no
// reparse point and lies on the install volume directly in that folder,
// under the install folder; else removed through its own handle, which
// reaches the file the creation made wherever that is, and nothing else.
FileHandle KeepIfHome(FileHandle file, FileHandle folder) {
  if (file == nullptr) return nullptr;
  HandleFacts facts{};
  if (PlatformHandleFacts(file, &facts) && facts.links == 1 && !facts.reparsePoint &&
      facts.volume == g_state.installVolume && LeadsHome(file) && LiesIn(file, folder)) {
    return file;
  }
  PlatformRemoveOpened(file);
  PlatformCloseFile(file);
  return nullptr;
}

// A new file in the folder of entry, created through that folder's handle.
FileHandle CreateInHeldFolder(const char* path, const char* entry, NewFileOwner owner) {
  FileHandle folder = HeldHandle(entry, FolderLength(entry));
  if (folder == nullptr) return nullptr;
  return KeepIfHome(PlatformCreateInFolder(folder, FinalPathComponent(path), owner), folder);
}

// The existing file at path, in the folder of entry, opened through the
// held folder's handle with `access`: kept only when it has one name, is
// no reparse point and lies on the install volume directly in that folder.
FileHandle OpenPlainInHeldFolder(const char* entry, const char* path, ExistingAccess access) {
  FileHandle folder = HeldHandle(entry, FolderLength(entry));
  FileHandle file =
      folder != nullptr ? PlatformOpenExistingInFolder(folder, FinalPathComponent(path), access) : nullptr;
  HandleFacts facts{};
  if (file != nullptr && PlatformHandleFacts(file, &facts) && facts.links == 1 && !facts.reparsePoint &&
      LiesIn(file, folder)) {
    return file;
  }
  if (file != nullptr) PlatformCloseFile(file);
  return nullptr;
}

HoldResult Hold(const char* folder, std::size_t length) {
  // Held before: still held only while it is still what it was.
  if (FindHeld(folder, length) != nullptr) {
    return HeldHandle(folder, length) != nullptr ? HoldResult::Held : HoldResult::Redirected;
  }
  char path[kPathSize];
  if (!FormHeldPath(folder, length, path)) return HoldResult::Failed;
  FileHandle handle = nullptr;
  FolderOpen opened = PlatformOpenFolder(path, &handle);
  if (opened == FolderOpen::Missing) return HoldResult::Missing;
  if (opened == FolderOpen::ReparsePoint) return HoldResult::Redirected;
  if (opened != FolderOpen::Opened) return HoldResult::Failed;
  HandleFacts facts{};
  HoldResult result = HoldResult::Held;
  if (g_state.heldFolderCount == kMostHeldFolders || !PlatformHandleFacts(handle, &facts)) {
    result = HoldResult::Failed;
  } else if (facts.reparsePoint || (length > 0 && (facts.volume != g_state.installVolume || !LeadsHome(handle)))) {
    result = HoldResult::Redirected;
  }
  if (result != HoldResult::Held) {
    PlatformCloseFile(handle);
    return result;
  }
  HeldFolder& held = g_state.heldFolders[g_state.heldFolderCount++];
  std::memcpy(held.entry, folder, length);
  held.entry[length] = '\0';
  held.handle = handle;
  return HoldResult::Held;
}

}  // namespace

std::size_t FolderLength(const char* entry) {
  const char* last = FinalPathComponent(entry);
  return last == entry ? 0 : static_cast<std::size_t>(last - entry - 1);
}

bool FolderStillHeld(const char* entry) {
  std::size_t length = FolderLength(entry);
  const HeldFolder* held = FindHeld(entry, length);
  char path[kPathSize];
  if (held == nullptr || !FormHeldPath(entry, length, path)) return false;
  FileHandle now = nullptr;
  if (PlatformOpenFolder(path, &now) != FolderOpen::Opened) return false;
  HandleFacts heldFacts{};
  HandleFacts nowFacts{};
  bool same = PlatformHandleFacts(held->handle, &heldFacts) && PlatformHandleFacts(now, &nowFacts) &&
              heldFacts.volume == nowFacts.volume && heldFacts.fileIndex == nowFacts.fileIndex &&
              nowFacts.volume == g_state.installVolume && !nowFacts.reparsePoint &&
              LeadsHome(held->handle) && LeadsHome(now);
  PlatformCloseFile(now);
  return same;
}

FileHandle HeldFolderOf(const char* entry) {
  const HeldFolder* held = FindHeld(entry, FolderLength(entry));
  return held != nullptr ? held->handle : nullptr;
}

HoldResult HoldInstallFolder() {
  HoldResult result = Hold("", 0);
  if (result != HoldResult::Held) return result;
  HandleFacts facts{};
  if (!PlatformHandleFacts(g_state.heldFolders[0].handle, &facts)) return HoldResult::Failed;
  g_state.installVolume = facts.volume;
  // Every later final path is compared with this one. Where the system has
  // no final paths the other checks stand alone; a final path it cannot
  // name, or one too long to hold, would switch the comparison off, so the
  // folder is refused instead.
  FinalPath known = ReadFinalPath(g_state.heldFolders[0].handle, &g_state.installFinalPath);
  if (known == FinalPath::Failed) return HoldResult::Failed;
  g_state.installFinalPathKnown = known == FinalPath::Known;
  return HoldResult::Held;
}

HoldResult HoldFoldersOf(const char* entry) {
  std::size_t length = FolderLength(entry);
  for (std::size_t i = 1; i <= length; ++i) {
    if (i < length && entry[i] != '\\') continue;
    HoldResult result = Hold(entry, i);
    if (result != HoldResult::Held) return result;
  }
  return HoldResult::Held;
}

void ReleaseRunFolders() {
  PlatformCloseFile(g_state.runLock);
  g_state.runLock = nullptr;
  for (int i = 0; i < g_state.heldFolderCount; ++i) PlatformCloseFile(g_state.heldFolders[i].handle);
  g_state.heldFolderCount = 0;
  ReleaseFinalPath(&g_state.installFinalPath);
  g_state.installFinalPathKnown = false;
}

bool FormFolderPath(const char* entry, char (&path)[kPathSize]) {
  return FormHeldPath(entry, FolderLength(entry), path);
}

bool MoveInHeldFolder(const char* entry, const char* from, const char* to, bool replace) {
  FileHandle folder = nullptr;
  FileHandle file = OpenInHeldFolder(entry, from, &folder);
  if (file == nullptr) return false;
  bool moved = PlatformRenameOpened(file, folder, FinalPathComponent(to), replace);
  PlatformCloseFile(file);
  return moved;
}

bool DeleteInHeldFolder(const char* entry, const char* path) {
  FileHandle folder = nullptr;
  FileHandle file = OpenInHeldFolder(entry, path, &folder);
  if (file == nullptr) return false;
  bool removed = PlatformRemoveOpened(file);
  PlatformCloseFile(file);
  return removed;
}

bool DeleteInHeldFolderInSteps(const char* entry, const char* path, uint64_t slice, StepDone afterStep) {
  FileHandle file = slice > 0 ? OpenPlainInHeldFolder(entry, path, ExistingAccess::ReadWrite) : nullptr;
  uint64_t size = 0;
  if (file != nullptr && PlatformFileSize(file, &size)) {
    while (size > slice && PlatformSeekFile(file, size - slice) && PlatformSetFileEnd(file)) {
      size -= slice;
      TellStepDone(afterStep);
    }
  }
  if (file != nullptr) PlatformCloseFile(file);
  const bool removed = DeleteInHeldFolder(entry, path);
  TellStepDone(afterStep);
  return removed;
}

bool LiesInHeldFolder(FileHandle file, const char* entry) {
  FileHandle folder = HeldHandle(entry, FolderLength(entry));
  return folder != nullptr && LiesIn(file, folder);
}

FileHandle CreateFileFresh(const char* path, const char* entry, bool removeLeftover) {
  if (!FolderStillHeld(entry)) return nullptr;
  if (removeLeftover && PlatformQueryPath(path) != PathKind::Missing && !DeleteInHeldFolder(entry, path)) {
    return nullptr;
  }
  return CreateInHeldFolder(path, entry, NewFileOwner::Runner);
}

FileHandle CreateAdministratorsFile(const char* path, const char* entry) {
  if (!FolderStillHeld(entry)) return nullptr;
  return CreateInHeldFolder(path, entry, NewFileOwner::Administrators);
}

bool LockHeldFolder(const char* entry, FileHandle* lock, bool* busy) {
  *lock = nullptr;
  *busy = false;
  FileHandle folder = HeldHandle(entry, FolderLength(entry));
  FileHandle file = nullptr;
  bool created = false;
  LockResult result = folder != nullptr ? PlatformLockInFolder(folder, FinalPathComponent(entry), &file, &created)
                                        : LockResult::Failed;
  *busy = result == LockResult::Busy;
  if (result != LockResult::Held) return false;
  // Only a lock file of its own, directly in the folder, goes when the run
  // ends: anything else in its place is left as it is, unless this open
  // made it (wherever it led), and then it goes through its own handle.
  HandleFacts facts{};
  if (!PlatformHandleFacts(file, &facts) || facts.links != 1 || facts.reparsePoint ||
      facts.volume != g_state.installVolume || !LiesIn(file, folder) || !PlatformRemoveWhenClosed(file)) {
    if (created) PlatformRemoveOpened(file);
    PlatformCloseFile(file);
    return false;
  }
  *lock = file;
  return true;
}

bool FreeInHeldFolder(const char* entry, const char* path) {
  FileHandle folder = HeldHandle(entry, FolderLength(entry));
  return folder != nullptr && PlatformFreeInFolder(folder, FinalPathComponent(path));
}

FileHandle OpenToMoveInHeldFolder(const char* entry, const char* path, bool* there) {
  if (there != nullptr) *there = PlatformQueryPath(path) != PathKind::Missing;
  return OpenPlainInHeldFolder(entry, path, ExistingAccess::ReadToMove);
}

bool RenameHeldFile(const char* entry, FileHandle file, const char* to, bool replace) {
  FileHandle folder = HeldHandle(entry, FolderLength(entry));
  return folder != nullptr && PlatformRenameOpened(file, folder, FinalPathComponent(to), replace);
}

bool OwnedBySystemOrInstaller(FileHandle file) {
  FileHandle install = HeldHandle("", 0);
  return install != nullptr && PlatformOwnedBySystemOrFolderOwner(file, install);
}

bool MoveBackInHeldFolder(const char* entry, const char* from, const char* to, bool ownerChecked) {
  FileHandle file = OpenToMoveInHeldFolder(entry, from);
  if (file == nullptr) return false;
  const bool moved = (!ownerChecked || OwnedBySystemOrInstaller(file)) && RenameHeldFile(entry, file, to, true);
  PlatformCloseFile(file);
  return moved;
}
