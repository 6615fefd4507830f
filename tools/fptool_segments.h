#pragma once
// fptool's segmented delta: the new file cut as tools/segment_plan.h plans,
// each segment a zstd frame made against its window of the earlier version,
// behind the header that identifies that version. Segments are encoded on
// several threads; each frame depends only on its own window and content, so
// the bytes are the same for any number of threads.
#include <string>
#include <vector>

#include "tools/fptool_core.h"
#include "tools/segment_plan.h"

// The build's choices: windows of up to 128 MiB, segments of up to 64 MiB,
// 1 MiB of context around the sources, level 19 as whole deltas. On 315 MiB
// of real files, level 19 took 106 s of processor time for 88,707 bytes,
// level 12 7 s for 106,974; segments of 32 MiB gave 90,002 bytes in as much
// time.
constexpr SegmentLimits kBuildSegmentLimits{uint32_t{64} << 20, uint32_t{128} << 20, uint32_t{1} << 20};
constexpr int kBuildSegmentLevel = 19;

enum class DeltaChoice { Whole, Segmented, Refused };
// Whole while the run can hold both files at once (kWholeDeltaPairLimit,
// each within kDeltaFileLimit), as every build before segments made it;
// segmented up to a new file below 4 GiB; refused beyond, or for an empty
// file.
DeltaChoice ChooseDeltaLayout(uint64_t earlierSize, uint64_t nextSize);

struct SegmentEncoding {
  SegmentLimits limits;
  int level;
  unsigned jobs;  // threads; 0 takes one
};

struct MadeSegment {
  PlannedSegment plan;
  uint32_t frameSize;
  double cpuSeconds;  // the thread's time encoding it, whatever else runs
};

// The resource, and its segments for the report. False, with *error saying
// why, when the files or limits do not allow one or zstd fails.
bool MakeSegmentedDelta(const ByteBuffer& earlier, const ByteBuffer& next, const SegmentEncoding& encoding,
                        ByteBuffer* resource, std::vector<MadeSegment>* segments, std::string* error);

// The window log a segment's frame is made with: its window and content
// reachable from its last byte.
int SegmentWindowLog(uint32_t windowLength, uint32_t contentSize);
