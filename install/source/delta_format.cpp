/*
 * Reads and writes the binary framing of a delta resource: the 32-byte header naming the installed
 * file it applies to, and the 24-byte segment headers that follow in a segmented delta.
 * ReadDeltaLayout is the only parser of the header, and the other readers go through it.
 * SegmentedDeltaContentSize then walks every segment with ReadDeltaSegment, which moves a shared
 * offset forward. The writers use the same byte offsets the readers take, so both sides must
 * change together.
 */
#include "install/source/delta_format.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/text_format.h"
#include "base/zstd_stream.h"

namespace {

// "UPDD" or "UPDS", then sum, xor, the number of segments (none for a whole
// delta), the size and the hash, little-endian.
constexpr uint8_t kWholeMagic[4] = {'U', 'P', 'D', 'D'};
constexpr uint8_t kSegmentedMagic[4] = {'U', 'P', 'D', 'S'};

}  // namespace

DeltaLayout ReadDeltaLayout(const uint8_t* bytes, std::size_t size, DeltaReference* reference, uint32_t* segments) {
  if (bytes == nullptr || size < kDeltaHeaderSize) return DeltaLayout::None;
  const uint32_t count = ReadLe32(bytes + 12);
  DeltaLayout layout = DeltaLayout::None;
  // The magic and the count must agree. "UPDD" with a nonzero count, or "UPDS" with zero, is not
  // taken as a header at all.
  if (std::memcmp(bytes, kWholeMagic, sizeof kWholeMagic) == 0 && count == 0) layout = DeltaLayout::Whole;
  if (std::memcmp(bytes, kSegmentedMagic, sizeof kSegmentedMagic) == 0 && count != 0) layout = DeltaLayout::Segmented;
  // The outputs are written only for a recognised header; on None, *reference and *segments keep
  // the caller's values.
  if (layout == DeltaLayout::None) return layout;
  reference->pair.sum = ReadLe32(bytes + 4);
  reference->pair.xorValue = ReadLe32(bytes + 8);
  reference->size = ReadLe64(bytes + 16);
  reference->hash = ReadLe64(bytes + 24);
  *segments = count;
  return layout;
}

bool ReadDeltaHeader(const uint8_t* bytes, std::size_t size, DeltaReference* reference) {
  uint32_t segments = 0;
  return ReadDeltaLayout(bytes, size, reference, &segments) != DeltaLayout::None;
}

void WriteDeltaHeader(const DeltaReference& reference, uint32_t segments, uint8_t (&header)[kDeltaHeaderSize]) {
  std::memset(header, 0, sizeof header);
  std::memcpy(header, segments == 0 ? kWholeMagic : kSegmentedMagic, 4);
  WriteLe32(header + 4, reference.pair.sum);
  WriteLe32(header + 8, reference.pair.xorValue);
  WriteLe32(header + 12, segments);
  WriteLe64(header + 16, reference.size);
  WriteLe64(header + 24, reference.hash);
}

void WriteDeltaHeader(const DeltaReference& reference, uint8_t (&header)[kDeltaHeaderSize]) {
  WriteDeltaHeader(reference, 0, header);
}

bool ReadDeltaSegment(const uint8_t* bytes, std::size_t size, uint64_t referenceSize, std::size_t* offset,
                      DeltaSegment* segment) {
  // Testing *offset against size first keeps size - *offset from wrapping below zero.
  if (*offset > size || size - *offset < kSegmentHeaderSize) return false;
  const uint8_t* at = bytes + *offset;
  segment->windowOffset = ReadLe64(at);
  segment->windowLength = ReadLe32(at + 8);
  segment->contentSize = ReadLe32(at + 12);
  segment->frameSize = ReadLe32(at + 16);
  // frameAt never exceeds size here, so size - frameAt cannot wrap. windowOffset is compared with
  // referenceSize before it is subtracted from it. Example: with referenceSize 102400, an offset
  // of 65536 passes, and windowLength may be at most 36864.
  const std::size_t frameAt = *offset + kSegmentHeaderSize;
  // A window of no bytes is allowed (new bytes with nothing to refer to); one
  // that leaves the installed file, or a view the system cannot start there,
  // is not.
  if (ReadLe32(at + 20) != 0 || segment->windowOffset % kSegmentWindowAlign != 0 ||
      segment->windowLength > kSegmentWindowMax || segment->windowOffset > referenceSize ||
      segment->windowLength > referenceSize - segment->windowOffset || segment->contentSize == 0 ||
      segment->contentSize > kSegmentContentMax || segment->frameSize > size - frameAt) {
    return false;
  }
  // *offset moves only on success, so a refused segment leaves it where it was. The frame pointer
  // points into bytes.
  segment->frame = bytes + frameAt;
  *offset = frameAt + segment->frameSize;
  return true;
}

void WriteDeltaSegmentHeader(const DeltaSegment& segment, uint8_t (&header)[kSegmentHeaderSize]) {
  // Zeroing first leaves bytes 20 to 23 at zero, which ReadDeltaSegment requires; the fields below
  // fill only bytes 0 to 19.
  std::memset(header, 0, sizeof header);
  WriteLe64(header, segment.windowOffset);
  WriteLe32(header + 8, segment.windowLength);
  WriteLe32(header + 12, segment.contentSize);
  WriteLe32(header + 16, segment.frameSize);
}

bool SegmentedDeltaContentSize(const uint8_t* bytes, std::size_t size, uint32_t* contentSize) {
  DeltaReference reference{};
  uint32_t segments = 0;
  if (ReadDeltaLayout(bytes, size, &reference, &segments) != DeltaLayout::Segmented) return false;
  std::size_t offset = kDeltaHeaderSize;
  uint64_t total = 0;
  for (uint32_t i = 0; i < segments; ++i) {
    DeltaSegment segment{};
    ZstdFrameInfo frame{};
    if (!ReadDeltaSegment(bytes, size, reference.size, &offset, &segment) ||
        !ZstdReadFrameHeader(segment.frame, segment.frameSize, &frame) || !frame.sizeDeclared || !frame.checksummed ||
        frame.contentSize != segment.contentSize) {
      return false;
    }
    total += segment.contentSize;
    // The total is kept in 64 bits, so that this check sees a sum that a 32-bit add would have
    // wrapped.
    if (total > UINT32_MAX) return false;
  }
  // Bytes left over after the counted segments make the delta refused.
  if (offset != size) return false;
  *contentSize = static_cast<uint32_t>(total);
  return true;
}

bool FormDeltaName(const char* entry, int number, char (&name)[64]) {
  static_assert(kDeltaNameSeparator == '$', "the format below spells the separator");
  return FormatText(name, sizeof name, "%s$%d", FinalPathComponent(entry), number);
}
