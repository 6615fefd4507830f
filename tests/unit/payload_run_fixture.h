#pragma once
// A run of the installation over the sample's old game ("old exe", "old
// dll"), its window and state prepared as the program prepares them, for
// the tests of each way a payload file travels.
#include <cstring>
#include <string>
#include <vector>

#include "core/updater_state.h"
#include "tests/unit/sim_fixture.h"

inline const char kPerFileExe[] = "LMH.exe - Lantern Moonharbor - Update Program -";
inline const char kUpdater[] = "Lantern Moonharbor - Update Program";

class PayloadRunTest : public SimTest {
 protected:
  const std::string kExe = std::string(kInstall) + "\\LMH.exe";
  const std::string kDll = std::string(kInstall) + "\\dll\\RESOURCE.dll";

  void SetUp() override {
    SimTest::SetUp();
    Prepare();
  }

  void Prepare() {
    ResetMachine();
    std::memset(&g_state, 0, sizeof g_state);
    std::strcpy(g_state.caption, kUpdater);
    std::strcpy(g_state.installFolder, kInstall);
    std::strcpy(g_state.appDataFolder, kAppData);
    g_state.instance = sim::OwnModule();
    fs::create_directories(Host(std::string(kInstall) + "\\dll"));
    WriteBytes(Host(kExe), "old exe");
    WriteBytes(Host(kDll), "old dll");
    WriteInstalledProfile();
  }

  // The caption of every box shown, in order.
  std::vector<std::string> Captions() {
    std::vector<std::string> c;
    for (const auto& box : sim::MessageBoxes()) c.push_back(box.caption);
    return c;
  }
};
