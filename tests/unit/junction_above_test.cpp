// The player may reach the game's folder through a junction of their own
// (C:\Games a link) and repoint it at any moment once the run holds the
// folder. The run's lock, each file it creates and each file it refuses
// after creating it go through the held folder's handle, so the repoint
// changes nothing outside the game's folder: not on a system that opens
// through the handle what the handle holds, nor on one that resolves the
// folder's path again (the check after each open is then all that holds).
#include <string>
#include <vector>

#include "tests/unit/redirection_fixture.h"

namespace {

using namespace redirection;

// Every name the run locks, creates, renames or removes in the game's folder.
const char* const kBait[] = {"UpDate.UpDate-lock",          "UpDate.UpDate-journal",      "LMH.exe",
                             "LMH.exe.UpDate-new",          "LMH.exe.UpDate-old",         "dll/RESOURCE.dll",
                             "dll/RESOURCE.dll.UpDate-new", "dll/RESOURCE.dll.UpDate-old"};

class JunctionAbove : public Redirection {
 protected:
  // The old installation under C:\real-games, C:\Games a link to it; the
  // player's files under every name in C:\decoy\LMH, and an empty
  // C:\empty\LMH with its dll folder.
  void PrepareThroughJunction() {
    std::error_code ignored;
    fs::remove(root_ / "Games", ignored);
    for (const char* folder : {"Games", "real-games", "decoy", "empty"}) fs::remove_all(root_ / folder, ignored);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    fs::rename(root_ / "Games", root_ / "real-games");
    fs::create_directory_symlink(root_ / "real-games", root_ / "Games");
    for (const char* name : kBait) WriteBytes(root_ / "decoy" / "LMH" / name, std::string("the player's ") + name);
    fs::create_directories(root_ / "empty" / "LMH" / "dll");
    // A folder inside the game where the junction can lead too: through it
    // C:\Games\LMH is still under the install folder, but not the folder held.
    fs::create_directories(root_ / "real-games" / "LMH" / "dll" / "LMH" / "dll");
  }

  void Repoint(const char* to) {
    fs::remove(root_ / "Games");
    fs::create_directory_symlink(root_ / to, root_ / "Games");
  }

  // Everything outside the folders the run holds that the junction can lead to.
  std::vector<std::string> OutsideTheGame() {
    std::vector<std::string> all = Listing(root_ / "decoy");
    for (const fs::path& folder : {root_ / "empty", Outside()}) {
      const auto more = Listing(folder);
      all.insert(all.end(), more.begin(), more.end());
    }
    // Folders too: an empty one left behind counts.
    for (const fs::path& folder : {root_ / "empty", root_ / "real-games" / "LMH" / "dll" / "LMH"}) {
      for (const auto& e : fs::recursive_directory_iterator(folder)) all.push_back(e.path().string());
    }
    return all;
  }
};

TEST_P(JunctionAbove, RepointedAtAnyOperationChangesNothingOutsideTheGame) {
  // The clean run's road: from the folder's hold on, each operation is a
  // moment to repoint at.
  ASSERT_NO_FATAL_FAILURE(PrepareThroughJunction());
  sim::QueueAnswers({IDOK, IDOK});
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(ReadBytes(root_ / "real-games" / "LMH" / "LMH.exe"), ReadBytes(SampleDir() / "new" / "LMH.exe"));
  const std::vector<std::string> road = sim::FileOperations();
  std::size_t held = 0;
  while (held < road.size() && road[held] != std::string("open-folder:") + kInstall) ++held;
  ASSERT_LT(held, road.size()) << "the install folder was never held";
  ASSERT_NE(std::find(road.begin(), road.end(), std::string("lock:") + kInstall + "\\UpDate.UpDate-lock"), road.end());

  const struct {
    const char* what;
    std::vector<const char*> to;  // repointed before operation n, n + 1, ...
  } attacks[] = {
      {"to the player's files", {"decoy"}},
      // A creation there is refused; whatever is removed next must be that
      // very file, not what the name leads to by then.
      {"to an empty folder, then to the player's files", {"empty", "decoy"}},
      {"to a folder inside the game", {"real-games/LMH/dll"}},
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.what);
    for (std::size_t n = held + 2; n <= road.size(); ++n) {
      SCOPED_TRACE("before operation " + std::to_string(n) + " " + road[n - 1]);
      ASSERT_NO_FATAL_FAILURE(PrepareThroughJunction());
      const auto before = OutsideTheGame();
      for (std::size_t i = 0; i < attack.to.size(); ++i) {
        const char* to = attack.to[i];
        sim::BeforeFileOperation(static_cast<int>(n + i), [this, to] { Repoint(to); });
      }
      sim::QueueAnswers({IDOK, IDOK, IDOK});
      Run();
      EXPECT_EQ(OutsideTheGame(), before);
      EXPECT_EQ(sim::LiveFiles(), 0);
      EXPECT_EQ(sim::LiveAllocations(), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OpensInFolder, JunctionAbove, ::testing::Values(false, true), OpensNamed);

}  // namespace
