// fptool: makes and checks the fingerprint records that the updater
// verifies an installation with. See Usage() for the commands.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/zstd_stream.h"
#include "install/source/payload_hashes_format.h"
#include "tools/fptool_core.h"
#include "tools/fptool_delta.h"
#include "tools/fptool_segments.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
  std::fputs(
      "usage:\n"
      "  fptool record FILE [OUT]\n"
      "      prints FILE's 16-digit text record (sum then xor, no window), or writes\n"
      "      exactly those 16 bytes to OUT, as a module's resource holds them\n"
      "  fptool stamp MODULE\n"
      "      stamps the self record (RT_RCDATA \"RESOURCE.dll\") of a fingerprint module in place\n"
      "  fptool trim MODULE NAME COUNT\n"
      "      drops the first COUNT bytes (which must be zero) of the RT_RCDATA resource NAME,\n"
      "      so that its data can start off the 8-byte steps the resource compiler uses\n"
      "  fptool check MODULE [FILE...]\n"
      "      verifies the module's self record and, for each FILE, the record named\n"
      "      after FILE's name (LMH.exe for .../LMH.exe); exit 0 only when all match\n"
      "  fptool pad FILE SIZE SUMHEX XORHEX [--window N] [--resource NAME]\n"
      "      makes FILE exactly SIZE bytes with that checksum (window at N when given):\n"
      "      a PE file with an RT_RCDATA resource NAME (default \"FILLER\") must already be SIZE bytes and\n"
      "      has that resource's data rewritten; any other file must be shorter and gets\n"
      "      filler bytes appended\n"
      "  fptool delta EARLIER FRAME OUT\n"
      "      writes OUT: the identity of EARLIER (size, record, content hash), then FRAME, a zstd\n"
      "      frame made against EARLIER; refuses files larger than the update applies deltas to\n"
      "  fptool segments EARLIER NEW OUT [--jobs N] [--report FILE] [--level L]\n"
      "                 [--segment-max MIB] [--window-max MIB]\n"
      "      writes OUT: the identity of EARLIER, then NEW in segments, each a zstd frame made\n"
      "      against one window of EARLIER, encoded on N threads (default: every core; the\n"
      "      bytes are the same for any N); FILE gets the segments and windows chosen\n"
      "  fptool layout EARLIER NEW\n"
      "      prints how the build carries NEW's delta against EARLIER: whole or segmented\n"
      "  fptool hashes OUT [KIND NAME CARRIED DECODED]...\n"
      "      writes OUT, the update's table of hashes: for each payload resource NAME, carried\n"
      "      as KIND (stored, frame, lzma2, delta or segmented), the size and XXH64 of the resource's\n"
      "      bytes CARRIED and of the file DECODED they give; a delta's layout is read from\n"
      "      its header, segmented insists on a segmented one\n",
      stderr);
  // Exit code 2 marks misuse, apart from 1, which the commands return when work fails; callers
  // return this value directly.
  return 2;
}

// Reports open and read failures on stderr itself, so callers only return 1; bytes is left
// untouched when the open fails.
bool ReadWhole(const std::string& path, ByteBuffer* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fptool: cannot open %s\n", path.c_str());
    return false;
  }
  bytes->clear();
  // In pieces: a payload file may be a GiB, and byte by byte that is slow.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  // Grows the buffer by one MiB, reads into the new tail, then cuts it back to what arrived; e.g.
  // a 2.5 MiB file takes three rounds, and the short last read ends the loop by setting eof and
  // fail. An empty file ends with an empty buffer.
  while (in) {
    const std::size_t had = bytes->size();
    bytes->resize(had + kPiece);
    in.read(reinterpret_cast<char*>(bytes->data() + had), static_cast<std::streamsize>(kPiece));
    bytes->resize(had + static_cast<std::size_t>(in.gcount()));
  }
  // Only bad() counts as an error; the fail bit set by the short final read at end of file is
  // normal.
  if (in.bad()) {
    std::fprintf(stderr, "fptool: cannot read %s\n", path.c_str());
    return false;
  }
  return true;
}

// Writes beside the file and renames over it, so that a failure leaves
// either the old content or the new, never a mix.
bool ReplaceWhole(const std::string& path, const ByteBuffer& bytes) {
  // Any leftover file of this name from an earlier run is truncated and reused.
  std::string temporary = path + ".fptool-tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check flushes buffered bytes, so a failed flush shows in the stream state
    // too.
    out.close();
    if (!out) {
      std::fprintf(stderr, "fptool: cannot write %s\n", temporary.c_str());
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  // A file made anew keeps the ordinary permissions it was created with:
  // a missing file's status reports every permission bit.
  fs::file_status existing = fs::status(path, error);
  // Gives the temporary file the existing file's permissions so the replacement keeps them;
  // rename's error_code overload clears error on success, so a failed status or permissions call
  // does not fail the replacement.
  if (fs::exists(existing)) fs::permissions(temporary, existing.permissions(), error);
  fs::rename(temporary, path, error);
  if (error) {
    std::fprintf(stderr, "fptool: cannot replace %s: %s\n", path.c_str(), error.message().c_str());
    // Reuses error for the cleanup only after its message has been printed.
    fs::remove(temporary, error);
    return false;
  }
  return true;
}

// Checksums the whole file without a window; with OUT the file holds only the record text, with no
// trailing newline, while stdout gets a newline.
int Record(const std::string& path, const char* outPath) {
  ByteBuffer bytes;
  if (!ReadWhole(path, &bytes)) return 1;
  std::string text = RecordText(WholeFileChecksum(bytes, kNoWindow));
  if (outPath == nullptr) {
    std::printf("%s\n", text.c_str());
    return 0;
  }
  return ReplaceWhole(outPath, ByteBuffer(text.begin(), text.end())) ? 0 : 1;
}

// Stamps an in-memory copy, so a StampModule failure leaves the file as it was.
int Stamp(const std::string& path) {
  ByteBuffer module;
  if (!ReadWhole(path, &module)) return 1;
  std::string error;
  if (!StampModule(module, &error)) {
    std::fprintf(stderr, "fptool: %s: %s; left unchanged\n", path.c_str(), error.c_str());
    return 1;
  }
  if (!ReplaceWhole(path, module)) return 1;
  // The report reads the self record back from the buffer just written, showing the window and
  // values the stamp produced.
  SelfCheck check = CheckSelfRecord(module);
  std::printf("%s: stamped, window start %u (0x%x), sum 0x%08x xor 0x%08x\n", path.c_str(), check.windowStart,
              check.windowStart, check.expected.sum, check.expected.xorValue);
  return 0;
}

// A COUNT that does not parse is treated as misuse and exits 2 before the module is read.
int Trim(const std::string& path, const std::string& name, const std::string& countText) {
  uint32_t count = 0;
  if (!ParseNumber(countText, false, &count)) return Usage();
  ByteBuffer module;
  if (!ReadWhole(path, &module)) return 1;
  std::string error;
  if (!TrimResourceHead(module, name, count, &error)) {
    std::fprintf(stderr, "fptool: %s: %s; left unchanged\n", path.c_str(), error.c_str());
    return 1;
  }
  return ReplaceWhole(path, module) ? 0 : 1;
}

// Keeps going after each failure so every file gets its own line on stdout; exits 0 only if the
// self record is found and matches and every file is read, found and matches.
int Check(const std::string& modulePath, int fileCount, char** files) {
  ByteBuffer module;
  if (!ReadWhole(modulePath, &module)) return 1;
  bool ok = true;
  SelfCheck self = CheckSelfRecord(module);
  if (!self.found) {
    std::printf("%s: %zu bytes, no readable self record \"%s\": mismatch\n", modulePath.c_str(), module.size(),
                kSelfRecordName);
    ok = false;
  } else {
    std::printf(
        "%s: %zu bytes, self record at offset %u (%u bytes, marker \"%s\"), window start %u (0x%x), "
        "expected %s, actual %s: %s\n",
        modulePath.c_str(), module.size(), self.recordOffset, self.recordSize, self.marker.c_str(), self.windowStart,
        self.windowStart, RecordText(self.expected).c_str(), RecordText(self.actual).c_str(),
        self.matches ? "match" : "mismatch");
    ok = ok && self.matches;
  }
  for (int i = 0; i < fileCount; ++i) {
    std::string path = files[i];
    // The module record is looked up by the path's last component, e.g. "LMH.exe" for
    // ".../LMH.exe".
    std::string name = fs::path(path).filename().string();
    ByteBuffer file;
    if (!ReadWhole(path, &file)) {
      ok = false;
      continue;
    }
    FileCheck check = CheckFileRecord(module, name, file);
    if (!check.found) {
      std::printf("%s: %zu bytes, no readable record \"%s\" in the module: mismatch\n", path.c_str(), file.size(),
                  name.c_str());
      ok = false;
      continue;
    }
    std::printf("%s: %zu bytes, record \"%s\" reads %s, actual %s: %s\n", path.c_str(), file.size(),
                check.recordText.c_str(), RecordText(check.expected).c_str(), RecordText(check.actual).c_str(),
                check.matches ? "match" : "mismatch");
    ok = ok && check.matches;
  }
  return ok ? 0 : 1;
}

// argv starts at FILE here, so argv[0] to argv[3] are FILE, SIZE, SUMHEX and XORHEX, and options
// follow in pairs from index 4.
int Pad(int argc, char** argv) {
  if (argc < 4) return Usage();
  uint32_t size = 0;
  ChecksumPair target{};
  ChecksumWindow window = kNoWindow;
  std::string fillerName = kFillerResource;
  if (!ParseNumber(argv[1], false, &size) || !ParseNumber(argv[2], true, &target.sum) ||
      !ParseNumber(argv[3], true, &target.xorValue)) {
    std::fputs("fptool: SIZE is decimal (or 0x hex), SUMHEX and XORHEX hexadecimal\n", stderr);
    return 2;
  }
  for (int i = 4; i < argc; i += 2) {
    // An option without a value is misuse.
    if (i + 1 >= argc) return Usage();
    // A --window value that does not parse falls to the final branch and prints usage; without the
    // option the window stays absent.
    if (std::strcmp(argv[i], "--window") == 0 && ParseNumber(argv[i + 1], false, &window.start)) {
      window.present = true;
    } else if (std::strcmp(argv[i], "--resource") == 0) {
      fillerName = argv[i + 1];
    } else {
      return Usage();
    }
  }
  std::string path = argv[0];
  ByteBuffer file;
  if (!ReadWhole(path, &file)) return 1;
  std::string what;
  std::string error;
  if (!PadFile(file, size, target, window, fillerName, &what, &error)) {
    std::fprintf(stderr, "fptool: %s: %s; left unchanged\n", path.c_str(), error.c_str());
    return 1;
  }
  if (!ReplaceWhole(path, file)) return 1;
  // The printed checksum is recomputed from the padded bytes with the same window, showing the
  // result actually reached.
  std::printf("%s: %s, now %zu bytes, checksum %s\n", path.c_str(), what.c_str(), file.size(),
              RecordText(WholeFileChecksum(file, window)).c_str());
  return 0;
}

}  // namespace

// Reads both files whole; MakeDeltaResource joins EARLIER's identity with FRAME, and its refusals
// come back as the error printed.
int Delta(const std::string& earlierPath, const std::string& framePath, const std::string& outPath) {
  ByteBuffer earlier;
  ByteBuffer frame;
  if (!ReadWhole(earlierPath, &earlier) || !ReadWhole(framePath, &frame)) return 1;
  ByteBuffer resource;
  std::string error;
  if (!MakeDeltaResource(earlier, frame, &resource, &error)) {
    std::fprintf(stderr, "fptool: delta of %s against %s: %s\n", framePath.c_str(), earlierPath.c_str(),
                 error.c_str());
    return 1;
  }
  return ReplaceWhole(outPath, resource) ? 0 : 1;
}

// The range is inclusive at both ends.
bool ParseCount(const char* text, uint32_t low, uint32_t high, uint32_t* value) {
  return ParseNumber(text, false, value) && *value >= low && *value <= high;
}

// What `fptool segments` chose, for the build's summary: KEY VALUE lines,
// then one line per segment.
std::string SegmentsReport(const std::vector<MadeSegment>& segments, uint64_t deltaSize, double seconds,
                           const SegmentEncoding& encoding) {
  // window_bytes is the sum of the window lengths and window_largest the biggest; e.g. windows of
  // 128 MiB and 64 MiB give 201326592 and 134217728. The summed processor time can exceed the wall
  // seconds when threads run in parallel.
  uint64_t windows = 0;
  uint32_t largest = 0;
  double cpu = 0;
  for (const MadeSegment& s : segments) {
    cpu += s.cpuSeconds;
    windows += s.plan.windowLength;
    largest = std::max(largest, s.plan.windowLength);
  }
  // snprintf truncates any line longer than the 256-byte buffer rather than overflowing it.
  char line[256];
  std::string text;
  std::snprintf(line, sizeof line,
                "layout segmented\nbytes %llu\nseconds %.1f\nencoding_cpu_seconds %.1f\njobs %u\nlevel %d\n"
                "segments %zu\nwindow_bytes %llu\nwindow_largest %u\n",
                static_cast<unsigned long long>(deltaSize), seconds, cpu, encoding.jobs, encoding.level, segments.size(),
                static_cast<unsigned long long>(windows), largest);
  text += line;
  for (const MadeSegment& s : segments) {
    std::snprintf(line, sizeof line, "segment new %llu+%u window %llu+%u frame %u cpu %.1f\n",
                  static_cast<unsigned long long>(s.plan.start), s.plan.contentSize,
                  static_cast<unsigned long long>(s.plan.windowOffset), s.plan.windowLength, s.frameSize,
                  s.cpuSeconds);
    text += line;
  }
  return text;
}

int Segments(int argc, char** argv) {
  const auto began = std::chrono::steady_clock::now();
  // hardware_concurrency may report 0, hence the floor of one job.
  SegmentEncoding encoding{kBuildSegmentLimits, kBuildSegmentLevel, std::max(1u, std::thread::hardware_concurrency())};
  std::string reportPath;
  // argv[0] to argv[2] are EARLIER, NEW and OUT, so options start at index 3, each with a value.
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::string option = argv[i];
    uint32_t value = 0;
    if (option == "--report") {
      reportPath = argv[i + 1];
    } else if (option == "--jobs" && ParseCount(argv[i + 1], 1, 256, &value)) {
      encoding.jobs = value;
    } else if (option == "--level" && ParseCount(argv[i + 1], 1, 22, &value)) {
      encoding.level = static_cast<int>(value);
    } else if (option == "--segment-max" && ParseCount(argv[i + 1], 1, kSegmentContentMax >> 20, &value)) {
      // MiB become bytes by shifting; the upper bound is the limit shifted down, so e.g. 32 gives
      // 33554432 and the result never exceeds kSegmentContentMax.
      encoding.limits.contentMax = value << 20;
    } else if (option == "--window-max" && ParseCount(argv[i + 1], 4, kSegmentWindowMax >> 20, &value)) {
      encoding.limits.windowMax = value << 20;
    } else {
      return Usage();
    }
  }
  ByteBuffer earlier;
  ByteBuffer next;
  if (!ReadWhole(argv[0], &earlier) || !ReadWhole(argv[1], &next)) return 1;
  ByteBuffer resource;
  std::vector<MadeSegment> segments;
  std::string error;
  if (!MakeSegmentedDelta(earlier, next, encoding, &resource, &segments, &error)) {
    std::fprintf(stderr, "fptool: segments of %s against %s: %s\n", argv[1], argv[0], error.c_str());
    return 1;
  }
  if (!ReplaceWhole(argv[2], resource)) return 1;
  // The elapsed time covers reading, encoding and writing, not only encoding.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::string report = SegmentsReport(segments, resource.size(), seconds, encoding);
  // The report is written only after OUT; a report that cannot be written still exits 1, although
  // OUT has already been replaced.
  if (!reportPath.empty() && !ReplaceWhole(reportPath, ByteBuffer(report.begin(), report.end()))) return 1;
  std::printf("%s: %zu bytes, %zu segments against %s, %.1f s on %u threads\n", argv[2], resource.size(),
              segments.size(), argv[0], seconds, encoding.jobs);
  return 0;
}

// Reads no more than the sizes: the build asks before making anything.
int Layout(const std::string& earlierPath, const std::string& nextPath) {
  std::error_code error;
  const uint64_t earlier = fs::file_size(earlierPath, error);
  // The second size is skipped once the first has failed, so error names the first failure.
  const uint64_t next = error ? 0 : fs::file_size(nextPath, error);
  if (error) {
    std::fprintf(stderr, "fptool: layout: %s\n", error.message().c_str());
    return 1;
  }
  switch (ChooseDeltaLayout(earlier, next)) {
    case DeltaChoice::Whole:
      std::puts("whole");
      return 0;
    case DeltaChoice::Segmented:
      std::puts("segmented");
      return 0;
    case DeltaChoice::Refused:
      break;
  }
  std::fprintf(stderr, "fptool: layout: no delta of %s (%llu bytes) against %s (%llu bytes): each must hold bytes, "
               "the new file fewer than 4 GiB\n", nextPath.c_str(), static_cast<unsigned long long>(next),
               earlierPath.c_str(), static_cast<unsigned long long>(earlier));
  return 1;
}

// The layout a delta resource's header names; false when it is no delta.
bool CarriedDeltaKind(const std::string& path, CarriedKind* kind) {
  std::ifstream in(path, std::ios::binary);
  uint8_t header[kDeltaHeaderSize] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  DeltaReference reference{};
  uint32_t segments = 0;
  switch (ReadDeltaLayout(header, static_cast<std::size_t>(in.gcount()), &reference, &segments)) {
    case DeltaLayout::Whole:
      *kind = CarriedKind::Delta;
      return true;
    case DeltaLayout::Segmented:
      *kind = CarriedKind::SegmentedDelta;
      return true;
    case DeltaLayout::None:
      break;
  }
  std::fprintf(stderr, "fptool: hashes: %s does not start with a delta's header\n", path.c_str());
  return false;
}

// Size and content hash of a file, read in pieces: a payload file may be
// larger than the memory this machine can spare.
bool HashFile(const std::string& path, uint64_t* size, uint64_t* hash) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fptool: cannot open %s\n", path.c_str());
    return false;
  }
  ZstdHash content;
  ZstdHashStart(&content);
  std::vector<char> piece(1 << 20);
  *size = 0;
  // The final short read is still hashed and counted, since gcount holds its length before the
  // loop ends.
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::streamsize got = in.gcount();
    ZstdHashAdd(&content, piece.data(), static_cast<size_t>(got));
    *size += static_cast<uint64_t>(got);
  }
  if (in.bad()) {
    std::fprintf(stderr, "fptool: cannot read %s\n", path.c_str());
    return false;
  }
  *hash = ZstdHashValue(&content);
  return true;
}

// Arguments come in groups of four, KIND NAME CARRIED DECODED; with none, an empty table is
// written.
int Hashes(const std::string& outPath, int argc, char** argv) {
  if (argc % 4 != 0) return Usage();
  std::vector<PayloadHash> records;
  for (int i = 0; i < argc; i += 4) {
    PayloadHash record{};
    const std::string kind = argv[i];
    const std::string name = argv[i + 1];
    if (kind == "stored") {
      record.kind = CarriedKind::Stored;
    } else if (kind == "frame") {
      record.kind = CarriedKind::Frame;
    } else if (kind == "lzma2") {
      record.kind = CarriedKind::Lzma2Stream;
    } else if (kind == "delta" || kind == "segmented") {
      if (!CarriedDeltaKind(argv[i + 2], &record.kind)) return 1;
      if (kind == "segmented" && record.kind != CarriedKind::SegmentedDelta) {
        std::fprintf(stderr, "fptool: hashes: %s is a whole delta, not a segmented one\n", argv[i + 2]);
        return 1;
      }
    } else {
      std::fprintf(stderr, "fptool: hashes: KIND %s is not stored, frame, lzma2, delta or segmented\n", kind.c_str());
      return 2;
    }
    if (name.empty() || name.size() > kPayloadHashNameMax) {
      std::fprintf(stderr, "fptool: hashes: NAME %s must hold 1 to %zu bytes\n", name.c_str(), kPayloadHashNameMax);
      return 2;
    }
    // Copies the terminating null as well, which the check above keeps within kPayloadHashNameMax
    // plus one bytes.
    std::memcpy(record.name, name.c_str(), name.size() + 1);
    // The carried file's size and hash come from CARRIED and the decoded file's from DECODED.
    if (!HashFile(argv[i + 2], &record.carriedSize, &record.carriedHash) ||
        !HashFile(argv[i + 3], &record.decodedSize, &record.decodedHash)) {
      return 1;
    }
    records.push_back(record);
  }
  // The table is sized first by PayloadHashesSize, then filled in place.
  ByteBuffer table(PayloadHashesSize(records.data(), static_cast<uint32_t>(records.size())));
  WritePayloadHashes(records.data(), static_cast<uint32_t>(records.size()), table.data());
  return ReplaceWhole(outPath, table) ? 0 : 1;
}

// Each command needs its exact argument count; any other count, or an unknown command, prints
// usage and exits 2.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "record" && (argc == 3 || argc == 4)) return Record(argv[2], argc == 4 ? argv[3] : nullptr);
  if (command == "stamp" && argc == 3) return Stamp(argv[2]);
  if (command == "check" && argc >= 3) return Check(argv[2], argc - 3, argv + 3);
  if (command == "trim" && argc == 5) return Trim(argv[2], argv[3], argv[4]);
  // pad needs at least FILE, SIZE, SUMHEX and XORHEX, hence six arguments including the program
  // name and command.
  if (command == "pad" && argc >= 6) return Pad(argc - 2, argv + 2);
  if (command == "delta" && argc == 5) return Delta(argv[2], argv[3], argv[4]);
  if (command == "segments" && argc >= 5) return Segments(argc - 2, argv + 2);
  if (command == "layout" && argc == 4) return Layout(argv[2], argv[3]);
  if (command == "hashes" && argc >= 3) return Hashes(argv[2], argc - 3, argv + 3);
  return Usage();
}
