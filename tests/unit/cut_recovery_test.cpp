// A clean run cut off at each of its file operations, then the next start,
// the player declining its question: that start leaves one whole set, the
// old or the new, and nothing beside it, on a volume that keeps owners and
// on one that keeps none (FAT32, exFAT, and Wine, where no file reads back
// as the administrators' own). Which set it is follows from where the cut
// fell and the kind of volume (AfterCutAt); the new set is on record. The
// same file runs over the sample's build, over one that adds a file and
// merges an entry list and over one whose first file lies in a sub-folder,
// each carried stored, compressed, as LZMA2 and as deltas.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/whole_run_fixture.h"

namespace {

class CutRecovery : public WholeRunTest {
 protected:
  void EveryCutThenAStart(bool ownersKept);
};

// The sanitizer pass (tools/sanitize.sh) runs the volume without owners
// over the stored build only: the plain pass runs it over every build.
bool SanitizerPass() {
  const char* pass = std::getenv("UPDATER_SANITIZER_PASS");
  return pass != nullptr && pass[0] != '\0';
}

void CutRecovery::EveryCutThenAStart(bool ownersKept) {
  for (Carried carried : {Carried::Stored, Carried::Compressed, Carried::Lzma2, Carried::Deltas, Carried::Segments}) {
    if (!ownersKept && SanitizerPass() && carried != Carried::Stored) continue;
    SCOPED_TRACE(Name(carried));
    carried_ = carried;
    ownersKept_ = ownersKept;
    ASSERT_NO_FATAL_FAILURE(Learn());
    const Road road = Survey(sim::FileOperations());
    ASSERT_GT(road.commit, 0u);
    std::string trace;
    for (std::size_t i = 0; i < road.ops.size(); ++i) trace += std::to_string(i + 1) + " " + road.ops[i] + "\n";
    SCOPED_TRACE("the clean run's file operations:\n" + trace);
    int finishedWithoutJournal = 0;
    for (std::size_t n = 1; n <= road.ops.size(); ++n) {
      SCOPED_TRACE("cut off at " + std::to_string(n) + " " + road.ops[n - 1]);
      ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
      sim::CutOffAtFileOperation(static_cast<int>(n));
      sim::QueueAnswers({IDOK, IDOK});
      ASSERT_EQ(RunOrGone(), -1);
      ASSERT_EQ(sim::FileOperations()[n - 1], road.ops[n - 1]) << "the run took another road";
      const Game expected = AfterCutAt(road, n, ownersKept);
      if (expected == Game::New && n <= road.commit) ++finishedWithoutJournal;

      ASSERT_NO_FATAL_FAILURE(NextStartStopsAtItsQuestion());
      // The new set is on record, whether the run or the start finished it;
      // the old one is not.
      EXPECT_EQ(Installed(), expected) << Name(Installed());
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
      EXPECT_EQ(Recorded(), Installed() == Game::New) << Name(Installed());
    }
    // Without owners, the table reaches the cuts that only the proof can
    // finish; with them, nothing but a committed journal moves a file in.
    if (ownersKept) {
      EXPECT_EQ(finishedWithoutJournal, 0);
    } else {
      EXPECT_GT(finishedWithoutJournal, 0);
    }
  }
}

// Once switched in, a large old file is cut down before it goes: a cut at
// any of those steps leaves the new set, and the next start removes what is
// left of the old file with the journal.
TEST_F(CutRecovery, WhileALargeOldFileIsCutDown) {
  carried_ = Carried::Stored;
  largeOldExe_ = 3 * std::size_t{kUpdateBuild.flushSliceBytes} + 77;
  ASSERT_NO_FATAL_FAILURE(Learn());
  const std::vector<std::string> ops = sim::FileOperations();
  std::vector<std::size_t> steps;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].find("LMH.exe.UpDate-old") != std::string::npos && (Is(ops[i], "set-end") || Is(ops[i], "delete"))) {
      steps.push_back(i + 1);
    }
  }
  ASSERT_EQ(steps.size(), 4u);  // three cuts and the removal
  for (std::size_t n : steps) {
    SCOPED_TRACE("cut off at " + std::to_string(n) + " " + ops[n - 1]);
    ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
    sim::CutOffAtFileOperation(static_cast<int>(n));
    sim::QueueAnswers({IDOK, IDOK});
    ASSERT_EQ(RunOrGone(), -1);
    ASSERT_NO_FATAL_FAILURE(NextStartStopsAtItsQuestion());
    EXPECT_EQ(Installed(), Game::New) << Name(Installed());
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(CutRecovery, OnAVolumeThatKeepsOwners) { EveryCutThenAStart(true); }

TEST_F(CutRecovery, OnAVolumeWithoutOwners) { EveryCutThenAStart(false); }

}  // namespace
