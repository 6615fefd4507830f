// Linked in place of base/lzma_stream.cpp into a build whose payload holds
// no LZMA2 stream (cmake/updater.cmake): no decoder, and any stream is one
// this build cannot load. The header is ours and costs nothing, so it is
// read as ever.
#include "base/lzma_stream.h"

LzmaStream* LzmaOpenStream(const uint8_t*, std::size_t, uint32_t, const LzmaAllocator*, LzmaFailure* failure) {
  *failure = LzmaFailure::Damaged;
  return nullptr;
}

LzmaStep LzmaNextPiece(LzmaStream*, uint8_t*, std::size_t, std::size_t* produced, LzmaFailure* failure) {
  *produced = 0;
  *failure = LzmaFailure::Damaged;
  return LzmaStep::Failed;
}

void LzmaCloseStream(LzmaStream*) {}

const char* LzmaDecoderVersion() { return "none"; }
