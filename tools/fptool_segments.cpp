/*
 * Builds a segmented delta: after checking the limits and the new file's size, it plans segments
 * of the new file, encodes each planned segment into its own zstd frame against its window of the
 * earlier file, then joins the delta header with each segment's header and frame. Worker threads,
 * the calling one among them, claim segment indices from a shared atomic counter and write only to
 * that index's frame, error and time slots, so the output follows plan order whichever thread did
 * the work. ChooseDeltaLayout and SegmentWindowLog are the size rules shared with the tool's
 * commands and the encoder.
 */
#include "tools/fptool_segments.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <time.h>

#include <zstd.h>

#include "tools/fptool_delta.h"

namespace {

// One frame: the window as its prefix, long-distance matching so that the
// whole window is searched whatever the level's own tables reach, one
// thread, size and checksum declared. A fresh context each time, so that
// nothing of one segment's work reaches another's bytes.
bool EncodeSegment(const uint8_t* window, uint32_t windowLength, const uint8_t* content, uint32_t contentSize,
                   int level, ByteBuffer* frame, std::string* error) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (context == nullptr) {
    *error = "zstd: no memory for a context";
    return false;
  }
  size_t status = 0;
  const std::pair<ZSTD_cParameter, int> parameters[] = {
      {ZSTD_c_compressionLevel, level},
      {ZSTD_c_windowLog, SegmentWindowLog(windowLength, contentSize)},
      {ZSTD_c_enableLongDistanceMatching, 1},
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_contentSizeFlag, 1},
      {ZSTD_c_nbWorkers, 0},
  };
  // Once one parameter fails, the rest are skipped and status keeps that error, so a single check
  // after the loop catches any of them.
  for (const auto& [parameter, value] : parameters) {
    if (!ZSTD_isError(status)) status = ZSTD_CCtx_setParameter(context, parameter, value);
  }
  // An empty window sets no prefix, so the frame is plain compression of the content.
  if (!ZSTD_isError(status) && windowLength != 0) status = ZSTD_CCtx_refPrefix(context, window, windowLength);
  if (!ZSTD_isError(status)) {
    // ZSTD_compressBound is the worst-case frame size, so one ZSTD_compress2 call always has room;
    // the buffer is cut to the written length afterwards.
    frame->resize(ZSTD_compressBound(contentSize));
    status = ZSTD_compress2(context, frame->data(), frame->size(), content, contentSize);
  }
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(status)) {
    *error = std::string("zstd: ") + ZSTD_getErrorName(status);
    return false;
  }
  frame->resize(status);
  frame->shrink_to_fit();
  return true;
}

// Measures the calling thread's processor time, not wall time, so a segment's cost is not inflated
// by other threads sharing the cores.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

DeltaChoice ChooseDeltaLayout(uint64_t earlierSize, uint64_t nextSize) {
  // Refuses an empty file on either side or a new file above UINT32_MAX, e.g. a 5 GiB new file.
  if (earlierSize == 0 || nextSize == 0 || nextSize > UINT32_MAX) return DeltaChoice::Refused;
  // Whole needs all three: each file within kDeltaFileLimit and their sum within
  // kWholeDeltaPairLimit; failing any one of them, but not the refusals above, gives Segmented.
  if (earlierSize <= kDeltaFileLimit && nextSize <= kDeltaFileLimit && earlierSize + nextSize <= kWholeDeltaPairLimit) {
    return DeltaChoice::Whole;
  }
  return DeltaChoice::Segmented;
}

// Finds the smallest power of two from 2^10 upward that covers window plus content, capped at
// kSegmentWindowLogMax; e.g. a 128 MiB window and 64 MiB of content reach 192 MiB, 2^27 falls
// short, so 28 unless the cap is lower; zero reach gives 10.
int SegmentWindowLog(uint32_t windowLength, uint32_t contentSize) {
  const uint64_t reach = uint64_t{windowLength} + contentSize;
  int log = 10;  // zstd's least
  while (log < static_cast<int>(kSegmentWindowLogMax) && (uint64_t{1} << log) < reach) ++log;
  return log;
}

bool MakeSegmentedDelta(const ByteBuffer& earlier, const ByteBuffer& next, const SegmentEncoding& encoding,
                        ByteBuffer* resource, std::vector<MadeSegment>* segments, std::string* error) {
  if (!SegmentLimitsUsable(encoding.limits)) {
    *error = "the segment limits cannot hold a chunk with its margin, or exceed the run's";
    return false;
  }
  if (next.empty() || next.size() > UINT32_MAX) {
    *error = "the new file is " + std::to_string(next.size()) +
             " bytes: a segmented delta gives a file of 1 to 4,294,967,295 bytes";
    return false;
  }
  const std::vector<PlannedSegment> plan =
      PlanSegments(earlier.data(), earlier.size(), next.data(), next.size(), encoding.limits);
  std::vector<ByteBuffer> frames(plan.size());
  std::vector<std::string> errors(plan.size());
  std::vector<double> cpu(plan.size());
  std::atomic<size_t> taken{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    // Each pass claims the next unclaimed index; the counter may run past plan.size() harmlessly,
    // and after a failure no new segment is started, though ones already running finish.
    for (size_t i = taken++; i < plan.size() && !failed; i = taken++) {
      const PlannedSegment& s = plan[i];
      const double began = ThreadSeconds();
      if (!EncodeSegment(earlier.data() + s.windowOffset, s.windowLength, next.data() + s.start, s.contentSize,
                         encoding.level, &frames[i], &errors[i])) {
        failed = true;
      }
      cpu[i] = ThreadSeconds() - began;
    }
  };
  // No more threads than segments, and at least one even for an empty plan; the calling thread
  // counts as one of them.
  const unsigned threads = std::max(1u, std::min<unsigned>(encoding.jobs, static_cast<unsigned>(plan.size())));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  // Reports the lowest-numbered segment that recorded an error; segments skipped after a failure
  // have empty error strings and do not show.
  for (size_t i = 0; i < plan.size(); ++i) {
    if (!errors[i].empty()) {
      *error = "segment " + std::to_string(i) + ": " + errors[i];
      return false;
    }
  }

  uint8_t header[kDeltaHeaderSize];
  // The header identifies the earlier file and says how many segments follow.
  WriteDeltaHeader(DeltaReferenceOf(earlier), static_cast<uint32_t>(plan.size()), header);
  resource->assign(header, header + sizeof header);
  segments->clear();
  for (size_t i = 0; i < plan.size(); ++i) {
    const PlannedSegment& s = plan[i];
    const DeltaSegment segment{s.windowOffset, s.windowLength, s.contentSize, nullptr,
                               static_cast<uint32_t>(frames[i].size())};
    uint8_t segmentHeader[kSegmentHeaderSize];
    WriteDeltaSegmentHeader(segment, segmentHeader);
    // Each segment header goes directly before its frame, in plan order.
    resource->insert(resource->end(), segmentHeader, segmentHeader + sizeof segmentHeader);
    resource->insert(resource->end(), frames[i].begin(), frames[i].end());
    segments->push_back({s, segment.frameSize, cpu[i]});
  }
  return true;
}
