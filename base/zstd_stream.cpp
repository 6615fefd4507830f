/*
 * Decodes one zstd frame held whole in memory, optionally against a prefix, into the caller's
 * buffer piece by piece. ZstdOpenStream takes the stream block and the decoder context from the
 * same allocator, or from operator new and zstd's default when it is null. ZstdNextPiece runs the
 * decoder until the buffer is full, the frame ends or nothing moves. ZstdCloseStream frees both in
 * reverse order.
 */
#include "base/zstd_stream.h"

#include <new>

#define ZSTD_STATIC_LINKING_ONLY  // frame header query
#include <zstd.h>
#include <zstd_errors.h>

// input.pos carries how far the frame has been read from one call to the next; allocator is kept
// so that the block goes back where it came from.
struct ZstdStream {
  ZSTD_DCtx* context;
  ZSTD_inBuffer input;
  bool ended;
  const ZstdAllocator* allocator;
};

namespace {

// Only an oversized window and a failed allocation are told apart; every other decoder error
// counts as Damaged.
ZstdFailure FailureOf(size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_frameParameter_windowTooLarge:
      return ZstdFailure::WindowTooLarge;
    case ZSTD_error_memory_allocation:
      return ZstdFailure::NoMemory;
    default:
      return ZstdFailure::Damaged;
  }
}

// Adapters for zstd's custom memory callbacks; opaque is the caller's ZstdAllocator, passed
// through unchanged.
void* Allocate(void* opaque, size_t size) { return static_cast<const ZstdAllocator*>(opaque)->allocate(size); }
void Release(void* opaque, void* block) {
  if (block != nullptr) static_cast<const ZstdAllocator*>(opaque)->release(block);
}

}  // namespace

bool ZstdReadFrameHeader(const uint8_t* frame, size_t size, ZstdFrameInfo* info) {
  ZSTD_frameHeader header{};
  // A positive result asks for more bytes than there are: no whole header.
  if (ZSTD_getFrameHeader(&header, frame, size) != 0 || header.frameType != ZSTD_frame) return false;
  // A frame without a content size gives sizeDeclared false and contentSize 0, so 0 alone does not
  // mean an empty frame.
  info->sizeDeclared = header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN;
  info->contentSize = info->sizeDeclared ? header.frameContentSize : 0;
  info->windowSize = header.windowSize;
  info->checksummed = header.checksumFlag != 0;
  return true;
}

ZstdStream* ZstdOpenStream(const uint8_t* frame, size_t size, unsigned windowLogMax, const uint8_t* prefix,
                           size_t prefixSize, const ZstdAllocator* allocator, ZstdFailure* failure) {
  *failure = ZstdFailure::NoMemory;
  // *failure was preset to NoMemory, so both early returns below that come from a failed
  // allocation report it without setting it again.
  void* block = allocator != nullptr ? allocator->allocate(sizeof(ZstdStream)) : ::operator new(sizeof(ZstdStream), std::nothrow);
  if (block == nullptr) return nullptr;
  ZstdStream* stream = new (block) ZstdStream{nullptr, {frame, size, 0}, false, allocator};
  stream->context = allocator != nullptr
                        ? ZSTD_createDCtx_advanced({Allocate, Release, const_cast<ZstdAllocator*>(allocator)})
                        : ZSTD_createDCtx();
  if (stream->context == nullptr) {
    ZstdCloseStream(stream);
    return nullptr;
  }
  // The limit is set before any decoding: a frame whose window exceeds 2^windowLogMax (27 gives
  // 128 MiB) fails as WindowTooLarge instead of taking that memory.
  size_t result = ZSTD_DCtx_setParameter(stream->context, ZSTD_d_windowLogMax, static_cast<int>(windowLogMax));
  // zstd references the prefix without copying it, so it must stay in place until the frame is
  // decoded.
  if (!ZSTD_isError(result) && prefix != nullptr) result = ZSTD_DCtx_refPrefix(stream->context, prefix, prefixSize);
  if (ZSTD_isError(result)) {
    *failure = FailureOf(result);
    ZstdCloseStream(stream);
    return nullptr;
  }
  *failure = ZstdFailure::None;
  return stream;
}

ZstdStep ZstdNextPiece(ZstdStream* stream, uint8_t* out, size_t capacity, size_t* produced, ZstdFailure* failure) {
  *produced = 0;
  *failure = ZstdFailure::None;
  // Once ended, every further call returns End with nothing produced.
  if (stream->ended) return ZstdStep::End;
  ZSTD_outBuffer output{out, capacity, 0};
  for (;;) {
    const size_t consumedBefore = stream->input.pos;
    const size_t producedBefore = output.pos;
    const size_t result = ZSTD_decompressStream(stream->context, &output, &stream->input);
    if (ZSTD_isError(result)) {
      *failure = FailureOf(result);
      return ZstdStep::Failed;
    }
    // Zero means the frame is decoded and fully flushed into output.
    if (result == 0) {
      // One frame and nothing after it: further bytes are not ours to ignore.
      if (stream->input.pos != stream->input.size) {
        *failure = ZstdFailure::Damaged;
        return ZstdStep::Failed;
      }
      stream->ended = true;
      *produced = output.pos;
      return ZstdStep::End;
    }
    // A full buffer returns Piece even when the frame is about to end; the next call then returns
    // End, possibly with zero bytes.
    if (output.pos == output.size) {
      *produced = output.pos;
      return ZstdStep::Piece;
    }
    // The decoder wants more input than the frame has (cut short), or makes
    // no progress at all: either way the frame cannot end.
    if (stream->input.pos == stream->input.size ||
        (stream->input.pos == consumedBefore && output.pos == producedBefore)) {
      *failure = ZstdFailure::Damaged;
      return ZstdStep::Failed;
    }
  }
}

// ZSTD_freeDCtx accepts null, which the failed-context path in ZstdOpenStream relies on.
void ZstdCloseStream(ZstdStream* stream) {
  if (stream == nullptr) return;
  ZSTD_freeDCtx(stream->context);
  if (stream->allocator != nullptr) {
    stream->allocator->release(stream);
  } else {
    ::operator delete(stream);
  }
}

const char* ZstdDecoderVersion() { return ZSTD_versionString(); }
