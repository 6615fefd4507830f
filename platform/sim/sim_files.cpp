// Files: real host files reached through the mapped drives, every open,
// write, flush and delete counted as one file operation, and the
// faults a test asks for (a file another process holds, a disk that fills,
// reads and writes that fail, a second name given to a file as it is
// created). A file's owner and access stay with the host file in an extended
// attribute, as a security descriptor stays with a file on the disk.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include "platform/sim/platform_sim.h"
#include "platform/sim/sim_core.h"
#include "platform/sim/sim_durable.h"
#include "platform/sim/sim_file_table.h"

using sim::core::Event;
using sim::core::FileOperation;
using sim::core::IsDirectory;
using sim::core::Key;
using sim::core::Trace;
using sim::file_table::SimFile;

namespace {

// Per-path fault settings keyed by core::Key, plus a record of what the writes did; the part reset
// puts back an empty one between runs.
struct Files {
  std::map<std::string, uint64_t> writeLimits;
  // Bytes written since the path was last opened; every open resets this to 0, so a write limit
  // counts from the latest opening.
  std::map<std::string, uint64_t> writtenSoFar;
  std::set<std::string> writeErrors;
  std::set<std::string> overReported;
  std::set<std::string> readErrors;
  uint32_t writePart = 0;  // 0: a write is taken whole
  std::vector<sim::WriteRecord> writes;
  // A host path that a newly created file is hard-linked to as soon as an exclusive create makes
  // it.
  std::map<std::string, std::string> linkWhenCreated;
  bool noFlushThreads = false;
  bool noOwners = false;
};

Files& F() {
  static Files files;
  return files;
}

void ResetFiles() { F() = Files(); }
const sim::core::PartReset kFilesReset(ResetFiles);

using sim::core::kSecurityAttribute;
const char kPlayer[] = "player";

// "<owner>|<who has access>,<...>"
std::string Encode(const sim::FileSecurity& security) {
  // For example, owner "Administrators" with access Administrators and SYSTEM gives
  // "Administrators|Administrators,SYSTEM"; an empty access list leaves just "owner|".
  std::string text = security.owner + "|";
  for (std::size_t i = 0; i < security.access.size(); ++i) text += (i > 0 ? "," : "") + security.access[i];
  return text;
}

// A file that carries no security of its own is the player's, as a file
// the player put there is.
sim::FileSecurity Decode(const char* text, ssize_t length) {
  // Both a length of -1 from lgetxattr (no attribute, or a failed read) and an empty value land
  // here.
  if (length <= 0) return {kPlayer, {kPlayer}};
  std::string all(text, static_cast<std::size_t>(length));
  // Text without a bar is taken whole as the owner, with no access entries.
  sim::FileSecurity security{all.substr(0, all.find('|')), {}};
  std::string rest = all.find('|') == std::string::npos ? "" : all.substr(all.find('|') + 1);
  // Splits the rest on commas: "A|B,C" gives access B then C, "A|" gives none, and "A|B,,C" keeps
  // an empty middle entry.
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    security.access.push_back(rest.substr(0, comma));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return security;
}

FileHandle OpenHostFile(const char* path, FileMode mode) {
  std::string host = sim::HostPath(path);
  if (host.empty() || IsDirectory(host)) return nullptr;
  // A file held elsewhere still opens for reading; a file held unshared opens for nothing.
  if (mode != FileMode::ReadExisting && sim::file_table::HeldElsewhere(path)) return nullptr;
  if (sim::file_table::HeldUnshared(path)) return nullptr;
  // "x": fails on any existing name, a dangling link included.
  const char* how = mode == FileMode::ReadExisting        ? "rb"
                    : mode == FileMode::WriteCreateAlways ? "wb"
                    : mode == FileMode::WriteCreateNew    ? "wbx"
                                                          : "r+b";
  struct stat st {};
  // Whether the name existed is taken before fopen, so only an open that made the file is reported
  // as a creation.
  const bool existed = stat(host.c_str(), &st) == 0;
  std::FILE* stream = std::fopen(host.c_str(), how);
  if (stream == nullptr) return nullptr;
  if (!existed) sim::durable::Created(path);
  auto second = F().linkWhenCreated.find(Key(path));
  // The second name is made only by an exclusive create, so it points at a file this open has just
  // made.
  if (mode == FileMode::WriteCreateNew && second != F().linkWhenCreated.end()) {
    link(host.c_str(), second->second.c_str());
  }
  F().writtenSoFar[Key(path)] = 0;
  return sim::file_table::Add(stream, path, false);
}

}  // namespace

namespace sim {

void HoldOpenWithoutWriteSharing(const std::string& windowsPath) { file_table::HoldElsewhere(windowsPath); }
void HoldOpenWithoutSharing(const std::string& windowsPath) { file_table::HoldUnshared(windowsPath); }
void LimitWrites(const std::string& windowsPath, uint64_t limitBytes) { F().writeLimits[Key(windowsPath)] = limitBytes; }
void TakeWritesInParts(uint32_t maxBytes) { F().writePart = maxBytes; }
void FailWritesWithError(const std::string& windowsPath) { F().writeErrors.insert(Key(windowsPath)); }
void OverReportWrites(const std::string& windowsPath) { F().overReported.insert(Key(windowsPath)); }
void FailReads(const std::string& windowsPath) { F().readErrors.insert(Key(windowsPath)); }
void RefuseFlushThreads() { F().noFlushThreads = true; }
void KeepNoOwners() { F().noOwners = true; }
const std::vector<WriteRecord>& Writes() { return F().writes; }
void LinkWhenCreated(const std::string& windowsPath, const std::string& hostSecondName) {
  F().linkWhenCreated[Key(windowsPath)] = hostSecondName;
}

void SetFileSecurity(const std::string& windowsPath, const FileSecurity& security) {
  const std::string text = Encode(security);
  // lsetxattr sets the attribute on the path itself, a symbolic link included, not on its target;
  // a failure is only printed.
  if (lsetxattr(HostPath(windowsPath).c_str(), kSecurityAttribute, text.data(), text.size(), 0) != 0) {
    std::perror("the simulation keeps a file's security in an extended attribute");
  }
}

FileSecurity FileSecurityOf(const std::string& windowsPath) {
  char text[256];
  // A value longer than the 256-byte buffer makes lgetxattr fail, so the file reads as the
  // player's default.
  return Decode(text, lgetxattr(HostPath(windowsPath).c_str(), kSecurityAttribute, text, sizeof text));
}

}  // namespace sim

FileHandle PlatformOpenFile(const char* path, FileMode mode) {
  // Indexed by the mode's underlying value, so this order follows FileMode's. A refused operation
  // returns before the host is touched.
  static const char* const kinds[] = {"open-read", "open-create", "open-write", "open-exclusive", "open-new"};
  if (!FileOperation(kinds[static_cast<int>(mode)], path)) return nullptr;
  return OpenHostFile(path, mode);
}

bool PlatformFreeInFolder(FileHandle folder, const char* name) {
  const std::string path = sim::file_table::Of(folder)->windowsPath + "\\" + name;
  if (!FileOperation("open-exclusive", path)) return false;
  if (sim::file_table::HeldElsewhere(path)) return false;
  const SimFile& d = *sim::file_table::Of(folder);
  // Answers true when the name opens for writing, or is a link, which opens as itself; a missing
  // name fails the open and answers false. The descriptor is closed at once, since only the answer
  // is used.
  int descriptor = sim::file_table::OpenInFolder(d, name, O_WRONLY | O_NOFOLLOW);
  // A link in its place opens as itself.
  if (descriptor < 0 && errno == ELOOP) descriptor = sim::file_table::OpenInFolder(d, name, O_PATH | O_NOFOLLOW);
  if (descriptor < 0) return false;
  close(descriptor);
  return true;
}

FileHandle PlatformCreateInFolder(FileHandle folder, const char* name, NewFileOwner owner) {
  const SimFile& d = *sim::file_table::Of(folder);
  const std::string path = d.windowsPath + "\\" + name;
  if (!FileOperation("open-new", path)) return nullptr;
  if (sim::file_table::HeldElsewhere(path)) return nullptr;
  // Fails on any existing name, a dangling link included.
  int descriptor = sim::file_table::OpenInFolder(d, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (descriptor < 0) return nullptr;
  // fdopen takes the descriptor over on success; on failure it is still this code's to close.
  std::FILE* stream = fdopen(descriptor, "wb");
  if (stream == nullptr) {
    close(descriptor);
    return nullptr;
  }
  sim::durable::Created(path);
  auto second = F().linkWhenCreated.find(Key(path));
  if (second != F().linkWhenCreated.end()) {
    // A SimFile built on the spot and never added to the table lets HostPathNow read where the new
    // stream's descriptor lies.
    link(sim::file_table::HostPathNow(SimFile{stream, path}).c_str(), second->second.c_str());
  }
  F().writtenSoFar[Key(path)] = 0;
  FileHandle file = sim::file_table::Add(stream, path, false);
  if (owner == NewFileOwner::Administrators && !F().noOwners) {
    const std::string text = Encode({"Administrators", {"Administrators", "SYSTEM"}});
    // The descriptor stays open, now owned by the stream, so the attribute lands on the file just
    // created.
    if (fsetxattr(descriptor, kSecurityAttribute, text.data(), text.size(), 0) != 0) {
      std::perror("the simulation keeps a file's security in an extended attribute");
    }
  }
  return file;
}

bool PlatformOwnedByAdministrators(FileHandle file) {
  if (F().noOwners) return false;
  char text[256];
  // Read through HostPathNow, so a renamed file's attribute is still found. A file with no
  // attribute decodes as the player's and fails; owner Administrators with an empty access list
  // passes.
  const sim::FileSecurity security =
      Decode(text, lgetxattr(sim::file_table::HostPathNow(*sim::file_table::Of(file)).c_str(), kSecurityAttribute,
                             text, sizeof text));
  if (security.owner != "Administrators") return false;
  for (const std::string& who : security.access) {
    if (who != "Administrators" && who != "SYSTEM") return false;
  }
  return true;
}

bool PlatformOwnedBySystemOrFolderOwner(FileHandle file, FileHandle folder) {
  if (F().noOwners) return false;
  auto ownerOf = [](FileHandle handle) {
    char text[256];
    const std::string host = sim::file_table::HostPathNow(*sim::file_table::Of(handle));
    return Decode(text, lgetxattr(host.c_str(), kSecurityAttribute, text, sizeof text)).owner;
  };
  const std::string owner = ownerOf(file);
  // A file and folder that both lack the attribute both decode as the player's, so the file passes
  // as owned by the folder's owner.
  return owner == "Administrators" || owner == "SYSTEM" || owner == "TrustedInstaller" || owner == ownerOf(folder);
}

// A handle with no stream behind it (a folder, a lock, a reparse point
// opened as itself) has no bytes to give or take.
bool PlatformFileSize(FileHandle file, uint64_t* size) {
  SimFile* f = sim::file_table::Of(file);
  if (f->stream == nullptr) return false;
  // Seeks to the end to read the size, then back to where it was, so reads and writes continue
  // from the same place.
  long at = std::ftell(f->stream);
  if (std::fseek(f->stream, 0, SEEK_END) != 0) return false;
  long end = std::ftell(f->stream);
  std::fseek(f->stream, at, SEEK_SET);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

bool PlatformReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* bytesRead) {
  SimFile* f = sim::file_table::Of(file);
  *bytesRead = 0;
  if (f->stream == nullptr) return false;
  *bytesRead = static_cast<uint32_t>(std::fread(buffer, 1, size, f->stream));
  // Only a read that delivered bytes is logged.
  if (*bytesRead > 0) Event("read:" + std::to_string(*bytesRead) + " " + f->windowsPath, false);
  // A failing read still delivers what it read: only its answer tells.
  if (F().readErrors.count(Key(f->windowsPath)) != 0) return false;
  return !std::ferror(f->stream);
}

bool PlatformWriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* bytesWritten) {
  SimFile* f = sim::file_table::Of(file);
  std::string key = Key(f->windowsPath);
  *bytesWritten = 0;
  // The operation is counted before any other check, so a write that is refused later still counts
  // as one.
  if (!FileOperation("write", f->windowsPath)) return false;
  if (f->stream == nullptr) return false;
  if (F().writeErrors.count(key) != 0) return false;
  uint32_t allowed = size;
  auto limit = F().writeLimits.find(key);
  if (limit != F().writeLimits.end()) {
    // What is left is floored at 0. With a limit of 100 and 90 written, a 20-byte write takes 10;
    // the next write takes 0 and fails, unless it asked for 0.
    uint64_t left = limit->second > F().writtenSoFar[key] ? limit->second - F().writtenSoFar[key] : 0;
    if (left < allowed) allowed = static_cast<uint32_t>(left);
  }
  // Parts cut a write further: with parts of 4, a 10-byte write takes 4, and the caller must write
  // again.
  if (F().writePart != 0 && F().writePart < allowed) allowed = F().writePart;
  *bytesWritten = static_cast<uint32_t>(std::fwrite(data, 1, allowed, f->stream));
  F().writtenSoFar[key] += *bytesWritten;
  F().writes.push_back({f->windowsPath, *bytesWritten});
  Event("write:" + std::to_string(*bytesWritten) + " " + f->windowsPath, false);
  Trace("wrote " + std::to_string(size) + " " + std::to_string(*bytesWritten));
  // Reports one byte more than was taken, after the record and the event already hold the true
  // count.
  if (F().overReported.count(key) != 0) ++*bytesWritten;
  // A full disk reports success with what fit, then no progress at all.
  return allowed > 0 || size == 0;
}

void PlatformCloseFile(FileHandle file) {
  // A null handle is ignored.
  if (file == nullptr) return;
  sim::file_table::Close(file);
}

bool PlatformFlushFile(FileHandle file) {
  SimFile* f = sim::file_table::Of(file);
  if (!FileOperation("flush", f->windowsPath)) return false;
  Event("flush:" + f->windowsPath, false);
  // The flush is counted and logged even for a handle with no stream; durable::FileFlushed runs
  // only after fflush succeeds.
  if (f->stream == nullptr || std::fflush(f->stream) != 0) return false;
  sim::durable::FileFlushed(f->windowsPath);
  return true;
}

// The simulated disk takes the bytes at once: what a flush begun in the
// background is sure to take, no more.
PendingFlush PlatformBeginFlush(FileHandle file) {
  // With flush threads refused, a null answer tells the caller that no background flush was begun.
  if (F().noFlushThreads) return nullptr;
  SimFile* f = sim::file_table::Of(file);
  if (f->flushPending) Event("misuse:a second flush begun:" + f->windowsPath);
  f->flushPending = true;
  // The flush runs to the end here, and its answer waits in the SimFile; the handle itself serves
  // as the PendingFlush.
  f->flushSucceeded = PlatformFlushFile(file);
  return reinterpret_cast<PendingFlush>(file);
}

bool PlatformEndFlush(PendingFlush flush) {
  SimFile* f = sim::file_table::Of(reinterpret_cast<FileHandle>(flush));
  // Clearing the mark lets Close run without reporting a flush still under way.
  f->flushPending = false;
  return f->flushSucceeded;
}

PathKind PlatformQueryPath(const char* path) {
  std::string host = sim::HostPath(path);
  struct stat st {};
  // stat follows links, so a dangling link reads as missing and a link to a folder reads as a
  // folder.
  if (host.empty() || stat(host.c_str(), &st) != 0) return PathKind::Missing;
  return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

bool PlatformSeekFile(FileHandle file, uint64_t offset) {
  SimFile* f = sim::file_table::Of(file);
  if (!FileOperation("seek", f->windowsPath)) return false;
  return f->stream != nullptr && std::fseek(f->stream, static_cast<long>(offset), SEEK_SET) == 0;
}

bool PlatformSetFileEnd(FileHandle file) {
  SimFile* f = sim::file_table::Of(file);
  if (!FileOperation("set-end", f->windowsPath)) return false;
  // Buffered bytes are flushed first, so the cut at the current position keeps them: at position
  // 10 in a 50-byte file, 10 bytes remain.
  if (f->stream == nullptr || std::fflush(f->stream) != 0) return false;
  long at = std::ftell(f->stream);
  if (at < 0 || ftruncate(fileno(f->stream), at) != 0) return false;
  // Cutting a file frees its space, which keeps a real disk busy.
  Event("set-end:" + f->windowsPath, false);
  return true;
}
