// The elevated run where the folders' final paths are longer than any path
// the run forms: InstallFold short, through a junction of the player's to a
// deep folder, and the application-data folder deep the same way. Every
// check on where a handle leads holds there as it does for a short path,
// and a final path the run cannot read or hold refuses what asked for it
// instead of switching the check off.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/text_format.h"
#include "core/update_build.h"
#include "tests/unit/delta_fixture.h"
#include "tests/unit/redirection_fixture.h"

namespace {

using namespace redirection;
using Bytes = std::vector<uint8_t>;

const char kJunction[] = "C:\\Users\\player\\j";
const char kShortInstall[] = "C:\\Users\\player\\j\\LMH";
const char kAppDataJunction[] = "C:\\Users\\player\\AppData";

class LongFinalPath : public Redirection {
 protected:
  // "\\?\C:\Users\player\deep\<150 a>\<150 b>\LMH": past the room of any path
  // the run forms, and in the player's profile folder, where the record may go.
  static std::string Deep() {
    return "C:\\Users\\player\\deep\\" + std::string(150, 'a') + "\\" + std::string(150, 'b');
  }
  // The install folder as final paths name it (less "\\?\").
  static std::string FinalInstall() { return Deep() + "\\LMH"; }
  fs::path Game() { return Host(FinalInstall()); }

  void PrepareDeep() {
    std::error_code ignored;
    fs::remove_all(root_ / "Users", ignored);
    fs::remove_all(Outside(), ignored);
    ResetMachine();
    // Both junctions lead into the deep folder; the application data's
    // folder is made anew there.
    fs::remove_all(Host(kAppDataJunction), ignored);
    fs::create_directories(Host(Deep()) / "AppData" / "Roaming");
    fs::create_directory_symlink(Host(Deep()) / "AppData", Host(kAppDataJunction));
    fs::create_directory_symlink(Host(Deep()), Host(kJunction));
    fs::create_directories(Game());
    fs::copy(SampleDir() / "old", Game(), fs::copy_options::recursive);
    ASSERT_NO_FATAL_FAILURE(CarrySamplePayload());
    oldExe_ = ReadBytes(SampleDir() / "old" / "LMH.exe");
    oldDll_ = ReadBytes(SampleDir() / "old" / "dll" / "RESOURCE.dll");
    newExe_ = ReadBytes(SampleDir() / "new" / "LMH.exe");
    newDll_ = ReadBytes(SampleDir() / "new" / "dll" / "RESOURCE.dll");
    ASSERT_FALSE(oldExe_.empty());
    // The game executable travels as a delta too, so that the installed one
    // is read to decode against.
    Carry(CarriedKind::Delta, "LMH.EXE$1", DeltaResource(IdentityOf(oldExe_), DeltaFrame(oldExe_, newExe_)),
          newExe_);
    for (const PayloadEntry* e = kUpdateBuild.payloadTable; e->relativePath != nullptr; ++e) {
      const std::string entry = e->relativePath;
      if (entry == "LMH.exe" || entry == "dll\\RESOURCE.dll") continue;
      CarryStored(FinalPathComponent(e->relativePath), Bytes(entry.begin(), entry.end()));
    }
    WriteProfile(std::string("[INSTALL]\r\nInstallFold=") + kShortInstall + "\r\n");
    WriteBytes(Outside() / "victim.dat", "a file of someone else's");
    fs::create_directories(Outside() / "j" / "LMH" / "dll");
  }

  // The junction above the install folder now leads to the player's folder.
  void RepointJunction() {
    fs::remove(Host(kJunction));
    fs::create_directory_symlink(Outside() / "j", Host(kJunction));
  }

  // One whole set, old or new.
  bool Whole() {
    const Bytes exe = ReadBytes(Game() / "LMH.exe");
    const Bytes dll = ReadBytes(Game() / "dll" / "RESOURCE.dll");
    return (exe == oldExe_ && dll == oldDll_) || (exe == newExe_ && dll == newDll_);
  }

  // New files and old copies left beside the game's.
  std::vector<std::string> GameLeftovers() {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(Game())) {
      const std::string name = e.path().filename().string();
      if (name.find(".UpDate-new") != std::string::npos || name.find(".UpDate-old") != std::string::npos) {
        found.push_back(e.path().string());
      }
    }
    return found;
  }

  bool Recorded() { return ReadText(ProfilePath()).find("NonActivation") != std::string::npos; }

  // The operations of a clean run over the same machine.
  std::vector<std::string> CleanRun() {
    PrepareDeep();
    sim::QueueAnswers({IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    return sim::FileOperations();
  }

  Bytes oldExe_, oldDll_, newExe_, newDll_;
};

TEST_F(LongFinalPath, ThroughAJunctionToADeepFolderTheUpdateFinishes) {
  ASSERT_NO_FATAL_FAILURE(PrepareDeep());
  ASSERT_GT(FinalInstall().size() + 4, std::size_t{kPathSize + 16});
  sim::QueueAnswers({IDOK, IDOK});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(kCaption, kFinished)}));
  EXPECT_EQ(ReadBytes(Game() / "LMH.exe"), newExe_);
  EXPECT_EQ(ReadBytes(Game() / "dll" / "RESOURCE.dll"), newDll_);
  EXPECT_TRUE(Recorded());
  EXPECT_EQ(GameLeftovers(), std::vector<std::string>{});
}

TEST_F(LongFinalPath, EveryCheckHoldsWhereTheFinalPathIsLong) {
  const std::vector<std::string> clean = CleanRun();
  const std::string reference = "open-existing:" + std::string(kShortInstall) + "\\LMH.exe";
  ASSERT_NE(std::find(clean.begin(), clean.end(), reference), clean.end());
  const struct {
    const char* what;
    std::string before;  // the operation just before which it happens; empty: while the confirmation waits
    std::function<void()> redirect;
    std::string failedCaption;  // empty: the update finishes, unrecorded, and says so
    // The new file beside the game executable, whose name begins with the
    // executable's, is made to lead outside too: removing it is refused.
    bool newFileStays = false;
  } cases[] = {
      {"the new file leads outside", "",
       [] { sim::MoveFinalPaths(FinalInstall() + "\\LMH.exe.UpDate-new", "D:\\elsewhere"); }, kExeCaption},
      {"dll leads outside", "", [] { sim::MoveFinalPaths(FinalInstall() + "\\dll", "D:\\elsewhere"); },
       kDllCaption},
      {"dll leads into a folder beside the install folder", "",
       [] { sim::MoveFinalPaths(FinalInstall() + "\\dll", Deep() + "\\LMH-other\\dll"); }, kDllCaption},
      // After its new file was made beside it: only the read sees it.
      {"the game executable decoded against leads outside", reference,
       [] { sim::MoveFinalPaths(FinalInstall() + "\\LMH.exe", "D:\\elsewhere\\LMH.exe"); }, kExeCaption, true},
      // A final path no system names, as no answer: refused, not passed.
      {"the new file's final path longer than the system names any", "",
       [] { sim::MoveFinalPaths(FinalInstall() + "\\LMH.exe.UpDate-new", "C:\\" + std::string(33000, 'x')); },
       kExeCaption},
      {"the profile folder's final path longer than the system names any", "",
       [] { sim::MoveFinalPaths(Deep() + "\\AppData\\Roaming\\KESTRIN", "C:\\" + std::string(33000, 'x')); }, ""},
      {"the profile file leads outside", "",
       [] { sim::MoveFinalPaths(Deep() + "\\AppData\\Roaming\\KESTRIN\\LMH.ini", "D:\\elsewhere\\LMH.ini"); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareDeep());
    const auto outside = Listing(Outside());
    bool redirected = false;
    if (c.before.empty()) {
      sim::OnMessageBox([&] {
        if (!redirected) c.redirect();
        redirected = true;
      });
    } else {
      const auto at = std::find(clean.rbegin(), clean.rend(), c.before).base() - 1;
      sim::BeforeFileOperation(static_cast<int>(at - clean.begin()) + 1, [&] {
        c.redirect();
        redirected = true;
      });
    }
    sim::QueueAnswers({IDOK, IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(redirected);
    if (c.failedCaption.empty()) {
      EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(kCaption, kFinished),
                                                   Box(kCaption, kRecordNotWritten)}));
      EXPECT_FALSE(Recorded());
    } else {
      EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(c.failedCaption, kWriteFailed),
                                                   Box(kCaption, kAborted)}));
      EXPECT_EQ(ReadBytes(Game() / "LMH.exe"), oldExe_);
    }
    EXPECT_TRUE(Whole());
    EXPECT_EQ(Listing(Outside()), outside);
    EXPECT_EQ(GameLeftovers(), c.newFileStays ? std::vector<std::string>{(Game() / "LMH.exe.UpDate-new").string()}
                                              : std::vector<std::string>{});
  }
}

// The junction above the held install folder repointed to a folder of the
// player's just before the first new file is made by its path: whatever
// the run makes of it, nothing is left outside and the game is one whole
// set.
TEST_F(LongFinalPath, AJunctionRepointedAboveTheHeldFolderWritesNothingOutside) {
  const std::vector<std::string> clean = CleanRun();
  const auto created = std::find_if(clean.begin(), clean.end(),
                                    [](const std::string& op) { return op.rfind("open-new:", 0) == 0; });
  ASSERT_NE(created, clean.end());
  ASSERT_NO_FATAL_FAILURE(PrepareDeep());
  const auto outside = Listing(Outside());
  bool repointed = false;
  sim::BeforeFileOperation(static_cast<int>(created - clean.begin()) + 1, [&] {
    RepointJunction();
    repointed = true;
  });
  sim::QueueAnswers({IDOK, IDOK, IDOK});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(repointed);
  EXPECT_EQ(Listing(Outside()), outside);
  EXPECT_TRUE(Whole());
  EXPECT_EQ(Recorded(), ReadBytes(Game() / "LMH.exe") == newExe_);
  EXPECT_EQ(GameLeftovers(), std::vector<std::string>{});
}

// A folder on the way whose final path cannot be read is not held: the
// run creates nothing in it, rather than leaving it to the checks of the
// file made there.
TEST_F(LongFinalPath, NothingIsCreatedInAFolderWhoseFinalPathCannotBeRead) {
  ASSERT_NO_FATAL_FAILURE(PrepareDeep());
  const auto outside = Listing(Outside());
  sim::OnMessageBox([] { sim::MoveFinalPaths(FinalInstall() + "\\dll", "C:\\" + std::string(33000, 'x')); });
  sim::QueueAnswers({IDOK, IDOK, IDOK});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(kDllCaption, kWriteFailed),
                                               Box(kCaption, kAborted)}));
  for (const std::string& op : sim::FileOperations()) {
    EXPECT_FALSE(op.rfind("open-new:", 0) == 0 && op.find("\\dll\\") != std::string::npos) << op;
  }
  EXPECT_TRUE(Whole());
  EXPECT_EQ(ReadBytes(Game() / "LMH.exe"), oldExe_);
  EXPECT_EQ(Listing(Outside()), outside);
  EXPECT_EQ(GameLeftovers(), std::vector<std::string>{});
}

// A final path longer than the system names any (a mount point above may
// make it so), or one there is no memory to hold: the install folder is
// not known where it leads, and the run goes no further than it would for
// a broken installation.
TEST_F(LongFinalPath, AnInstallFolderWhoseFinalPathCannotBeHeldIsRefused) {
  const struct {
    const char* what;
    std::function<void()> fault;
  } cases[] = {
      {"longer than the system names any",
       [] { sim::MoveFinalPaths(FinalInstall(), "C:\\" + std::string(33000, 'x')); }},
      // The run's first allocation is the block the long path is read into.
      {"no memory to hold it", [] { sim::FailAllocationsFrom(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareDeep());
    const auto outside = Listing(Outside());
    c.fault();
    sim::QueueAnswers({IDOK, IDOK});
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kCaption, kBroken)});
    EXPECT_FALSE(WroteAnything());
    EXPECT_EQ(ReadBytes(Game() / "LMH.exe"), oldExe_);
    EXPECT_EQ(Listing(Outside()), outside);
  }
}

}  // namespace
