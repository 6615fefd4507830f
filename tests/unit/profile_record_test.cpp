// The update record after a finished update: written in the profile file's
// own encoding, through the folder the run holds and the file opened in it,
// and, when it cannot be written so, said in a message of its own after the
// update's, which stays done. Each case runs with opens through a held
// folder reaching what the folder's handle holds, then (as under Wine)
// resolving the folder's path again.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/unit/redirection_fixture.h"

namespace {

using namespace redirection;

const char kAlready[] = "アップデートする必要がありませんでしたが、\n引き続きアップデートを行いますか？";
const char kProfile[] = "C:\\Users\\player\\AppData\\Roaming\\KESTRIN\\LMH.ini";

class ProfileRecord : public Redirection {
 protected:
  // C:\Users\player\AppData a junction of the player's to the real folder,
  // which lies in the player's profile folder too; outside it a decoy
  // application-data folder with a profile of its own.
  void PrepareThroughJunction() {
    const fs::path appData = Host("C:\\Users\\player\\AppData");
    std::error_code ignored;
    fs::remove_all(appData, ignored);
    fs::remove_all(RealAppData(), ignored);
    fs::remove_all(root_ / "decoy-appdata", ignored);
    ASSERT_NO_FATAL_FAILURE(PrepareCase());
    fs::rename(appData, RealAppData());
    fs::create_directory_symlink(RealAppData(), appData);
    WriteBytes(Decoy(), "[INSTALL]\r\nInstallFold=C:\\Games\\LMH\r\n; the decoy's\r\n");
  }
  // The old installation and a plain profile folder, whatever the case
  // before put in its place.
  void PrepareCase() {
    std::error_code ignored;
    fs::remove_all(ProfilePath().parent_path(), ignored);
    ASSERT_NO_FATAL_FAILURE(Prepare());
  }
  fs::path Decoy() { return root_ / "decoy-appdata" / "Roaming" / "KESTRIN" / "LMH.ini"; }
  void RepointJunction() {
    const fs::path appData = Host("C:\\Users\\player\\AppData");
    fs::remove(appData);
    fs::create_directory_symlink(root_ / "decoy-appdata", appData);
  }
  fs::path RealAppData() { return Host("C:\\Users\\player\\real-appdata"); }
  fs::path RealProfile() { return RealAppData() / "Roaming" / "KESTRIN" / "LMH.ini"; }

  bool Updated() { return ReadBytes(Install() / "LMH.exe") == ReadBytes(SampleDir() / "new" / "LMH.exe"); }

  // A folder link at `at` to the folder `to`, both made when missing.
  void LinkFolder(const std::string& at, const std::string& to) {
    fs::create_directories(Host(to));
    if (!fs::is_symlink(Host(at))) fs::create_directory_symlink(Host(to), Host(at));
  }
};

TEST_P(ProfileRecord, AUtf16ProfileGetsTheRecordInUtf16) {
  ASSERT_NO_FATAL_FAILURE(PrepareCase());
  // As a game's installer may write it: the byte-order mark, a comment in
  // Japanese, no line break at the end.
  const std::string before =
      "\xFF\xFE" + sim::Utf16LowByteFirst(u"[INSTALL]\r\nInstallFold=C:\\Games\\LMH\r\n;\u30B2\u30FC\u30E0\u306E\u8A2D\u5B9A");
  WriteProfile(before);
  sim::QueueAnswers({IDOK, IDOK});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(kCaption, kFinished)}));
  EXPECT_TRUE(Updated());
  EXPECT_EQ(ReadText(ProfilePath()), before + sim::Utf16LowByteFirst(u"\r\n[UPDATE]\r\nNonActivation=1\r\n"));

  // The next start reads the record and asks whether to update again.
  ResetMachineOfCase();
  ASSERT_NO_FATAL_FAILURE(CarrySamplePayload());
  sim::QueueAnswers({IDNO});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{Box(kCaption, kAlready)});
}

// The profile's folder or file redirected by the player: nothing outside
// the folder is touched, the update stays done and the record's own
// message says it could not be written.
TEST_P(ProfileRecord, ProfileRecordRedirected) {
  const std::string folder = std::string(kAppData) + "\\KESTRIN";
  const struct {
    const char* what;
    std::function<void()> redirect;  // before the run
  } cases[] = {
      {"the file's final path outside the held folder",
       [] { sim::MoveFinalPaths(kProfile, "D:\\elsewhere\\LMH.ini"); }},
      {"the file's final path deeper under the held folder",
       [folder] { sim::MoveFinalPaths(kProfile, folder + "\\deeper\\LMH.ini"); }},
      {"the file's final path beside the held folder",
       [folder] { sim::MoveFinalPaths(kProfile, folder + "-other\\LMH.ini"); }},
      {"the file's final path longer than the system names any",
       [] { sim::MoveFinalPaths(kProfile, "C:\\" + std::string(33000, 'x')); }},
      {"the folder's final path longer than the system names any",
       [folder] { sim::MoveFinalPaths(folder, "C:\\" + std::string(33000, 'x')); }},
      {"the file has two names",
       [this] { fs::create_hard_link(ProfilePath(), Outside() / "second-name.ini"); }},
      {"a reparse point in the file's place",
       [this] {
         WriteBytes(Outside() / "LMH.ini", ReadText(ProfilePath()));
         fs::remove(ProfilePath());
         fs::create_symlink(Outside() / "LMH.ini", ProfilePath());
       }},
      {"the folder a reparse point",
       [this] {
         WriteBytes(Outside() / "KESTRIN" / "LMH.ini", ReadText(ProfilePath()));
         fs::remove_all(ProfilePath().parent_path());
         fs::create_directory_symlink(Outside() / "KESTRIN", ProfilePath().parent_path());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareCase());
    c.redirect();
    const auto outside = Listing(Outside());
    const std::string profile = ReadText(ProfilePath());
    sim::QueueAnswers({IDOK, IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(kCaption, kFinished),
                                                 Box(kCaption, kRecordNotWritten)}));
    ASSERT_FALSE(sim::MessageBoxes().empty());
    EXPECT_EQ(sim::MessageBoxes().back().style, MB_OK | MB_ICONWARNING);
    EXPECT_TRUE(Updated());
    EXPECT_EQ(Listing(Outside()), outside);
    EXPECT_EQ(ReadText(ProfilePath()), profile);
  }
}

// Where the record's folder lies, against the running user's own profile
// folder and the common application-data folder as the system names them:
// the record goes only into a folder in one of those, its final path
// deciding where the system has final paths and the reported paths where it
// has none. Elsewhere the update stays done, the record's own message names
// the file, and the file keeps its bytes. The other drives' folders lie in
// the test's drive folder, so their final paths are moved to what the
// system would name them.
TEST_P(ProfileRecord, OnlyInTheUsersOwnProfileOrTheCommonFolder) {
  const struct {
    const char* what;
    std::string appData;  // as the system reports it; empty: only the common folder is named
    std::function<void()> place;  // before the profile is written
    bool written;
  } cases[] = {
      {"in the player's profile folder", kAppData, [] {}, true},
      {"in the common application-data folder", "",
       [] { sim::SetSpecialFolder(SpecialFolder::CommonAppData, "C:\\ProgramData"); }, true},
      {"redirected elsewhere on the same drive", "C:\\Redirected\\Roaming", [] {}, false},
      {"beside the player's profile folder, its name beginning with it", "C:\\Users\\player2\\Roaming", [] {},
       false},
      {"redirected to another drive", "D:\\Roaming",
       [this] {
         sim::MapDrive('D', (root_ / "drive-d").string());
         sim::MoveFinalPaths("C:\\drive-d", "D:");
       },
       false},
      {"redirected to a network share", "Z:\\Roaming",
       [this] {
         sim::MapDrive('Z', (root_ / "share").string());
         sim::MoveFinalPaths("C:\\share", "UNC\\server\\share");
       },
       false},
      {"a link in the player's profile folder leading out of it", "C:\\Users\\player\\Linked\\Roaming",
       [this] { LinkFolder("C:\\Users\\player\\Linked", "C:\\Elsewhere"); }, false},
      {"a link outside leading into the player's profile folder", "C:\\Links\\Roaming",
       [this] { LinkFolder("C:\\Links", "C:\\Users\\player\\Real"); }, true},
      {"the player's profile folder named through a link", kAppData,
       [this] {
         LinkFolder("C:\\Documents and Settings", "C:\\Users");
         sim::SetSpecialFolder(SpecialFolder::UserProfile, "C:\\Documents and Settings\\player");
       },
       true},
      {"no profile folder named at all", kAppData,
       [] { sim::SetSpecialFolder(SpecialFolder::UserProfile, ""); }, false},
      {"without final paths, under the profile folder named in other case", kAppData,
       [] {
         sim::NoFinalPaths();
         sim::SetSpecialFolder(SpecialFolder::UserProfile, "c:\\USERS\\Player");
       },
       true},
      {"without final paths, redirected elsewhere", "C:\\Redirected\\Roaming", [] { sim::NoFinalPaths(); },
       false},
      {"without final paths, a \"..\" leading back out", "C:\\Users\\player\\..\\Redirected\\Roaming",
       [] { sim::NoFinalPaths(); }, false},
      // The profile folder's name ends in a double-byte character whose
      // second byte is a backslash's.
      {"without final paths, beside a profile folder whose name ends in 0x5C", "C:\\Users\\\x95\x5C" "X\\Roaming",
       [] {
         sim::NoFinalPaths();
         sim::SetSpecialFolder(SpecialFolder::UserProfile, "C:\\Users\\\x95\x5C");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareCase());
    sim::SetSpecialFolder(SpecialFolder::UserAppData, c.appData);
    c.place();
    const std::string found = c.appData.empty() ? "C:\\ProgramData" : c.appData;
    const std::string profile = found + "\\KESTRIN\\LMH.ini";
    const std::string before = "[INSTALL]\r\nInstallFold=C:\\Games\\LMH\r\n";
    WriteBytes(Host(profile), before);
    const auto outside = Listing(Outside());
    sim::QueueAnswers({IDOK, IDOK, IDOK});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(sim::LiveFiles(), 0);
    EXPECT_TRUE(Updated());
    EXPECT_EQ(Listing(Outside()), outside);
    if (c.written) {
      EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(kCaption, kFinished)}));
      EXPECT_EQ(ReadText(Host(profile)), before + "[UPDATE]\r\nNonActivation=1\r\n");
    } else {
      EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(kCaption, kFinished),
                                                   Box(kCaption, RecordNotWritten(profile))}));
      EXPECT_EQ(ReadText(Host(profile)), before);
    }
  }
}

// A junction above the profile's folder repointed once the folder is held,
// just before the file is opened in it: an open through the folder's
// handle still reaches the held folder's file and the record goes there;
// one that resolves the folder's path again reaches the decoy's, which is
// refused.
TEST_P(ProfileRecord, AJunctionAboveRepointedJustBeforeTheRecordsOpen) {
  ASSERT_NO_FATAL_FAILURE(PrepareThroughJunction());
  sim::QueueAnswers({IDOK, IDOK});
  ASSERT_EQ(Run(), 0);
  const std::vector<std::string> clean = sim::FileOperations();
  const auto open = std::find(clean.rbegin(), clean.rend(), std::string("open-existing:") + kProfile);
  ASSERT_NE(open, clean.rend()) << "the record's file was never opened";
  const int before = static_cast<int>(clean.rend() - open);

  ASSERT_NO_FATAL_FAILURE(PrepareThroughJunction());
  const std::string decoy = ReadText(Decoy());
  const std::string real = ReadText(RealProfile());
  const auto outside = Listing(Outside());
  bool repointed = false;
  sim::BeforeFileOperation(before, [&] {
    RepointJunction();
    repointed = true;
  });
  sim::QueueAnswers({IDOK, IDOK, IDOK});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(repointed);
  EXPECT_TRUE(Updated());
  EXPECT_EQ(ReadText(Decoy()), decoy);
  EXPECT_EQ(Listing(Outside()), outside);
  if (GetParam()) {
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(kCaption, kFinished),
                                                 Box(kCaption, kRecordNotWritten)}));
    EXPECT_EQ(ReadText(RealProfile()), real);
  } else {
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(kCaption, kFinished)}));
    EXPECT_EQ(ReadText(RealProfile()), real + "[UPDATE]\r\nNonActivation=1\r\n");
  }
}

// The held folder emptied and made a mount point to a folder of the
// player's just before the file's open, on a system without final paths:
// only the folder's own facts, looked at again once the file is open, show
// that the open went elsewhere.
TEST_P(ProfileRecord, TheHeldFolderMadeAMountPointWithoutFinalPaths) {
  ASSERT_NO_FATAL_FAILURE(PrepareCase());
  sim::NoFinalPaths();
  sim::QueueAnswers({IDOK, IDOK});
  ASSERT_EQ(Run(), 0);
  const std::vector<std::string> clean = sim::FileOperations();
  const auto open = std::find(clean.rbegin(), clean.rend(), std::string("open-existing:") + kProfile);
  ASSERT_NE(open, clean.rend());

  ASSERT_NO_FATAL_FAILURE(PrepareCase());
  sim::NoFinalPaths();
  WriteBytes(Outside() / "LMH.ini", "[UPDATE]\r\nNonActivation=0\r\n; the player's\r\n");
  const auto outside = Listing(Outside());
  bool mounted = false;
  sim::BeforeFileOperation(static_cast<int>(clean.rend() - open), [&] {
    mounted = sim::TurnIntoMountPoint(std::string(kAppData) + "\\KESTRIN", "C:\\outside");
  });
  sim::QueueAnswers({IDOK, IDOK, IDOK});
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(mounted);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(kCaption, kConfirm), Box(kCaption, kFinished),
                                               Box(kCaption, kRecordNotWritten)}));
  EXPECT_TRUE(Updated());
  EXPECT_EQ(Listing(Outside()), outside);
}

INSTANTIATE_TEST_SUITE_P(OpensInFolder, ProfileRecord, ::testing::Values(false, true), OpensNamed);

}  // namespace
