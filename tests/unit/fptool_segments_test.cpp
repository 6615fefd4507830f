// Segmented deltas as fptool makes them: where the plan cuts and which
// windows it takes, that the delta rebuilds the new file through the run's
// own reader of the layout and the real decoder, and that the bytes do not
// depend on the number of threads.
#include "tools/fptool_segments.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "install/source/delta_format.h"
#include "tools/fptool_delta.h"

namespace {

ByteBuffer Noise(std::size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  ByteBuffer bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Text-like bytes: words from a small vocabulary, which every level parses
// and codes its own way.
ByteBuffer Words(std::size_t size, uint32_t seed) {
  static const char* const kWords[] = {"lantern ", "harbor ", "moon ", "tide ", "rope ", "gull ", "salt ", "keel "};
  std::mt19937 generator(seed);
  ByteBuffer bytes;
  while (bytes.size() < size) {
    const char* word = kWords[generator() % 8];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
  }
  bytes.resize(size);
  return bytes;
}

void Append(ByteBuffer* to, const ByteBuffer& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }

// An archive-like pair of incompressible members, so that only bytes found in
// their window cost nothing: the earlier version is a table then members
// 0..7; the new one a changed table, an inserted member near the front,
// member 1 dropped, member 6 moved before member 2.
struct Pair {
  ByteBuffer earlier;
  ByteBuffer next;
  std::size_t novel;  // bytes of next found nowhere in earlier
};

Pair MakePair(ByteBuffer (*make)(std::size_t, uint32_t) = Noise) {
  std::vector<ByteBuffer> members;
  for (uint32_t i = 0; i < 8; ++i) members.push_back(make((300 << 10) + i * 37'000, 100 + i));
  Pair pair;
  const ByteBuffer table = make(12 << 10, 1), newTable = make(13 << 10, 2), inserted = make(200 << 10, 3);
  Append(&pair.earlier, table);
  for (const ByteBuffer& m : members) Append(&pair.earlier, m);
  Append(&pair.next, newTable);
  Append(&pair.next, members[0]);
  Append(&pair.next, inserted);
  for (int i : {6, 2, 3, 4, 5, 7}) Append(&pair.next, members[i]);
  pair.novel = newTable.size() + inserted.size();
  return pair;
}

// The new file from the resource, read segment by segment as the run reads
// them, each frame decoded with its window of the earlier version as prefix.
bool Rebuild(const ByteBuffer& resource, const ByteBuffer& earlier, ByteBuffer* rebuilt, std::string* why) {
  DeltaReference reference{};
  uint32_t count = 0;
  if (ReadDeltaLayout(resource.data(), resource.size(), &reference, &count) != DeltaLayout::Segmented) {
    *why = "not a segmented delta's header";
    return false;
  }
  const DeltaReference expected = DeltaReferenceOf(earlier);
  if (reference.size != expected.size || reference.hash != expected.hash || reference.pair.sum != expected.pair.sum ||
      reference.pair.xorValue != expected.pair.xorValue) {
    *why = "the header names another earlier version";
    return false;
  }
  std::size_t offset = kDeltaHeaderSize;
  rebuilt->clear();
  for (uint32_t i = 0; i < count; ++i) {
    DeltaSegment segment{};
    if (!ReadDeltaSegment(resource.data(), resource.size(), reference.size, &offset, &segment)) {
      *why = "segment " + std::to_string(i) + " does not read";
      return false;
    }
    if (ZSTD_getFrameContentSize(segment.frame, segment.frameSize) != segment.contentSize) {
      *why = "segment " + std::to_string(i) + "'s frame declares another size";
      return false;
    }
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, kSegmentWindowLogMax);
    if (segment.windowLength != 0) {
      ZSTD_DCtx_refPrefix(context, earlier.data() + segment.windowOffset, segment.windowLength);
    }
    const std::size_t had = rebuilt->size();
    rebuilt->resize(had + segment.contentSize);
    const size_t got =
        ZSTD_decompressDCtx(context, rebuilt->data() + had, segment.contentSize, segment.frame, segment.frameSize);
    ZSTD_freeDCtx(context);
    if (ZSTD_isError(got) || got != segment.contentSize) {
      *why = "segment " + std::to_string(i) + " does not decode against its window";
      return false;
    }
  }
  if (offset != resource.size()) {
    *why = "bytes after the last segment";
    return false;
  }
  return true;
}

TEST(SegmentedDelta, RebuildsTheNewFileFromSmallFramesAgainstWindowsWhereItsBytesCameFrom) {
  const Pair pair = MakePair();
  std::size_t alone = 0;  // the new file compressed on its own
  {
    ByteBuffer frame(ZSTD_compressBound(pair.next.size()));
    alone = ZSTD_compress(frame.data(), frame.size(), pair.next.data(), pair.next.size(), 3);
    ASSERT_FALSE(ZSTD_isError(alone));
  }
  struct Case {
    const char* name;
    SegmentLimits limits;
    bool severalSegments;
  };
  const Case cases[] = {
      // Windows smaller than the file: the moved member needs a window of its own.
      {"small", {uint32_t{512} << 10, uint32_t{1} << 20, uint32_t{64} << 10}, true},
      {"the build's", kBuildSegmentLimits, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer resource;
    std::vector<MadeSegment> segments;
    std::string error;
    ASSERT_TRUE(MakeSegmentedDelta(pair.earlier, pair.next, {c.limits, 19, 1}, &resource, &segments, &error)) << error;
    EXPECT_EQ(segments.size() > 1, c.severalSegments) << segments.size();
    uint64_t covered = 0;
    for (const MadeSegment& s : segments) {
      SCOPED_TRACE(s.plan.start);
      EXPECT_EQ(s.plan.start, covered);
      EXPECT_GT(s.plan.contentSize, 0u);
      EXPECT_LE(s.plan.contentSize, c.limits.contentMax);
      EXPECT_EQ(s.plan.windowOffset % kSegmentWindowAlign, 0u);
      EXPECT_LE(s.plan.windowLength, c.limits.windowMax);
      EXPECT_LE(s.plan.windowOffset + s.plan.windowLength, pair.earlier.size());
      covered += s.plan.contentSize;
    }
    EXPECT_EQ(covered, pair.next.size());

    ByteBuffer rebuilt;
    std::string why;
    ASSERT_TRUE(Rebuild(resource, pair.earlier, &rebuilt, &why)) << why;
    EXPECT_TRUE(rebuilt == pair.next);
    uint32_t declared = 0;
    ASSERT_TRUE(SegmentedDeltaContentSize(resource.data(), resource.size(), &declared));
    EXPECT_EQ(declared, pair.next.size());
    // Every byte found in the earlier version was inside its segment's window:
    // what is left costs about the novel bytes, far below the file alone.
    EXPECT_LT(resource.size(), pair.novel + (16 << 10)) << "alone " << alone;
    EXPECT_GT(alone, pair.next.size() * 9 / 10);
  }
}

TEST(SegmentedDelta, SameBytesOnAnyNumberOfThreads) {
  // Compressible, so that any difference in how a frame is made shows.
  const Pair pair = MakePair(Words);
  const SegmentLimits limits{uint32_t{256} << 10, uint32_t{1} << 20, uint32_t{64} << 10};
  ByteBuffer first;
  std::vector<MadeSegment> segments;
  std::string error;
  ASSERT_TRUE(MakeSegmentedDelta(pair.earlier, pair.next, {limits, 19, 1}, &first, &segments, &error)) << error;
  ASSERT_GT(segments.size(), 4u);
  for (unsigned jobs : {2u, 3u, 16u}) {
    SCOPED_TRACE(jobs);
    ByteBuffer again;
    ASSERT_TRUE(MakeSegmentedDelta(pair.earlier, pair.next, {limits, 19, jobs}, &again, &segments, &error)) << error;
    EXPECT_TRUE(again == first);
  }
}

TEST(SegmentedDelta, ChunkCutsFollowTheBytesPastAnInsertion) {
  const ByteBuffer bytes = Noise(1 << 20, 9);
  ByteBuffer shifted = Noise(5000, 10);
  Append(&shifted, bytes);
  const std::vector<uint64_t> ends = ChunkEnds(bytes.data(), bytes.size());
  const std::vector<uint64_t> after = ChunkEnds(shifted.data(), shifted.size());
  ASSERT_EQ(ends.back(), bytes.size());
  ASSERT_EQ(after.back(), shifted.size());
  uint64_t previous = 0;
  for (uint64_t end : ends) {
    EXPECT_GT(end - previous, 0u);
    EXPECT_LE(end - previous, kChunkMax);
    previous = end;
  }
  // Some 100 chunks of about 10 KiB; past the first few, every cut reappears 5000 bytes on.
  EXPECT_GT(ends.size(), 50u);
  std::size_t shared = 0;
  for (uint64_t end : ends) shared += std::binary_search(after.begin(), after.end(), end + 5000);
  EXPECT_GE(shared + 3, ends.size());
}

TEST(SegmentedDelta, RefusesWhatTheRunCannotTake) {
  const Pair pair = MakePair();
  struct Case {
    const char* name;
    SegmentLimits limits;
    std::size_t nextSize;
  };
  const Case cases[] = {
      {"content below a chunk", {kChunkMax - 1, uint32_t{1} << 20, 0}, pair.next.size()},
      {"content beyond the run's", {kSegmentContentMax + 1, uint32_t{1} << 20, 0}, pair.next.size()},
      {"window beyond the run's", {uint32_t{1} << 20, kSegmentWindowMax + 1, 0}, pair.next.size()},
      {"window without room for its margin", {uint32_t{1} << 20, uint32_t{1} << 20, uint32_t{480} << 10},
       pair.next.size()},
      {"empty new file", kBuildSegmentLimits, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteBuffer next(pair.next.begin(), pair.next.begin() + static_cast<std::ptrdiff_t>(c.nextSize));
    ByteBuffer resource;
    std::vector<MadeSegment> segments;
    std::string error;
    EXPECT_FALSE(MakeSegmentedDelta(pair.earlier, next, {c.limits, 3, 1}, &resource, &segments, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(resource.empty());
  }
}

TEST(SegmentedDelta, WholeWhileTheRunHoldsBothFilesElseSegments) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  struct Case {
    uint64_t earlier, next;
    DeltaChoice choice;
  };
  const Case cases[] = {
      {192 * MiB, 48 * MiB, DeltaChoice::Whole},          {48 * MiB, 192 * MiB, DeltaChoice::Whole},
      {192 * MiB, 48 * MiB + 1, DeltaChoice::Segmented},  {1, 192 * MiB + 1, DeltaChoice::Segmented},
      {192 * MiB + 1, 1, DeltaChoice::Segmented},         {8 * 1024 * MiB, 1, DeltaChoice::Segmented},
      {1, (uint64_t{4} << 30) - 1, DeltaChoice::Segmented}, {1, uint64_t{4} << 30, DeltaChoice::Refused},
      {0, 1, DeltaChoice::Refused},                        {1, 0, DeltaChoice::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.earlier) + " " + std::to_string(c.next));
    EXPECT_EQ(ChooseDeltaLayout(c.earlier, c.next), c.choice);
  }
}

TEST(SegmentedDelta, WindowLogReachesTheWindowFromTheLastByte) {
  struct Case {
    uint32_t window, content;
    int log;
  };
  const Case cases[] = {
      {0, 1, 10},
      {uint32_t{1} << 20, uint32_t{1} << 20, 21},
      {(uint32_t{1} << 20) + 1, uint32_t{1} << 20, 22},
      {kSegmentWindowMax, kSegmentContentMax, 28},
  };
  for (const Case& c : cases) EXPECT_EQ(SegmentWindowLog(c.window, c.content), c.log) << c.window << " " << c.content;
}

}  // namespace
