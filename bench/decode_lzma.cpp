// The decoding part of an LZMA2 update's limit: the carried stream (our
// header, then the raw LZMA2 stream) read into memory first (not timed),
// then decoded with the updater's own decoder and dictionary bound into one
// piece buffer of the run's size, the pieces thrown away. Prints the seconds
// the decoding took.
//   decode_lzma.exe STREAM
#include <windows.h>

#include <cstdio>
#include <vector>

#include "base/lzma_stream.h"
#include "install/source/piece_source.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_lzma.exe STREAM\n");
    return 2;
  }
  HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return 1;
  }
  std::vector<uint8_t> carried(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  for (size_t at = 0; at < carried.size(); at += got) {
    if (!ReadFile(file, carried.data() + at, static_cast<DWORD>(carried.size() - at), &got, nullptr) || got == 0) {
      CloseHandle(file);
      return 1;
    }
  }
  CloseHandle(file);

  std::vector<uint8_t> piece(0xFFFE);
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  LzmaFailure failure = LzmaFailure::None;
  LzmaStream* stream = LzmaOpenStream(carried.data(), carried.size(), kLzma2DictionaryMax, nullptr, &failure);
  if (stream == nullptr) {
    std::fprintf(stderr, "cannot open the stream (failure %d)\n", static_cast<int>(failure));
    return 1;
  }
  unsigned long long decoded = 0;
  for (;;) {
    size_t produced = 0;
    LzmaStep step = LzmaNextPiece(stream, piece.data(), piece.size(), &produced, &failure);
    if (step == LzmaStep::Failed) {
      std::fprintf(stderr, "decoding failed after %llu bytes (failure %d)\n", decoded, static_cast<int>(failure));
      LzmaCloseStream(stream);
      return 1;
    }
    decoded += produced;
    if (step == LzmaStep::End) break;
  }
  LzmaCloseStream(stream);
  QueryPerformanceCounter(&end);
  std::printf("%.6f\n", static_cast<double>(end.QuadPart - begin.QuadPart) / frequency.QuadPart);
  std::fprintf(stderr, "%llu bytes\n", decoded);
  return 0;
}
