/*
 * Opens an existing file by path and keeps it only when it plainly sits inside a given open
 * folder: a single name, no reparse point, the folder's volume, and, where the system has final
 * paths, a final path under the folder's. OpenInstalledFile first confirms the entry's folder is
 * still the one held, then checks against that handle.
 */
#include "files/checked_open.h"

#include "base/path_within.h"
#include "core/updater_state.h"
#include "files/final_path.h"
#include "files/held_folders.h"

namespace {

// Under the folder's final path, where the system has final paths; a final
// path it cannot name, or the run cannot hold, refuses the file.
bool LiesUnder(FileHandle folder, FileHandle file) {
  FinalPathText folderPath{};
  FinalPathText filePath{};
  FinalPath folderKnown = ReadFinalPath(folder, &folderPath);
  // The file's path is read only when the folder's is known, so NotAvailable passes and Failed
  // refuses.
  FinalPath fileKnown = folderKnown == FinalPath::Known ? ReadFinalPath(file, &filePath) : folderKnown;
  bool under = fileKnown == FinalPath::NotAvailable ||
               (fileKnown == FinalPath::Known && StartsWithFolder(FinalPathOf(filePath), FinalPathOf(folderPath)));
  ReleaseFinalPath(&filePath);
  ReleaseFinalPath(&folderPath);
  return under;
}

}  // namespace

FileHandle OpenFileInFolder(FileHandle folder, const char* path, ExistingAccess access) {
  if (folder == nullptr) return nullptr;
  FileHandle file = PlatformOpenExistingFile(path, access);
  if (file == nullptr) return nullptr;
  HandleFacts folderFacts{};
  HandleFacts facts{};
  if (PlatformHandleFacts(folder, &folderFacts) && PlatformHandleFacts(file, &facts) && facts.links == 1 &&
      !facts.reparsePoint && facts.volume == folderFacts.volume && LiesUnder(folder, file)) {
    return file;
  }
  // Any refused file is closed here, never returned open.
  PlatformCloseFile(file);
  return nullptr;
}

FileHandle OpenInstalledFile(const char* path, const char* entry) {
  if (!FolderStillHeld(entry)) return nullptr;
  return OpenFileInFolder(HeldFolderOf(entry), path, ExistingAccess::Read);
}
