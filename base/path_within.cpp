/*
 * Both checks walk the two paths unit by unit with no case folding; DirectlyIn first requires
 * StartsWithFolder, then demands exactly one more name with no backslash in it.
 */
#include "base/path_within.h"

#include <cstddef>

bool StartsWithFolder(const char16_t* path, const char16_t* folder) {
  std::size_t i = 0;
  while (folder[i] != 0 && path[i] == folder[i]) ++i;
  if (folder[i] != 0) return false;
  // A folder named with its backslash (a drive's root) ends at it.
  return path[i] == 0 || path[i] == u'\\' || (i > 0 && folder[i - 1] == u'\\');
}

bool DirectlyIn(const char16_t* path, const char16_t* folder) {
  if (!StartsWithFolder(path, folder)) return false;
  std::size_t i = 0;
  while (folder[i] != 0) ++i;
  if (path[i] == u'\\') {
    ++i;
  } else if (i == 0 || folder[i - 1] != u'\\') {
    return false;
  }
  // A path equal to the folder, or ending right after its separator, names nothing inside it.
  if (path[i] == 0) return false;
  for (; path[i] != 0; ++i) {
    if (path[i] == u'\\') return false;
  }
  return true;
}
