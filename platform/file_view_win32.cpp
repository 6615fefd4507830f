/*
 * Maps a read-only view of an open file, or of a range of it, with the system's file-mapping
 * calls. Each view is a small heap block that holds the mapping handle and the view's base; both
 * are null for an empty range, and PlatformUnmapFile releases whichever of them it holds.
 * PlatformMapOpenFile reads the file's size and maps the range from 0 to that size, so both calls
 * share one set of bounds checks.
 */
#include "platform/file_view.h"

#include <windows.h>

namespace {

struct View {
  HANDLE mapping;
  const void* base;
};

// A 32-bit process cannot map more than this in one piece anyway.
constexpr LONGLONG kLargestView = 0x7FFFFFFF;

}  // namespace

// The whole file is the range that starts at its beginning and ends at its end.
FileView PlatformMapOpenFile(FileHandle openFile, const uint8_t** bytes, uint64_t* size) {
  *bytes = nullptr;
  *size = 0;
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(openFile), &length) || length.QuadPart > kLargestView) return nullptr;
  FileView view = PlatformMapOpenFileRange(openFile, 0, static_cast<uint32_t>(length.QuadPart), bytes);
  if (view != nullptr) *size = static_cast<uint64_t>(length.QuadPart);
  return view;
}

FileView PlatformMapOpenFileRange(FileHandle openFile, uint64_t offset, uint32_t length, const uint8_t** bytes) {
  *bytes = nullptr;
  HANDLE file = reinterpret_cast<HANDLE>(openFile);
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(file, &fileSize) || offset > static_cast<uint64_t>(fileSize.QuadPart) ||
      length > static_cast<uint64_t>(fileSize.QuadPart) - offset || length > kLargestView) {
    return nullptr;
  }
  HANDLE mapping = nullptr;
  const void* base = nullptr;
  // An empty range cannot be mapped; its view simply holds no bytes.
  if (length > 0) {
    // Sizes 0,0 make the mapping cover the whole file; only the view is limited to offset and
    // length.
    mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    base = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                                              static_cast<DWORD>(offset), length)
                              : nullptr;
    if (base == nullptr) {
      if (mapping != nullptr) CloseHandle(mapping);
      return nullptr;
    }
  }
  auto* view = static_cast<View*>(HeapAlloc(GetProcessHeap(), 0, sizeof(View)));
  if (view == nullptr) {
    if (base != nullptr) UnmapViewOfFile(base);
    if (mapping != nullptr) CloseHandle(mapping);
    return nullptr;
  }
  *view = View{mapping, base};
  *bytes = static_cast<const uint8_t*>(base);
  return reinterpret_cast<FileView>(view);
}

void PlatformUnmapFile(FileView handle) {
  if (handle == nullptr) return;
  auto* view = reinterpret_cast<View*>(handle);
  if (view->base != nullptr) UnmapViewOfFile(view->base);
  if (view->mapping != nullptr) CloseHandle(view->mapping);
  HeapFree(GetProcessHeap(), 0, view);
}
