#include "install/switch/proven_set.h"

#include "files/held_folders.h"
#include "install/switch/file_switch.h"
#include "install/switch/switch_paths.h"

namespace {

struct HeldTarget {
  BesideFiles files;
  bool moveIn;  // its new file goes in
};

// Opens the file at path as OpenToMoveInHeldFolder does; false when one is
// there that could not be opened so.
bool Hold(const char* entry, const char* path, FileHandle* file) {
  bool there = false;
  *file = OpenToMoveInHeldFolder(entry, path, &there);
  return *file != nullptr || !there;
}

// Holds every file beside every target and proves the set, the first
// target that is neither new nor has its new file beside it ending it.
Proven HoldAndProve(NewFileProof proof, HeldTarget* held, int count) {
  SwitchPaths p;
  for (int i = 0; i < count; ++i) {
    BesideFiles& files = held[i].files;
    if (!FormPaths(i, &p)) return Proven::NotWhole;
    if (!Hold(p.entry, p.target, &files.target) || !Hold(p.entry, p.newFile, &files.newFile) ||
        !Hold(p.entry, p.oldFile, &files.oldFile)) {
      return Proven::Unreadable;
    }
    const Proof target = files.target != nullptr ? proof(p.entry, Beside::Target, files) : Proof::NotNew;
    if (target == Proof::New) continue;
    const Proof newFile = files.newFile != nullptr ? proof(p.entry, Beside::NewFile, files) : Proof::NotNew;
    held[i].moveIn = newFile == Proof::New;
    if (!held[i].moveIn) {
      return target == Proof::Unreadable || newFile == Proof::Unreadable ? Proven::Unreadable : Proven::NotWhole;
    }
  }
  return Proven::Whole;
}

void Release(FileHandle* file) {
  PlatformCloseFile(*file);
  *file = nullptr;
}

// The proven new files in through the handles they were proven by; then,
// once every one is in and on the disk, the old copies gone. A start cut
// off before finds the same proven set and goes on.
void SwitchProvenSet(HeldTarget* held, int count) {
  bool allIn = true;
  SwitchPaths p;
  for (int i = 0; i < count; ++i) {
    BesideFiles& files = held[i].files;
    if (!FormPaths(i, &p)) {
      allIn = false;
    } else if (held[i].moveIn) {
      // The target it replaces is not held open against the rename.
      Release(&files.target);
      allIn = RenameHeldFile(p.entry, files.newFile, p.target, true) && allIn;
    } else if (files.newFile != nullptr) {
      PlatformRemoveOpened(files.newFile);
    }
  }
  FlushTargetFolders(count);
  for (int i = 0; i < count && allIn; ++i) {
    if (held[i].files.oldFile != nullptr) PlatformRemoveOpened(held[i].files.oldFile);
  }
}

}  // namespace

Proven FinishProvenSet(NewFileProof proof) {
  const int count = SwitchTargetCount(true);
  auto* held = static_cast<HeldTarget*>(PlatformAllocZeroed(sizeof(HeldTarget) * static_cast<std::size_t>(count) + 1));
  if (held == nullptr) return Proven::Unreadable;
  const Proven proven = proof != nullptr ? HoldAndProve(proof, held, count) : Proven::NotWhole;
  if (proven == Proven::Whole) SwitchProvenSet(held, count);
  for (int i = 0; i < count; ++i) {
    Release(&held[i].files.target);
    Release(&held[i].files.newFile);
    Release(&held[i].files.oldFile);
  }
  PlatformFree(held);
  return proven;
}
