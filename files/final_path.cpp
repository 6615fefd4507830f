/*
 * The block, once taken, is what FinalPathOf returns until ReleaseFinalPath frees it.
 */
#include "files/final_path.h"

FinalPath ReadFinalPath(FileHandle handle, FinalPathText* text) {
  constexpr auto kRoom = static_cast<std::size_t>(kFinalPathUnits);
  // Cleared first, so every early return leaves text releasable.
  text->block = nullptr;
  std::size_t units = 0;
  FinalPath known = PlatformFinalPath(handle, text->room, kRoom, &units);
  // Only a Failed call that asked for more room than the buffer has is retried.
  if (known != FinalPath::Failed || units <= kRoom) return known;
  // For example, a reported 40000 units exceeds 32767 and fails without allocating.
  if (units > kMostFinalPathUnits) return FinalPath::Failed;
  text->block = static_cast<char16_t*>(PlatformAllocZeroed(units * sizeof(char16_t)));
  if (text->block == nullptr) return FinalPath::Failed;
  // A path that grew between the two calls (a folder above renamed) is no
  // answer either.
  known = PlatformFinalPath(handle, text->block, units, &units);
  if (known != FinalPath::Known) ReleaseFinalPath(text);
  return known == FinalPath::Known ? known : FinalPath::Failed;
}

const char16_t* FinalPathOf(const FinalPathText& text) { return text.block != nullptr ? text.block : text.room; }

void ReleaseFinalPath(FinalPathText* text) {
  PlatformFree(text->block);
  text->block = nullptr;
}
