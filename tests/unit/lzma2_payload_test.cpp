// Payload files that travel as LZMA2 streams (resource type "LZM"): the run
// writes what they decode to, checks it against the build's record, refuses
// every damaged stream as a damaged zstd frame is refused, and never takes
// more memory than the build allows.
#include <cstring>
#include <functional>

#include "base/byte_order.h"
#include "core/updater_state.h"
#include "install/run/installation_run.h"
#include "install/source/piece_source.h"
#include "tests/unit/lzma_fixture.h"
#include "tests/unit/module_fixture.h"
#include "tests/unit/payload_run_fixture.h"
#include "tests/unit/run_in_window.h"
#include "tests/unit/sim_fixture.h"
#include "tests/unit/zstd_fixture.h"
#include "ui/resource_ids.h"

namespace {

class Lzma2Payload : public PayloadRunTest {
 protected:
  // The game executable as exeStream (recorded as the build's own, so the
  // run meets any damage where it decodes), its module as a good stream.
  void Carry(const std::vector<uint8_t>& exe, const std::vector<uint8_t>& exeStream) {
    exe_ = exe;
    dll_ = FingerprintModuleFor(exe_, 2560);
    ASSERT_FALSE(dll_.empty());
    ::Carry(CarriedKind::Lzma2Stream, "LMH.EXE", exeStream, exe_);
    ::Carry(CarriedKind::Lzma2Stream, "RESOURCE.DLL", LzmaCarried(dll_), dll_);
  }

  void ExpectOldInstallation() {
    EXPECT_FALSE(g_state.succeeded);
    EXPECT_EQ(ReadText(Host(kExe)), "old exe");
    EXPECT_EQ(ReadText(Host(kDll)), "old dll");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(ReadText(ProfilePath()).find("NonActivation"), std::string::npos);
    EXPECT_EQ(sim::LiveFiles(), 0);
    EXPECT_EQ(sim::LiveAllocations(), 0);
  }

  std::vector<uint8_t> exe_;
  std::vector<uint8_t> dll_;
};

TEST_F(Lzma2Payload, WritesTheRecordedFilesWithAndWithoutTheBranchFilter) {
  for (LzmaFilter filter : {LzmaFilter::None, LzmaFilter::X86}) {
    SCOPED_TRACE(static_cast<int>(filter));
    Prepare();
    const std::vector<uint8_t> exe = CodeLikeContent(700000);
    Carry(exe, LzmaCarried(exe, filter));
    RunInProgressWindow();
    EXPECT_TRUE(g_state.succeeded);
    EXPECT_EQ(ReadBytes(Host(kExe)), exe_);
    EXPECT_EQ(ReadBytes(Host(kDll)), dll_);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(sim::LiveAllocations(), 0);
    // Pieces of the one writer's size.
    std::size_t largest = 0;
    for (const auto& write : sim::Writes()) largest = std::max<std::size_t>(largest, write.size);
    EXPECT_EQ(largest, 0xFFFEu);
  }
}

// Every kind of damage: the per-file message once the stream is opened and
// decoded (or, when its header is not one the build makes, the lookup's
// message in each pass first), then the run ends with the installation as it
// was and nothing beside it.
TEST_F(Lzma2Payload, DamageLeavesTheInstallationAsItWas) {
  const std::vector<uint8_t> content = CodeLikeContent(300000);
  const std::vector<uint8_t> good = LzmaCarried(content, LzmaFilter::X86);
  ASSERT_FALSE(good.empty());
  auto changed = [&](std::function<void(std::vector<uint8_t>&)> change) {
    std::vector<uint8_t> s = good;
    change(s);
    return s;
  };
  auto declaring = [&](uint64_t size) {
    return changed([size](auto& s) { WriteLe64(s.data() + 12, size); });
  };
  const std::vector<std::string> lookupFails = {kUpdater, kUpdater, kPerFileExe};
  const struct {
    const char* what;
    std::vector<uint8_t> stream;
    std::vector<std::string> captions;
  } cases[] = {
      {"a byte in the middle flipped", changed([](auto& s) { s[s.size() / 2] ^= 0x10; }), {kPerFileExe}},
      {"a byte near the end flipped", changed([](auto& s) { s[s.size() - 3] ^= 0x01; }), {kPerFileExe}},
      {"cut short", changed([](auto& s) { s.resize(s.size() - 100); }), {kPerFileExe}},
      {"cut to its header", changed([](auto& s) { s.resize(kLzmaHeaderSize); }), {kPerFileExe}},
      {"trailing bytes", changed([](auto& s) { s.push_back(0); }), {kPerFileExe}},
      {"declares a byte more", declaring(content.size() + 1), {kPerFileExe}},
      {"declares a byte less", declaring(content.size() - 1), {kPerFileExe}},
      {"the other filter", changed([](auto& s) { s[4] = 0; }), {kPerFileExe}},
      {"a dictionary above 128 MiB", changed([](auto& s) { WriteLe32(s.data() + 8, (128u << 20) + 1); }),
       lookupFails},
      {"not a stream of ours", changed([](auto& s) { s[0] = 'X'; }), lookupFails},
      {"an unknown filter", changed([](auto& s) { s[4] = 2; }), lookupFails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    Carry(content, c.stream);
    RunInProgressWindow();
    EXPECT_EQ(Captions(), c.captions);
    ASSERT_FALSE(sim::MessageBoxes().empty());
    EXPECT_NE(sim::MessageBoxes().back().text.find("[0x000A0002]"), std::string::npos);
    EXPECT_EQ(sim::MessageBoxes().back().owner, g_state.progressWindow);
    ExpectOldInstallation();
  }
}

// The decoder holds the stream's dictionary and little more, whatever the
// file's size; with no memory for it the file is not written.
TEST_F(Lzma2Payload, MemoryIsTheDictionaryWhateverTheFileSize) {
  std::size_t peak[2] = {};
  const std::size_t sizes[2] = {4u << 20, 8u << 20};
  for (int i = 0; i < 2; ++i) {
    Prepare();
    const std::vector<uint8_t> exe = SampleContent(sizes[i]);
    Carry(exe, LzmaCarried(exe, LzmaFilter::None, 3u << 20));
    RunInProgressWindow();
    ASSERT_TRUE(g_state.succeeded) << sizes[i];
    peak[i] = sim::PeakAllocatedBytes();
  }
  EXPECT_EQ(peak[0], peak[1]);
  // Nothing else of the run holds 3 MiB at once.
  EXPECT_GT(peak[1], std::size_t{3} << 20) << "the dictionary is the decoder's";
  EXPECT_LT(peak[1], std::size_t{5} << 20);

  for (int from = 1; from <= 3; ++from) {
    SCOPED_TRACE(from);
    Prepare();
    const std::vector<uint8_t> exe = SampleContent(100000);
    Carry(exe, LzmaCarried(exe));
    sim::FailAllocationsFrom(from);
    RunInProgressWindow();
    EXPECT_EQ(Captions(), std::vector<std::string>{kPerFileExe});
    ExpectOldInstallation();
  }
}

}  // namespace
