// Linked in place of base/zstd_stream.cpp into a build whose payload holds
// no zstd frame and no delta (cmake/updater.cmake): no decoder, and any
// frame is one this build cannot load.
#include "base/zstd_stream.h"

bool ZstdReadFrameHeader(const uint8_t*, size_t, ZstdFrameInfo*) { return false; }

ZstdStream* ZstdOpenStream(const uint8_t*, size_t, unsigned, const uint8_t*, size_t, const ZstdAllocator*,
                           ZstdFailure* failure) {
  *failure = ZstdFailure::Damaged;
  return nullptr;
}

ZstdStep ZstdNextPiece(ZstdStream*, uint8_t*, size_t, size_t* produced, ZstdFailure* failure) {
  *produced = 0;
  *failure = ZstdFailure::Damaged;
  return ZstdStep::Failed;
}

void ZstdCloseStream(ZstdStream*) {}

const char* ZstdDecoderVersion() { return "none"; }
