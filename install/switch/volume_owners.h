#pragma once
// Whether the install volume keeps a file's owner, found from how it
// behaves rather than from what it says of itself: a volume without owners
// (FAT32, exFAT: a game on an external drive) and Wine, which names the
// Unix user as the owner of every file, both drop the owner the run asks
// for. Where owners are not kept, no file of the install folder can show
// that an elevated program wrote it.

enum class VolumeOwners {
  Kept,
  NotKept,
  // No probe could be made (something else is in its place): nothing at
  // the start may be decided on it.
  Unknown,
};
// Creates a file owned by the administrators through the held install
// folder, reads its owner back through its handle and removes it through
// that handle.
VolumeOwners InstallVolumeOwners();
