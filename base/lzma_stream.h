#pragma once
#include <cstddef>
#include <cstdint>

// A payload file may travel as one LZMA2 stream, behind a header of ours
// that says how to decode it (little-endian, 20 bytes):
//
//   "UPDL", filter (u8: 0 none, 1 the x86 branch converter before LZMA2),
//   3 zero bytes, dictionary size (u32), content size (u64)
//
// then the raw LZMA2 stream, ending with its end marker. These functions
// decode such a stream, held whole in memory, into a caller's buffer piece
// by piece, and turn the decoder's errors into the few kinds the updater
// tells apart.

constexpr std::size_t kLzmaHeaderSize = 20;

enum class LzmaFilter : uint8_t { None = 0, X86 = 1 };

struct LzmaStreamInfo {
  LzmaFilter filter;
  uint32_t dictionarySize;
  uint64_t contentSize;
};

enum class LzmaFailure {
  None,
  Damaged,             // not one whole, intact stream of the declared size
  DictionaryTooLarge,  // the header asks for more history than the caller allows
  NoMemory,
};

// Reads the header at the start of bytes. False when there is no whole
// header of ours: another magic, an unknown filter, reserved bytes not zero,
// a dictionary below 4 KiB.
bool LzmaReadHeader(const uint8_t* bytes, std::size_t size, LzmaStreamInfo* info);

// Where the decoder takes its memory from; null functions: the C runtime.
struct LzmaAllocator {
  void* (*allocate)(std::size_t size);  // null when there is no memory
  void (*release)(void* block);
};

// A decoder over one carried stream (header included) in memory, which must
// stay unchanged and in place until the stream is closed. It refuses a
// dictionary above dictionaryMax (DictionaryTooLarge) before it takes any
// memory for it. allocator may be null, else must outlive the stream. Null
// on failure, with *failure set.
struct LzmaStream;
LzmaStream* LzmaOpenStream(const uint8_t* carried, std::size_t size, uint32_t dictionaryMax,
                           const LzmaAllocator* allocator, LzmaFailure* failure);

enum class LzmaStep { Piece, End, Failed };

// Decodes up to capacity bytes into out. Piece: *produced (at least one)
// bytes are there and more follow. End: the stream's end marker came exactly
// at the end of the input, after exactly the declared content size; *produced
// may be zero or hold the last bytes. Failed: *failure says why (a stream
// that gives more than it declared, or ends short of it, is Damaged); what
// was produced before must not be used.
LzmaStep LzmaNextPiece(LzmaStream* stream, uint8_t* out, std::size_t capacity, std::size_t* produced,
                       LzmaFailure* failure);

// Releases the decoder; null is allowed.
void LzmaCloseStream(LzmaStream* stream);

// The decoder library's version, e.g. "5.4.1".
const char* LzmaDecoderVersion();
