#include "base/lzma_stream.h"

#include <new>

#include <lzma.h>


struct LzmaStream {
  lzma_stream decoder;
  lzma_allocator lzmaAllocator;  // the decoder keeps a pointer to it
  const LzmaAllocator* allocator;
  uint64_t remaining;  // declared bytes not yet given out
  bool ended;
  LzmaFailure failed;  // once Failed, always Failed
};

namespace {

LzmaFailure FailureOf(lzma_ret result) { return result == LZMA_MEM_ERROR ? LzmaFailure::NoMemory : LzmaFailure::Damaged; }

void* Allocate(void* opaque, size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return static_cast<const LzmaAllocator*>(opaque)->allocate(count * size);
}

void Release(void* opaque, void* block) {
  if (block != nullptr) static_cast<const LzmaAllocator*>(opaque)->release(block);
}

void ReleaseBlock(const LzmaAllocator* allocator, void* block) {
  if (allocator != nullptr) {
    allocator->release(block);
  } else {
    ::operator delete(block);
  }
}

LzmaStep Fail(LzmaStream* stream, LzmaFailure failure, LzmaFailure* out) {
  stream->failed = failure;
  *out = failure;
  return LzmaStep::Failed;
}

// One call of the decoder into out; false when it neither took input nor
// gave output, which with the whole stream in memory means it is cut short.
bool Decode(LzmaStream* stream, uint8_t* out, size_t room, size_t* made, lzma_ret* result) {
  const size_t inputBefore = stream->decoder.avail_in;
  stream->decoder.next_out = out;
  stream->decoder.avail_out = room;
  *result = lzma_code(&stream->decoder, LZMA_RUN);
  *made = room - stream->decoder.avail_out;
  return *made != 0 || stream->decoder.avail_in != inputBefore;
}

}  // namespace

LzmaStream* LzmaOpenStream(const uint8_t* carried, std::size_t size, uint32_t dictionaryMax,
                           const LzmaAllocator* allocator, LzmaFailure* failure) {
  LzmaStreamInfo info{};
  if (!LzmaReadHeader(carried, size, &info)) {
    *failure = LzmaFailure::Damaged;
    return nullptr;
  }
  // Before any memory is taken: the dictionary is the decoder's largest block.
  if (info.dictionarySize > dictionaryMax) {
    *failure = LzmaFailure::DictionaryTooLarge;
    return nullptr;
  }
  if (allocator != nullptr && (allocator->allocate == nullptr || allocator->release == nullptr)) allocator = nullptr;
  *failure = LzmaFailure::NoMemory;
  void* block = allocator != nullptr ? allocator->allocate(sizeof(LzmaStream))
                                     : ::operator new(sizeof(LzmaStream), std::nothrow);
  if (block == nullptr) return nullptr;
  LzmaStream* stream = new (block) LzmaStream{};
  stream->allocator = allocator;
  stream->remaining = info.contentSize;
  stream->failed = LzmaFailure::None;
  if (allocator != nullptr) {
    stream->lzmaAllocator = {Allocate, Release, const_cast<LzmaAllocator*>(allocator)};
    stream->decoder.allocator = &stream->lzmaAllocator;
  }
  stream->decoder.next_in = carried + kLzmaHeaderSize;
  stream->decoder.avail_in = size - kLzmaHeaderSize;

  lzma_options_lzma lzma2{};
  lzma2.dict_size = info.dictionarySize;
  lzma_filter filters[3];
  size_t count = 0;
  if (info.filter == LzmaFilter::X86) filters[count++] = {LZMA_FILTER_X86, nullptr};
  filters[count++] = {LZMA_FILTER_LZMA2, &lzma2};
  filters[count] = {LZMA_VLI_UNKNOWN, nullptr};
  const lzma_ret result = lzma_raw_decoder(&stream->decoder, filters);
  if (result != LZMA_OK) {
    *failure = FailureOf(result);
    LzmaCloseStream(stream);
    return nullptr;
  }
  *failure = LzmaFailure::None;
  return stream;
}

LzmaStep LzmaNextPiece(LzmaStream* stream, uint8_t* out, std::size_t capacity, std::size_t* produced,
                       LzmaFailure* failure) {
  *produced = 0;
  *failure = LzmaFailure::None;
  if (stream->failed != LzmaFailure::None) return Fail(stream, stream->failed, failure);
  if (stream->ended) return LzmaStep::End;

  // Never more than the declared size into the caller's buffer: a stream
  // that holds more is caught below, by the byte it has left over.
  const size_t want = stream->remaining < capacity ? static_cast<size_t>(stream->remaining) : capacity;
  size_t made = 0;
  lzma_ret result = LZMA_OK;
  while (made < want) {
    size_t now = 0;
    const bool moved = Decode(stream, out + made, want - made, &now, &result);
    made += now;
    if (result == LZMA_STREAM_END) break;
    if (result != LZMA_OK) return Fail(stream, FailureOf(result), failure);
    if (!moved) return Fail(stream, LzmaFailure::Damaged, failure);
  }
  stream->remaining -= made;
  if (result != LZMA_STREAM_END) {
    if (stream->remaining != 0) {
      *produced = made;
      return LzmaStep::Piece;
    }
    // Every declared byte is out, but the end marker may still lie ahead:
    // ask for one byte more, which only a stream longer than declared gives.
    for (;;) {
      uint8_t extra = 0;
      size_t now = 0;
      const bool moved = Decode(stream, &extra, 1, &now, &result);
      if (now != 0) return Fail(stream, LzmaFailure::Damaged, failure);
      if (result == LZMA_STREAM_END) break;
      if (result != LZMA_OK) return Fail(stream, FailureOf(result), failure);
      if (!moved) return Fail(stream, LzmaFailure::Damaged, failure);
    }
  }
  // The end marker: only after the declared size, with nothing behind it.
  if (stream->remaining != 0 || stream->decoder.avail_in != 0) return Fail(stream, LzmaFailure::Damaged, failure);
  stream->ended = true;
  *produced = made;
  return LzmaStep::End;
}

void LzmaCloseStream(LzmaStream* stream) {
  if (stream == nullptr) return;
  lzma_end(&stream->decoder);
  const LzmaAllocator* allocator = stream->allocator;
  stream->~LzmaStream();
  ReleaseBlock(allocator, stream);
}

const char* LzmaDecoderVersion() { return lzma_version_string(); }
