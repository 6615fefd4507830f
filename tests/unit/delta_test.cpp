// Payload files written from deltas against the installed version: which
// version the installation holds, the run that decodes against it, and
// every way a delta or its reference can be wrong.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "app/run_updater.h"
#include "base/byte_order.h"
#include "base/zstd_stream.h"
#include "core/updater_state.h"
#include "fingerprint/checksum.h"
#include "install/source/delta_format.h"
#include "install/source/delta_identify.h"
#include "install/run/installation_run.h"
#include "install/run/new_file_proof.h"
#include "platform/sim/file_view_sim.h"
#include "platform/win_values.h"
#include "tests/unit/delta_fixture.h"
#include "tests/unit/lzma_fixture.h"
#include "tests/unit/run_in_window.h"
#include "tests/unit/sim_fixture.h"
#include "ui/progress_dialog.h"
#include "ui/resource_ids.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kConfirm[] =
    "「Lantern Moonharbor」のプログラムのアップデートを行います。\nアップデートを行う前に本体プログラムの終了を確認して下さい。";
const char kFinished[] = "アップデートが終了しました。";
const char kAborted[] = "アップデートが中止されました。";
const char kDoesNotFit[] =
    "インストールされている「Lantern Moonharbor」のバージョンには、このアップデートを適用できません。\n"
    "お使いのバージョンに対応したアップデートを入手して下さい。";
const char kFailed[] = "アップデートに失敗しました。[0x000A0003]";
const char kNotLoaded[] = "アップデートに失敗しました。[0x000A0002]";
const char kPerFileExe[] = "LMH.exe - Lantern Moonharbor - Update Program -";

class Deltas : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Prepare();
  }

  // The sample's old version installed; its new version is the payload.
  void Prepare() {
    ASSERT_NO_FATAL_FAILURE(InstallSample("old"));
    WriteInstalledProfile();
    oldExe_ = ReadBytes(SampleDir() / "old" / "LMH.exe");
    newExe_ = ReadBytes(SampleDir() / "new" / "LMH.exe");
    oldDll_ = ReadBytes(SampleDir() / "old" / "dll" / "RESOURCE.dll");
    newDll_ = ReadBytes(SampleDir() / "new" / "dll" / "RESOURCE.dll");
  }

  void CarryWhole() {
    CarryStored("LMH.EXE", newExe_);
    CarryStored("RESOURCE.DLL", newDll_);
  }
  // Deltas of both files against the sample's old version, as the build makes them.
  void CarryDeltasFromOld() {
    Carry(CarriedKind::Delta, "LMH.EXE$1", DeltaResource(IdentityOf(oldExe_), DeltaFrame(oldExe_, newExe_)),
          newExe_);
    Carry(CarriedKind::Delta, "RESOURCE.DLL$1", DeltaResource(IdentityOf(oldDll_), DeltaFrame(oldDll_, newDll_)),
          newDll_);
  }

  int Run() { return RunUpdater(sim::OwnModule(), 1); }

  // The run alone, as the main flow starts it after identification.
  void StartRun() { RunInProgressWindow(); }
  // Identification as the main flow makes it: with the run's folders held.
  // The file operations it made are kept in identifying_.
  bool Identify() {
    EXPECT_EQ(PrepareRun(IsProvenNewFile), RunStart::Ready);
    const std::size_t before = sim::FileOperations().size();
    const bool identified = IdentifyInstalledVersions();
    identifying_.assign(sim::FileOperations().begin() + static_cast<long>(before), sim::FileOperations().end());
    FinishRun();
    return identified;
  }
  std::vector<std::string> identifying_;
  void PrepareState() {
    std::memset(&g_state, 0, sizeof g_state);
    std::strcpy(g_state.caption, "Lantern Moonharbor - Update Program");
    std::strcpy(g_state.installFolder, kInstall);
    std::strcpy(g_state.appDataFolder, kAppData);
    g_state.instance = sim::OwnModule();
  }

  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (const auto& box : sim::MessageBoxes()) t.push_back(box.text);
    return t;
  }
  int Mapped(const std::string& entry) {
    int n = 0;
    for (const auto& op : sim::FileOperations()) n += op == "map:" + std::string(kInstall) + "\\" + entry;
    return n;
  }
  Bytes Installed(const std::string& entry) { return ReadBytes(Host(std::string(kInstall) + "\\" + entry)); }

  void TearDown() override {
    EXPECT_EQ(sim::LiveFileViews(), 0) << "a file view was left open";
    EXPECT_EQ(sim::UnansweredBoxes(), 0) << "a question was shown that the test did not expect";
    SimTest::TearDown();
  }

  Bytes oldExe_, newExe_, oldDll_, newDll_;
};

// With both a delta and the whole file carried, the installed old version
// takes the delta: same messages, same pieces and percentages as the whole
// file, the same new files.
enum class Way { Whole, Delta, Segments };

TEST_F(Deltas, TheOldVersionIsUpdatedFromItsDeltaWithTheSamePiecesAndPercentages) {
  // Segments of 128 KiB: the new executable in four, each against the
  // installed one's first granule, the whole of it.
  constexpr std::size_t kSegment = 128 << 10;
  auto run = [&](Way way, std::vector<uint32_t>* sizes, std::vector<std::string>* shown) {
    const bool withDeltas = way != Way::Whole;
    ResetMachine();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    CarryWhole();
    if (way == Way::Delta) CarryDeltasFromOld();
    if (way == Way::Segments) {
      Carry(CarriedKind::SegmentedDelta, "LMH.EXE$1", SegmentedDeltaResource(oldExe_, newExe_, kSegment), newExe_);
      Carry(CarriedKind::SegmentedDelta, "RESOURCE.DLL$1", SegmentedDeltaResource(oldDll_, newDll_, kSegment),
            newDll_);
    }
    // A link planted under the new file's name while the confirmation
    // waits: the file it names stays as it was.
    const fs::path victim = root_ / "outside" / "victim.dat";
    WriteBytes(victim, "a file of someone else's");
    bool planted = false;
    sim::OnMessageBox([&] {
      if (planted) return;
      planted = true;
      fs::create_hard_link(victim, Host(std::string(kInstall) + "\\LMH.exe.UpDate-new"));
    });
    sim::OnPump([&] { shown->push_back(sim::Dialog().itemTexts.at(IDC_PERCENT).back()); });
    sim::QueueAnswers({IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadText(victim), "a file of someone else's");
    EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirm, kFinished}));
    EXPECT_EQ(Installed("LMH.exe"), newExe_);
    EXPECT_EQ(Installed("dll\\RESOURCE.dll"), newDll_);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    // A segmented delta maps one window per segment, one at a time.
    const int exeMaps = way == Way::Segments ? static_cast<int>((newExe_.size() + kSegment - 1) / kSegment) : 1;
    EXPECT_EQ(Mapped("LMH.exe"), withDeltas ? exeMaps : 0);
    EXPECT_EQ(Mapped("dll\\RESOURCE.dll"), withDeltas ? 1 : 0);
    if (way == Way::Segments) EXPECT_EQ(sim::PeakMappedBytes(), oldExe_.size());
    for (const auto& w : PayloadWrites()) sizes->push_back(w.size);
  };
  std::vector<uint32_t> wholeSizes, deltaSizes, segmentSizes;
  std::vector<std::string> wholeShown, deltaShown, segmentShown;
  run(Way::Whole, &wholeSizes, &wholeShown);
  run(Way::Delta, &deltaSizes, &deltaShown);
  run(Way::Segments, &segmentSizes, &segmentShown);
  EXPECT_EQ(deltaSizes, wholeSizes);
  EXPECT_EQ(deltaShown, wholeShown);
  EXPECT_EQ(deltaSizes.front(), 65534u);
  // Pieces run on across the segments' ends: 128 KiB is two whole pieces and 4 bytes.
  EXPECT_EQ(segmentSizes, wholeSizes);
  EXPECT_EQ(segmentShown, wholeShown);
}

// Only the delta whose reference is the installed file is taken; the others
// and a damaged header fit nothing. Deltas only: the one that fits is enough.
TEST_F(Deltas, TheDeltaMadeAgainstTheInstalledVersionIsChosenAmongOthers) {
  Bytes other = oldExe_;
  other[100] ^= 0x55;
  Bytes badHeader = DeltaResource(IdentityOf(oldExe_), DeltaFrame(oldExe_, newExe_));
  badHeader[0] = 'X';
  // Cut inside its header: what would be the reference's hash lies past the
  // resource's end (the sanitizer run sees any read of it).
  Bytes shortHeader = DeltaResource(IdentityOf(oldExe_), DeltaFrame(oldExe_, newExe_));
  shortHeader.resize(kDeltaHeaderSize - 1);
  Carry(CarriedKind::Delta, "LMH.EXE$1", DeltaResource(IdentityOf(other), DeltaFrame(other, newExe_)), newExe_);
  Carry(CarriedKind::Delta, "LMH.EXE$2", badHeader, newExe_);
  Carry(CarriedKind::Delta, "LMH.EXE$3", DeltaResource(IdentityOf(oldExe_), DeltaFrame(oldExe_, newExe_)),
        newExe_);
  Carry(CarriedKind::Delta, "LMH.EXE$4", shortHeader, newExe_);
  CarryStored("RESOURCE.DLL", newDll_);
  PrepareState();
  ASSERT_TRUE(Identify());
  EXPECT_EQ(g_state.chosenDelta[0], 3);
  EXPECT_EQ(g_state.chosenDelta[1], 0);
  StartRun();
  EXPECT_TRUE(g_state.succeeded);
  EXPECT_EQ(Installed("LMH.exe"), newExe_);
  EXPECT_EQ(Installed("dll\\RESOURCE.dll"), newDll_);
}

// Each part of the identity counts: a delta whose recorded reference differs
// from the installed file in any one of them is not taken. With the whole
// file carried the run writes it instead; with deltas only it stops before
// any question, with exit code 2 and nothing written.
TEST_F(Deltas, AnInstalledFileThatMatchesNoVersionTakesTheWholeFileOrStops) {
  const DeltaReference installed = IdentityOf(oldExe_);
  const struct {
    const char* what;
    std::function<void(DeltaReference&)> change;
  } cases[] = {
      {"size", [](DeltaReference& r) { r.size += 4; }},
      {"sum", [](DeltaReference& r) { r.pair.sum ^= 1; }},
      {"xor", [](DeltaReference& r) { r.pair.xorValue ^= 0x100; }},
      {"hash", [](DeltaReference& r) { r.hash ^= uint64_t{1} << 63; }},
  };
  enum Whole { Stored, Compressed, Lzma2, None };
  for (const auto& c : cases) {
    for (Whole carried : {Stored, Compressed, Lzma2, None}) {
      const bool whole = carried != None;
      ResetMachine();
      ASSERT_NO_FATAL_FAILURE(Prepare());
      DeltaReference recorded = installed;
      c.change(recorded);
      Carry(CarriedKind::Delta, "LMH.EXE$1", DeltaResource(recorded, DeltaFrame(oldExe_, newExe_)), newExe_);
      if (carried == Stored) CarryStored("LMH.EXE", newExe_);
      // A frame without a reference is the compressed whole file.
      if (carried == Compressed) Carry(CarriedKind::Frame, "LMH.EXE", DeltaFrame({}, newExe_), newExe_);
      if (carried == Lzma2) Carry(CarriedKind::Lzma2Stream, "LMH.EXE", LzmaCarried(newExe_), newExe_);
      CarryStored("RESOURCE.DLL", newDll_);
      if (whole) {
        sim::QueueAnswers({IDOK, IDOK});
        EXPECT_EQ(Run(), 0) << c.what;
        EXPECT_EQ(Texts(), (std::vector<std::string>{kConfirm, kFinished})) << c.what;
        EXPECT_EQ(Installed("LMH.exe"), newExe_) << c.what;
        EXPECT_EQ(Mapped("LMH.exe"), 0) << c.what;
      } else {
        EXPECT_EQ(Run(), 2) << c.what;
        EXPECT_EQ(Texts(), std::vector<std::string>{kDoesNotFit}) << c.what;
        EXPECT_EQ(sim::MessageBoxes()[0].style, 0x30u);
        EXPECT_EQ(sim::MessageBoxes()[0].caption, "Lantern Moonharbor - Update Program");
        EXPECT_TRUE(sim::Writes().empty()) << c.what;
        EXPECT_EQ(Installed("LMH.exe"), oldExe_) << c.what;
        EXPECT_EQ(ReadText(ProfilePath()).find("NonActivation"), std::string::npos) << c.what;
      }
    }
  }
}

// Identification reads each file with deltas once, and not at all when its
// size is none of the versions'.
TEST_F(Deltas, IdentificationReadsAFileOnceAndOnlyWhenItsSizeFits) {
  for (bool sizeFits : {true, false}) {
    ResetMachine();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    DeltaReference recorded = IdentityOf(oldExe_);
    if (!sizeFits) recorded.size += 1;
    Carry(CarriedKind::Delta, "LMH.EXE$1", DeltaResource(recorded, DeltaFrame(oldExe_, newExe_)), newExe_);
    CarryStored("LMH.EXE", newExe_);
    PrepareState();
    ASSERT_TRUE(Identify());
    EXPECT_EQ(g_state.chosenDelta[0], sizeFits ? 1 : 0);
    std::size_t allocations = sim::PeakAllocatedBytes();
    // Its folder checked, then the file opened, as every installed file is read.
    EXPECT_EQ(identifying_, (std::vector<std::string>{"open-folder:" + std::string(kInstall),
                                                       "open-existing:" + std::string(kInstall) + "\\LMH.exe"}));
    EXPECT_EQ(allocations, sizeFits ? std::size_t{1} << 20 : 0u);
  }
}

// A damaged delta, a reference changed after it was identified, and one
// whose identity matches but whose bytes are not those the delta was made
// against: the file's failure message, the update aborted, the
// installation as it was and nothing left beside it. A reference of another
// size than the delta names, whole or in segments, is refused before a byte
// is decoded: no write of the new file.
TEST_F(Deltas, BadDeltasAndChangedReferencesLeaveTheInstallationAsItWas) {
  const Bytes frame = DeltaFrame(oldExe_, newExe_);
  // Each segment's window is the whole of the small old executable, which
  // stays inside a file grown by a byte: only the size tells the change.
  const Bytes segments = SegmentedDeltaResource(oldExe_, newExe_, 96 << 10);
  auto resized = [&](long by) {
    return [&, by] {
      std::string changed(oldExe_.begin(), oldExe_.end());
      changed.resize(static_cast<std::size_t>(static_cast<long>(changed.size()) + by), 'x');
      WriteBytes(Host(std::string(kInstall) + "\\LMH.exe"), changed);
    };
  };
  // Of the old version's size, and what the new version copies from: a
  // delta made against it copies nearly everything from it, so decoding it
  // against any other bytes gives another file.
  Bytes sameSizeOther = newExe_;
  sameSizeOther.resize(oldExe_.size(), 0x5A);
  ASSERT_NE(sameSizeOther, oldExe_);
  const struct {
    const char* what;
    Bytes resource;
    std::function<void()> afterIdentification;
    bool refusedUndecoded;
    CarriedKind kind = CarriedKind::Delta;
  } cases[] = {
      {"a byte flipped in the frame",
       [&] {
         Bytes r = DeltaResource(IdentityOf(oldExe_), frame);
         r[kDeltaHeaderSize + frame.size() / 2] ^= 0x01;
         return r;
       }(),
       nullptr, false},
      {"the frame cut short",
       [&] {
         Bytes r = DeltaResource(IdentityOf(oldExe_), frame);
         r.resize(r.size() - 3);
         return r;
       }(),
       nullptr, false},
      {"bytes after the frame",
       [&] {
         Bytes r = DeltaResource(IdentityOf(oldExe_), frame);
         r.push_back(0);
         return r;
       }(),
       nullptr, false},
      {"the checksum at the frame's end",
       [&] {
         Bytes r = DeltaResource(IdentityOf(oldExe_), frame);
         r.back() ^= 0x80;
         return r;
       }(),
       nullptr, false},
      {"identity matches, bytes do not", DeltaResource(IdentityOf(oldExe_), DeltaFrame(sameSizeOther, newExe_)),
       nullptr, false},
      {"reference changed after identification, its size kept", DeltaResource(IdentityOf(oldExe_), frame),
       [&] {
         std::string changed(oldExe_.begin(), oldExe_.end());
         for (char& c : changed) c = static_cast<char>(~c);
         WriteBytes(Host(std::string(kInstall) + "\\LMH.exe"), changed);
       },
       false},
      {"reference grown after identification", DeltaResource(IdentityOf(oldExe_), frame),
       [&] {
         std::string grown(oldExe_.begin(), oldExe_.end());
         WriteBytes(Host(std::string(kInstall) + "\\LMH.exe"), grown + "x");
       },
       true},
      {"reference cut shorter after identification", DeltaResource(IdentityOf(oldExe_), frame), resized(-1), true},
      {"segments' reference grown after identification", segments, resized(1), true, CarriedKind::SegmentedDelta},
      {"segments' reference cut shorter after identification", segments, resized(-1), true,
       CarriedKind::SegmentedDelta},
  };
  for (const auto& c : cases) {
    ResetMachine();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Carry(c.kind, "LMH.EXE$1", c.resource, newExe_);
    CarryStored("LMH.EXE", newExe_);
    CarryStored("RESOURCE.DLL", newDll_);
    PrepareState();
    ASSERT_TRUE(Identify()) << c.what;
    ASSERT_EQ(g_state.chosenDelta[0], 1) << c.what;
    if (c.afterIdentification) c.afterIdentification();
    const Bytes before = Installed("LMH.exe");
    StartRun();
    EXPECT_FALSE(g_state.succeeded) << c.what;
    ASSERT_EQ(sim::MessageBoxes().size(), 1u) << c.what;
    EXPECT_EQ(sim::MessageBoxes()[0].text, kNotLoaded) << c.what;
    EXPECT_EQ(sim::MessageBoxes()[0].caption, kPerFileExe) << c.what;
    EXPECT_EQ(Installed("LMH.exe"), before) << c.what;
    EXPECT_EQ(Installed("dll\\RESOURCE.dll"), oldDll_) << c.what;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.what;
    if (c.refusedUndecoded) EXPECT_EQ(PayloadWrites().size(), 0u) << c.what;
  }
}

// A delta's frame may ask for a window as large as the run's limit, never
// more, and must declare its size and checksum: frames asking for 256 MiB or
// 512 MiB of window, or declaring 200 MiB of content, are refused before
// anything is decoded, though a decoder without the bounds takes each whole.
TEST_F(Deltas, AFrameBeyondTheLimitIsRefused) {
  Bytes frame = DeltaFrame(oldExe_, newExe_);
  ZstdFrameInfo info{};
  ASSERT_TRUE(ZstdReadFrameHeader(frame.data(), frame.size(), &info));
  ASSERT_LE(info.windowSize, kDeltaFileLimit);
  // Magic, then a frame descriptor, a window descriptor (log - 10) << 3 and
  // the content size when declared, one empty last raw block, then the low
  // four bytes of the empty content's XXH64.
  const Bytes checksum = {0x99, 0xE9, 0xD8, 0x51};
  const struct {
    const char* what;
    Bytes frame;
  } cases[] = {
      // Frame descriptor 0x84: a four-byte content size (here 0) and a checksum.
      {"window 2^29", {0x28, 0xB5, 0x2F, 0xFD, 0x84, (29 - 10) << 3, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
      {"window 2^28", {0x28, 0xB5, 0x2F, 0xFD, 0x84, (28 - 10) << 3, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
      {"no content size", {0x28, 0xB5, 0x2F, 0xFD, 0x04, (20 - 10) << 3, 0x01, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    ResetMachine();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    Bytes wide = c.frame;
    wide.insert(wide.end(), checksum.begin(), checksum.end());
    ZSTD_DCtx* unbounded = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(unbounded, ZSTD_d_windowLogMax, 31);
    uint8_t out[16];
    EXPECT_EQ(ZSTD_decompressDCtx(unbounded, out, sizeof out, wide.data(), wide.size()), 0u) << c.what;
    ZSTD_freeDCtx(unbounded);
    Carry(CarriedKind::Delta, "LMH.EXE$1", DeltaResource(IdentityOf(oldExe_), wide), newExe_);
    CarryStored("LMH.EXE", newExe_);
    CarryStored("RESOURCE.DLL", newDll_);
    PrepareState();
    ASSERT_TRUE(Identify());
    StartRun();
    EXPECT_FALSE(g_state.succeeded) << c.what;
    EXPECT_EQ(Texts(), std::vector<std::string>{kNotLoaded}) << c.what;
    EXPECT_EQ(Installed("LMH.exe"), oldExe_) << c.what;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.what;
  }
}

// The installed file that cannot be mapped, or a new file that cannot be
// created: the file's failure message, every handle and view released.
TEST_F(Deltas, EachFileOperationOfTheDeltaWriteFailingStopsTheRun) {
  // The installed old version, both ways carried, identified.
  auto ready = [&] {
    ResetMachine();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    CarryWhole();
    CarryDeltasFromOld();
    PrepareState();
    ASSERT_TRUE(Identify());
  };
  for (const char* failing : {"open-existing:", "map:", "open-new:", "flush:"}) {
    ASSERT_NO_FATAL_FAILURE(ready());
    // The first operation of that kind on the game executable, counted on a clean run first.
    int at = 0;
    {
      const std::size_t before = sim::FileOperations().size();
      StartRun();
      ASSERT_TRUE(g_state.succeeded);
      const auto& ops = sim::FileOperations();
      for (std::size_t i = before; i < ops.size() && at == 0; ++i) {
        if (ops[i].rfind(failing, 0) == 0) at = static_cast<int>(i - before) + 1;
      }
      ASSERT_NE(at, 0) << failing;
    }
    ASSERT_NO_FATAL_FAILURE(ready());
    sim::FailFileOperation(static_cast<int>(sim::FileOperations().size()) + at);
    StartRun();
    EXPECT_FALSE(g_state.succeeded) << failing;
    EXPECT_EQ(Texts(), std::vector<std::string>{kFailed}) << failing;
    EXPECT_EQ(Installed("LMH.exe"), oldExe_) << failing;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << failing;
  }
}

// Where the delta path and the whole-file path differ today, pinned: a disk
// that fills in the middle of the second piece shows, for a delta, only the
// percentage of whole pieces, while the whole file shows one after every
// write; and with no memory, a delta names a failed write for its piece
// buffer but an unloaded file for its decoder.
TEST_F(Deltas, AShortWriteAndNoMemoryShowWhatTheyShowedBefore) {
  auto shortWrite = [&](bool withDeltas, std::vector<std::string>* shown) {
    ResetMachine();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    CarryWhole();
    if (withDeltas) CarryDeltasFromOld();
    PrepareState();
    ASSERT_TRUE(Identify());
    ASSERT_EQ(g_state.chosenDelta[0], withDeltas ? 1 : 0);
    sim::LimitWrites(std::string(kInstall) + "\\LMH.exe.UpDate-new", 70000);
    sim::OnPump([&] { shown->push_back(sim::Dialog().itemTexts.at(IDC_PERCENT).back()); });
    StartRun();
    EXPECT_FALSE(g_state.succeeded);
    EXPECT_EQ(Texts(), std::vector<std::string>{kFailed});
    std::vector<uint32_t> sizes;
    for (const auto& w : PayloadWrites()) sizes.push_back(w.size);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{65534, 4466, 0}));
    EXPECT_EQ(Installed("LMH.exe"), oldExe_);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  };
  std::vector<std::string> whole, delta;
  shortWrite(false, &whole);
  shortWrite(true, &delta);
  ASSERT_EQ(delta.size(), 1u);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(delta[0], whole[0]);
  EXPECT_NE(whole[1], whole[0]);

  // From the first allocation of the write on, each failing in turn, until
  // the run gets all it needs: the message each shows.
  std::vector<std::string> shown;
  for (int from = 1; from < 40; ++from) {
    ResetMachine();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    CarryDeltasFromOld();
    PrepareState();
    ASSERT_TRUE(Identify());
    sim::FailAllocationsFrom(from);
    StartRun();
    if (g_state.succeeded) break;
    ASSERT_EQ(sim::MessageBoxes().size(), 1u) << from;
    shown.push_back(Shown()[0]);
    EXPECT_EQ(Installed("LMH.exe"), oldExe_) << from;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << from;
  }
  // Each file: its piece buffer (a failed write), then the decoder's memory
  // (not loaded); then the proof's read buffers and the switch's.
  const std::string exeFailed = "LMH.exe [0x000A0003]", exeNotLoaded = "LMH.exe [0x000A0002]";
  const std::string dllFailed = "dll\\RESOURCE.dll [0x000A0003]", dllNotLoaded = "dll\\RESOURCE.dll [0x000A0002]";
  EXPECT_EQ(shown, (std::vector<std::string>{exeFailed, exeNotLoaded, exeNotLoaded, exeNotLoaded, exeNotLoaded,
                                             dllFailed, dllNotLoaded, dllNotLoaded, dllNotLoaded, dllFailed,
                                             exeFailed, exeFailed, exeFailed}));
}

// The installed file a segmented delta refers to: the new executable with its
// 64 KiB granules rotated by one and a few bytes changed, so that each
// segment's bytes lie in its window only where the build put the window.
Bytes Rotated(const Bytes& bytes) {
  constexpr std::size_t kGranule = 64 << 10;
  Bytes out(bytes.end() - static_cast<long>(kGranule), bytes.end());
  out.insert(out.end(), bytes.begin(), bytes.end() - static_cast<long>(kGranule));
  for (std::size_t i = 1000; i < out.size(); i += 50000) out[i] ^= 0x5A;
  return out;
}

// The offset of segment n's header in a segmented delta.
std::size_t SegmentAt(const Bytes& delta, int n) {
  std::size_t offset = kDeltaHeaderSize;
  for (int i = 0; i < n; ++i) offset += kSegmentHeaderSize + ReadLe32(delta.data() + offset + 16);
  return offset;
}

// Every way a segmented delta can be other than the build made it, or decode
// against other bytes than those it was made against: the file's failure
// message, the installation as it was, nothing left beside it; a delta whose
// segments do not add up, or whose installed file is of another size, is
// refused before a byte is written.
TEST_F(Deltas, BadSegmentsLeaveTheInstallationAsItWas) {
  const Bytes installed = Rotated(newExe_);
  constexpr std::size_t kSegment = 96 << 10;
  const Bytes good = SegmentedDeltaResource(installed, newExe_, kSegment);
  auto changed = [&](const std::function<void(Bytes&)>& change) {
    Bytes r = good;
    change(r);
    return r;
  };
  // Segment 1's fields: window offset +0, window length +8, content size +12, frame length +16.
  const std::size_t second = SegmentAt(good, 1);
  const std::size_t third = SegmentAt(good, 2);
  const struct {
    const char* what;
    Bytes resource;
    bool refusedUnwritten;
  } cases[] = {
      {"a byte flipped in a frame", changed([&](Bytes& r) { r[second + kSegmentHeaderSize + 40] ^= 0x01; }), false},
      {"the last frame cut short", changed([](Bytes& r) { r.resize(r.size() - 3); }), true},
      {"bytes after the last segment", changed([](Bytes& r) { r.push_back(0); }), true},
      {"one segment more than there are", changed([](Bytes& r) { WriteLe32(r.data() + 12, ReadLe32(r.data() + 12) + 1); }), true},
      {"one segment fewer", changed([](Bytes& r) { WriteLe32(r.data() + 12, ReadLe32(r.data() + 12) - 1); }), true},
      {"a window between two granules", changed([&](Bytes& r) { WriteLe64(r.data() + second, ReadLe64(r.data() + second) + 4096); }), true},
      {"a window past the file's end", changed([&](Bytes& r) { WriteLe32(r.data() + second + 8, static_cast<uint32_t>(installed.size() - ReadLe64(r.data() + second) + 1)); }), true},
      {"a content size the frame does not declare", changed([&](Bytes& r) { WriteLe32(r.data() + second + 12, ReadLe32(r.data() + second + 12) + 1); }), true},
      {"a window one granule off", changed([&](Bytes& r) { WriteLe64(r.data() + second, ReadLe64(r.data() + second) + (64 << 10)); WriteLe32(r.data() + second + 8, 64 << 10); }), false},
      {"two segments swapped, each intact", changed([&](Bytes& r) {
         const Bytes a(good.begin() + static_cast<long>(second), good.begin() + static_cast<long>(third));
         const Bytes b(good.begin() + static_cast<long>(third), good.begin() + static_cast<long>(SegmentAt(good, 3)));
         ASSERT_EQ(ReadLe32(a.data() + 12), ReadLe32(b.data() + 12));
         std::copy(b.begin(), b.end(), r.begin() + static_cast<long>(second));
         std::copy(a.begin(), a.end(), r.begin() + static_cast<long>(second + b.size()));
       }), false},
      {"made against another file of the same size", SegmentedDeltaResource(Rotated(installed), newExe_, kSegment), false},
  };
  for (const auto& c : cases) {
    ResetMachine();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    WriteBytes(Host(std::string(kInstall) + "\\LMH.exe"), std::string(installed.begin(), installed.end()));
    // Identified as the installed file (its checksum pair, size and hash),
    // whatever the segments were made against.
    Bytes resource = c.resource;
    std::copy(good.begin() + 4, good.begin() + 12, resource.begin() + 4);
    std::copy(good.begin() + 16, good.begin() + static_cast<long>(kDeltaHeaderSize), resource.begin() + 16);
    Carry(CarriedKind::SegmentedDelta, "LMH.EXE$1", resource, newExe_);
    CarryStored("RESOURCE.DLL", newDll_);
    PrepareState();
    ASSERT_TRUE(Identify()) << c.what;
    ASSERT_EQ(g_state.chosenDelta[0], 1) << c.what;
    StartRun();
    EXPECT_FALSE(g_state.succeeded) << c.what;
    EXPECT_EQ(Texts(), std::vector<std::string>{kNotLoaded}) << c.what;
    EXPECT_EQ(Installed("LMH.exe"), installed) << c.what;
    EXPECT_EQ(Installed("dll\\RESOURCE.dll"), oldDll_) << c.what;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.what;
    if (c.refusedUnwritten) EXPECT_EQ(PayloadWrites().size(), 0u) << c.what;
  }
  // The good one, for contrast, gives the new file mapping at most one window at once.
  ResetMachine();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  WriteBytes(Host(std::string(kInstall) + "\\LMH.exe"), std::string(installed.begin(), installed.end()));
  Carry(CarriedKind::SegmentedDelta, "LMH.EXE$1", good, newExe_);
  CarryStored("RESOURCE.DLL", newDll_);
  PrepareState();
  ASSERT_TRUE(Identify());
  StartRun();
  EXPECT_TRUE(g_state.succeeded);
  EXPECT_EQ(Installed("LMH.exe"), newExe_);
  EXPECT_LE(sim::PeakMappedBytes(), kSegment + 2 * (64 << 10) + (64 << 10));
}

// The bounds a segment's header must keep, at each bound and one step past it.
TEST(DeltaSegments, HeadersBeyondTheRunsBoundsAreRefused) {
  constexpr uint64_t kReference = uint64_t{1} << 33;
  const struct {
    const char* what;
    uint64_t offset;
    uint32_t window, content;
    bool read;
  } cases[] = {
      {"the largest window and segment", kReference - kSegmentWindowMax, kSegmentWindowMax, kSegmentContentMax, true},
      {"a window one granule wider", 0, kSegmentWindowMax + kSegmentWindowAlign, 1, false},
      {"a segment a byte longer", 0, 0, kSegmentContentMax + 1, false},
      {"an empty segment", 0, 0, 0, false},
      {"an empty window at the file's end", kReference, 0, 1, true},
      {"a window a byte past the end", kReference - kSegmentWindowAlign, kSegmentWindowAlign + 1, 1, false},
      {"a window past 4 GiB", uint64_t{5} << 30, kSegmentWindowAlign, 1, true},
      {"a window between granules", kSegmentWindowAlign / 2, 1, 1, false},
  };
  for (const auto& c : cases) {
    uint8_t header[kSegmentHeaderSize];
    WriteDeltaSegmentHeader(DeltaSegment{c.offset, c.window, c.content, nullptr, 2}, header);
    Bytes bytes(header, header + sizeof header);
    bytes.resize(bytes.size() + 2);
    std::size_t offset = 0;
    DeltaSegment segment{};
    EXPECT_EQ(ReadDeltaSegment(bytes.data(), bytes.size(), kReference, &offset, &segment), c.read) << c.what;
    if (c.read) EXPECT_EQ(offset, bytes.size()) << c.what;
  }
  // A frame longer than what is left of the resource.
  uint8_t header[kSegmentHeaderSize];
  WriteDeltaSegmentHeader(DeltaSegment{0, 0, 1, nullptr, 3}, header);
  Bytes cut(header, header + sizeof header);
  cut.resize(cut.size() + 2);
  std::size_t offset = 0;
  DeltaSegment segment{};
  EXPECT_FALSE(ReadDeltaSegment(cut.data(), cut.size(), kReference, &offset, &segment));
}

}  // namespace
