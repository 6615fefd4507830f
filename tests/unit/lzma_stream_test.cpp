/*
 * Tests the LZMA2 stream decoder: reading the header, decoding into pieces no larger than the
 * caller's buffer, taking the branch converter from the header, and ending or failing in a way
 * that stays. DecodeAll drives each stream through open, repeated next-piece calls and close. It
 * records the last step, the failure, the joined bytes and each piece's size. The counting
 * allocator keeps its state in the global g_counted, which each use in the memory test resets
 * first. That state lets the test refuse any single request by its index and check that every
 * block handed out is given back.
 */
#include "base/lzma_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/unit/lzma_fixture.h"
#include "tests/unit/zstd_fixture.h"

namespace {

// An allocator that counts, remembers each live block and its size, and can
// refuse the nth request.
struct Counted {
  size_t requests = 0;
  size_t failAt = SIZE_MAX;  // 0-based index of the request to refuse
  size_t largest = 0;
  std::map<void*, size_t> live;
};
Counted g_counted;

void* CountedAllocate(std::size_t size) {
  // The index is taken before the count goes up, so failAt 0 refuses the very first request and
  // failAt 2 refuses the third. A refused request still counts but never enters live.
  const size_t index = g_counted.requests++;
  if (index == g_counted.failAt) return nullptr;
  void* block = std::malloc(size);
  // Only blocks that were actually handed out enter live, so a release of any other pointer fails
  // the expectation below.
  if (block != nullptr) g_counted.live[block] = size;
  if (size > g_counted.largest) g_counted.largest = size;
  return block;
}

void CountedRelease(void* block) {
  // erase returns how many entries it removed, so 1 means the block was one this allocator gave
  // and had not yet been released.
  EXPECT_EQ(g_counted.live.erase(block), 1u) << "released a block it did not give";
  std::free(block);
}

// Passed to DecodeAll as the stream's allocator, so both the decoder's allocations and its
// releases go through g_counted.
const LzmaAllocator kCounting{CountedAllocate, CountedRelease};

struct Decoded {
  // Starts as Failed so that a stream which never opens reads as failed, with failure left as the
  // open call set it.
  LzmaStep last = LzmaStep::Failed;
  LzmaFailure failure = LzmaFailure::None;
  bool opened = false;
  std::vector<uint8_t> bytes;
  std::vector<size_t> pieces;
};

// The defaults are a 65534-byte buffer, an 8 MiB dictionary limit and no allocator of the test's
// own.
Decoded DecodeAll(const std::vector<uint8_t>& carried, size_t capacity = 65534, uint32_t dictionaryMax = 8u << 20,
                  const LzmaAllocator* allocator = nullptr) {
  Decoded d;
  LzmaStream* stream = LzmaOpenStream(carried.data(), carried.size(), dictionaryMax, allocator, &d.failure);
  if (stream == nullptr) return d;
  d.opened = true;
  std::vector<uint8_t> out(capacity);
  for (;;) {
    size_t produced = 0;
    d.last = LzmaNextPiece(stream, out.data(), capacity, &produced, &d.failure);
    // On Failed the loop stops before appending, so nothing from a failing call reaches bytes.
    if (d.last == LzmaStep::Failed) break;
    EXPECT_LE(produced, capacity);
    if (produced > 0) d.pieces.push_back(produced);
    d.bytes.insert(d.bytes.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced));
    if (d.last == LzmaStep::End) break;
    // A call that neither ends nor gives bytes would make this loop spin forever, so it is
    // reported and the loop stops.
    if (produced == 0) {
      ADD_FAILURE() << "a piece without bytes";
      break;
    }
  }
  // Reached after End and after Failed alike, so every opened stream is closed.
  LzmaCloseStream(stream);
  return d;
}

// Text, a stretch of noise the encoder must store as it is (more than one
// chunk of the stream), and text again.
std::vector<uint8_t> MixedContent() {
  std::vector<uint8_t> content = SampleContent(150000, 1);
  uint32_t x = 99;
  // A linear congruential sequence whose top byte is taken, giving bytes the encoder cannot
  // shrink.
  for (int i = 0; i < 90000; ++i) {
    x = x * 1664525u + 1013904223u;
    content.push_back(static_cast<uint8_t>(x >> 24));
  }
  const std::vector<uint8_t> tail = SampleContent(60000, 2);
  content.insert(content.end(), tail.begin(), tail.end());
  return content;
}

TEST(LzmaStream, ReadsItsHeader) {
  const std::vector<uint8_t> header = LzmaHeader(1, 1u << 22, 0x123456789ull);
  LzmaStreamInfo info{};
  ASSERT_TRUE(LzmaReadHeader(header.data(), header.size(), &info));
  EXPECT_EQ(info.filter, LzmaFilter::X86);
  EXPECT_EQ(info.dictionarySize, 1u << 22);
  EXPECT_EQ(info.contentSize, 0x123456789ull);

  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  for (const Case& c : {Case{"another magic", 3, 'X'}, Case{"unknown filter", 4, 2}, Case{"reserved byte", 6, 1},
                        Case{"dictionary below 4 KiB", 9, 0x0F}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from a header that reads, so its refusal comes from the one changed byte
    // alone.
    std::vector<uint8_t> h = LzmaHeader(0, 4096, 10);
    ASSERT_TRUE(LzmaReadHeader(h.data(), h.size(), &info));
    h[c.at] = c.value;
    // The dictionary is little-endian at offset 8, so bytes 0xFF and 0x0F make 0x0FFF, which is
    // 4095, one below the 4 KiB floor.
    if (c.at == 9) h[8] = 0xFF;  // 4095
    EXPECT_FALSE(LzmaReadHeader(h.data(), h.size(), &info));
  }
  // The header one byte short must be refused even though every byte present is valid.
  EXPECT_FALSE(LzmaReadHeader(header.data(), kLzmaHeaderSize - 1, &info)) << "cut inside the header";
}

TEST(LzmaStream, DecodesIntoPiecesOfTheCallersSize) {
  const std::vector<uint8_t> mixed = MixedContent();
  const std::vector<uint8_t> code = CodeLikeContent(200000);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& content;
    LzmaFilter filter;
  };
  for (const Case& c : {Case{"text and noise", mixed, LzmaFilter::None}, Case{"code, x86", code, LzmaFilter::X86},
                        Case{"text and noise, x86", mixed, LzmaFilter::X86}}) {
    const std::vector<uint8_t> carried = LzmaCarried(c.content, c.filter);
    ASSERT_FALSE(carried.empty()) << c.name;
    // Capacities of 1 and 7 force pieces far smaller than any chunk of the stream, so output must
    // carry over between calls.
    for (size_t capacity : {size_t{1}, size_t{7}, size_t{65534}}) {
      SCOPED_TRACE(std::string(c.name) + ", capacity " + std::to_string(capacity));
      Decoded d = DecodeAll(carried, capacity);
      EXPECT_EQ(d.last, LzmaStep::End);
      EXPECT_EQ(d.failure, LzmaFailure::None);
      EXPECT_TRUE(d.bytes == c.content);
      // Every piece but the last fills the buffer.
      for (size_t i = 0; i + 1 < d.pieces.size(); ++i) ASSERT_EQ(d.pieces[i], capacity);
    }
  }
}

TEST(LzmaStream, TheBranchConverterIsTheHeadersChoice) {
  const std::vector<uint8_t> code = CodeLikeContent(100000);
  const std::vector<uint8_t> converted = LzmaCarried(code, LzmaFilter::X86);
  const std::vector<uint8_t> plain = LzmaCarried(code, LzmaFilter::None);
  ASSERT_FALSE(converted.empty());
  // Without this size gain the content would not exercise the converter, and the test below would
  // prove nothing.
  ASSERT_LT(converted.size(), plain.size()) << "the converter must pay off on code";

  // The same stream told to be without the converter: the converted bytes.
  std::vector<uint8_t> unconverted = converted;
  // Byte 4 holds the filter, and 0 selects none, so the decoder returns the still-converted bytes:
  // same length, different content.
  unconverted[4] = 0;
  Decoded d = DecodeAll(unconverted);
  EXPECT_EQ(d.last, LzmaStep::End);
  EXPECT_EQ(d.bytes.size(), code.size());
  EXPECT_FALSE(d.bytes == code);
}

TEST(LzmaStream, EmptyContentEndsAtOnce) {
  for (LzmaFilter filter : {LzmaFilter::None, LzmaFilter::X86}) {
    const std::vector<uint8_t> carried = LzmaCarried({}, filter);
    // Empty content encodes to the header plus a single end-marker byte.
    ASSERT_EQ(carried.size(), kLzmaHeaderSize + 1) << "the end marker alone";
    Decoded d = DecodeAll(carried);
    EXPECT_EQ(d.last, LzmaStep::End);
    EXPECT_TRUE(d.bytes.empty());
  }
}

TEST(LzmaStream, EndIsToldOnceAndStays) {
  const std::vector<uint8_t> content = SampleContent(10000);
  const std::vector<uint8_t> carried = LzmaCarried(content);
  // Starting from Damaged makes the check that a good open sets None meaningful.
  LzmaFailure failure = LzmaFailure::Damaged;
  LzmaStream* stream = LzmaOpenStream(carried.data(), carried.size(), 1u << 20, nullptr, &failure);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(failure, LzmaFailure::None);
  // A buffer of exactly the content: the bytes and the end come together.
  std::vector<uint8_t> out(content.size());
  size_t produced = 0;
  EXPECT_EQ(LzmaNextPiece(stream, out.data(), out.size(), &produced, &failure), LzmaStep::End);
  EXPECT_EQ(produced, content.size());
  EXPECT_TRUE(out == content);
  // After End, a further call ends again with no bytes rather than failing or decoding anew.
  EXPECT_EQ(LzmaNextPiece(stream, out.data(), out.size(), &produced, &failure), LzmaStep::End);
  EXPECT_EQ(produced, 0u);
  LzmaCloseStream(stream);
  // The test expects closing a null stream to be accepted.
  LzmaCloseStream(nullptr);
}

// Every kind of damage ends in Failed, never in End with wrong bytes.
TEST(LzmaStream, RefusesDamagedStreams) {
  const std::vector<uint8_t> content = MixedContent();
  const std::vector<uint8_t> good = LzmaCarried(content, LzmaFilter::X86);
  ASSERT_FALSE(good.empty());
  ASSERT_EQ(DecodeAll(good).last, LzmaStep::End);
  // body counts the compressed bytes after the header and is used to cut halfway into them.
  const size_t body = good.size() - kLzmaHeaderSize;

  struct Case {
    std::string name;
    std::vector<uint8_t> carried;
  };
  std::vector<Case> cases;
  // Inside the compressed text at the start and at the end; the noise in
  // between is stored as it is, where no decoder could see a change.
  for (size_t at : {kLzmaHeaderSize + 40, kLzmaHeaderSize + 5000, good.size() - 3000}) {
    std::vector<uint8_t> c = good;
    c[at] ^= 0x5A;
    cases.push_back({"byte " + std::to_string(at) + " flipped", c});
  }
  // The cuts run from nothing at all, through inside and exactly at the header, to one byte short
  // of the whole stream.
  for (size_t keep : {size_t{0}, kLzmaHeaderSize - 1, kLzmaHeaderSize, kLzmaHeaderSize + 3,
                      kLzmaHeaderSize + body / 2, good.size() - 100, good.size() - 1}) {
    cases.push_back({"cut to " + std::to_string(keep),
                     std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep))});
  }
  {
    std::vector<uint8_t> c = good;
    c.push_back(0);
    cases.push_back({"one trailing byte", c});
  }
  // For -1, content.size() + delta is one less than the true size, so both directions of a wrong
  // declared length are tried.
  for (int64_t delta : {+1, -1}) {
    std::vector<uint8_t> c = good;
    WriteLe64(c.data() + 12, content.size() + delta);
    cases.push_back({std::string("declared one byte ") + (delta > 0 ? "more" : "less"), c});
  }
  {
    std::vector<uint8_t> c = good;
    c[4] = 2;
    cases.push_back({"unknown filter", c});
    c = good;
    c[0] = 'X';
    cases.push_back({"bad magic", c});
    c = good;
    // 64 KiB declared against the 1 MiB that LzmaCarried encodes with by default.
    WriteLe32(c.data() + 8, 64u << 10);
    cases.push_back({"dictionary smaller than the stream uses", c});
  }

  for (const Case& c : cases) {
    // The last capacity exceeds the content, so even a buffer that could hold everything at once
    // must still see the damage.
    for (size_t capacity : {size_t{7}, size_t{65534}, content.size() + 10}) {
      SCOPED_TRACE(c.name + ", capacity " + std::to_string(capacity));
      Decoded d = DecodeAll(c.carried, capacity);
      EXPECT_EQ(d.last, LzmaStep::Failed);
      EXPECT_EQ(d.failure, LzmaFailure::Damaged);
    }
  }
}

TEST(LzmaStream, AFailureStays) {
  std::vector<uint8_t> carried = LzmaCarried(SampleContent(5000));
  // One trailing byte after a complete stream: the first call fails, and the second must fail the
  // same way rather than recover.
  carried.push_back(0);
  LzmaFailure failure = LzmaFailure::None;
  LzmaStream* stream = LzmaOpenStream(carried.data(), carried.size(), 1u << 20, nullptr, &failure);
  ASSERT_NE(stream, nullptr);
  std::vector<uint8_t> out(65534);
  size_t produced = 0;
  EXPECT_EQ(LzmaNextPiece(stream, out.data(), out.size(), &produced, &failure), LzmaStep::Failed);
  EXPECT_EQ(failure, LzmaFailure::Damaged);
  EXPECT_EQ(LzmaNextPiece(stream, out.data(), out.size(), &produced, &failure), LzmaStep::Failed);
  EXPECT_EQ(failure, LzmaFailure::Damaged);
  LzmaCloseStream(stream);
}

TEST(LzmaStream, MemoryComesFromTheAllocator) {
  const std::vector<uint8_t> content = CodeLikeContent(50000);
  // A 1 MiB dictionary, equal to the limit used below, so the first decode is allowed to open.
  const std::vector<uint8_t> carried = LzmaCarried(content, LzmaFilter::X86, 1u << 20);

  g_counted = Counted{};
  Decoded d = DecodeAll(carried, 65534, 1u << 20, &kCounting);
  EXPECT_EQ(d.last, LzmaStep::End);
  EXPECT_TRUE(d.bytes == content);
  EXPECT_GE(g_counted.largest, size_t{1} << 20) << "the dictionary itself";
  EXPECT_TRUE(g_counted.live.empty());
  const size_t needed = g_counted.requests;
  // At least three requests are needed, so the refusal loop covers several allocation points.
  ASSERT_GE(needed, 3u);

  // A dictionary one byte above the limit: refused before any request.
  g_counted = Counted{};
  // The limit is 1 MiB less one, just below the header's dictionary, so the stream is refused
  // before any memory is asked for.
  d = DecodeAll(carried, 65534, (1u << 20) - 1, &kCounting);
  EXPECT_FALSE(d.opened);
  EXPECT_EQ(d.failure, LzmaFailure::DictionaryTooLarge);
  EXPECT_EQ(g_counted.requests, 0u);

  // Each request of the good run is refused in turn. Every refusal must report NoMemory, never
  // reach End, and leave no block unreleased.
  for (size_t failAt = 0; failAt < needed; ++failAt) {
    SCOPED_TRACE("request " + std::to_string(failAt) + " refused");
    g_counted = Counted{};
    g_counted.failAt = failAt;
    d = DecodeAll(carried, 65534, 1u << 20, &kCounting);
    EXPECT_EQ(d.failure, LzmaFailure::NoMemory);
    EXPECT_NE(d.last, LzmaStep::End);
    EXPECT_TRUE(g_counted.live.empty()) << g_counted.live.size() << " blocks left";
  }
}

}  // namespace
