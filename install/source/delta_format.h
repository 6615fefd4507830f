#pragma once
// A delta travels as one payload resource, named after its file's resource
// and its number ("LMH.EXE$1"): a header that identifies the installed file
// it applies to, then either one zstd frame made against that file's bytes
// (a whole delta, "UPDD") or a sequence of segments ("UPDS"), each a zstd
// frame made against one window of that file, so that the run never holds
// more than one window and one segment whatever the file's size:
//
//   header (32 bytes): "UPDD" or "UPDS", checksum sum and xor (u32 each),
//       0 for a whole delta or the number of segments (u32), the installed
//       file's size and XXH64 (u64 each)
//   each segment (24 bytes, then its frame): the window's offset in the
//       installed file (u64, a multiple of 64 KiB), the window's length,
//       the segment's content size, its frame's length (u32 each), 4 zero
//       bytes; then the frame, made with the window's bytes as its prefix,
//       declaring the content size and carrying its checksum
//
// The segments fill the resource exactly, in the order of the new file.
#include <cstddef>
#include <cstdint>

#include "fingerprint/checksum.h"

// Payload names never hold it, so a delta's name never meets a file's; the
// resource compiler takes it in a name without quotes.
constexpr char kDeltaNameSeparator = '$';
constexpr std::size_t kDeltaHeaderSize = 32;

// The run maps the installed file and holds the decoder's window, as large
// as the new file, in a 32-bit address space: neither may be larger. Under
// Wine a 32-bit process finds about 500 MiB free for both together, so
// 192 MiB each leaves room for the updater's own image. The build refuses a
// delta beyond it (tools/update_deltas.py says the same).
constexpr uint64_t kDeltaFileLimit = uint64_t{192} << 20;
// A delta's frame keeps its whole content as its window: 2^28 covers the limit.
constexpr unsigned kDeltaWindowLogMax = 28;
static_assert(kDeltaFileLimit <= uint64_t{1} << kDeltaWindowLogMax, "the window bound covers the file limit");

// The installed file a delta applies to: all three must match.
struct DeltaReference {
  uint64_t size;
  ChecksumPair pair;  // the updater's own checksum, without a window
  uint64_t hash;      // XXH64 of the whole content, seed 0
};

// A segmented delta's bounds, which the run's memory is made of: one view of
// the installed file (the window) and the decoder's buffer (at most one
// segment's content), 224 MiB together, within the 256 MiB a delta may use
// beyond the updater's image.
constexpr uint32_t kSegmentContentMax = uint32_t{64} << 20;
constexpr uint32_t kSegmentWindowMax = uint32_t{160} << 20;
// Views of a file start on the system's mapping granularity.
constexpr uint32_t kSegmentWindowAlign = uint32_t{64} << 10;
// A segment's frame reaches back over its window and its own content.
constexpr unsigned kSegmentWindowLogMax = 28;
static_assert(uint64_t{kSegmentContentMax} + kSegmentWindowMax <= uint64_t{1} << kSegmentWindowLogMax,
              "the window bound covers a window and a segment");
constexpr std::size_t kSegmentHeaderSize = 24;
// A whole delta holds the installed file and the new one at once: the build
// makes one only while both together stay within this, else segments.
constexpr uint64_t kWholeDeltaPairLimit = uint64_t{240} << 20;

enum class DeltaLayout { None, Whole, Segmented };

// The layout bytes begin with, and the installed file it applies to; for a
// segmented delta *segments is their number (at least one). None when bytes
// do not start with a delta's header.
DeltaLayout ReadDeltaLayout(const uint8_t* bytes, std::size_t size, DeltaReference* reference, uint32_t* segments);
// False when bytes do not start with a delta's header of either layout.
bool ReadDeltaHeader(const uint8_t* bytes, std::size_t size, DeltaReference* reference);
// segments 0: a whole delta's header.
void WriteDeltaHeader(const DeltaReference& reference, uint32_t segments, uint8_t (&header)[kDeltaHeaderSize]);
void WriteDeltaHeader(const DeltaReference& reference, uint8_t (&header)[kDeltaHeaderSize]);

struct DeltaSegment {
  uint64_t windowOffset;
  uint32_t windowLength;
  uint32_t contentSize;
  const uint8_t* frame;
  uint32_t frameSize;
};

// The segment at *offset of a segmented delta (bytes, size: the whole
// resource), checked against the bounds above and the installed file's
// size; *offset moves past it. False when it is not one the build makes.
bool ReadDeltaSegment(const uint8_t* bytes, std::size_t size, uint64_t referenceSize, std::size_t* offset,
                      DeltaSegment* segment);
void WriteDeltaSegmentHeader(const DeltaSegment& segment, uint8_t (&header)[kSegmentHeaderSize]);
// The new file's size a segmented delta gives: every segment read, as many as
// the header says, each frame declaring its segment's size and a checksum,
// filling the resource exactly, their sizes added up below 4 GiB. False when
// any of that fails.
bool SegmentedDeltaContentSize(const uint8_t* bytes, std::size_t size, uint32_t* contentSize);

// "<payload resource name>$<number>" of the delta of entry's file, false
// when it does not fit.
bool FormDeltaName(const char* entry, int number, char (&name)[64]);
