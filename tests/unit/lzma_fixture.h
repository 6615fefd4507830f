#pragma once
// Carried LZMA2 streams made for the tests with the decoder's own library's
// encoder: our header, then the raw stream.
#include <cstdint>
#include <vector>

#include <lzma.h>

#include "base/byte_order.h"
#include "base/lzma_stream.h"

inline std::vector<uint8_t> LzmaHeader(uint8_t filter, uint32_t dictionary, uint64_t contentSize) {
  std::vector<uint8_t> header(kLzmaHeaderSize, 0);
  header[0] = 'U';
  header[1] = 'P';
  header[2] = 'D';
  header[3] = 'L';
  header[4] = filter;
  WriteLe32(header.data() + 8, dictionary);
  WriteLe64(header.data() + 12, contentSize);
  return header;
}

// content as one carried stream, encoded at preset 6 with the given
// dictionary; empty when the encoder refuses.
inline std::vector<uint8_t> LzmaCarried(const std::vector<uint8_t>& content, LzmaFilter filter = LzmaFilter::None,
                                        uint32_t dictionary = 1u << 20) {
  lzma_options_lzma lzma2{};
  if (lzma_lzma_preset(&lzma2, 6)) return {};
  lzma2.dict_size = dictionary;
  lzma_filter filters[3];
  size_t count = 0;
  if (filter == LzmaFilter::X86) filters[count++] = {LZMA_FILTER_X86, nullptr};
  filters[count++] = {LZMA_FILTER_LZMA2, &lzma2};
  filters[count] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_stream encoder = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&encoder, filters) != LZMA_OK) return {};

  std::vector<uint8_t> carried = LzmaHeader(static_cast<uint8_t>(filter), dictionary, content.size());
  const size_t start = carried.size();
  carried.resize(start + content.size() + content.size() / 16 + 4096);
  encoder.next_in = content.data();
  encoder.avail_in = content.size();
  encoder.next_out = carried.data() + start;
  encoder.avail_out = carried.size() - start;
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK && encoder.avail_out > 0) result = lzma_code(&encoder, LZMA_FINISH);
  carried.resize(result == LZMA_STREAM_END ? carried.size() - encoder.avail_out : 0);
  lzma_end(&encoder);
  return carried;
}

// Bytes like a 32-bit program's code: calls (E8) and jumps (E9) to a few
// routines by their relative address, among other instructions, so that the
// branch converter makes the same targets the same bytes.
inline std::vector<uint8_t> CodeLikeContent(std::size_t size, unsigned seed = 1) {
  std::vector<uint8_t> v;
  v.reserve(size + 16);
  uint32_t x = seed * 2654435761u + 7;
  const uint32_t routines[] = {0x1000, 0x2340, 0x5A10, 0x8000, 0x12F00, 0x20000};
  while (v.size() < size) {
    x = x * 1103515245u + 12345u;
    const uint8_t filler[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x89, 0x45, 0xFC, 0x8B, 0x45, 0x08};
    v.insert(v.end(), filler, filler + 3 + (x >> 29));
    v.push_back((x >> 8) & 1 ? 0xE8 : 0xE9);
    const uint32_t relative = routines[(x >> 12) % 6] - static_cast<uint32_t>(v.size() + 4);
    v.resize(v.size() + 4);
    WriteLe32(v.data() + v.size() - 4, relative);
  }
  v.resize(size);
  return v;
}
