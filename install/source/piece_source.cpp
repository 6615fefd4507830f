#include "install/source/piece_source.h"

#include "base/text_format.h"
#include "core/updater_state.h"
#include "files/checked_open.h"
#include "install/source/delta_format.h"

namespace {

// One write never exceeds this, so the window is refreshed often enough.
constexpr uint32_t kPieceLimit = 0xFFFE;

// The decoder's memory, a delta's window as large as the new file above all,
// goes through the platform as every other buffer; unzeroed, since a
// decoder writes its window before it reads it.
const ZstdAllocator kDecoderMemory = {PlatformAlloc, PlatformFree};
const LzmaAllocator kLzmaMemory = {PlatformAlloc, PlatformFree};

// The file's whole-file resource found; *carried tells whether there is one
// at all (loadable or not).
bool FindWhole(ResourceType type, const char* name, PieceSource* source, bool* carried) {
  const void* data = nullptr;
  uint32_t size = 0;
  const ResourceLookup lookup = PlatformFindResource(g_state.instance, type, name, &data, &size);
  *carried = *carried || lookup != ResourceLookup::NotFound;
  if (lookup != ResourceLookup::Found || data == nullptr) return false;
  source->resource = {static_cast<const uint8_t*>(data), size};
  return true;
}

bool FindCompressed(const char* name, PieceSource* source, bool* found) {
  if (!FindWhole(ResourceType::CompressedPayload, name, source, found)) return false;
  ZstdFrameInfo info{};
  if (!ZstdReadFrameHeader(source->resource.bytes, source->resource.size, &info) || !info.sizeDeclared ||
      !info.checksummed || info.contentSize > UINT32_MAX) {
    return false;
  }
  source->size = static_cast<uint32_t>(info.contentSize);
  return true;
}

// A stream that asks for more memory than the run spares is refused here,
// before the run begins, as a frame without its size is.
bool FindLzma2(const char* name, PieceSource* source, bool* found) {
  if (!FindWhole(ResourceType::Lzma2Payload, name, source, found)) return false;
  LzmaStreamInfo info{};
  if (!LzmaReadHeader(source->resource.bytes, source->resource.size, &info) ||
      info.dictionarySize > kLzma2DictionaryMax || info.contentSize > UINT32_MAX) {
    return false;
  }
  source->size = static_cast<uint32_t>(info.contentSize);
  return true;
}

// The delta that identification chose for payload entry `index`, found
// whole; identification only chooses one it found so.
bool FindChosenDelta(int index, const char* entry, const uint8_t** bytes, uint32_t* size, char (&name)[64]) {
  if (index < 0 || index >= kDeltaFilesMax || g_state.chosenDelta[index] == 0) return false;
  if (!FormDeltaName(entry, g_state.chosenDelta[index], name)) return false;
  const void* data = nullptr;
  if (PlatformFindResource(g_state.instance, ResourceType::Payload, name, &data, size) != ResourceLookup::Found ||
      data == nullptr) {
    return false;
  }
  *bytes = static_cast<const uint8_t*>(data);
  return true;
}

// A delta's mapped reference, its frame checked as the build makes them: the
// size it declares, its checksum, nothing beyond the run's limit.
bool OpenDelta(PieceSource* source, MessageId* failure) {
  const uint8_t* resource = source->resource.bytes;
  const uint32_t size = source->resource.size;
  DeltaReference expected{};
  ZstdFrameInfo frame{};
  if (!ReadDeltaHeader(resource, size, &expected) || expected.size > kDeltaFileLimit ||
      !ZstdReadFrameHeader(resource + kDeltaHeaderSize, size - kDeltaHeaderSize, &frame) || !frame.sizeDeclared ||
      !frame.checksummed || frame.contentSize > kDeltaFileLimit || frame.windowSize > kDeltaFileLimit) {
    *failure = MSG_WRITE_NOT_LOADED;
    return false;
  }
  *failure = MSG_WRITE_CREATE_FAILED;
  const uint8_t* reference = nullptr;
  uint64_t referenceSize = 0;
  source->referenceFile = OpenInstalledFile(source->reference, source->referenceEntry);
  if (source->referenceFile == nullptr) return false;
  source->view = PlatformMapOpenFile(source->referenceFile, &reference, &referenceSize);
  if (source->view == nullptr) return false;
  // A file changed since it was identified mostly shows in its size; a change
  // that keeps the size fails the frame's content checksum. Either way the
  // delta cannot give the new file.
  if (referenceSize != expected.size) {
    *failure = MSG_WRITE_NOT_LOADED;
    return false;
  }
  source->size = static_cast<uint32_t>(frame.contentSize);
  source->buffer = static_cast<uint8_t*>(PlatformAllocZeroed(kPieceLimit));
  if (source->buffer == nullptr) return false;
  ZstdFailure decoding = ZstdFailure::None;
  // Only a delta's frame may ask for a window as large as its reference.
  source->stream = ZstdOpenStream(resource + kDeltaHeaderSize, size - kDeltaHeaderSize, kDeltaWindowLogMax, reference,
                                  static_cast<size_t>(referenceSize), &kDecoderMemory, &decoding);
  if (source->stream == nullptr) *failure = MSG_WRITE_NOT_LOADED;
  return source->stream != nullptr;
}

// A segmented delta's walk, checked whole before the first byte is written:
// every segment as the build makes them, together the size identification
// counted, against the installed file of the size the delta was made for.
// Each window is mapped only when its segment begins.
bool OpenSegments(PieceSource* source, MessageId* failure) {
  const uint8_t* resource = source->resource.bytes;
  const uint32_t size = source->resource.size;
  DeltaReference expected{};
  uint32_t segments = 0;
  uint32_t contentSize = 0;
  *failure = MSG_WRITE_NOT_LOADED;
  if (ReadDeltaLayout(resource, size, &expected, &segments) != DeltaLayout::Segmented ||
      !SegmentedDeltaContentSize(resource, size, &contentSize)) {
    return false;
  }
  *failure = MSG_WRITE_CREATE_FAILED;
  source->referenceFile = OpenInstalledFile(source->reference, source->referenceEntry);
  if (source->referenceFile == nullptr || !PlatformFileSize(source->referenceFile, &source->referenceSize)) {
    return false;
  }
  if (source->referenceSize != expected.size) {
    *failure = MSG_WRITE_NOT_LOADED;
    return false;
  }
  source->size = contentSize;
  source->segmentsLeft = segments;
  source->nextSegment = kDeltaHeaderSize;
  source->buffer = static_cast<uint8_t*>(PlatformAllocZeroed(kPieceLimit));
  return source->buffer != nullptr;
}

// The segment being decoded is let go: its decoder, then its window.
void EndSegment(PieceSource* source) {
  ZstdCloseStream(source->stream);
  source->stream = nullptr;
  PlatformUnmapFile(source->view);
  source->view = nullptr;
}

// The next segment's window mapped and its frame opened against it (its
// header was checked at open).
PieceStep BeginSegment(PieceSource* source) {
  DeltaSegment segment{};
  if (!ReadDeltaSegment(source->resource.bytes, source->resource.size, source->referenceSize, &source->nextSegment,
                        &segment)) {
    return PieceStep::Damaged;
  }
  const uint8_t* window = nullptr;
  source->view = PlatformMapOpenFileRange(source->referenceFile, segment.windowOffset, segment.windowLength, &window);
  if (source->view == nullptr) return PieceStep::Unreadable;
  ZstdFailure decoding = ZstdFailure::None;
  // A window of no bytes still refers to nothing, so it is given as an empty prefix.
  static const uint8_t kNothing = 0;
  source->stream = ZstdOpenStream(segment.frame, segment.frameSize, kSegmentWindowLogMax,
                                  window != nullptr ? window : &kNothing, segment.windowLength, &kDecoderMemory,
                                  &decoding);
  if (source->stream == nullptr) return decoding == ZstdFailure::NoMemory ? PieceStep::Unreadable : PieceStep::Damaged;
  --source->segmentsLeft;
  source->segmentLeft = segment.contentSize;
  return PieceStep::Piece;
}

// Segments one after another as one file, in the same full pieces as the
// file stored whole: a piece runs on across a segment's end. Each segment
// must give exactly the content its header declares.
PieceStep NextSegmentPiece(PieceSource* source, const uint8_t** bytes, uint32_t* size) {
  uint32_t filled = 0;
  while (filled < kPieceLimit) {
    if (source->stream == nullptr) {
      if (source->segmentsLeft == 0) break;
      const PieceStep begun = BeginSegment(source);
      if (begun != PieceStep::Piece) return begun;
    }
    size_t produced = 0;
    ZstdFailure failure = ZstdFailure::None;
    const ZstdStep step =
        ZstdNextPiece(source->stream, source->buffer + filled, kPieceLimit - filled, &produced, &failure);
    if (step == ZstdStep::Failed) return failure == ZstdFailure::NoMemory ? PieceStep::Unreadable : PieceStep::Damaged;
    if (produced > source->segmentLeft || (step == ZstdStep::End && produced != source->segmentLeft)) {
      return PieceStep::Damaged;
    }
    source->segmentLeft -= static_cast<uint32_t>(produced);
    filled += static_cast<uint32_t>(produced);
    if (step == ZstdStep::End) EndSegment(source);
  }
  if (filled == 0) return source->handedOut == source->size ? PieceStep::End : PieceStep::Damaged;
  *bytes = source->buffer;
  *size = filled;
  source->handedOut += filled;
  return PieceStep::Piece;
}

// An LZMA2 stream's pieces, held to the size its header declared as a
// frame's are.
PieceStep NextLzma2Piece(PieceSource* source, const uint8_t** bytes, uint32_t* size) {
  const uint32_t remaining = source->size - source->handedOut;
  size_t produced = 0;
  LzmaFailure failure = LzmaFailure::None;
  const LzmaStep step = LzmaNextPiece(source->lzma, source->buffer, kPieceLimit, &produced, &failure);
  if (step == LzmaStep::Failed || produced > remaining || (step == LzmaStep::End && produced != remaining)) {
    return PieceStep::Damaged;
  }
  if (produced == 0) return PieceStep::End;
  *bytes = source->buffer;
  *size = static_cast<uint32_t>(produced);
  source->handedOut += *size;
  return PieceStep::Piece;
}

// The one zstd piece loop, for a frame alone and for a delta's.
PieceStep NextFramePiece(PieceSource* source, const uint8_t** bytes, uint32_t* size) {
  const uint32_t remaining = source->size - source->handedOut;
  size_t produced = 0;
  ZstdFailure failure = ZstdFailure::None;
  ZstdStep step = ZstdNextPiece(source->stream, source->buffer, kPieceLimit, &produced, &failure);
  // The size the frame declared is what the free-space check and the
  // percentage counted: not a byte more, and at the end not a byte less.
  if (step == ZstdStep::Failed || produced > remaining || (step == ZstdStep::End && produced != remaining)) {
    return PieceStep::Damaged;
  }
  if (produced == 0) return PieceStep::End;  // the frame ended after the last full piece
  *bytes = source->buffer;
  *size = static_cast<uint32_t>(produced);
  source->handedOut += *size;
  return PieceStep::Piece;
}

}  // namespace

void DeltaPieceSource(const uint8_t* resource, uint32_t size, const char* entry, PieceSource* source) {
  *source = PieceSource{};
  DeltaReference reference{};
  uint32_t segments = 0;
  source->kind = ReadDeltaLayout(resource, size, &reference, &segments) == DeltaLayout::Segmented ? PieceKind::Segments
                                                                                                : PieceKind::Delta;
  source->resource = {resource, size};
  source->referenceEntry = entry;
  // A path that does not fit maps nothing; the new file beside it, longer
  // still, is never created either.
  if (!JoinPath(source->reference, sizeof source->reference, g_state.installFolder, entry)) {
    source->reference[0] = '\0';
  }
  // What the frame (or the segments) declare, counted before it is checked; a
  // delta the open refuses writes nothing.
  if (source->kind == PieceKind::Segments) {
    uint32_t contentSize = 0;
    if (SegmentedDeltaContentSize(resource, size, &contentSize)) source->size = contentSize;
    return;
  }
  ZstdFrameInfo info{};
  if (size >= kDeltaHeaderSize && ZstdReadFrameHeader(resource + kDeltaHeaderSize, size - kDeltaHeaderSize, &info) &&
      info.sizeDeclared && info.contentSize <= kDeltaFileLimit) {
    source->size = static_cast<uint32_t>(info.contentSize);
  }
}

bool ChoosePieceSource(int index, const char* entry, PieceSource* source, PayloadError* error) {
  *source = PieceSource{};
  *error = PayloadError::None;
  const uint8_t* delta = nullptr;
  uint32_t deltaSize = 0;
  char deltaName[64];
  if (FindChosenDelta(index, entry, &delta, &deltaSize, deltaName)) {
    DeltaPieceSource(delta, deltaSize, entry, source);
    CopyText(source->resourceName, sizeof source->resourceName, deltaName);
    return true;
  }
  const char* name = FinalPathComponent(entry);
  CopyText(source->resourceName, sizeof source->resourceName, name);
  source->reportEachWrite = true;
  bool found = false;
  if (FindCompressed(name, source, &found)) {
    source->kind = PieceKind::Frame;
    return true;
  }
  if (!found && FindLzma2(name, source, &found)) {
    source->kind = PieceKind::Lzma2;
    return true;
  }
  if (found) {
    *error = PayloadError::NotLoaded;
    ShowMessage(MSG_PAYLOAD_NOT_LOADED);
    return false;
  }
  if (!FindPayload(name, &source->resource, error)) return false;
  source->kind = PieceKind::Stored;
  source->size = source->resource.size;
  return true;
}

bool OpenPieceSource(PieceSource* source, MessageId* failure) {
  source->handedOut = 0;
  source->segmentsLeft = 0;
  source->segmentLeft = 0;
  source->stream = nullptr;
  source->lzma = nullptr;
  source->buffer = nullptr;
  source->referenceFile = nullptr;
  source->view = nullptr;
  switch (source->kind) {
    case PieceKind::Stored:
      return true;
    case PieceKind::Frame: {
      *failure = MSG_WRITE_NOT_LOADED;
      source->buffer = static_cast<uint8_t*>(PlatformAllocZeroed(kPieceLimit));
      if (source->buffer == nullptr) return false;
      ZstdFailure decoding = ZstdFailure::None;
      source->stream = ZstdOpenStream(source->resource.bytes, source->resource.size, kPayloadWindowLog, nullptr, 0,
                                      &kDecoderMemory, &decoding);
      return source->stream != nullptr;
    }
    case PieceKind::Lzma2: {
      *failure = MSG_WRITE_NOT_LOADED;
      source->buffer = static_cast<uint8_t*>(PlatformAllocZeroed(kPieceLimit));
      if (source->buffer == nullptr) return false;
      LzmaFailure decoding = LzmaFailure::None;
      source->lzma = LzmaOpenStream(source->resource.bytes, source->resource.size, kLzma2DictionaryMax, &kLzmaMemory,
                                    &decoding);
      return source->lzma != nullptr;
    }
    case PieceKind::Delta:
      return OpenDelta(source, failure);
    case PieceKind::Segments:
      return OpenSegments(source, failure);
  }
  return false;
}

PieceStep NextPiece(PieceSource* source, const uint8_t** bytes, uint32_t* size) {
  *size = 0;
  switch (source->kind) {
    case PieceKind::Stored: {
      const uint32_t remaining = source->size - source->handedOut;
      if (remaining == 0) return PieceStep::End;
      *bytes = source->resource.bytes + source->handedOut;
      *size = remaining < kPieceLimit ? remaining : kPieceLimit;
      source->handedOut += *size;
      return PieceStep::Piece;
    }
    case PieceKind::Lzma2:
      return NextLzma2Piece(source, bytes, size);
    case PieceKind::Frame:
    case PieceKind::Delta:
      return NextFramePiece(source, bytes, size);
    case PieceKind::Segments:
      return NextSegmentPiece(source, bytes, size);
  }
  return PieceStep::Damaged;
}

void ClosePieceSource(PieceSource* source) {
  ZstdCloseStream(source->stream);
  source->stream = nullptr;
  LzmaCloseStream(source->lzma);
  source->lzma = nullptr;
  if (source->buffer != nullptr) PlatformFree(source->buffer);
  source->buffer = nullptr;
  PlatformUnmapFile(source->view);
  source->view = nullptr;
  PlatformCloseFile(source->referenceFile);
  source->referenceFile = nullptr;
}
