#pragma once
// Delta resources made for the tests as the build makes them: a zstd frame
// of the new file against the earlier one, behind the header that names the
// earlier one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "base/zstd_stream.h"
#include "fingerprint/checksum.h"
#include "install/source/delta_format.h"

// A zstd frame of next made against reference, as the build's patch-from
// mode makes it: size declared, content checksummed.
inline std::vector<uint8_t> DeltaFrame(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& next) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_refPrefix(c, reference.data(), reference.size());
  std::vector<uint8_t> out(ZSTD_compressBound(next.size()));
  size_t n = ZSTD_compress2(c, out.data(), out.size(), next.data(), next.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

inline DeltaReference IdentityOf(const std::vector<uint8_t>& file) {
  ZstdHash hash;
  ZstdHashStart(&hash);
  ZstdHashAdd(&hash, file.data(), file.size());
  return DeltaReference{file.size(), ContentChecksum(file.data(), static_cast<uint32_t>(file.size()), kNoWindow),
                        ZstdHashValue(&hash)};
}

inline std::vector<uint8_t> DeltaResource(const DeltaReference& identity, const std::vector<uint8_t>& frame) {
  uint8_t header[kDeltaHeaderSize];
  WriteDeltaHeader(identity, header);
  std::vector<uint8_t> resource(header, header + sizeof header);
  resource.insert(resource.end(), frame.begin(), frame.end());
  return resource;
}

// A segmented delta of next against reference as the build lays one out:
// next cut every `segment` bytes, each piece a frame made against the window
// of reference around the same place (`slack` bytes on either side, its
// start on the 64 KiB granularity, inside the file).
inline std::vector<uint8_t> SegmentedDeltaResource(const std::vector<uint8_t>& reference,
                                                   const std::vector<uint8_t>& next, std::size_t segment,
                                                   std::size_t slack = 64 << 10) {
  std::vector<uint8_t> body;
  uint32_t count = 0;
  for (std::size_t at = 0; at < next.size(); at += segment, ++count) {
    const std::size_t end = std::min(next.size(), at + segment);
    const std::size_t wanted = at > slack ? at - slack : 0;
    const std::size_t offset = std::min(wanted, reference.size()) / kSegmentWindowAlign * kSegmentWindowAlign;
    const std::size_t length = std::min(reference.size(), end + slack) - offset;
    const std::vector<uint8_t> window(reference.begin() + static_cast<long>(offset),
                                      reference.begin() + static_cast<long>(offset + length));
    const std::vector<uint8_t> frame =
        DeltaFrame(window, std::vector<uint8_t>(next.begin() + static_cast<long>(at), next.begin() + static_cast<long>(end)));
    DeltaSegment described{offset, static_cast<uint32_t>(length), static_cast<uint32_t>(end - at), nullptr,
                           static_cast<uint32_t>(frame.size())};
    uint8_t header[kSegmentHeaderSize];
    WriteDeltaSegmentHeader(described, header);
    body.insert(body.end(), header, header + sizeof header);
    body.insert(body.end(), frame.begin(), frame.end());
  }
  uint8_t header[kDeltaHeaderSize];
  WriteDeltaHeader(IdentityOf(reference), count, header);
  std::vector<uint8_t> resource(header, header + sizeof header);
  resource.insert(resource.end(), body.begin(), body.end());
  return resource;
}
