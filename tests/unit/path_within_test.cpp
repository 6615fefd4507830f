// Final paths against a folder's: the folder itself, under it, directly in
// it, and the near misses that begin with the same units.
#include <gtest/gtest.h>

#include "base/path_within.h"

namespace {

TEST(PathWithin, OnlyAtABackslash) {
  const struct {
    const char16_t* path;
    const char16_t* folder;
    bool under;
    bool directlyIn;
  } cases[] = {
      {u"\\\\?\\C:\\Games\\LMH", u"\\\\?\\C:\\Games\\LMH", true, false},
      {u"\\\\?\\C:\\Games\\LMH\\LMH.exe", u"\\\\?\\C:\\Games\\LMH", true, true},
      {u"\\\\?\\C:\\Games\\LMH\\dll\\RESOURCE.dll", u"\\\\?\\C:\\Games\\LMH", true, false},
      // Folders beside it whose names begin with its name.
      {u"\\\\?\\C:\\Games\\LMH-other\\x", u"\\\\?\\C:\\Games\\LMH", false, false},
      {u"\\\\?\\C:\\Games\\LMH2", u"\\\\?\\C:\\Games\\LMH", false, false},
      {u"\\\\?\\C:\\Games\\LMH.exe", u"\\\\?\\C:\\Games\\LMH", false, false},
      // Above it, or a shorter name.
      {u"\\\\?\\C:\\Games", u"\\\\?\\C:\\Games\\LMH", false, false},
      {u"\\\\?\\C:\\Games\\LM", u"\\\\?\\C:\\Games\\LMH", false, false},
      {u"\\\\?\\C:\\Games\\LM\\x", u"\\\\?\\C:\\Games\\LMH", false, false},
      // Another volume, a share, another case: the system names a path one way.
      {u"\\\\?\\D:\\Games\\LMH\\x", u"\\\\?\\C:\\Games\\LMH", false, false},
      {u"\\\\?\\UNC\\server\\share\\LMH\\x", u"\\\\?\\C:\\Games\\LMH", false, false},
      {u"\\\\?\\c:\\games\\lmh\\x", u"\\\\?\\C:\\Games\\LMH", false, false},
      // A drive's root is named with its backslash.
      {u"\\\\?\\C:\\LMH.exe", u"\\\\?\\C:\\", true, true},
      {u"\\\\?\\C:\\Games\\LMH.exe", u"\\\\?\\C:\\", true, false},
      {u"\\\\?\\C:\\", u"\\\\?\\C:\\", true, false},
      {u"\\\\?\\C:", u"\\\\?\\C:\\", false, false},
      // A trailing backslash names nothing inside.
      {u"\\\\?\\C:\\Games\\LMH\\", u"\\\\?\\C:\\Games\\LMH", true, false},
  };
  for (const auto& c : cases) {
    const std::u16string path(c.path), folder(c.folder);
    SCOPED_TRACE(std::string(path.begin(), path.end()) + " in " + std::string(folder.begin(), folder.end()));
    EXPECT_EQ(StartsWithFolder(c.path, c.folder), c.under);
    EXPECT_EQ(DirectlyIn(c.path, c.folder), c.directlyIn);
  }
}

}  // namespace
