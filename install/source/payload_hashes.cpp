/*
 * Checks the payload resources against the build's table of hashes. FindTable finds the table and
 * has it verified whole before any record is read. FindPayloadHash walks the table from its start
 * on every call to find one record. CarriedPayloadIntact first compares the size and hash of each
 * recorded resource with the bytes carried. It then requires a record for every resource carried
 * for each payload entry, for each of that entry's deltas, and for the entry list.
 */
#include "install/source/payload_hashes.h"

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "base/zstd_stream.h"
#include "core/update_build.h"
#include "core/updater_state.h"
#include "install/source/delta_format.h"
#include "install/targets/switch_targets.h"
#include "platform/platform.h"

namespace {

ResourceType TypeOf(CarriedKind kind) {
  // Stored, Delta and SegmentedDelta all fall to the default, because they share the Payload
  // resource type.
  switch (kind) {
    case CarriedKind::Frame:
      return ResourceType::CompressedPayload;
    case CarriedKind::Lzma2Stream:
      return ResourceType::Lzma2Payload;
    default:
      return ResourceType::Payload;
  }
}

bool FindTable(PayloadHashReader* reader) {
  const void* data = nullptr;
  uint32_t size = 0;
  if (PlatformFindResource(g_state.instance, ResourceType::PayloadHashes, kPayloadHashesName, &data, &size) !=
          ResourceLookup::Found ||
      data == nullptr) {
    return false;
  }
  return StartPayloadHashes(static_cast<const uint8_t*>(data), size, reader);
}

// The resource the record names, byte for byte as the build made it.
bool CarriedAsRecorded(const PayloadHash& record) {
  const void* data = nullptr;
  uint32_t size = 0;
  if (PlatformFindResource(g_state.instance, TypeOf(record.kind), record.name, &data, &size) !=
          ResourceLookup::Found ||
      data == nullptr || size != record.carriedSize) {
    return false;
  }
  ZstdHash hash;
  ZstdHashStart(&hash);
  ZstdHashAdd(&hash, data, size);
  return ZstdHashValue(&hash) == record.carriedHash;
}

// A resource the build does not carry needs no record; one it carries,
// loadable or not, does.
bool ListedWhenCarried(CarriedKind kind, const char* name) {
  const void* data = nullptr;
  uint32_t size = 0;
  // Any lookup result other than NotFound, including a resource that was found but could not be
  // loaded, demands a record.
  if (PlatformFindResource(g_state.instance, TypeOf(kind), name, &data, &size) == ResourceLookup::NotFound) {
    return true;
  }
  PayloadHash record;
  return FindPayloadHash(kind, name, &record);
}

bool DeltasListed(const char* entry) {
  // Numbers are tried from 1 upward. The first number that fails to form a name, or is not
  // carried, ends the walk, so a delta after a gap is never examined.
  for (int number = 1;; ++number) {
    char name[64];
    const void* data = nullptr;
    uint32_t size = 0;
    if (!FormDeltaName(entry, number, name) ||
        PlatformFindResource(g_state.instance, ResourceType::Payload, name, &data, &size) ==
            ResourceLookup::NotFound) {
      return true;
    }
    // Recorded as the layout it carries, which decides how the run checks it.
    DeltaReference reference{};
    uint32_t segments = 0;
    // A delta with no loaded data, or without a valid header, reads as None and is then looked up
    // as a plain Delta record.
    const DeltaLayout layout = ReadDeltaLayout(static_cast<const uint8_t*>(data), size, &reference, &segments);
    PayloadHash record;
    if (!FindPayloadHash(layout == DeltaLayout::Segmented ? CarriedKind::SegmentedDelta : CarriedKind::Delta, name,
                         &record)) {
      return false;
    }
  }
}

}  // namespace

bool FindPayloadHash(CarriedKind kind, const char* name, PayloadHash* record) {
  PayloadHashReader reader{};
  if (!FindTable(&reader)) return false;
  while (NextPayloadHash(&reader, record)) {
    // The kind must match exactly, while the name is compared ignoring ASCII case; the first
    // matching record is returned.
    if (record->kind == kind && SameIgnoringAsciiCase(record->name, name)) return true;
  }
  return false;
}

bool CarriedPayloadIntact() {
  PayloadHashReader reader{};
  if (!FindTable(&reader)) return false;
  PayloadHash record;
  while (NextPayloadHash(&reader, &record)) {
    if (!CarriedAsRecorded(record)) return false;
  }
  // Coverage is checked only after every record has passed. A record naming a resource that is not
  // carried has therefore already failed above.
  for (int i = 0; i < PayloadCount(); ++i) {
    const char* entry = SwitchTargetEntry(i);
    const char* name = FinalPathComponent(entry);
    if (!ListedWhenCarried(CarriedKind::Stored, name) || !ListedWhenCarried(CarriedKind::Frame, name) ||
        !ListedWhenCarried(CarriedKind::Lzma2Stream, name) || !DeltasListed(entry)) {
      return false;
    }
  }
  const char* list = kUpdateBuild.entryListName;
  // A build with no entry list, or with an empty name for it, has nothing here to check.
  return list == nullptr || list[0] == '\0' || ListedWhenCarried(CarriedKind::Stored, list);
}
