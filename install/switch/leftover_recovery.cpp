#include "install/switch/leftover_recovery.h"

#include "base/ascii_case.h"
#include "core/updater_state.h"
#include "files/held_folders.h"
#include "files/read_pieces.h"
#include "install/switch/old_copy_fate.h"
#include "install/switch/switch_journal.h"
#include "install/switch/switch_paths.h"
#include "install/switch/volume_owners.h"

namespace {

// A journal larger than this was not written by a switch.
constexpr uint64_t kLargestJournal = 1u << 20;

enum class JournalRead { Read, Void, Unreadable };

// The journal's whole text in a buffer of its own (zero-terminated),
// opened as itself through the held install folder. A link in its place, a
// file of two names, one that does not count or cannot be a journal is
// Void; one that cannot be opened or read now is Unreadable.
JournalRead ReadJournalText(bool ownersKept, char** text, std::size_t* size) {
  *text = nullptr;
  FileHandle folder = HeldFolderOf(kJournalName);
  FileHandle file =
      folder != nullptr ? PlatformOpenExistingInFolder(folder, kJournalName, ExistingAccess::Read) : nullptr;
  if (file == nullptr) return JournalRead::Unreadable;
  HandleFacts facts{};
  uint64_t fileSize = 0;
  JournalRead read = JournalRead::Unreadable;
  if (PlatformHandleFacts(file, &facts)) {
    // Where owners are not kept, whoever could put a journal there can
    // change the game's files as well, and a journal can only name this
    // build's targets in the folders the run holds.
    const bool counts = facts.links == 1 && !facts.reparsePoint && LiesInHeldFolder(file, kJournalName) &&
                        (!ownersKept || PlatformOwnedByAdministrators(file));
    if (!counts) {
      read = JournalRead::Void;
    } else if (PlatformFileSize(file, &fileSize)) {
      read = fileSize <= kLargestJournal ? JournalRead::Read : JournalRead::Void;
    }
  }
  if (read == JournalRead::Read) {
    *text = static_cast<char*>(PlatformAllocZeroed(static_cast<std::size_t>(fileSize) + 1));
    uint64_t done = 0;
    if (*text == nullptr ||
        !ReadInPieces(file, reinterpret_cast<uint8_t*>(*text), static_cast<uint32_t>(fileSize), ReadInto::Whole,
                      nullptr, nullptr, &done) ||
        done != fileSize) {
      read = JournalRead::Unreadable;
    }
  }
  PlatformCloseFile(file);
  if (read != JournalRead::Read) {
    PlatformFree(*text);
    *text = nullptr;
  }
  *size = static_cast<std::size_t>(fileSize);
  return read;
}

bool IsThisBuildsTarget(const char* entry) {
  for (int i = 0; i < SwitchTargetCount(true); ++i) {
    if (SameIgnoringAsciiCase(SwitchTargetEntry(i), entry)) return true;
  }
  return false;
}

// A journal that names a file this build does not write is another build's
// (or no updater's): followed, it would have the run hold folders and touch
// files that this build knows nothing of. It is read as none.
bool NamesOnlyThisBuildsTargets(const char* text, std::size_t size) {
  char entry[kPathSize];
  bool existed = false;
  const std::size_t longest = LongestEntry();
  for (int i = 0; JournalTarget(text, size, i, entry, longest + 1, &existed); ++i) {
    if (!IsThisBuildsTarget(entry)) return false;
  }
  return true;
}

enum class Followed { Done, Unfinished, Redirected };

// Rolls an uncommitted switch back or finishes a committed one, exactly as
// the journal lists its targets; new files of its targets go either way.
// An old copy goes back only as MoveBackInHeldFolder moves it: where owners
// are kept, one the system or the installer owns.
Followed FollowJournal(const char* text, std::size_t size, JournalState state, bool ownersKept) {
  char entry[kPathSize];
  bool existed = false;
  std::size_t longest = LongestEntry();
  for (int i = 0; JournalTarget(text, size, i, entry, longest + 1, &existed); ++i) {
    HoldResult held = HoldFoldersOf(entry);
    if (held == HoldResult::Redirected || held == HoldResult::Failed) return Followed::Redirected;
  }
  bool done = true;
  SwitchPaths p;
  int count = 0;
  while (JournalTarget(text, size, count, entry, longest + 1, &existed)) ++count;
  // Last first, as a rollback in the run goes.
  for (int i = count - 1; i >= 0; --i) {
    if (!JournalTarget(text, size, i, entry, longest + 1, &existed) || !FormPathsOf(entry, &p)) {
      done = false;
      continue;
    }
    if (state == JournalState::Committed) {
      if (IsFileAt(p.oldFile)) done = DeleteInHeldFolder(p.entry, p.oldFile) && done;
    } else if (existed) {
      // Its old file aside means the target holds the new one, or nothing.
      if (IsFileAt(p.oldFile)) done = MoveBackInHeldFolder(p.entry, p.oldFile, p.target, ownersKept) && done;
    } else if (IsFileAt(p.target) && !IsFileAt(p.newFile)) {
      // A target that did not exist and whose new file is gone was switched in.
      done = DeleteInHeldFolder(p.entry, p.target) && done;
    }
  }
  if (!done) return Followed::Unfinished;
  for (int i = 0; i < count; ++i) {
    if (JournalTarget(text, size, i, entry, longest + 1, &existed) && FormPathsOf(entry, &p) && IsFileAt(p.newFile)) {
      done = DeleteInHeldFolder(p.entry, p.newFile) && done;
    }
  }
  return done ? Followed::Done : Followed::Unfinished;
}

// Most starts find nothing beside the targets, and ask the volume nothing.
bool AnyLeftovers() {
  SwitchPaths p;
  for (int i = 0; i < SwitchTargetCount(true); ++i) {
    if (FormPaths(i, &p) && (IsFileAt(p.newFile) || IsFileAt(p.oldFile))) return true;
  }
  return false;
}

// No journal that counts: a run that died before writing one, one whose
// journal is lost or not this build's, or a build made before journals.
Recovery RecoverWithoutJournal(NewFileProof proof, bool ownersKept) {
  if (!ownersKept) {
    const Proven proven = FinishProvenSet(proof);
    if (proven == Proven::Whole) return Recovery::Finished;
    if (proven == Proven::Unreadable) return Recovery::Nothing;
  }
  // The installation's own check decides what becomes of each old copy,
  // last first as a rollback goes; the new files go.
  const int count = SwitchTargetCount(true);
  const OldCopySurvey survey = SurveyOldCopies();
  if (survey.unreadable) return Recovery::Nothing;
  SwitchPaths p;
  for (int i = count - 1; i >= 0; --i) {
    const OldCopyFate fate = FateOfOldCopy(i, survey);
    if (!FormPaths(i, &p)) continue;
    if (fate == OldCopyFate::PutBack) MoveBackInHeldFolder(p.entry, p.oldFile, p.target, ownersKept);
    if (fate == OldCopyFate::Remove) DeleteInHeldFolder(p.entry, p.oldFile);
  }
  // Another run's new files are looked for by path first: most starts find
  // none, and one hidden from this look stays, harmless, for a later start.
  for (int i = 0; i < count; ++i) {
    if (FormPaths(i, &p) && IsFileAt(p.newFile)) DeleteInHeldFolder(p.entry, p.newFile);
  }
  return Recovery::Nothing;
}

}  // namespace

Recovery RecoverLeftovers(NewFileProof proof) {
  char path[kPathSize];
  const PathKind journal = FormJournalPath(path) ? PlatformQueryPath(path) : PathKind::Missing;
  if (journal == PathKind::Missing && !AnyLeftovers()) return Recovery::Nothing;
  const VolumeOwners owners = InstallVolumeOwners();
  if (owners == VolumeOwners::Unknown) return Recovery::Nothing;
  const bool ownersKept = owners == VolumeOwners::Kept;
  if (journal != PathKind::Missing) {
    char* text = nullptr;
    std::size_t size = 0;
    // A folder in its place is no journal, and holds nothing to read.
    const JournalRead read =
        journal == PathKind::Directory ? JournalRead::Void : ReadJournalText(ownersKept, &text, &size);
    if (read == JournalRead::Unreadable) return Recovery::Nothing;
    JournalState state = read == JournalRead::Read ? ReadJournal(text, size, LongestEntry()) : JournalState::Void;
    if (state != JournalState::Void && !NamesOnlyThisBuildsTargets(text, size)) state = JournalState::Void;
    const Followed followed =
        state != JournalState::Void ? FollowJournal(text, size, state, ownersKept) : Followed::Done;
    PlatformFree(text);
    if (followed == Followed::Redirected) return Recovery::Redirected;
    // The player confirmed a committed switch in the run that was cut: it
    // is on record once finished, and its journal goes after the record.
    if (state == JournalState::Committed) {
      g_state.switchToForget = followed == Followed::Done;
      return Recovery::Finished;
    }
    // What could not be done yet stays listed for the next start; a void
    // journal goes, and the leftovers are read as if there were none.
    if (followed == Followed::Unfinished) return Recovery::Nothing;
    DeleteInHeldFolder(kJournalName, path);
    if (state != JournalState::Void) return Recovery::Nothing;
  }
  return RecoverWithoutJournal(proof, ownersKept);
}
