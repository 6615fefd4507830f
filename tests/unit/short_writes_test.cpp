// Writes the system takes in parts: each call takes fewer bytes than it was
// given and says so, and the program writes the rest with the calls after
// it. Every file the run leaves (the new files stored, decoded or made from
// deltas, the merged entry list, the record) must come out byte for byte as
// a run whose writes are taken whole leaves it. The same file runs over the
// sample's build and over one that adds a file and merges an entry list.
#include <string>
#include <vector>

#include "tests/unit/whole_run_fixture.h"

namespace {

class ShortWrites : public WholeRunTest {};

TEST_F(ShortWrites, EveryFileComesOutWholeWhenEachWriteIsTakenInParts) {
  // Bytes per call: a few, so that the record, the journal and the entry
  // list are written in parts too; and counts that split the pieces of the
  // new files unevenly.
  const struct {
    Carried carried;
    uint32_t part;
  } cases[] = {{Carried::Stored, 3}, {Carried::Compressed, 4093}, {Carried::Lzma2, 8191}, {Carried::Deltas, 65533}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.carried)) + ", " + std::to_string(c.part) + " bytes a call");
    carried_ = c.carried;
    ASSERT_NO_FATAL_FAILURE(Learn());
    const std::string record = ReadText(ProfilePath());

    ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
    sim::TakeWritesInParts(c.part);
    sim::QueueAnswers({IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kUpdaterCaption, kConfirm), Box(kUpdaterCaption, kFinished)}));
    // Named, not printed: the files are large.
    std::vector<std::string> differing;
    for (const auto& [entry, bytes] : Targets()) {
      if (bytes != newSet_[entry]) differing.push_back(entry);
    }
    EXPECT_EQ(differing, std::vector<std::string>{});
    EXPECT_EQ(ReadText(ProfilePath()), record);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    // The parts were taken: writes of the new files were cut to the part
    // and followed by another of the same file.
    const std::vector<sim::WriteRecord> writes = PayloadWrites();
    int cutAndContinued = 0;
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
      cutAndContinued += writes[i].size == c.part && writes[i + 1].path == writes[i].path;
    }
    EXPECT_GT(cutAndContinued, 0);
  }
}

}  // namespace
