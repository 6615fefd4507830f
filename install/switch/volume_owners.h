#pragma once
// Whether the install volume keeps a file's owner, found from how it
// behaves rather than from what it says of itself: a volume without owners
// (FAT32, exFAT: a game on an external drive) and Wine, which names the
// Unix user as the owner of every file, both drop the owner the run asks
// for. Where owners are not kept, no file of the install folder can show
// that an elevated program wrote it.

// Creates a file owned by the administrators through the held install
// folder, reads its owner back through its handle and removes it through
// that handle. False when the owner does not read back; true as well when
// no probe could be made, so that the stricter rule holds.
bool InstallVolumeKeepsOwners();
