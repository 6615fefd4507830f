#include "profile/record_place.h"

#include <cstring>

#include "base/ascii_case.h"
#include "base/path_within.h"
#include "files/final_path.h"

namespace {

// The final path lies in the folder at basePath. A base folder that cannot
// be held as itself (missing, a reparse point) names nothing to lie in.
bool FinalPathUnder(const char16_t* path, const char* basePath) {
  FileHandle base = nullptr;
  if (PlatformOpenFolder(basePath, &base) != FolderOpen::Opened) return false;
  FinalPathText baseText{};
  const bool under =
      ReadFinalPath(base, &baseText) == FinalPath::Known && StartsWithFolder(path, FinalPathOf(baseText));
  ReleaseFinalPath(&baseText);
  PlatformCloseFile(base);
  return under;
}

bool IsDotComponent(const char* begin, const char* end) {
  const auto length = end - begin;
  return (length == 1 && begin[0] == '.') || (length == 2 && begin[0] == '.' && begin[1] == '.');
}

// The reported path is the base folder or lies under it, stepped through
// as the system's "A" functions step (a trail byte is never a backslash),
// ASCII letters compared without regard to case. A "." or ".." after the
// base could lead back out of it, so such a path lies nowhere.
bool ReportedPathUnder(const char* path, const char* base) {
  const char* p = path;
  const char* b = base;
  bool baseEndsAtBackslash = false;  // a drive's root, "C:\"
  while (*b != '\0') {
    const char* nextB = PlatformNextChar(b);
    const char* nextP = PlatformNextChar(p);
    const auto length = static_cast<std::size_t>(nextB - b);
    if (static_cast<std::size_t>(nextP - p) != length) return false;
    if (length == 1 ? LowerAscii(*p) != LowerAscii(*b) : std::memcmp(p, b, length) != 0) return false;
    baseEndsAtBackslash = length == 1 && *b == '\\';
    b = nextB;
    p = nextP;
  }
  if (*p != '\0' && *p != '\\' && !baseEndsAtBackslash) return false;
  const char* component = p;
  for (;; p = PlatformNextChar(p)) {
    if (*p != '\\' && *p != '\0') continue;
    if (IsDotComponent(component, p)) return false;
    if (*p == '\0') return true;
    component = p + 1;
  }
}

}  // namespace

bool IsRecordPlace(FileHandle folder, const char* folderPath) {
  FinalPathText folderText{};
  const FinalPath known = ReadFinalPath(folder, &folderText);
  bool within = false;
  for (SpecialFolder which : {SpecialFolder::UserProfile, SpecialFolder::CommonAppData}) {
    char base[kPathSize];
    if (within || !PlatformGetSpecialFolder(which, base)) continue;
    // A system without final paths (before Windows Vista) tells where the
    // folder leads by nothing but the paths it reported: a link on the way
    // goes unseen there, as it does for every other check of such a system.
    within = known == FinalPath::Known ? FinalPathUnder(FinalPathOf(folderText), base)
                                       : known == FinalPath::NotAvailable && ReportedPathUnder(folderPath, base);
  }
  ReleaseFinalPath(&folderText);
  return within;
}
