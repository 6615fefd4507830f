#pragma once
// The elevated run writes only inside the game's folder. The folders it
// writes into are opened before anything else, refused when one is a
// reparse point, and held without delete sharing to the end; each file it
// creates (its lock too) is created fresh through its held folder's handle
// and checked for where it leads before a byte is written to it, and
// removed through its own handle when refused; each file it renames or
// removes is opened through its held folder's handle and checked for where
// it lies before it is touched. Nothing is written, renamed or removed by a
// path.
// Entries are paths under the install folder (g_state).
#include <cstddef>
#include <cstdint>

#include "files/step_done.h"
#include "platform/platform.h"

enum class HoldResult { Held, Missing, Redirected, Failed };

// The install folder itself: held, its volume and final path noted.
HoldResult HoldInstallFolder();
// Each folder on the way from the install folder to entry's file. A folder
// that does not exist is left for the write into it to fail.
HoldResult HoldFoldersOf(const char* entry);
// Closes every held folder and the lock.
void ReleaseRunFolders();

// The folder of entry is, at its path, still the one held, and leads under
// the install folder.
bool FolderStillHeld(const char* entry);
// The handle the folder of entry is held by; null when it is not held.
FileHandle HeldFolderOf(const char* entry);

// Length of the folder part of entry ("dll" of "dll\RESOURCE.dll"; 0 for a
// file directly in the install folder).
std::size_t FolderLength(const char* entry);
// "<installFolder>\<folder of entry>", false when it does not fit.
bool FormFolderPath(const char* entry, char (&path)[kPathSize]);

// Renames the file at `from` to `to`, both in the folder of entry, through
// that folder's handle (`to` replaced only when `replace` is set): only
// while the held folder is no reparse point and leads under the install
// folder, and only a file that lies in that very folder.
bool MoveInHeldFolder(const char* entry, const char* from, const char* to, bool replace);
// Removes the file at path, in the folder of entry, the same way; a link in
// its place goes itself.
bool DeleteInHeldFolder(const char* entry, const char* path);
// The same, the file first cut down from its end `slice` bytes at a time,
// afterStep told after each cut and after the removal: the system frees a large file's space in
// the one call that removes it, which takes as long as the file is large.
// Only a file of one name, no reparse point, lying in that very folder is
// cut; anything else goes whole.
bool DeleteInHeldFolderInSteps(const char* entry, const char* path, uint64_t slice, StepDone afterStep);
// The file lies, by its handle, on the install volume in entry's held
// folder (under the install folder where the system can say).
bool LiesInHeldFolder(FileHandle file, const char* entry);

// Creates the file at path, which lies in the folder of entry, for writing:
// only when that folder is still the held one and leads under the install
// folder; a leftover of that name is removed first when removeLeftover is
// set, and the new file is refused (and removed) when it has another name
// too, lies on another volume or leads outside the install folder. Null on
// failure.
FileHandle CreateFileFresh(const char* path, const char* entry, bool removeLeftover);
// The same, the file owned by the administrators with access for them and
// the system only (NewFileOwner::Administrators), no leftover removed.
FileHandle CreateAdministratorsFile(const char* path, const char* entry);

// The existing file at path, in the folder of entry, opened through the
// held folder's handle to be read and then renamed or removed through the
// same handle (RenameHeldFile, PlatformRemoveOpened): shared for reading
// only, so that while it is open nobody writes, renames or removes it.
// Kept only when it has one name, is no reparse point and lies on the
// install volume directly in that folder. Null otherwise; *there tells
// whether anything was at path at all.
FileHandle OpenToMoveInHeldFolder(const char* entry, const char* path, bool* there = nullptr);
// Renames a file opened so to `to` (one component) in the folder of entry.
bool RenameHeldFile(const char* entry, FileHandle file, const char* to, bool replace);
// The file's owner is one an ordinary user cannot be, or the owner of the
// install folder, which holds the installation's own files.
bool OwnedBySystemOrInstaller(FileHandle file);
// Moves the file at `from` over `to`, both in the folder of entry, through
// one handle opened as OpenToMoveInHeldFolder opens it and held from the
// check to the rename; with ownerChecked, only a file that
// OwnedBySystemOrInstaller accepts.
bool MoveBackInHeldFolder(const char* entry, const char* from, const char* to, bool ownerChecked);

// Nobody else holds the file at path, in the folder of entry, open (the
// game still running above all): tried through the held folder's handle.
bool FreeInHeldFolder(const char* entry, const char* path);

// The run's lock file entry, opened or created through its held folder's
// handle and kept only when it is a file of one name, no reparse point,
// directly in that folder: then it is marked to go when the run ends (or
// dies), and *lock holds it. False without it, *busy telling whether
// another run holds it.
bool LockHeldFolder(const char* entry, FileHandle* lock, bool* busy);
