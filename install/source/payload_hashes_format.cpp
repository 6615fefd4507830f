/*
 * Parses and writes the table of payload hashes. StartPayloadHashes checks the table's own hash
 * and walks every record with RecordLength before it fills in a reader. NextPayloadHash therefore
 * reads records with no bounds checks of its own, and needs a reader from a successful start.
 * PayloadHashesSize gives the number of bytes the caller allocates for WritePayloadHashes, which
 * writes the records first and the header last.
 */
#include "install/source/payload_hashes_format.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/zstd_stream.h"

namespace {

constexpr uint8_t kMagic[4] = {'U', 'P', 'D', 'H'};

uint64_t HashOf(const uint8_t* bytes, std::size_t size) {
  ZstdHash hash;
  ZstdHashStart(&hash);
  ZstdHashAdd(&hash, bytes, size);
  return ZstdHashValue(&hash);
}

bool KnownKind(uint32_t kind) {
  return kind == static_cast<uint32_t>(CarriedKind::Stored) || kind == static_cast<uint32_t>(CarriedKind::Frame) ||
         kind == static_cast<uint32_t>(CarriedKind::Delta) || kind == static_cast<uint32_t>(CarriedKind::SegmentedDelta) ||
         kind == static_cast<uint32_t>(CarriedKind::Lzma2Stream);
}

// The length of the well-formed record at offset, 0 when there is none.
std::size_t RecordLength(const uint8_t* bytes, std::size_t size, std::size_t offset) {
  // offset never exceeds size here, because StartPayloadHashes moves it only by lengths this
  // function accepted, so the subtraction cannot wrap.
  if (size - offset < kPayloadHashRecordSize) return 0;
  const uint32_t nameLength = ReadLe32(bytes + offset + 4);
  // A length of at most 255 fits PayloadHash::name together with its terminator. The last test
  // keeps the name inside the resource.
  if (!KnownKind(ReadLe32(bytes + offset)) || nameLength == 0 || nameLength > kPayloadHashNameMax ||
      size - offset - kPayloadHashRecordSize < nameLength) {
    return 0;
  }
  // A name holds no terminator: the run compares it as a whole.
  if (std::memchr(bytes + offset + kPayloadHashRecordSize, 0, nameLength) != nullptr) return 0;
  // Example: a name of 7 bytes gives a record of 40 + 7 = 47 bytes.
  return kPayloadHashRecordSize + nameLength;
}

}  // namespace

bool StartPayloadHashes(const uint8_t* bytes, std::size_t size, PayloadHashReader* reader) {
  // The hash covers every byte after the 16-byte header, and it is checked before the count is
  // trusted.
  if (bytes == nullptr || size < kPayloadHashesHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0 ||
      ReadLe64(bytes + 8) != HashOf(bytes + kPayloadHashesHeaderSize, size - kPayloadHashesHeaderSize)) {
    return false;
  }
  const uint32_t count = ReadLe32(bytes + 4);
  std::size_t offset = kPayloadHashesHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t length = RecordLength(bytes, size, offset);
    if (length == 0) return false;
    offset += length;
  }
  // Bytes left over after the counted records make the whole table refused.
  if (offset != size) return false;
  *reader = PayloadHashReader{bytes, size, kPayloadHashesHeaderSize, count};
  return true;
}

bool NextPayloadHash(PayloadHashReader* reader, PayloadHash* record) {
  if (reader->left == 0) return false;
  const uint8_t* at = reader->bytes + reader->offset;
  const uint32_t nameLength = ReadLe32(at + 4);
  // The cast gives a valid kind because RecordLength accepted only known kinds.
  record->kind = static_cast<CarriedKind>(ReadLe32(at));
  record->carriedSize = ReadLe64(at + 8);
  record->carriedHash = ReadLe64(at + 16);
  record->decodedSize = ReadLe64(at + 24);
  record->decodedHash = ReadLe64(at + 32);
  // nameLength was bounded to 255 when the table was started, so the name and its terminator fit.
  std::memcpy(record->name, at + kPayloadHashRecordSize, nameLength);
  record->name[nameLength] = '\0';
  reader->offset += kPayloadHashRecordSize + nameLength;
  --reader->left;
  return true;
}

std::size_t PayloadHashesSize(const PayloadHash* records, uint32_t count) {
  std::size_t size = kPayloadHashesHeaderSize;
  // Example: two names of 7 and 9 bytes give 16 + 47 + 49 = 112 bytes.
  for (uint32_t i = 0; i < count; ++i) size += kPayloadHashRecordSize + std::strlen(records[i].name);
  return size;
}

void WritePayloadHashes(const PayloadHash* records, uint32_t count, uint8_t* out) {
  uint8_t* at = out + kPayloadHashesHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t nameLength = std::strlen(records[i].name);
    WriteLe32(at, static_cast<uint32_t>(records[i].kind));
    WriteLe32(at + 4, static_cast<uint32_t>(nameLength));
    WriteLe64(at + 8, records[i].carriedSize);
    WriteLe64(at + 16, records[i].carriedHash);
    WriteLe64(at + 24, records[i].decodedSize);
    WriteLe64(at + 32, records[i].decodedHash);
    std::memcpy(at + kPayloadHashRecordSize, records[i].name, nameLength);
    at += kPayloadHashRecordSize + nameLength;
  }
  // The header is written after the records so that its hash can cover them; recordsSize is how
  // far the cursor moved.
  std::memcpy(out, kMagic, sizeof kMagic);
  WriteLe32(out + 4, count);
  const std::size_t recordsSize = static_cast<std::size_t>(at - out) - kPayloadHashesHeaderSize;
  WriteLe64(out + 8, HashOf(out + kPayloadHashesHeaderSize, recordsSize));
}
