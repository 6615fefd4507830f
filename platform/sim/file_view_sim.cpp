#include "platform/sim/file_view_sim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/file_view.h"
#include "platform/sim/sim_core.h"
#include "platform/sim/sim_file_table.h"

namespace {

struct SimView {
  std::vector<uint8_t> bytes;
};

// What the program has mapped and not yet unmapped; a process cut off while
// it held a view gives it back with the machine's reset.
std::set<SimView*>& LiveViews() {
  static std::set<SimView*> views;
  return views;
}

// The most bytes mapped at once since the machine's reset.
std::size_t& PeakMapped() {
  static std::size_t peak = 0;
  return peak;
}

void NoteMapped() {
  std::size_t mapped = 0;
  for (const SimView* view : LiveViews()) mapped += view->bytes.size();
  if (mapped > PeakMapped()) PeakMapped() = mapped;
}

void ResetFileViews() {
  for (SimView* view : LiveViews()) delete view;
  LiveViews().clear();
  PeakMapped() = 0;
}
const sim::core::PartReset kFileViewsReset(ResetFileViews);

// A view holding `length` bytes at `offset` of the file, read now: what a
// mapping would show, since nobody may write the file while it is open.
FileView ReadView(int fd, uint64_t offset, uint64_t length, const uint8_t** bytes) {
  auto* view = new SimView{std::vector<uint8_t>(static_cast<std::size_t>(length))};
  std::size_t done = 0;
  while (done < view->bytes.size()) {
    ssize_t got = pread(fd, view->bytes.data() + done, view->bytes.size() - done, static_cast<off_t>(offset + done));
    if (got <= 0) {
      delete view;
      return nullptr;
    }
    done += static_cast<std::size_t>(got);
  }
  *bytes = view->bytes.empty() ? nullptr : view->bytes.data();
  LiveViews().insert(view);
  NoteMapped();
  return reinterpret_cast<FileView>(view);
}

}  // namespace

namespace sim {

int LiveFileViews() { return static_cast<int>(LiveViews().size()); }

std::size_t PeakMappedBytes() { return PeakMapped(); }

}  // namespace sim

FileView PlatformMapOpenFile(FileHandle file, const uint8_t** bytes, uint64_t* size) {
  *bytes = nullptr;
  *size = 0;
  const sim::file_table::SimFile* f = sim::file_table::Of(file);
  if (!sim::core::FileOperation("map", f->windowsPath)) return nullptr;
  // The bytes of the file the handle has open, whatever its name leads to now.
  struct stat st {};
  if (f->stream == nullptr || fstat(fileno(f->stream), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  FileView view = ReadView(fileno(f->stream), 0, static_cast<uint64_t>(st.st_size), bytes);
  if (view != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return view;
}

FileView PlatformMapOpenFileRange(FileHandle file, uint64_t offset, uint32_t length, const uint8_t** bytes) {
  *bytes = nullptr;
  const sim::file_table::SimFile* f = sim::file_table::Of(file);
  if (!sim::core::FileOperation("map", f->windowsPath)) return nullptr;
  struct stat st {};
  if (f->stream == nullptr || fstat(fileno(f->stream), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // The system refuses a view that starts between two granules or leaves the file.
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  if (offset % (64u << 10) != 0 || offset > fileSize || length > fileSize - offset) return nullptr;
  return ReadView(fileno(f->stream), offset, length, bytes);
}

void PlatformUnmapFile(FileView view) {
  if (view == nullptr) return;
  auto* mapped = reinterpret_cast<SimView*>(view);
  LiveViews().erase(mapped);
  delete mapped;
}
