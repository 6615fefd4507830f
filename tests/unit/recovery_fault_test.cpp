// The start after a run that died, itself failing or dying at each of its
// file operations; the same start with the journal lost or unreadable; and a
// switch whose rollback fails. Whatever happens, the installation ends
// wholly old or wholly new (or, without a journal, as the installation's
// own check passes it) and a later update is not blocked by what is left.
// The same file runs over the sample's build and over one that adds a file
// and merges an entry list.
#include <string>
#include <vector>

#include "tests/unit/whole_run_fixture.h"

namespace {

class RecoveryFaults : public WholeRunTest {
 protected:
  // The points at which the clean run may die leaving something beside the
  // targets: each operation from the first file it creates on, a run of
  // writes to one file counted once.
  std::vector<int> KillPoints(const std::vector<std::string>& clean) {
    std::vector<int> points;
    const int first = OperationOf(clean, "open-new:");
    for (int i = first; first > 1 && i <= static_cast<int>(clean.size()); ++i) {
      if (Is(clean[i - 1], "write") && clean[i - 2] == clean[i - 1]) continue;
      points.push_back(i);
    }
    return points;
  }

  // The old installation, and a run of the update that dies at operation k.
  void KilledAt(int k) {
    ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
    sim::CutOffAtFileOperation(k);
    sim::QueueAnswers({IDOK, IDOK});
    ASSERT_EQ(RunOrGone(), -1);
    ASSERT_NO_FATAL_FAILURE(Restart());
  }

  // Cancel answers the confirmation and the question whether to update again.
  void AnswerFirstQuestion() { sim::QueueAnswers({IDCANCEL}); }

  // The first question of a start that has run, as the record it found or
  // wrote (a switch it finished) makes it.
  std::string FirstQuestion() { return Box(kUpdaterCaption, Recorded() ? kAlready : kConfirm); }
};

TEST_F(RecoveryFaults, EachOperationOfTheNextStartFailingOrCutOff) {
  ASSERT_NO_FATAL_FAILURE(Learn());
  const Road road = Survey(sim::FileOperations());
  const std::vector<int> kills = KillPoints(road.ops);
  ASSERT_FALSE(kills.empty());
  for (int k : kills) {
    SCOPED_TRACE("the run killed at " + std::to_string(k) + " " + road.ops[k - 1]);
    const Game expected = AfterCutAt(road, static_cast<std::size_t>(k));
    // The next start's own road, undisturbed.
    ASSERT_NO_FATAL_FAILURE(KilledAt(k));
    AnswerFirstQuestion();
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Installed(), expected) << Name(Installed());
    const std::vector<std::string> recovery = sim::FileOperations();

    for (bool cutOff : {false, true}) {
      for (std::size_t m = 1; m <= recovery.size(); ++m) {
        SCOPED_TRACE(std::string(cutOff ? "the next start cut off at " : "the next start failing ") +
                     std::to_string(m) + " " + recovery[m - 1]);
        ASSERT_NO_FATAL_FAILURE(KilledAt(k));
        if (cutOff) {
          sim::CutOffAtFileOperation(static_cast<int>(m));
        } else {
          sim::FailFileOperation(static_cast<int>(m));
        }
        AnswerFirstQuestion();
        const int exitCode = RunOrGone();
        ASSERT_GE(sim::FileOperations().size(), m);
        ASSERT_EQ(sim::FileOperations()[m - 1], recovery[m - 1]) << "the start took another road";
        if (!cutOff) {
          // A start that could not put everything right finds the
          // installation broken and changes nothing more; one that asks its
          // question has a pair of files that passes the check (without the
          // lock it leaves the leftovers alone, and writes nothing).
          // A switch it finished whose record cannot be written is told so
          // before the question (the record's flush failing leaves it with
          // the system).
          std::vector<std::string> asked{FirstQuestion()};
          const std::string& failed = recovery[m - 1];
          if (OnTheRecord(failed) && !Is(failed, "flush")) {
            asked.insert(asked.begin(), Box(kUpdaterCaption, kRecordNotWritten));
          }
          if (exitCode == 2) {
            EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kUpdaterCaption, kBroken)});
          } else {
            EXPECT_EQ(exitCode, 0);
            EXPECT_EQ(Boxes(), asked);
            EXPECT_NE(CheckedPair(), Game::Mixed);
          }
        }
        ASSERT_NO_FATAL_FAILURE(NextStartStopsAtItsQuestion());
        // A journal that cannot be opened or read is never taken for none:
        // the start after finds it, and it decides.
        EXPECT_EQ(Installed(), expected) << Name(Installed());
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        ASSERT_NO_FATAL_FAILURE(LaterUpdateCompletes());
      }
    }
  }
}

// Any user may delete the journal, and a disk error may make it unreadable.
// Unreadable, it decides nothing and stays: the start changes nothing, and
// once it reads again the journal decides. Deleted or garbled, the start
// has only the names beside the targets. Where the volume keeps no owners,
// the journal was written once every new file was whole and proven, so
// whatever the switch had done, the whole new set is there to finish; where
// it keeps owners, no file beside a target is moved in on its own word:
// the new files go, and the installation's check decides each old copy.
TEST_F(RecoveryFaults, ALostOrUnreadableJournal) {
  const struct {
    const char* what;
    void (*lose)(const fs::path& journal);
  } losses[] = {
      {"deleted", [](const fs::path& journal) { fs::remove(journal); }},
      {"unreadable", [](const fs::path&) { sim::FailReads(kJournal); }},
      {"garbled", [](const fs::path& journal) { WriteBytes(journal, std::string(ReadText(journal).size(), '\0')); }},
  };
  for (bool ownersKept : {true, false}) {
    SCOPED_TRACE(ownersKept ? "a volume that keeps owners" : "a volume without owners");
    ownersKept_ = ownersKept;
    ASSERT_NO_FATAL_FAILURE(Learn());
    const Road road = Survey(sim::FileOperations());
    int withJournal = 0;
    for (int k : KillPoints(road.ops)) {
      for (const auto& loss : losses) {
        SCOPED_TRACE("the run killed at " + std::to_string(k) + " " + road.ops[k - 1] + ", its journal " + loss.what);
        ASSERT_NO_FATAL_FAILURE(KilledAt(k));
        if (!fs::exists(Host(kJournal))) continue;
        ++withJournal;
        const std::string journalBefore = ReadText(Host(kJournal));
        const TargetSet before = Targets();
        const std::vector<std::string> leftBefore = Leftovers();
        loss.lose(Host(kJournal));
        AnswerFirstQuestion();
        const int exitCode = Run();
        // A journal with nothing in it yet has nothing to fail to read.
        const bool unreadable = std::string(loss.what) == "unreadable";
        if (unreadable && journalBefore.empty()) continue;
        if (unreadable) {
          EXPECT_EQ(ReadText(Host(kJournal)), journalBefore) << "a journal that could not be read is gone";
          EXPECT_EQ(Targets(), before);
          EXPECT_EQ(Leftovers(), leftBefore);
          // Once it reads again, it decides.
          ASSERT_NO_FATAL_FAILURE(NextStartStopsAtItsQuestion());
          EXPECT_EQ(Installed(), AfterCutAt(road, static_cast<std::size_t>(k), ownersKept)) << Name(Installed());
          EXPECT_EQ(Leftovers(), std::vector<std::string>{});
          continue;
        }
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(Boxes(), std::vector<std::string>{FirstQuestion()});
        EXPECT_FALSE(fs::exists(Host(kJournal)));
        if (ownersKept) {
          EXPECT_NE(CheckedPair(), Game::Mixed);
          for (const std::string& left : Leftovers()) EXPECT_EQ(left.find(".UpDate-new"), std::string::npos) << left;
        } else {
          EXPECT_EQ(Installed(), Game::New) << Name(Installed());
          EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        }
        ASSERT_NO_FATAL_FAILURE(LaterUpdateCompletes(true));
      }
    }
    EXPECT_GT(withJournal, 0);
  }
}

// Old copies without a journal, laid out by hand: what the check decides
// for each, and that a later update goes through what stays.
TEST_F(RecoveryFaults, OldCopiesWithoutAJournal) {
  ASSERT_NO_FATAL_FAILURE(Learn());
  const std::string folder = std::string(kInstallFolder) + "\\";
  const std::string list = HasEntryList() ? kUpdateBuild.entryListName : "";
  // "old", "new", "other" (bytes of neither version) or "" (no file).
  auto put = [&](const std::string& name, const std::string& version) {
    const fs::path to = Host(folder + name);
    fs::remove(to);
    const std::string entry = name.substr(0, name.find(".UpDate-"));
    if (version == "other") WriteBytes(to, "neither version of " + entry);
    const fs::path sample = SampleDir() / version / (entry == "LMH.exe" ? "LMH.exe" : "dll/RESOURCE.dll");
    if (version == "old" || version == "new") fs::copy_file(sample, to);
  };
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // on top of the old installation
    bool needsList;
    Game pair;                      // what the check reads afterwards; Mixed: the start finds it broken
    std::vector<std::string> left;  // names beside the targets afterwards
  } cases[] = {
      {"the new executable in, its old copy aside, the old module",
       {{"LMH.exe", "new"}, {"LMH.exe.UpDate-old", "old"}}, false, Game::Old, {}},
      {"the new module in, its old copy aside, the old executable",
       {{"dll\\RESOURCE.dll", "new"}, {"dll\\RESOURCE.dll.UpDate-old", "old"}}, false, Game::Old, {}},
      {"the new set in, both old copies aside",
       {{"LMH.exe", "new"}, {"LMH.exe.UpDate-old", "old"}, {"dll\\RESOURCE.dll", "new"},
        {"dll\\RESOURCE.dll.UpDate-old", "old"}},
       false, Game::New, {}},
      {"the executable missing, its old copy aside", {{"LMH.exe", ""}, {"LMH.exe.UpDate-old", "old"}}, false,
       Game::Old, {}},
      {"the new set in, an old copy of neither version beside the executable",
       {{"LMH.exe", "new"}, {"LMH.exe.UpDate-old", "other"}, {"dll\\RESOURCE.dll", "new"}}, false, Game::New, {}},
      // The old set passes with the copy or without it: nothing says which
      // of the two is the file to keep.
      {"an old copy the same as its target", {{"LMH.exe.UpDate-old", "old"}}, false, Game::Old,
       {"LMH.exe.UpDate-old"}},
      {"a damaged executable, and an old copy that does not help",
       {{"LMH.exe", "other"}, {"LMH.exe.UpDate-old", "other"}}, false, Game::Mixed, {"LMH.exe.UpDate-old"}},
      {"the new set in, an old copy of a file the check does not read",
       {{"LMH.exe", "new"}, {"dll\\RESOURCE.dll", "new"}, {list + ".UpDate-old", "other"}}, true, Game::New,
       {list + ".UpDate-old"}},
      {"a file the check does not read missing, its old copy aside",
       {{list, ""}, {list + ".UpDate-old", "other"}}, true, Game::Old, {}},
  };
  for (const auto& c : cases) {
    if (c.needsList && list.empty()) continue;
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
    for (const auto& [name, version] : c.files) put(name, version);
    const TargetSet before = Targets();
    ASSERT_NO_FATAL_FAILURE(Restart());
    sim::QueueAnswers({IDCANCEL});
    const int exitCode = Run();
    std::vector<std::string> left;
    for (const std::string& name : c.left) left.push_back(Host(folder + name).string());
    EXPECT_EQ(Leftovers(), left);
    if (c.pair == Game::Mixed) {
      EXPECT_EQ(exitCode, 2);
      EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kUpdaterCaption, kBroken)});
      EXPECT_EQ(Targets(), before) << "a broken installation is left as it was";
      continue;
    }
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kUpdaterCaption, kConfirm)});
    EXPECT_EQ(CheckedPair(), c.pair) << Name(CheckedPair());
    if (!list.empty() && c.needsList) {
      EXPECT_TRUE(fs::exists(Host(folder + list))) << "a file the check does not read is never lost";
    }
    ASSERT_NO_FATAL_FAILURE(LaterUpdateCompletes());
  }
}

// Without a journal, new files beside the targets (as a run cut off before
// its journal leaves them, or one whose journal was lost). Where the volume
// keeps no owners, the switch is finished only when every target holds its
// new file or has it beside it, each proven by the build's own records; one
// new file of the right size with other bytes, or cut short, and the run's
// new files go instead. Where it keeps owners, they go in every case.
TEST_F(RecoveryFaults, ANewSetIsFinishedOnlyWhenEveryFileIsProven) {
  for (bool ownersKept : {false, true}) {
    SCOPED_TRACE(ownersKept ? "a volume that keeps owners" : "a volume without owners");
    ownersKept_ = ownersKept;
    ASSERT_NO_FATAL_FAILURE(Learn());
    const std::string folder = std::string(kInstallFolder) + "\\";
    const int count = SwitchTargetCount(true);
    // Each target's new file beside it, as the clean run wrote it; the first
    // `switched` already switched in, their old files aside.
    auto layOut = [&](int switched) {
      for (int i = 0; i < count; ++i) {
        const std::string entry = SwitchTargetEntry(i);
        const fs::path target = Host(folder + entry);
        if (i < switched) {
          if (fs::exists(target)) fs::rename(target, Host(folder + entry + ".UpDate-old"));
          WriteBytes(target, newSet_[entry]);
        } else {
          WriteBytes(Host(folder + entry + ".UpDate-new"), newSet_[entry]);
        }
      }
    };
    struct Case {
      std::string what;
      int switched;
      int spoiled;  // the target whose new file is spoiled; -1 for none
      bool cutShort;
      Game game;
    };
    std::vector<Case> cases{{"every new file beside its target", 0, -1, false, Game::New},
                            {"the first target switched, the others' new files beside them", 1, -1, false, Game::New}};
    for (int i = 0; i < count; ++i) {
      cases.push_back({std::string("other bytes of the same size in the new file of ") + SwitchTargetEntry(i), 0, i,
                       false, Game::Old});
      cases.push_back({std::string("the new file of ") + SwitchTargetEntry(i) + " cut short", 0, i, true, Game::Old});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
      layOut(c.switched);
      if (c.spoiled >= 0) {
        const fs::path spoiled = Host(folder + SwitchTargetEntry(c.spoiled) + ".UpDate-new");
        std::string bytes = ReadText(spoiled);
        ASSERT_GT(bytes.size(), 1u);
        if (c.cutShort) {
          bytes.resize(bytes.size() / 2);
        } else {
          bytes[0] = static_cast<char>(bytes[0] ^ 1);
        }
        WriteBytes(spoiled, bytes);
      }
      ASSERT_NO_FATAL_FAILURE(Restart());
      sim::QueueAnswers({IDCANCEL});
      EXPECT_EQ(Run(), 0);
      const Game game = ownersKept ? Game::Old : c.game;
      EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kUpdaterCaption, game == Game::New ? kAlready : kConfirm)});
      EXPECT_EQ(Installed(), game) << Name(Installed());
      EXPECT_EQ(Recorded(), game == Game::New);
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
  }
}

// A start that could not finish a journal's rollback leaves the journal and
// the old copy it could not put back. When that copy is of a file the check
// does not read, the installation passes and the player may update again:
// that switch begins nothing, so that the copy stays for the next start.
TEST_F(RecoveryFaults, AnUnfinishedJournalKeepsItsOldCopiesFromTheNextSwitch) {
  if (!HasEntryList()) GTEST_SKIP() << "needs a target the check does not read: the added-file build has one";
  ASSERT_NO_FATAL_FAILURE(Learn());
  const Road road = Survey(sim::FileOperations());
  const std::string list = std::string(kInstallFolder) + "\\" + kUpdateBuild.entryListName;
  // Killed with every file renamed, before the commit mark.
  ASSERT_NO_FATAL_FAILURE(KilledAt(static_cast<int>(road.commit)));
  AnswerFirstQuestion();
  ASSERT_EQ(Run(), 0);
  const int listBack = OperationOf(sim::FileOperations(), "move:" + list + ".UpDate-old>");
  ASSERT_GT(listBack, 0);

  ASSERT_NO_FATAL_FAILURE(KilledAt(static_cast<int>(road.commit)));
  sim::FailFileOperation(listBack);
  sim::QueueAnswers({IDOK, IDOK, IDOK});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kUpdaterCaption, kConfirm),
                                               PerFileBox(SwitchTargetEntry(0), kWriteFailed),
                                               Box(kUpdaterCaption, kAborted)}));
  EXPECT_TRUE(fs::exists(Host(list + ".UpDate-old")));
  EXPECT_TRUE(fs::exists(Host(kJournal)));

  ASSERT_NO_FATAL_FAILURE(NextStartStopsAtItsQuestion());
  EXPECT_EQ(Installed(), Game::Old) << Name(Installed());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  ASSERT_NO_FATAL_FAILURE(LaterUpdateCompletes());
}

// A switch that fails, then a rollback that fails too. Failing once, the
// rollback is tried again and the run ends as an ordinary abort; held fast
// by another program, the run says that the next start finishes the repair
// and ends with exit code 2, leaving the journal, and the next start does.
TEST_F(RecoveryFaults, AFailedSwitchWhoseRollbackFails) {
  ASSERT_NO_FATAL_FAILURE(Learn());
  const Road road = Survey(sim::FileOperations());
  // Each rename of the switch, and the commit mark, failing.
  std::vector<std::size_t> switchFailures;
  for (std::size_t i = 1; i <= road.ops.size(); ++i) {
    if ((Is(road.ops[i - 1], "move") && i < road.commit) || i == road.commit) switchFailures.push_back(i);
  }
  ASSERT_FALSE(switchFailures.empty());
  int rollbacksTried = 0;
  for (std::size_t f : switchFailures) {
    SCOPED_TRACE("the switch failing at " + std::to_string(f) + " " + road.ops[f - 1]);
    const std::string failedEntry = Is(road.ops[f - 1], "move") ? EntryOf(road.ops[f - 1]) : SwitchTargetEntry(0);
    // The rollback's road: each old file moved back over its target, each
    // file the switch added removed.
    ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
    sim::FailFileOperation(static_cast<int>(f));
    sim::QueueAnswers({IDOK, IDOK, IDOK});
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Installed(), Game::Old);
    const std::vector<std::string> ops = sim::FileOperations();
    std::vector<std::size_t> putBacks;
    for (std::size_t i = f + 1; i <= ops.size(); ++i) {
      const std::string& op = ops[i - 1];
      const bool oldBack = Is(op, "move") && op.find(".UpDate-old>") != std::string::npos;
      const bool addedGone = Is(op, "delete") && op.find(".UpDate-") == std::string::npos;
      if (oldBack || addedGone) putBacks.push_back(i);
    }
    for (std::size_t p : putBacks) {
      // The target the put-back writes: the move's destination, or the path removed.
      const std::string& op = ops[p - 1];
      const std::string held = op.substr(op.find('>') != std::string::npos ? op.find('>') + 1 : op.find(':') + 1);
      SCOPED_TRACE("its put-back " + std::to_string(p) + " " + ops[p - 1]);
      ++rollbacksTried;

      ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
      sim::FailFileOperation(static_cast<int>(f));
      sim::FailFileOperation(static_cast<int>(p));
      sim::QueueAnswers({IDOK, IDOK, IDOK});
      EXPECT_EQ(Run(), 0);
      EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kUpdaterCaption, kConfirm), PerFileBox(failedEntry, kWriteFailed),
                                                   Box(kUpdaterCaption, kAborted)}));
      EXPECT_EQ(Installed(), Game::Old) << Name(Installed());
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});

      ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
      sim::FailFileOperation(static_cast<int>(f));
      sim::BeforeFileOperation(static_cast<int>(p), [held] { sim::HoldOpenWithoutWriteSharing(held); });
      sim::QueueAnswers({IDOK, IDOK, IDOK});
      EXPECT_EQ(Run(), 2);
      EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kUpdaterCaption, kConfirm), PerFileBox(failedEntry, kWriteFailed),
                                                   Box(kUpdaterCaption, kRepairUnfinished)}));
      EXPECT_NE(Installed(), Game::Old);
      EXPECT_TRUE(fs::exists(Host(kJournal)));
      EXPECT_FALSE(Recorded());
      ASSERT_NO_FATAL_FAILURE(NextStartStopsAtItsQuestion());
      EXPECT_EQ(Installed(), Game::Old) << Name(Installed());
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
      ASSERT_NO_FATAL_FAILURE(LaterUpdateCompletes());
    }
  }
  EXPECT_GT(rollbacksTried, 0);
}

}  // namespace
