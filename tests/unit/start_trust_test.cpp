// What the start may move in, remove or decide before the player is asked,
// when the files beside the targets could be anybody's: where the volume
// keeps owners, an ordinary user may add files to the game's folder but not
// change the administrators' files in it.
#include <functional>
#include <string>
#include <vector>

#include "tests/unit/whole_run_fixture.h"

namespace {

const sim::FileSecurity kAdministratorsOwn{"Administrators", {"Administrators", "SYSTEM"}};

class StartTrust : public WholeRunTest {
 protected:
  std::string At(const std::string& entry) { return std::string(kInstallFolder) + "\\" + entry; }
  // A file of the sample's version ("old" or "new") or the given bytes, owned by `owner`.
  void Put(const std::string& entry, const std::string& version, const std::string& owner) {
    const std::string sample = entry.rfind("LMH.exe", 0) == 0 ? "LMH.exe" : "dll/RESOURCE.dll";
    const fs::path to = Host(At(entry));
    fs::remove(to);
    if (version == "old" || version == "new") {
      fs::copy_file(SampleDir() / version / sample, to);
    } else {
      WriteBytes(to, version);
    }
    sim::SetFileSecurity(At(entry), {owner, {owner}});
  }
};

// Another user plants the build's new bytes (anyone can read them out of
// the updater) beside every target, and no journal: where owners are kept,
// the start moves none of them in, even when the player then cancels, and
// they go; where owners are not kept, anyone could change the game's files
// anyway, and the proven set is finished and recorded.
TEST_F(StartTrust, APlantedNewSetMovesInOnlyWhereOwnersAreNotKept) {
  for (bool ownersKept : {true, false}) {
    SCOPED_TRACE(ownersKept ? "a volume that keeps owners" : "a volume without owners");
    ownersKept_ = ownersKept;
    ASSERT_NO_FATAL_FAILURE(Learn());
    ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
    for (const auto& [entry, bytes] : newSet_) {
      WriteBytes(Host(At(entry) + ".UpDate-new"), bytes);
      sim::SetFileSecurity(At(entry) + ".UpDate-new", {"mallory", {"mallory"}});
    }
    ASSERT_NO_FATAL_FAILURE(NextStartStopsAtItsQuestion());
    EXPECT_EQ(Installed(), ownersKept ? Game::Old : Game::New) << Name(Installed());
    EXPECT_EQ(Recorded(), !ownersKept);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// An old copy put back because the installation fails its check, or into
// the empty place of its target, goes back only when its owner is one an
// ordinary user cannot be or the owner of the installation's folder; the
// owner alone counts, not who else may read it.
TEST_F(StartTrust, AnOldCopyGoesBackOnlyWhenTheSystemOrTheInstallerOwnsIt) {
  const struct {
    const char* what;
    bool emptyPlace;            // the executable missing, rather than holding the new version
    const char* copyOwner;      // the old copy's owner
    const char* folderOwner;    // the install folder's owner
    bool ownersKept;
    bool putBack;
  } cases[] = {
      {"the administrators' copy", false, "Administrators", "player", true, true},
      {"TrustedInstaller's copy", false, "TrustedInstaller", "player", true, true},
      {"SYSTEM's copy into an empty place", true, "SYSTEM", "player", true, true},
      {"the copy of the folder's owner", false, "player", "player", true, true},
      {"another user's copy", false, "mallory", "player", true, false},
      {"another user's copy into an empty place", true, "mallory", "player", true, false},
      {"the player's copy in the administrators' folder", false, "player", "Administrators", true, false},
      {"another user's copy where no owners are kept", false, "mallory", "player", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ownersKept_ = c.ownersKept;
    ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
    if (c.emptyPlace) {
      fs::remove(Host(At("LMH.exe")));
    } else {
      Put("LMH.exe", "new", "Administrators");
    }
    Put("LMH.exe.UpDate-old", "old", c.copyOwner);
    // Read access for everybody does not make a copy the administrators' own.
    sim::SetFileSecurity(At("LMH.exe.UpDate-old"), {c.copyOwner, {c.copyOwner, "Users"}});
    sim::SetFileSecurity(kInstallFolder, {c.folderOwner, {c.folderOwner}});
    ASSERT_NO_FATAL_FAILURE(Restart());
    sim::QueueAnswers({IDCANCEL});
    const int exitCode = Run();
    if (c.putBack) {
      EXPECT_EQ(exitCode, 0);
      EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kUpdaterCaption, kConfirm)});
      EXPECT_EQ(CheckedPair(), Game::Old) << Name(CheckedPair());
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    } else {
      // Left where it is, the installation fails its check as it stands.
      EXPECT_EQ(exitCode, 2);
      EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kUpdaterCaption, kBroken)});
      EXPECT_TRUE(fs::exists(Host(At("LMH.exe.UpDate-old"))));
      EXPECT_EQ(fs::exists(Host(At("LMH.exe"))), !c.emptyPlace);
    }
  }
}

// Nothing is decided on what could not be read: a target held open with no
// sharing at all reads as unreadable, not as failing the check, and the
// start changes nothing; once it is free, the next start puts things right.
TEST_F(StartTrust, ATargetThatCannotBeReadChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
  // The whole new set in, both old copies beside it, the journal lost.
  Put("LMH.exe.UpDate-old", "old", "Administrators");
  Put("dll\\RESOURCE.dll.UpDate-old", "old", "Administrators");
  Put("LMH.exe", "new", "Administrators");
  Put("dll\\RESOURCE.dll", "new", "Administrators");
  const TargetSet before = Targets();
  ASSERT_NO_FATAL_FAILURE(Restart());
  sim::HoldOpenWithoutSharing(At("dll\\RESOURCE.dll"));
  sim::QueueAnswers({IDCANCEL});
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kUpdaterCaption, kBroken)});
  EXPECT_EQ(Targets(), before);
  EXPECT_EQ(Leftovers().size(), 2u);

  ASSERT_NO_FATAL_FAILURE(NextStartStopsAtItsQuestion());
  EXPECT_EQ(CheckedPair(), Game::New);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Whether the volume keeps owners is unknown when the probe cannot be made
// (a folder planted at its name): unknown changes nothing. A journal of the
// player's and an old copy of the player's own beside the game stay where
// they are, rather than be followed as a volume without owners would.
TEST_F(StartTrust, AVolumeWhoseOwnersTheProbeCannotTellChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
  fs::create_directories(Host(At("UpDate.UpDate-probe")));
  WriteBytes(Host(kJournal), "UpDate switch journal 1\r\n+ LMH.exe\r\n.\r\n");
  Put("LMH.exe.UpDate-old", "the player's program", "player");
  ASSERT_NO_FATAL_FAILURE(Restart());
  sim::QueueAnswers({IDCANCEL});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kUpdaterCaption, kConfirm)});
  EXPECT_EQ(CheckedPair(), Game::Old) << Name(CheckedPair());
  EXPECT_EQ(ReadText(Host(At("LMH.exe.UpDate-old"))), "the player's program");
  EXPECT_TRUE(fs::exists(Host(kJournal)));
}

// The elevated start creates and removes nothing in a folder that does not
// hold this game's fingerprint module, whatever the profile names: no lock,
// no probe, and what lies there stays.
TEST_F(StartTrust, AFolderWithoutTheGamesModuleIsLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
  fs::remove(Host(At("dll\\RESOURCE.dll")));
  WriteBytes(Host(At("LMH.exe.UpDate-new")), "somebody's file");
  WriteBytes(Host(kJournal), "UpDate switch journal 1\r\n- LMH.exe\r\n.\r\n");
  ASSERT_NO_FATAL_FAILURE(Restart());
  sim::QueueAnswers({IDCANCEL});
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kUpdaterCaption, kBroken)});
  for (const std::string& op : sim::FileOperations()) {
    EXPECT_TRUE(Is(op, "open-read") || Is(op, "load")) << "the start touched " << op;
  }
  EXPECT_EQ(ReadText(Host(At("LMH.exe.UpDate-new"))), "somebody's file");
  EXPECT_TRUE(fs::exists(Host(kJournal)));
  EXPECT_TRUE(fs::exists(Host(At("LMH.exe"))));

  // Its old copy set aside by a switch counts as the module.
  ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
  fs::rename(Host(At("dll\\RESOURCE.dll")), Host(At("dll\\RESOURCE.dll.UpDate-old")));
  ASSERT_NO_FATAL_FAILURE(NextStartStopsAtItsQuestion());
  EXPECT_EQ(CheckedPair(), Game::Old) << Name(CheckedPair());
}

// The commit mark written and its flush failing: the run removes nothing and
// rolls nothing back, writes no record and ends as a failed write. Should
// the power then go, the disk may have lost the mark while the renames
// persist: the next start rolls the switch back from old copies still
// whole, never a copy cut down over a good new file.
TEST_F(StartTrust, AnUnsureCommitLeavesTheOldCopiesWhole) {
  largeOldExe_ = 3 * std::size_t{kUpdateBuild.flushSliceBytes} + 77;
  ASSERT_NO_FATAL_FAILURE(Learn());
  const Road road = Survey(sim::FileOperations());
  ASSERT_GT(road.commitFlushed, 0u);
  const int firstCut = OperationOf(road.ops, "set-end:" + At("LMH.exe.UpDate-old"));
  ASSERT_GT(firstCut, static_cast<int>(road.commitFlushed));

  ASSERT_NO_FATAL_FAILURE(PrepareOldInstallation());
  sim::FailFileOperation(static_cast<int>(road.commitFlushed));
  sim::LoseUnflushedBytesAtCut(kJournal);
  sim::CutOffAtFileOperation(firstCut + 1);
  sim::QueueAnswers({IDOK, IDOK, IDOK});
  const int exitCode = RunOrGone();
  if (exitCode != -1) sim::CutPower();
  EXPECT_EQ(exitCode, 2);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kUpdaterCaption, kConfirm),
                                               PerFileBox(SwitchTargetEntry(0), kWriteFailed)}));
  EXPECT_FALSE(Recorded());

  ASSERT_NO_FATAL_FAILURE(NextStartStopsAtItsQuestion());
  EXPECT_EQ(Installed(), Game::Old) << Name(Installed());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  ASSERT_NO_FATAL_FAILURE(LaterUpdateCompletes());
}

// Over its own new version, on record, a build of deltas only fits
// nothing: the start asks whether to update again before it says so, and a
// player who declines is not told that the update does not fit.
TEST_F(StartTrust, ABuildOfDeltasOnlyOverItsRecordedVersionAsksFirst) {
  const char kDoesNotFit[] =
      "インストールされている「Lantern Moonharbor」のバージョンには、このアップデートを適用できません。\n"
      "お使いのバージョンに対応したアップデートを入手して下さい。";
  const std::vector<uint8_t> oldExe = ReadBytes(SampleDir() / "old" / "LMH.exe");
  const std::vector<uint8_t> newExe = ReadBytes(SampleDir() / "new" / "LMH.exe");
  const std::vector<uint8_t> oldDll = ReadBytes(SampleDir() / "old" / "dll" / "RESOURCE.dll");
  const std::vector<uint8_t> newDll = ReadBytes(SampleDir() / "new" / "dll" / "RESOURCE.dll");
  ASSERT_NO_FATAL_FAILURE(InstallSample("new"));
  WriteProfile(std::string("[INSTALL]\r\nInstallFold=") + kInstall + "\r\n[UPDATE]\r\nNonActivation=1\r\n");
  const struct {
    int answer;
    int exitCode;
    std::vector<std::string> boxes;
  } cases[] = {
      {IDNO, 0, {Box(kUpdaterCaption, kAlready)}},
      {IDYES, 2, {Box(kUpdaterCaption, kAlready), Box(kUpdaterCaption, kDoesNotFit)}},
  };
  for (const auto& c : cases) {
    ResetMachine();
    Carry(CarriedKind::Delta, "LMH.EXE$1", DeltaResource(IdentityOf(oldExe), DeltaFrame(oldExe, newExe)), newExe);
    Carry(CarriedKind::Delta, "RESOURCE.DLL$1", DeltaResource(IdentityOf(oldDll), DeltaFrame(oldDll, newDll)),
          newDll);
    sim::QueueAnswers({c.answer});
    EXPECT_EQ(Run(), c.exitCode);
    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(ReadBytes(Host(At("LMH.exe"))), newExe);
  }
}

}  // namespace
