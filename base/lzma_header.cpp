// The header on its own, so that a build whose payload holds no LZMA2 stream
// reads it without linking the decoder (base/lzma_absent.cpp).
#include <cstring>

#include "base/byte_order.h"
#include "base/lzma_stream.h"

namespace {

const uint8_t kMagic[4] = {'U', 'P', 'D', 'L'};
constexpr uint32_t kSmallestDictionary = 4096;

}  // namespace

bool LzmaReadHeader(const uint8_t* bytes, std::size_t size, LzmaStreamInfo* info) {
  if (size < kLzmaHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
  if (bytes[4] > static_cast<uint8_t>(LzmaFilter::X86)) return false;
  if (bytes[5] != 0 || bytes[6] != 0 || bytes[7] != 0) return false;
  const uint32_t dictionary = ReadLe32(bytes + 8);
  if (dictionary < kSmallestDictionary) return false;
  info->filter = static_cast<LzmaFilter>(bytes[4]);
  info->dictionarySize = dictionary;
  info->contentSize = ReadLe64(bytes + 12);
  return true;
}
