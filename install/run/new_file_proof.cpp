#include "install/run/new_file_proof.h"

#include <cstring>

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "base/zstd_stream.h"
#include "core/update_build.h"
#include "core/updater_state.h"
#include "files/checked_open.h"
#include "files/read_pieces.h"
#include "install/run/entry_list_merge.h"
#include "install/run/entry_list_text.h"
#include "install/source/delta_format.h"
#include "install/source/payload_hashes.h"
#include "platform/platform.h"

namespace {

// Read in pieces, so that memory does not grow with the file.
constexpr uint32_t kReadPieceSize = 1u << 20;

// The content the build gives entry's new file, whichever way it carries
// it: every delta of a file gives the same new file as the file itself.
bool RecordOf(const char* entry, PayloadHash* record) {
  const char* name = FinalPathComponent(entry);
  if (FindPayloadHash(CarriedKind::Stored, name, record) || FindPayloadHash(CarriedKind::Frame, name, record) ||
      FindPayloadHash(CarriedKind::Lzma2Stream, name, record)) {
    return true;
  }
  char delta[64];
  return FormDeltaName(entry, 1, delta) &&
         (FindPayloadHash(CarriedKind::Delta, delta, record) || FindPayloadHash(CarriedKind::SegmentedDelta, delta, record));
}

void AddPiece(const uint8_t* piece, uint32_t size, void* context) {
  ZstdHashAdd(static_cast<ZstdHash*>(context), piece, size);
}

// The open file's content against the recorded hash, read in pieces.
Proof HashOf(FileHandle file, uint64_t size, uint64_t recorded) {
  auto* piece = static_cast<uint8_t*>(PlatformAllocZeroed(kReadPieceSize));
  if (piece == nullptr) return Proof::Unreadable;
  ZstdHash hash;
  ZstdHashStart(&hash);
  uint64_t done = 0;
  const bool read = ReadInPieces(file, piece, kReadPieceSize, ReadInto::Start, AddPiece, &hash, &done) && done == size;
  PlatformFree(piece);
  if (!read) return Proof::Unreadable;
  return ZstdHashValue(&hash) == recorded ? Proof::New : Proof::NotNew;
}

Proof HoldsRecordedContent(const char* path, const char* entry) {
  PayloadHash record{};
  if (!RecordOf(entry, &record)) return Proof::NotNew;
  FileHandle file = OpenInstalledFile(path, entry);
  if (file == nullptr) return Proof::Unreadable;
  uint64_t size = 0;
  Proof proof = Proof::Unreadable;
  if (PlatformFileSize(file, &size)) {
    // A file of another size needs no read at all.
    proof = size == record.decodedSize ? HashOf(file, size, record.decodedHash) : Proof::NotNew;
  }
  PlatformCloseFile(file);
  return proof;
}

bool Exists(const char* path) { return PlatformQueryPath(path) == PathKind::File; }

// The whole text of the file of entry that `which` names; "" for none.
// False when it is there and cannot be read as itself.
bool ReadText(const char* entry, Beside which, char** text) {
  char path[kPathSize];
  std::size_t size = 0;
  if (!FormSwitchPath(entry, which, path)) return false;
  if (!Exists(path)) {
    *text = static_cast<char*>(PlatformAllocZeroed(1));
    return *text != nullptr;
  }
  return ReadListFile(path, entry, text, &size) == 0;
}

// The merged list: the list the build carries merged into the file it
// replaces, which is the target while its new file lies beside it, else
// the old copy set aside (or nothing, once that is gone).
Proof HoldsMergedList(const char* entry, Beside which) {
  const void* data = nullptr;
  uint32_t listSize = 0;
  if (PlatformFindResource(g_state.instance, ResourceType::Payload, entry, &data, &listSize) !=
          ResourceLookup::Found ||
      data == nullptr) {
    return Proof::NotNew;
  }
  char* list = static_cast<char*>(PlatformAllocZeroed(static_cast<std::size_t>(listSize) + 1));
  char* before = nullptr;
  char* after = nullptr;
  char target[kPathSize];
  const Beside replaced =
      which == Beside::NewFile && FormSwitchPath(entry, Beside::Target, target) && Exists(target) ? Beside::Target
                                                                                                 : Beside::OldFile;
  Proof proof = Proof::Unreadable;
  if (list != nullptr && ReadText(entry, which, &after) && ReadText(entry, replaced, &before)) {
    std::memcpy(list, data, listSize);
    proof = HoldsMergeOf(list, before, after) ? Proof::New : Proof::NotNew;
  }
  PlatformFree(after);
  PlatformFree(before);
  PlatformFree(list);
  return proof;
}

}  // namespace

Proof IsProvenNewFile(const char* entry, Beside which) {
  const char* list = kUpdateBuild.entryListName;
  if (list != nullptr && list[0] != '\0' && SameIgnoringAsciiCase(entry, list)) return HoldsMergedList(entry, which);
  char path[kPathSize];
  return FormSwitchPath(entry, which, path) ? HoldsRecordedContent(path, entry) : Proof::NotNew;
}
