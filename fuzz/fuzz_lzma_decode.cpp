// An LZMA2 stream behind our header, decoded piece by piece into a buffer of
// 65,534 bytes with a 1 MiB dictionary limit: whatever the bytes, the pieces
// stay within the buffer and the declared size, a dictionary above the limit
// is refused before any memory is taken, a stream is accepted only when it
// is one whole stream of the declared size that the library's own decoder,
// given all of it at once, accepts with the same bytes, and every block of
// memory taken is given back.
#include <cstdlib>
#include <vector>

#include <lzma.h>

#include "base/lzma_stream.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kDictionaryMax = 1u << 20;
constexpr std::size_t kCapacity = 65534;

std::size_t g_requests = 0;
std::size_t g_live = 0;

void* CountedAllocate(std::size_t size) {
  ++g_requests;
  void* block = std::malloc(size);
  if (block != nullptr) ++g_live;
  return block;
}

void CountedRelease(void* block) {
  FUZZ_CHECK(g_live > 0);
  --g_live;
  std::free(block);
}

const LzmaAllocator kCounting{CountedAllocate, CountedRelease};

// What the library's raw decoder makes of the stream in one go, or false:
// the end marker exactly at the end of the input, after the declared size.
bool DecodeAlone(const uint8_t* data, std::size_t size, const LzmaStreamInfo& info, std::vector<uint8_t>* out) {
  lzma_options_lzma lzma2{};
  lzma2.dict_size = info.dictionarySize;
  lzma_filter filters[3];
  std::size_t count = 0;
  if (info.filter == LzmaFilter::X86) filters[count++] = {LZMA_FILTER_X86, nullptr};
  filters[count++] = {LZMA_FILTER_LZMA2, &lzma2};
  filters[count] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_stream decoder = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&decoder, filters) != LZMA_OK) return false;
  // One byte of room beyond the declared size shows a stream that runs over.
  out->assign(static_cast<std::size_t>(info.contentSize) + 1, 0);
  decoder.next_in = data + kLzmaHeaderSize;
  decoder.avail_in = size - kLzmaHeaderSize;
  decoder.next_out = out->data();
  decoder.avail_out = out->size();
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK) result = lzma_code(&decoder, LZMA_FINISH);
  const std::size_t made = out->size() - decoder.avail_out;
  const bool whole = result == LZMA_STREAM_END && decoder.avail_in == 0 && made == info.contentSize;
  lzma_end(&decoder);
  out->resize(made);
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  LzmaStreamInfo info{};
  const bool headed = LzmaReadHeader(data, size, &info);
  // Streams that declare more than this decode for too long to fuzz well.
  if (headed && info.contentSize > (4u << 20)) return 0;

  g_requests = 0;
  g_live = 0;
  LzmaFailure failure = LzmaFailure::None;
  LzmaStream* stream = LzmaOpenStream(data, size, kDictionaryMax, &kCounting, &failure);
  if (stream == nullptr) {
    FUZZ_CHECK(g_live == 0);
    if (!headed) {
      FUZZ_CHECK(failure == LzmaFailure::Damaged && g_requests == 0);
    } else if (info.dictionarySize > kDictionaryMax) {
      FUZZ_CHECK(failure == LzmaFailure::DictionaryTooLarge && g_requests == 0);
    } else {
      FUZZ_CHECK(failure == LzmaFailure::NoMemory || failure == LzmaFailure::Damaged);
    }
    return 0;
  }
  FUZZ_CHECK(headed && info.dictionarySize <= kDictionaryMax && failure == LzmaFailure::None);

  std::vector<uint8_t> piece(kCapacity);
  std::vector<uint8_t> decoded;
  LzmaStep step = LzmaStep::Piece;
  while (step == LzmaStep::Piece) {
    std::size_t produced = 0;
    step = LzmaNextPiece(stream, piece.data(), piece.size(), &produced, &failure);
    FUZZ_CHECK(produced <= kCapacity);
    FUZZ_CHECK(step != LzmaStep::Piece || produced == kCapacity);
    if (step == LzmaStep::Failed) {
      FUZZ_CHECK(failure == LzmaFailure::Damaged || failure == LzmaFailure::NoMemory);
      break;
    }
    decoded.insert(decoded.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(produced));
    FUZZ_CHECK(decoded.size() <= info.contentSize);
  }
  LzmaCloseStream(stream);
  FUZZ_CHECK(g_live == 0);

  std::vector<uint8_t> alone;
  const bool accepted = DecodeAlone(data, size, info, &alone);
  if (step == LzmaStep::End) {
    FUZZ_CHECK(accepted && decoded == alone);
  } else {
    FUZZ_CHECK(!accepted);
  }
  return 0;
}
