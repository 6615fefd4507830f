/*
 * Keeps one process-wide table of every handle Add hands out, so Close, DrainStreams, the lock
 * check and the part reset all reach the same set. A FileHandle is the SimFile's own address, cast
 * back by Of. Two name sets, keyed through core::Key, record files that other processes are
 * simulated to hold. A flag switches OpenInFolder from descriptor-relative opens to path opens.
 * ResetFileTable releases whatever is still open and clears all of it.
 */
#include "platform/sim/sim_file_table.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/sim/platform_sim.h"
#include "platform/sim/sim_core.h"

using sim::file_table::SimFile;

namespace {

std::set<SimFile*>& OpenFiles() {
  static std::set<SimFile*> files;
  return files;
}

std::set<std::string>& HeldByOthers() {
  static std::set<std::string> held;
  return held;
}

std::set<std::string>& UnsharedByOthers() {
  static std::set<std::string> held;
  return held;
}

bool& ByPath() {
  static bool byPath = false;
  return byPath;
}

// A file marked to go when closed goes by its handle: whatever its path
// names by now is not touched.
void Release(SimFile* f) {
  // The path is read before the close because HostPathNow finds it through the still-open stream
  // or descriptor.
  const std::string marked = f->deleteOnClose ? sim::file_table::HostPathNow(*f) : "";
  if (f->stream != nullptr) std::fclose(f->stream);
  if (f->descriptor >= 0) close(f->descriptor);
  if (!marked.empty()) unlink(marked.c_str());
  delete f;
}

// A run cut off mid-way leaves its handles behind, as a dead process does;
// the system closes them, and a lock's file goes with its handle.
void ResetFileTable() {
  // Release frees each entry without touching the set, so the loop stays valid; the clear below
  // then drops the freed pointers.
  for (SimFile* f : OpenFiles()) Release(f);
  OpenFiles().clear();
  HeldByOthers().clear();
  UnsharedByOthers().clear();
  ByPath() = false;
}
const sim::core::PartReset kFileTableReset(ResetFileTable);

// readlink on /proc/self/fd/N gives where the open file lies now, after any rename. It writes no
// terminator, so the length builds the string, and any failure gives "".
std::string DescriptorPath(int descriptor) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  char target[PATH_MAX];
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return "";
  return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

namespace sim::file_table {

FileHandle Add(std::FILE* stream, const std::string& windowsPath, bool deleteOnClose, int descriptor) {
  auto* f = new SimFile{stream, windowsPath, deleteOnClose, descriptor};
  OpenFiles().insert(f);
  return reinterpret_cast<FileHandle>(f);
}

// The handle must come from Add and still be open: the cast does no lookup in the table.
SimFile* Of(FileHandle file) { return reinterpret_cast<SimFile*>(file); }

void Close(FileHandle file) {
  SimFile* f = Of(file);
  // The real flush runs on another thread, which still uses the handle.
  if (f->flushPending) sim::core::Event("misuse:closed while flushing:" + f->windowsPath);
  OpenFiles().erase(f);
  Release(f);
}

void DrainStreams() {
  for (SimFile* f : OpenFiles()) {
    if (f->stream != nullptr) std::fflush(f->stream);
  }
}

bool LockHeld(const std::string& windowsPath) {
  for (SimFile* f : OpenFiles()) {
    if (f->lock && core::Key(f->windowsPath) == core::Key(windowsPath)) return true;
  }
  return false;
}

std::string HostPathNow(const SimFile& file) {
  // A handle with a stream or descriptor follows its file through renames. Only one with neither
  // falls back to its Windows path, which gives "" when realpath finds nothing there.
  if (file.descriptor >= 0) return DescriptorPath(file.descriptor);
  if (file.stream != nullptr) return DescriptorPath(fileno(file.stream));
  char resolved[PATH_MAX];
  return realpath(sim::HostPath(file.windowsPath).c_str(), resolved) != nullptr ? resolved : "";
}

bool AnyOpenInside(const std::string& hostFolder) {
  for (SimFile* f : OpenFiles()) {
    // The trailing slash keeps out the folder itself and its siblings: for "/a/b", "/a/b/c"
    // matches, but "/a/b" and "/a/bc" do not. A handle whose path reads "" never matches.
    if (HostPathNow(*f).rfind(hostFolder + "/", 0) == 0) return true;
  }
  return false;
}

int OpenInFolder(const SimFile& folder, const std::string& name, int flags, mode_t mode) {
  if (ByPath()) {
    const std::string host = sim::HostPath(folder.windowsPath);
    if (host.empty()) {
      errno = ENOENT;
      return -1;
    }
    return open((host + "/" + name).c_str(), flags | O_CLOEXEC, mode);
  }
  struct stat st {};
  std::string target;
  // When the held folder was made a mount point, the name is opened under where it leads rather
  // than inside the descriptor's own directory.
  if (fstat(folder.descriptor, &st) == 0 && core::MountedAt(st, &target)) {
    return open((target + "/" + name).c_str(), flags | O_CLOEXEC, mode);
  }
  return openat(folder.descriptor, name.c_str(), flags | O_CLOEXEC, mode);
}

void ResolveByPath() { ByPath() = true; }

void HoldElsewhere(const std::string& windowsPath) { HeldByOthers().insert(core::Key(windowsPath)); }
bool HeldElsewhere(const std::string& windowsPath) { return HeldByOthers().count(core::Key(windowsPath)) != 0; }
void HoldUnshared(const std::string& windowsPath) {
  HoldElsewhere(windowsPath);
  UnsharedByOthers().insert(core::Key(windowsPath));
}
bool HeldUnshared(const std::string& windowsPath) { return UnsharedByOthers().count(core::Key(windowsPath)) != 0; }

}  // namespace sim::file_table

namespace sim {

int LiveFiles() { return static_cast<int>(OpenFiles().size()); }

}  // namespace sim
