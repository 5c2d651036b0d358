#include "app/update/update_install.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/update/tests/update_test_helpers.h"
#include "network/update/testing/update_signing.h"
#include "ridedata/demo/demo_route.h"
#include "network/update/update_signature.h"
#include "support/crypto/testing/signing_key.h"
#include "support/io/io_error.h"
#include "support/io/testing/zip_builder.h"
#include "support/platform/process_spawn.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

using test::ReadText;
using test::Snapshot;
using test::WriteText;
using yrn::test::yrnWriteTestZip;

class UpdateInstall : public test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    fContext.TempFolder = fDir / "data" / "temp";
    fContext.UpdatesFolder = fDir / "data" / "updates";
    fContext.VideoDefFolder = fDir / "data" / "videodef";
    fContext.ProgramFile = fDir / "prog" / "zelvo";
    for (const auto& lFolder : {fContext.TempFolder, fContext.UpdatesFolder, fContext.VideoDefFolder}) {
      fs::create_directories(lFolder);
    }
    test::WriteStandIn(fContext.ProgramFile, "1");
    fContext.PublicKey = fKey.PublicKeyDer();
    fContext.ReloadCatalogue = [this] { ++fReloads; };
    fContext.RestartRace = [this] { ++fRaceRestarts; };
    Versions(kVersions);
    WriteText(fContext.UpdatesFolder / "version.ini", "[VER]\nridesdb=6\n");
  }

  static constexpr const char* kVersions = "[VER]\nridesdb=7\nvideo=2\nnetconfig=3\nzelvo_bridge=1.0.1.0\n";

  // A signed version.ini in temp.
  void Versions(const std::string& aText) {
    WriteText(fContext.TempFolder / "version.ini", aText);
    test::qtnSignServedFile(fKey, fContext.TempFolder, "version.ini");
  }
  // A signed package in temp, at the version temp's version.ini gives it.
  void Package(const std::string& aName, const std::vector<yrn::test::TyrnTestZipEntry>& aEntries) {
    yrnWriteTestZip(fContext.TempFolder / aName, aEntries);
    test::qtnSignServedFile(fKey, fContext.TempFolder, aName);
  }
  void NetConfig(const std::string& aText) {
    WriteText(fContext.TempFolder / "netconfig.xml", aText);
    test::qtnSignServedFile(fKey, fContext.TempFolder, "netconfig.xml");
  }
  bool VersionsRecorded() { return ReadText(fContext.UpdatesFolder / "version.ini") == kVersions; }

  yrn::test::TyrnTestSigningKey fKey;
  TqtnUpdateInstallContext fContext;
  int fReloads = 0;
  int fRaceRestarts = 0;
};

TEST_F(UpdateInstall, RidesOnly) {
  Package("rides.zip", {{"rides.xml", "<rides/>"}, {"rides/a.txt", "a"}});
  TqtnUpdateItems lItems;
  lItems.Rides = true;
  const TqtnUpdateInstallResult lResult = qtnInstallUpdates(fContext, lItems);
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "rides.xml"), "<rides/>");
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "rides" / "a.txt"), "a");
  EXPECT_EQ(fReloads, 1);
  EXPECT_EQ(fRaceRestarts, 0);
  EXPECT_TRUE(lResult.VersionsRecorded);
  EXPECT_TRUE(VersionsRecorded());
  EXPECT_TRUE(lResult.Missing.empty());
  EXPECT_FALSE(lResult.Restarted);
}

// The installed demo ride stays listed when the delivered catalogue does
// not name it.
TEST_F(UpdateInstall, ARidesPackageKeepsTheDemoRideListed) {
  WriteText(fContext.VideoDefFolder / (std::string(qtnDemoEntryName) + ".qtnd"), "route");
  Package("rides.zip", {{"rides.xml", "<RIDES><VIDEO_LIST><VIDEO VIDEO_NAME=\"0123_New\"/></VIDEO_LIST></RIDES>"}});
  TqtnUpdateItems lItems;
  lItems.Rides = true;
  qtnInstallUpdates(fContext, lItems);
  const std::string lText = ReadText(fContext.VideoDefFolder / "rides.xml");
  EXPECT_NE(lText.find("VIDEO_NAME=\"0123_New\""), std::string::npos) << lText;
  EXPECT_NE(lText.find("VIDEO_NAME=\"" + std::string(qtnDemoEntryName) + "\""), std::string::npos) << lText;
  EXPECT_EQ(fReloads, 1);
}

TEST_F(UpdateInstall, OnlyFlaggedVideosAreUnpacked) {
  Package("video.zip", {{"video.txt", "v0"}});
  Package("video2.zip", {{"video2.txt", "stale"}});
  TqtnUpdateItems lItems;
  lItems.Video[0] = true;
  qtnInstallUpdates(fContext, lItems);
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "video.txt"), "v0");
  EXPECT_FALSE(fs::exists(fContext.VideoDefFolder / "video2.txt"));
  EXPECT_EQ(fReloads, 1);
  EXPECT_TRUE(VersionsRecorded());
}

TEST_F(UpdateInstall, NoFlagInstallsNothing) {
  Package("rides.zip", {{"rides.xml", "<rides/>"}});
  Package("video.zip", {{"video.txt", "v0"}});
  WriteText(fContext.TempFolder / "netconfig.xml", "<servers/>");
  const auto lBefore = Snapshot(fDir);
  const TqtnUpdateInstallResult lResult = qtnInstallUpdates(fContext, {});
  EXPECT_EQ(Snapshot(fDir), lBefore);
  EXPECT_FALSE(lResult.VersionsRecorded);
  EXPECT_EQ(fReloads, 0);
  EXPECT_EQ(fRaceRestarts, 0);
}

TEST_F(UpdateInstall, PacketServerListIsCopiedAndTheRaceClientRestarted) {
  NetConfig("<servers/>");
  TqtnUpdateItems lItems;
  lItems.NetConfig = true;
  qtnInstallUpdates(fContext, lItems);
  EXPECT_EQ(ReadText(fContext.UpdatesFolder / "netconfig.xml"), "<servers/>");
  EXPECT_EQ(fRaceRestarts, 1);
  EXPECT_EQ(fReloads, 0);
  EXPECT_TRUE(VersionsRecorded());
}

TEST_F(UpdateInstall, MissingFlaggedItemLeavesVersionsUnrecorded) {
  Package("rides.zip", {{"rides.xml", "<rides/>"}});
  TqtnUpdateItems lItems;
  lItems.Rides = true;
  lItems.Video[1] = true;  // video1.zip is not there
  const TqtnUpdateInstallResult lResult = qtnInstallUpdates(fContext, lItems);
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "rides.xml"), "<rides/>");
  EXPECT_EQ(lResult.Missing, std::vector<std::string>{"video1.zip"});
  EXPECT_FALSE(lResult.VersionsRecorded);
  EXPECT_FALSE(VersionsRecorded());
  EXPECT_EQ(fReloads, 1);
}

// Each bad signature refuses the whole installation: nothing written (the
// installed netconfig.xml and version.ini stay byte for byte), the message
// names the file.
TEST_F(UpdateInstall, SignatureTable) {
  yrn::test::TyrnTestSigningKey lOtherKey;
  struct TCase {
    const char* fName;
    std::function<void()> fSpoil;
    std::string fMessage;
  };
  const fs::path lTemp = fContext.TempFolder;
  const fs::path lRides = lTemp / "rides.zip";
  const fs::path lSig = lTemp / "rides.zip.sig";
  const std::string lNoMatch = "Update not installed: rides.zip: the signature does not match (rides.zip.sig)";
  const std::vector<TCase> lCases = {
      {"good", [] {}, ""},
      {"missing .sig", [&] { fs::remove(lSig); }, "Update not installed: rides.zip: no signature (rides.zip.sig is missing)"},
      {"garbage .sig", [&] { WriteText(lSig, "15 bytes of junk"); }, lNoMatch},
      {"another package in its place, with its signature",
       [&] {
         fs::copy_file(lTemp / "video.zip", lRides, fs::copy_options::overwrite_existing);
         fs::copy_file(lTemp / "video.zip.sig", lSig, fs::copy_options::overwrite_existing);
       },
       lNoMatch},
      {"signed for another version", [&] { fKey.SignFile(lRides, {}, qtnUpdateSignedPreamble("rides.zip", "6")); },
       lNoMatch},
      {"signed without name and version", [&] { fKey.SignFile(lRides); }, lNoMatch},
      {"another key", [&] { lOtherKey.SignFile(lRides, {}, qtnUpdateSignedPreamble("rides.zip", "7")); }, lNoMatch},
      {"truncated package", [&] { fs::resize_file(lRides, fs::file_size(lRides) - 10); }, lNoMatch},
      {"unsigned netconfig.xml", [&] { fs::remove(lTemp / "netconfig.xml.sig"); },
       "Update not installed: netconfig.xml: no signature (netconfig.xml.sig is missing)"},
      {"netconfig.xml changed after signing", [&] { WriteText(lTemp / "netconfig.xml", "<servers evil/>"); },
       "Update not installed: netconfig.xml: the signature does not match (netconfig.xml.sig)"},
      {"unsigned version.ini", [&] { fs::remove(lTemp / "version.ini.sig"); },
       "Update not installed: version.ini: no signature (version.ini.sig is missing)"},
      {"version.ini changed after signing", [&] { WriteText(lTemp / "version.ini", "[VER]\nridesdb=2147483647\n"); },
       "Update not installed: version.ini: the signature does not match (version.ini.sig)"},
      {"no update key", [&] { fContext.PublicKey.clear(); },
       "Updates cannot be installed: there is no update key (\"update_public_key\" in keys.ini is missing or empty)"},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fName);
    fContext.PublicKey = fKey.PublicKeyDer();
    WriteText(fContext.UpdatesFolder / "version.ini", "[VER]\nridesdb=6\n");
    WriteText(fContext.UpdatesFolder / "netconfig.xml", "<servers old/>");
    WriteText(fContext.VideoDefFolder / "rides.xml", "old");
    Versions(kVersions);
    NetConfig("<servers/>");
    // The good video package comes after rides.zip: nothing of it is
    // written either.
    Package("video.zip", {{"video.txt", "v0"}});
    Package("rides.zip", {{"rides.xml", "<rides/>"}, {"more.txt", "more"}});
    lCase.fSpoil();
    TqtnUpdateItems lItems;
    lItems.NetConfig = true;
    lItems.Rides = true;
    lItems.Video[0] = true;
    const auto lBefore = Snapshot(fDir);
    fReloads = fRaceRestarts = 0;
    std::string lMessage;
    try {
      qtnInstallUpdates(fContext, lItems);
    } catch (const EqtnUpdateInstall& aError) {
      lMessage = aError.what();
    }
    EXPECT_EQ(lMessage, lCase.fMessage);
    if (lCase.fMessage.empty()) {
      EXPECT_EQ(ReadText(fContext.VideoDefFolder / "rides.xml"), "<rides/>");
      EXPECT_EQ(ReadText(fContext.UpdatesFolder / "netconfig.xml"), "<servers/>");
      EXPECT_TRUE(VersionsRecorded());
    } else {
      EXPECT_EQ(Snapshot(fDir), lBefore);
      EXPECT_EQ(fReloads + fRaceRestarts, 0);
    }
  }
}

// A program package must be newer than the running program, at the
// version its signature covers.
TEST_F(UpdateInstall, AProgramNotNewerThanTheRunningOneIsRefused) {
  fContext.ProgramVersion = yrn::TyrnVersionRec{2, 0, 0, 0};
  for (const char* lOffered : {"2.0.0.0", "1.9.9.9"}) {
    SCOPED_TRACE(lOffered);
    Versions(std::string("[VER]\nsoftware=") + lOffered + "\n");
    Package("software.zip", {{"zelvo", test::StandInBytes("old")}});
    TqtnUpdateItems lItems;
    lItems.Software = true;
    const auto lBefore = Snapshot(fDir);
    std::string lMessage;
    try {
      qtnInstallUpdates(fContext, lItems);
    } catch (const EqtnUpdateInstall& aError) {
      lMessage = aError.what();
    }
    EXPECT_EQ(lMessage, "Update not installed: software.zip: version " + std::string(lOffered) +
                            " is not newer than this program's 2.0.0.0");
    EXPECT_EQ(Snapshot(fDir), lBefore);
  }
}

TEST_F(UpdateInstall, RefusedArchiveLeavesTheFolderUnchanged) {
  WriteText(fContext.VideoDefFolder / "rides.xml", "old");
  Package("rides.zip", {{"rides.xml", "<rides/>"}, {"../escape.txt", "x"}});
  TqtnUpdateItems lItems;
  lItems.Rides = true;
  const auto lBefore = Snapshot(fDir);
  EXPECT_THROW(qtnInstallUpdates(fContext, lItems), yrn::EyrnIo);
  EXPECT_EQ(Snapshot(fDir), lBefore);
  EXPECT_FALSE(fs::exists(fDir / "data" / "escape.txt"));
}

TEST_F(UpdateInstall, BridgeReplacesARunningBridgeAndKeepsItsExecuteBit) {
  const fs::path lBridge = fContext.ProgramFile.parent_path() / "zelvo_bridge";
  test::WriteStandIn(lBridge, "1");
  ::setenv("ZELVO_STAND_IN_WAIT", "1", 1);
  const pid_t lRunning = yrn::yrnSpawnProgram(lBridge, {});
  ::unsetenv("ZELVO_STAND_IN_WAIT");
  ASSERT_EQ(test::WaitForLog(fLog, 1).size(), 1u);
  // Writing over a running program fails (ETXTBSY); replacing it does not.
  Package("zelvo_bridge.zip", {{"zelvo_bridge", test::StandInBytes("2"), 0100755}, {"readme.txt", "r"}});
  TqtnUpdateItems lItems;
  lItems.Bridge = true;
  qtnInstallUpdates(fContext, lItems);
  EXPECT_EQ(ReadText(lBridge), test::StandInBytes("2"));
  EXPECT_TRUE(test::IsExecutable(lBridge));
  EXPECT_EQ(ReadText(lBridge.parent_path() / "readme.txt"), "r");
  EXPECT_FALSE(test::IsExecutable(lBridge.parent_path() / "readme.txt"));
  EXPECT_TRUE(VersionsRecorded());
  ::kill(lRunning, SIGTERM);
  EXPECT_TRUE(yrn::yrnWaitProcessesEnded({lRunning}, std::chrono::seconds(20)));
  // The new bridge runs.
  yrn::yrnWaitProcessesEnded({yrn::yrnSpawnProgram(lBridge, {})}, std::chrono::seconds(20));
  const auto lLog = test::WaitForLog(fLog, 2);
  ASSERT_EQ(lLog.size(), 2u);
  EXPECT_EQ(lLog[1][0], "2");
}

// A write that fails part-way: each file is old or new, never torn, and
// version.ini is not recorded.
TEST_F(UpdateInstall, WriteFailureMidArchive) {
  WriteText(fContext.VideoDefFolder / "a.txt", "old a");
  WriteText(fContext.VideoDefFolder / "c.txt", "old c");
  // A folder in the way of b.txt: its rename fails.
  WriteText(fContext.VideoDefFolder / "b.txt" / "inside", "x");
  Package("video.zip", {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}});
  TqtnUpdateItems lItems;
  lItems.Video[0] = true;
  EXPECT_THROW(qtnInstallUpdates(fContext, lItems), yrn::EyrnIo);
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "a.txt"), "new a");
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "b.txt" / "inside"), "x");
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "c.txt"), "old c");
  EXPECT_FALSE(fs::exists(fContext.VideoDefFolder / "b.txt.tmp"));
  EXPECT_FALSE(VersionsRecorded());
  EXPECT_EQ(fReloads, 0);
}

}  // namespace
}  // namespace qtn
