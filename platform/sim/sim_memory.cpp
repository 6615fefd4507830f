// The program's memory: real blocks, each size kept so that the tests see
// what the program holds, and allocations that fail on the test's word.
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/sim/platform_sim.h"
#include "platform/sim/sim_core.h"

using sim::core::Trace;

namespace {

constexpr unsigned char kLeftoverByte = 0xA5;

struct Memory {
  int allocationsUntilFailure = -1;
  std::map<void*, std::size_t> blockSizes;  // the live allocations
  std::size_t liveBytes = 0;
  std::size_t peakBytes = 0;
};

Memory& Mem() {
  static Memory memory;
  return memory;
}

// A run cut off mid-way leaves its buffers behind, as a dead process does;
// the system takes them back.
void ResetMemory() {
  for (auto& block : Mem().blockSizes) std::free(block.first);
  Mem() = Memory();
}
const sim::core::PartReset kMemoryReset(ResetMemory);

}  // namespace

namespace sim {

void FailAllocationsFrom(int count) { Mem().allocationsUntilFailure = count; }
int LiveAllocations() { return static_cast<int>(Mem().blockSizes.size()); }
std::size_t PeakAllocatedBytes() { return Mem().peakBytes; }

}  // namespace sim

namespace {

// Counts the block in, or fails it when the test asked for that.
void* Allocate(std::size_t size, bool zeroed) {
  if (Mem().allocationsUntilFailure >= 0) {
    if (Mem().allocationsUntilFailure <= 1) {
      Mem().allocationsUntilFailure = 0;
      Trace("alloc-fail " + std::to_string(size));
      return nullptr;
    }
    --Mem().allocationsUntilFailure;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  Trace("alloc " + std::to_string(size));
  if (block != nullptr) {
    // A block not asked for zeroed holds leftovers, as the system's may: a
    // reader of bytes never written gets them.
    std::memset(block, zeroed ? 0 : kLeftoverByte, size == 0 ? 1 : size);
    Mem().blockSizes[block] = size;
    Mem().liveBytes += size;
    if (Mem().liveBytes > Mem().peakBytes) Mem().peakBytes = Mem().liveBytes;
  }
  return block;
}

}  // namespace

void* PlatformAllocZeroed(std::size_t size) { return Allocate(size, true); }

void* PlatformAlloc(std::size_t size) { return Allocate(size, false); }

void PlatformFree(void* block) {
  if (block == nullptr) return;
  auto found = Mem().blockSizes.find(block);
  if (found != Mem().blockSizes.end()) Trace("free " + std::to_string(found->second));
  if (found != Mem().blockSizes.end()) {
    Mem().liveBytes -= found->second;
    Mem().blockSizes.erase(found);
  }
  std::free(block);
}
