// Resources and modules: the updater's own resources as the test adds them,
// and data modules read from host files, their resources found by the same
// PE reader the tools use.
#include <memory>
#include <set>

#include "base/ascii_case.h"
#include "base/pe_resources.h"
#include "platform/sim/platform_sim.h"
#include "platform/sim/sim_core.h"

using sim::core::IsDirectory;

namespace {

// Only the whole host file's bytes are kept. A module handle is a pointer to one of these, so
// resource data handed out points into image and stays valid until PlatformFreeModule deletes it.
struct SimModule {
  std::vector<uint8_t> image;
};

// When unloadable is set, a lookup that finds this resource reports NotLoaded and hands out no
// bytes.
struct OwnResource {
  ResourceType type;
  std::string name;
  std::vector<uint8_t> bytes;
  bool unloadable;
};

// modules holds every SimModule still allocated, so that ResetResources can delete them.
// liveModules counts loads minus frees, for the tests to read.
struct Resources {
  std::vector<OwnResource> ownResources;
  int liveModules = 0;
  std::set<SimModule*> modules;
};

Resources& R() {
  static Resources resources;
  return resources;
}

// A run cut off mid-way leaves its modules behind, as a dead process does;
// the system takes them back.
void ResetResources() {
  for (SimModule* m : R().modules) delete m;
  R() = Resources();
}
const sim::core::PartReset kResourcesReset(ResetResources);

// Only its address is used: it gives OwnModule a handle that differs from every heap-allocated
// SimModule.
char OwnModuleTag;

}  // namespace

namespace sim {

ModuleHandle OwnModule() { return reinterpret_cast<ModuleHandle>(&OwnModuleTag); }

// Names match regardless of ASCII case. Adding the same type and name again replaces the entry in
// place and clears unloadable, so adding "Strings" after "STRINGS" still leaves one entry.
void AddOwnResource(ResourceType type, const std::string& name, const std::vector<uint8_t>& bytes) {
  for (OwnResource& r : R().ownResources) {
    if (r.type == type && SameIgnoringAsciiCase(r.name, name)) {
      r = {type, name, bytes, false};
      return;
    }
  }
  R().ownResources.push_back({type, name, bytes, false});
}

// Marks every matching entry. With no match, nothing changes.
void MakeOwnResourceUnloadable(ResourceType type, const std::string& name) {
  for (OwnResource& r : R().ownResources) {
    if (r.type == type && SameIgnoringAsciiCase(r.name, name)) r.unloadable = true;
  }
}

int LiveModules() { return R().liveModules; }

}  // namespace sim

ResourceLookup PlatformFindResource(ModuleHandle module, ResourceType type, const char* name, const void** data,
                                    uint32_t* size) {
  if (module == sim::OwnModule()) {
    for (const OwnResource& r : R().ownResources) {
      if (r.type != type || !SameIgnoringAsciiCase(r.name, name)) continue;
      if (r.unloadable) return ResourceLookup::NotLoaded;
      // It is static so the pointer stays non-null and valid after return, even for a zero-size
      // resource.
      static const uint8_t kEmpty = 0;  // an empty resource still has an address
      *data = r.bytes.empty() ? &kEmpty : r.bytes.data();
      *size = static_cast<uint32_t>(r.bytes.size());
      return ResourceLookup::Found;
    }
    return ResourceLookup::NotFound;
  }
  if (module == nullptr) return ResourceLookup::NotFound;
  const auto* loaded = reinterpret_cast<const SimModule*>(module);
  PeResourceEntry entry;
  // The type becomes the PE resource type name that PeFindResource searches for. Any other type
  // falls back to "#10".
  std::string typeName = type == ResourceType::Payload             ? "BIN"
                         : type == ResourceType::CompressedPayload ? "ZST"
                         : type == ResourceType::Lzma2Payload      ? "LZM"
                         : type == ResourceType::PayloadHashes     ? "HASH"
                                                                   : "#10";
  // The entry's fileOffset counts from the image's first byte, so the data pointer aims straight
  // into the module's own copy of the file.
  if (!PeFindResource(loaded->image.data(), loaded->image.size(), typeName, name, &entry)) {
    return ResourceLookup::NotFound;
  }
  *data = loaded->image.data() + entry.fileOffset;
  *size = entry.size;
  return ResourceLookup::Found;
}

ModuleHandle PlatformLoadDataModule(const char* path) {
  // When sim::core::FileOperation refuses, the load fails before the host file is even read.
  if (!sim::core::FileOperation("load", path)) return nullptr;
  std::string host = sim::HostPath(path);
  std::string content;
  if (host.empty() || IsDirectory(host) || !sim::core::ReadHostFile(host, &content)) return nullptr;
  auto module = std::make_unique<SimModule>();
  module->image.assign(content.begin(), content.end());
  std::vector<PeResourceEntry> entries;
  // The system refuses to map what is not a well-formed module.
  if (!PeReadResources(module->image.data(), module->image.size(), &entries)) return nullptr;
  ++R().liveModules;
  R().modules.insert(module.get());
  // Ownership passes out only after the module is tracked, so a reset can still delete a module
  // the program never freed.
  return reinterpret_cast<ModuleHandle>(module.release());
}

void PlatformFreeModule(ModuleHandle module) {
  // The own module was never allocated, so it is never deleted or counted down.
  if (module == nullptr || module == sim::OwnModule()) return;
  R().modules.erase(reinterpret_cast<SimModule*>(module));
  delete reinterpret_cast<SimModule*>(module);
  --R().liveModules;
}
