#include "install/run/new_file_proof.h"

#include <cstring>

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "base/zstd_stream.h"
#include "core/update_build.h"
#include "core/updater_state.h"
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

// The file as it stands from its start; false when it cannot be sought.
bool FromStart(FileHandle file) { return file != nullptr && PlatformSeekFile(file, 0); }

Proof HoldsRecordedContent(FileHandle file, const char* entry) {
  PayloadHash record{};
  if (!RecordOf(entry, &record)) return Proof::NotNew;
  uint64_t size = 0;
  if (!FromStart(file) || !PlatformFileSize(file, &size)) return Proof::Unreadable;
  // A file of another size needs no read at all.
  return size == record.decodedSize ? HashOf(file, size, record.decodedHash) : Proof::NotNew;
}

// The whole text of the file held for `which`; "" for none. False when it
// is there and cannot be read.
bool ReadText(FileHandle file, char** text) {
  std::size_t size = 0;
  if (file == nullptr) {
    *text = static_cast<char*>(PlatformAllocZeroed(1));
    return *text != nullptr;
  }
  return FromStart(file) && ReadListFrom(file, text, &size) == MERGE_OK;
}

FileHandle HeldFor(const BesideFiles& held, Beside which) {
  return which == Beside::Target ? held.target : which == Beside::NewFile ? held.newFile : held.oldFile;
}

// The merged list: the list the build carries merged into the file it
// replaces, which is the target while its new file lies beside it, else
// the old copy set aside (or nothing, once that is gone).
Proof HoldsMergedList(const char* entry, Beside which, const BesideFiles& held) {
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
  const Beside replaced = which == Beside::NewFile && held.target != nullptr ? Beside::Target : Beside::OldFile;
  Proof proof = Proof::Unreadable;
  if (list != nullptr && ReadText(HeldFor(held, which), &after) && ReadText(HeldFor(held, replaced), &before)) {
    std::memcpy(list, data, listSize);
    proof = HoldsMergeOf(list, before, after) ? Proof::New : Proof::NotNew;
  }
  PlatformFree(after);
  PlatformFree(before);
  PlatformFree(list);
  return proof;
}

}  // namespace

Proof IsProvenNewFile(const char* entry, Beside which, const BesideFiles& held) {
  const char* list = kUpdateBuild.entryListName;
  if (list != nullptr && list[0] != '\0' && SameIgnoringAsciiCase(entry, list)) return HoldsMergedList(entry, which, held);
  FileHandle file = HeldFor(held, which);
  return file != nullptr ? HoldsRecordedContent(file, entry) : Proof::NotNew;
}
