// The content hash on its own, so that a build whose payload holds no zstd
// frame links zstd's hash without its decoder.
#include "base/zstd_stream.h"

#define XXH_STATIC_LINKING_ONLY  // the hash state's layout, so callers can hold it
#include <common/xxhash.h>

static_assert(sizeof(XXH64_state_t) <= sizeof(ZstdHash::state), "ZstdHash must hold the hash state");
static_assert(alignof(XXH64_state_t) <= alignof(ZstdHash), "ZstdHash must align the hash state");

namespace {

XXH64_state_t* StateOf(ZstdHash* hash) { return reinterpret_cast<XXH64_state_t*>(hash->state); }

}  // namespace

void ZstdHashStart(ZstdHash* hash) { XXH64_reset(StateOf(hash), 0); }

void ZstdHashAdd(ZstdHash* hash, const void* bytes, size_t size) { XXH64_update(StateOf(hash), bytes, size); }

uint64_t ZstdHashValue(const ZstdHash* hash) {
  return XXH64_digest(reinterpret_cast<const XXH64_state_t*>(hash->state));
}
