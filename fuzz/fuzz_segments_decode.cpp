// A payload file that travels as a segmented delta, decoded one window of the
// installed file at a time over the simulated platform. The input is the
// reference's length (three bytes) and the number of segments (one byte),
// the reference, then the segments as the delta carries them; the delta's
// header records the reference's identity. A delta is accepted only when a
// plain walk of its segments, each decoded alone against its window, makes
// the same bytes, and nothing is left held or mapped.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY  // the frame header's window
#include <zstd.h>

#include "base/byte_order.h"
#include "base/zstd_stream.h"
#include "core/updater_state.h"
#include "files/held_folders.h"
#include "fingerprint/checksum.h"
#include "fuzz/fuzz_pieces.h"
#include "fuzz/fuzz_support.h"
#include "install/source/delta_format.h"
#include "install/source/piece_source.h"
#include "platform/platform.h"
#include "platform/sim/file_view_sim.h"
#include "platform/sim/platform_sim.h"

namespace {

const char kInstallFolder[] = "C:\\game";
const char kEntry[] = "file.bin";
const char kReference[] = "C:\\game\\file.bin";
const char kNewFile[] = "C:\\game\\file.bin.UpDate-new";

// Segments whose frames declare more than this decode for too long to fuzz well.
constexpr unsigned long long kDeclaredMax = 1u << 20;

enum class Walk { Made, Refused, TooLong, Unlike };

// The segments walked plainly: each header read field by field, its frame
// decoded alone against its window with a decoder that allows any window.
// Unlike: it decodes, but the build never makes it (a frame wider than the
// run allows, or without its checksum).
Walk WalkAlone(const uint8_t* bytes, std::size_t size, uint32_t count, const std::vector<uint8_t>& reference,
               std::vector<uint8_t>* out) {
  std::size_t at = 0;
  bool unlike = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 24) return Walk::Refused;
    const uint64_t offset = ReadLe64(bytes + at);
    const uint32_t window = ReadLe32(bytes + at + 8), content = ReadLe32(bytes + at + 12);
    const uint32_t frameSize = ReadLe32(bytes + at + 16);
    if (ReadLe32(bytes + at + 20) != 0 || offset % 65536 != 0 || offset > reference.size() ||
        window > reference.size() - offset || content == 0 || content > (64u << 20) || frameSize > size - at - 24) {
      return Walk::Refused;
    }
    const uint8_t* frame = bytes + at + 24;
    at += 24 + frameSize;
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, frame, frameSize) != 0) return Walk::Refused;
    if (header.frameContentSize != content) return Walk::Refused;
    if (header.frameContentSize > kDeclaredMax) return Walk::TooLong;
    unlike = unlike || header.checksumFlag == 0 || header.windowSize > (uint64_t{1} << 28);
    if (ZSTD_findFrameCompressedSize(frame, frameSize) != frameSize) return Walk::Refused;
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 31);
    ZSTD_DCtx_refPrefix(context, reference.data() + offset, window);
    const std::size_t before = out->size();
    out->resize(before + content + 1);
    const std::size_t made = ZSTD_decompressDCtx(context, out->data() + before, content + 1, frame, frameSize);
    ZSTD_freeDCtx(context);
    if (ZSTD_isError(made) || made != content) return Walk::Refused;
    out->resize(before + made);
  }
  if (at != size || count == 0) return Walk::Refused;
  return unlike ? Walk::Unlike : Walk::Made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::size_t referenceSize = input.Byte() | input.Byte() << 8 | input.Byte() << 16;
  const uint32_t count = input.Byte();
  if (referenceSize > input.restSize()) referenceSize = input.restSize();
  std::vector<uint8_t> reference(input.rest(), input.rest() + referenceSize);
  const uint8_t* segments = input.rest() + referenceSize;
  const std::size_t segmentsSize = input.restSize() - referenceSize;
  std::vector<uint8_t> alone;
  const Walk walk = WalkAlone(segments, segmentsSize, count, reference, &alone);
  if (walk == Walk::TooLong) return 0;

  sim::Reset();
  sim::MapDrive('C', FuzzDriveFolder());
  {
    std::ofstream out(sim::HostPath(kReference), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(reference.data()), static_cast<std::streamsize>(reference.size()));
  }
  ZstdHash hash;
  ZstdHashStart(&hash);
  ZstdHashAdd(&hash, reference.data(), reference.size());
  const DeltaReference identity{reference.size(),
                                ContentChecksum(reference.data(), static_cast<uint32_t>(reference.size()), kNoWindow),
                                ZstdHashValue(&hash)};
  uint8_t header[kDeltaHeaderSize];
  WriteDeltaHeader(identity, count, header);
  std::vector<uint8_t> resource(header, header + sizeof header);
  resource.insert(resource.end(), segments, segments + segmentsSize);

  std::memset(&g_state, 0, sizeof g_state);
  std::strcpy(g_state.installFolder, kInstallFolder);
  FUZZ_CHECK(HoldInstallFolder() == HoldResult::Held);
  FileHandle file = PlatformOpenFile(kNewFile, FileMode::WriteCreateAlways);
  FUZZ_CHECK(file != nullptr);
  std::vector<uint8_t> written;
  MessageId failure = MSG_COUNT;
  PieceSource source{};
  DeltaPieceSource(resource.data(), static_cast<uint32_t>(resource.size()), kEntry, &source);
  const PieceStep step = WriteAllPieces(&source, file, &written, &failure);
  PlatformCloseFile(file);
  ReleaseRunFolders();
  FUZZ_CHECK(sim::LiveAllocations() == 0);
  FUZZ_CHECK(sim::LiveFiles() == 0);
  FUZZ_CHECK(sim::LiveFileViews() == 0);
  // One window at a time, never more than the run's bound.
  FUZZ_CHECK(sim::PeakMappedBytes() <= kSegmentWindowMax);

  if (step == PieceStep::End) {
    std::ifstream in(sim::HostPath(kNewFile), std::ios::binary);
    std::vector<uint8_t> result((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(walk == Walk::Made && result == alone && written == result);
  } else {
    FUZZ_CHECK(step == PieceStep::Damaged && failure == MSG_WRITE_NOT_LOADED);
    FUZZ_CHECK(walk != Walk::Made);
  }
  return 0;
}
