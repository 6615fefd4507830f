#include "tools/segment_plan.h"

#include <algorithm>
#include <array>

#include "base/zstd_stream.h"
#include "install/source/delta_format.h"

namespace {

// Chunks of 2 KiB to 64 KiB, a cut where the rolling hash's top 13 bits are
// zero: about 10 KiB on average, fine enough to find a moved member of a few
// KiB, coarse enough that a GiB makes some 100,000 chunks.
constexpr uint32_t kChunkMin = uint32_t{2} << 10;
constexpr unsigned kCutBits = 13;
constexpr uint64_t kCutMask = ((uint64_t{1} << kCutBits) - 1) << (64 - kCutBits);

// The gear table: fixed pseudo-random values (splitmix64 from a fixed seed),
// so that every build cuts the same way.
std::array<uint64_t, 256> MakeGear() {
  std::array<uint64_t, 256> gear{};
  uint64_t state = 0x5EC7'10A5'DE17'A000ull;
  for (uint64_t& value : gear) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    value = z ^ (z >> 31);
  }
  return gear;
}

struct Chunk {
  uint64_t hash;
  uint64_t offset;
  uint32_t length;
};

std::vector<Chunk> Chunks(const uint8_t* bytes, uint64_t size) {
  std::vector<Chunk> chunks;
  uint64_t start = 0;
  for (uint64_t end : ChunkEnds(bytes, size)) {
    ZstdHash hash;
    ZstdHashStart(&hash);
    ZstdHashAdd(&hash, bytes + start, static_cast<size_t>(end - start));
    chunks.push_back({ZstdHashValue(&hash), start, static_cast<uint32_t>(end - start)});
    start = end;
  }
  return chunks;
}

bool ChunkBefore(const Chunk& a, const Chunk& b) {
  if (a.hash != b.hash) return a.hash < b.hash;
  if (a.length != b.length) return a.length < b.length;
  return a.offset < b.offset;
}

// The earlier version's chunks equal to `chunk`, sorted by offset: the one
// nearest `expected`, or none.
bool FindSource(const std::vector<Chunk>& sorted, const Chunk& chunk, uint64_t expected, uint64_t* source) {
  const auto range = std::equal_range(sorted.begin(), sorted.end(), Chunk{chunk.hash, 0, chunk.length},
                                      [](const Chunk& a, const Chunk& b) {
                                        return a.hash != b.hash ? a.hash < b.hash : a.length < b.length;
                                      });
  if (range.first == range.second) return false;
  auto after = std::lower_bound(range.first, range.second, expected,
                                [](const Chunk& a, uint64_t at) { return a.offset < at; });
  if (after == range.second) {
    *source = std::prev(after)->offset;
  } else if (after == range.first) {
    *source = after->offset;
  } else {
    const uint64_t below = std::prev(after)->offset;
    *source = expected - below <= after->offset - expected ? below : after->offset;
  }
  return true;
}

struct Window {
  uint64_t offset;
  uint64_t length;
};

// The sources [low, high) with the margin each side, on the view
// granularity, within the earlier version.
Window WindowAround(uint64_t low, uint64_t high, const SegmentLimits& limits, uint64_t earlierSize) {
  if (low >= high) return {0, 0};
  uint64_t start = low > limits.margin ? low - limits.margin : 0;
  start -= start % kSegmentWindowAlign;
  uint64_t end = std::min(high + limits.margin, earlierSize);
  end = std::min((end + kSegmentWindowAlign - 1) / kSegmentWindowAlign * kSegmentWindowAlign, earlierSize);
  return {start, end - start};
}

}  // namespace

bool SegmentLimitsUsable(const SegmentLimits& limits) {
  return limits.contentMax >= kChunkMax && limits.contentMax <= kSegmentContentMax &&
         limits.windowMax <= kSegmentWindowMax &&
         uint64_t{limits.windowMax} >= uint64_t{kChunkMax} + 2 * uint64_t{limits.margin} + 2 * kSegmentWindowAlign;
}

std::vector<uint64_t> ChunkEnds(const uint8_t* bytes, uint64_t size) {
  static const std::array<uint64_t, 256> gear = MakeGear();
  std::vector<uint64_t> ends;
  uint64_t start = 0;
  while (start < size) {
    const uint64_t last = std::min(size, start + kChunkMax);
    uint64_t end = last;
    // The hash depends on the last 64 bytes only: rolling starts that far
    // before the first place a cut may be.
    uint64_t i = start + kChunkMin - 64;
    uint64_t hash = 0;
    for (; i < last; ++i) {
      hash = (hash << 1) + gear[bytes[i]];
      if (i + 1 - start >= kChunkMin && (hash & kCutMask) == 0) {
        end = i + 1;
        break;
      }
    }
    ends.push_back(end);
    start = end;
  }
  return ends;
}

std::vector<PlannedSegment> PlanSegments(const uint8_t* earlier, uint64_t earlierSize, const uint8_t* next,
                                         uint64_t nextSize, const SegmentLimits& limits) {
  std::vector<PlannedSegment> segments;
  if (nextSize == 0 || !SegmentLimitsUsable(limits)) return segments;
  std::vector<Chunk> sources = Chunks(earlier, earlierSize);
  std::sort(sources.begin(), sources.end(), ChunkBefore);

  uint64_t start = 0;  // the open segment's
  uint64_t low = UINT64_MAX, high = 0;  // its sources, none yet
  auto close = [&](uint64_t end) {
    const Window window = WindowAround(low, high, limits, earlierSize);
    segments.push_back({start, static_cast<uint32_t>(end - start), window.offset,
                        static_cast<uint32_t>(window.length)});
    start = end;
    low = UINT64_MAX;
    high = 0;
  };
  // Where the next chunk's bytes are expected: just after the last chunk
  // found, else at the same offset.
  uint64_t lastNew = 0, lastOld = 0;
  for (const Chunk& chunk : Chunks(next, nextSize)) {
    const uint64_t end = chunk.offset + chunk.length;
    if (end - start > limits.contentMax) close(chunk.offset);
    uint64_t source = 0;
    if (!FindSource(sources, chunk, lastOld + (chunk.offset - lastNew), &source)) continue;
    lastNew = chunk.offset;
    lastOld = source;
    const uint64_t wantLow = std::min(low, source), wantHigh = std::max(high, source + chunk.length);
    if (WindowAround(wantLow, wantHigh, limits, earlierSize).length > limits.windowMax) {
      close(chunk.offset);
      low = source;
      high = source + chunk.length;
    } else {
      low = wantLow;
      high = wantHigh;
    }
  }
  close(nextSize);
  return segments;
}
