#pragma once
// Where a segmented delta cuts the new file and which window of the earlier
// version each segment is made against (install/source/delta_format.h has
// the layout). Pure: the same two files and limits give the same plan.
//
// Both files are cut into content-defined chunks, so that an insertion moves
// the cuts with the bytes; a chunk of the new file found once in the earlier
// one (or nearest to where its neighbours came from) names its source. A
// segment grows chunk by chunk while its content and the window around its
// sources stay within the limits, so that it ends where its bytes start to
// come from elsewhere.
#include <cstddef>
#include <cstdint>
#include <vector>

struct SegmentLimits {
  uint32_t contentMax;  // a segment's bytes of the new file
  uint32_t windowMax;   // its window's bytes of the earlier version
  uint32_t margin;      // bytes of the earlier version kept around the sources
};

struct PlannedSegment {
  uint64_t start;  // in the new file
  uint32_t contentSize;
  uint64_t windowOffset;  // in the earlier version, a multiple of kSegmentWindowAlign
  uint32_t windowLength;
};

// A chunk is at most this long: a segment's content holds at least one.
constexpr uint32_t kChunkMax = uint32_t{64} << 10;

// False when the limits cannot hold one chunk with its margin, or exceed
// what the run accepts (kSegmentContentMax, kSegmentWindowMax).
bool SegmentLimitsUsable(const SegmentLimits& limits);

// The ends of the content-defined chunks of bytes, the last one `size`.
std::vector<uint64_t> ChunkEnds(const uint8_t* bytes, uint64_t size);

// The segments covering next in order, each with content; none when next is
// empty or the limits are not usable.
std::vector<PlannedSegment> PlanSegments(const uint8_t* earlier, uint64_t earlierSize, const uint8_t* next,
                                         uint64_t nextSize, const SegmentLimits& limits);
