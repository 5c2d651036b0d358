#include "app/update/update_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "app/update/tests/update_test_helpers.h"
#include "network/update/testing/update_signing.h"
#include "ridedata/demo/demo_route.h"
#include "network/update/update_signature.h"
#include "support/crypto/testing/signing_key.h"
#include "support/io/io_error.h"
#include "support/io/testing/zip_builder.h"
#include "support/io/zip_extract.h"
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
    // All data folders sit under fDir/data while ProgramFile sits in fDir/prog, so the bridge,
    // which is installed beside the program, lands in prog and never in data.
    fContext.TempFolder = fDir / "data" / "temp";
    fContext.UpdatesFolder = fDir / "data" / "updates";
    fContext.VideoDefFolder = fDir / "data" / "videodef";
    fContext.ProgramFile = fDir / "prog" / "zelvo";
    // The three data folders must exist before any file is written into them.
    for (const auto& lFolder : {fContext.TempFolder, fContext.UpdatesFolder, fContext.VideoDefFolder}) {
      fs::create_directories(lFolder);
    }
    test::WriteStandIn(fContext.ProgramFile, "1");
    fContext.PublicKey = fKey.PublicKeyDer();
    // Both callbacks only count, so each test can assert how many catalogue reloads and
    // race-client restarts one installation caused.
    fContext.ReloadCatalogue = [this] { ++fReloads; };
    fContext.RestartRace = [this] { ++fRaceRestarts; };
    Versions(kVersions);
    // Seeds the record at ridesdb=6, one below kVersions' 7, so a flagged rides package counts as
    // newer.
    WriteText(fContext.UpdatesFolder / "version.ini", "[VER]\nridesdb=6\n");
  }

  // The offer used by default: ridesdb 7 is above the seeded 6, and video, netconfig and
  // zelvo_bridge have no recorded value yet, so every flagged item is newer.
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
  // The installed record as written afresh: every key in order, the
  // installed items at kVersions' values, the others at theirs before
  // (here only ridesdb=6; the rest their defaults).
  static std::string Record(const std::string& aBridge, int aRides, int aVideo, int aNetConfig) {
    return "[VER]\nzelvo_bridge=" + aBridge + "\nsoftware=0.0.0.0\nridesdb=" + std::to_string(aRides) +
           "\nvideo=" + std::to_string(aVideo) + "\nvideo1=-1\nvideo2=-1\nvideo3=-1\nnetconfig=" +
           std::to_string(aNetConfig) + "\n";
  }
  std::string Recorded() { return ReadText(fContext.UpdatesFolder / "version.ini"); }
  // The service's files of the flagged items left in temp.
  std::vector<std::string> LeftInTemp() {
    std::vector<std::string> lLeft;
    for (const auto& lEntry : fs::directory_iterator(fContext.TempFolder)) {
      const std::string lName = lEntry.path().filename().string();
      // The prefix match skips both version.ini and version.ini.sig, which the installation leaves
      // in temp.
      if (!lName.starts_with("version.ini")) lLeft.push_back(lName);
    }
    std::sort(lLeft.begin(), lLeft.end());
    return lLeft;
  }
  // Everything below the test's folder but temp.
  std::map<std::string, std::string> Installed() {
    auto lFiles = Snapshot(fDir);
    // Temp is left out because the installation empties the flagged items' files from it even when
    // it refuses. A before/after comparison therefore shows only whether anything was written
    // elsewhere.
    std::erase_if(lFiles, [](const auto& aFile) { return aFile.first.starts_with("data/temp"); });
    return lFiles;
  }

  yrn::test::TyrnTestSigningKey fKey;
  TqtnUpdateInstallContext fContext;
  int fReloads = 0;
  int fRaceRestarts = 0;
};

TEST_F(UpdateInstall, RidesOnly) {
  // The nested entry rides/a.txt shows that an archive's subfolders are recreated under
  // VideoDefFolder.
  Package("rides.zip", {{"rides.xml", "<rides/>"}, {"rides/a.txt", "a"}});
  TqtnUpdateItems lItems;
  lItems.Rides = true;
  const TqtnUpdateInstallResult lResult = qtnInstallUpdates(fContext, lItems);
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "rides.xml"), "<rides/>");
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "rides" / "a.txt"), "a");
  EXPECT_EQ(fReloads, 1);
  EXPECT_EQ(fRaceRestarts, 0);
  EXPECT_TRUE(lResult.VersionsRecorded);
  // Only ridesdb moves, to 7. The unflagged items stay at their defaults even though kVersions
  // offers values for them.
  EXPECT_EQ(Recorded(), Record("0.0.0.0", 7, -1, -1));
  EXPECT_TRUE(lResult.Missing.empty());
  EXPECT_FALSE(lResult.Restarted);
  EXPECT_TRUE(LeftInTemp().empty());
}

// The installed demo ride stays listed when the delivered catalogue does
// not name it.
TEST_F(UpdateInstall, ARidesPackageKeepsTheDemoRideListed) {
  // A demo route file in videodef, named qtnDemoEntryName plus ".qtnd", is what counts as the
  // installed demo ride here.
  WriteText(fContext.VideoDefFolder / (std::string(qtnDemoEntryName) + ".qtnd"), "route");
  Package("rides.zip", {{"rides.xml", "<RIDES><VIDEO_LIST><VIDEO VIDEO_NAME=\"0123_New\"/></VIDEO_LIST></RIDES>"}});
  TqtnUpdateItems lItems;
  lItems.Rides = true;
  qtnInstallUpdates(fContext, lItems);
  const std::string lText = ReadText(fContext.VideoDefFolder / "rides.xml");
  EXPECT_NE(lText.find("VIDEO_NAME=\"0123_New\""), std::string::npos) << lText;
  // The new catalogue names only 0123_New, so the demo's entry must have been added to the written
  // rides.xml during installation.
  EXPECT_NE(lText.find("VIDEO_NAME=\"" + std::string(qtnDemoEntryName) + "\""), std::string::npos) << lText;
  EXPECT_EQ(fReloads, 1);
}

TEST_F(UpdateInstall, OnlyFlaggedVideosAreUnpacked) {
  Package("video.zip", {{"video.txt", "v0"}});
  // video2.zip is present and signed but not flagged, so it must not be unpacked.
  Package("video2.zip", {{"video2.txt", "stale"}});
  TqtnUpdateItems lItems;
  lItems.Video[0] = true;
  qtnInstallUpdates(fContext, lItems);
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "video.txt"), "v0");
  EXPECT_FALSE(fs::exists(fContext.VideoDefFolder / "video2.txt"));
  EXPECT_EQ(fReloads, 1);
  // Only video moves, to 2. ridesdb stays at the seeded 6 because rides was not flagged.
  EXPECT_EQ(Recorded(), Record("0.0.0.0", 6, 2, -1));
}

TEST_F(UpdateInstall, NoFlagInstallsNothing) {
  Package("rides.zip", {{"rides.xml", "<rides/>"}});
  Package("video.zip", {{"video.txt", "v0"}});
  // netconfig.xml is unsigned, but nothing unflagged is checked or touched.
  WriteText(fContext.TempFolder / "netconfig.xml", "<servers/>");
  const auto lBefore = Snapshot(fDir);
  const TqtnUpdateInstallResult lResult = qtnInstallUpdates(fContext, {});
  // The whole tree, temp included, is compared: with no flags even temp keeps its files.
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
  // The server list is copied into UpdatesFolder, not videodef. It restarts the race client but
  // does not reload the catalogue.
  EXPECT_EQ(Recorded(), Record("0.0.0.0", 6, -1, 3));
}

// The missing item keeps its recorded value (fetched again by the next
// check); the installed one is recorded.
TEST_F(UpdateInstall, MissingFlaggedItemKeepsItsRecordedVersion) {
  // video1=4 is offered, but no video1.zip is placed in temp.
  Versions(std::string(kVersions) + "video1=4\n");
  Package("rides.zip", {{"rides.xml", "<rides/>"}});
  TqtnUpdateItems lItems;
  lItems.Rides = true;
  lItems.Video[1] = true;  // video1.zip is not there
  const TqtnUpdateInstallResult lResult = qtnInstallUpdates(fContext, lItems);
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "rides.xml"), "<rides/>");
  EXPECT_EQ(lResult.Missing, std::vector<std::string>{"video1.zip"});
  EXPECT_TRUE(lResult.VersionsRecorded);
  // video1 stays -1 in the record, so the next check still sees it as outdated.
  EXPECT_EQ(Recorded(), Record("0.0.0.0", 7, -1, -1));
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
  // Every content mismatch, whatever its cause, gives this one message for rides.zip.
  const std::string lNoMatch = "Update not installed: rides.zip: the signature does not match (rides.zip.sig)";
  const std::vector<TCase> lCases = {
      {"good", [] {}, ""},
      {"missing .sig", [&] { fs::remove(lSig); }, "Update not installed: rides.zip: no signature (rides.zip.sig is missing)"},
      {"garbage .sig", [&] { WriteText(lSig, "15 bytes of junk"); }, lNoMatch},
      {"another package in its place, with its signature",
       [&] {
         // A package with a valid signature of its own, moved under rides.zip, fails: the
         // signature covers the file's name, not only its bytes.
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
  // Each case starts from the same installed state and freshly signed temp files, so one case's
  // spoiling or installing cannot leak into the next.
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fName);
    // Restores the key, which the "no update key" case clears.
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
    // Spoiling comes after all signing, so exactly one file or setting is wrong per case.
    lCase.fSpoil();
    TqtnUpdateItems lItems;
    lItems.NetConfig = true;
    lItems.Rides = true;
    lItems.Video[0] = true;
    // The snapshot is taken after spoiling, so the only change measured is what the installation
    // writes.
    const auto lBefore = Installed();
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
      EXPECT_EQ(Recorded(), Record("0.0.0.0", 7, 2, 3));
    } else {
      // Refused: nothing outside temp changed and neither callback fired, not even for
      // netconfig.xml and video.zip, which were valid.
      EXPECT_EQ(Installed(), lBefore);
      EXPECT_EQ(fReloads + fRaceRestarts, 0);
    }
    // Installed or refused, the items' files do not stay.
    EXPECT_TRUE(LeftInTemp().empty());
  }
}

// A program package must be newer than the running program, at the
// version its signature covers.
TEST_F(UpdateInstall, AProgramNotNewerThanTheRunningOneIsRefused) {
  fContext.ProgramVersion = yrn::TyrnVersionRec{2, 0, 0, 0};
  for (const char* lOffered : {"2.0.0.0", "1.9.9.9"}) {
    SCOPED_TRACE(lOffered);
    Versions(std::string("[VER]\nsoftware=") + lOffered + "\n");
    // The package content does not matter: it is refused on version before unpacking.
    Package("software.zip", {{"zelvo", test::StandInBytes("old")}});
    TqtnUpdateItems lItems;
    lItems.Software = true;
    const auto lBefore = Installed();
    std::string lMessage;
    try {
      qtnInstallUpdates(fContext, lItems);
    } catch (const EqtnUpdateInstall& aError) {
      lMessage = aError.what();
    }
    EXPECT_EQ(lMessage, "Update not installed: software.zip: version " + std::string(lOffered) +
                            " is not newer than this program's 2.0.0.0");
    EXPECT_EQ(Installed(), lBefore);
    EXPECT_TRUE(LeftInTemp().empty());
  }
}

TEST_F(UpdateInstall, RefusedArchiveLeavesTheFolderUnchanged) {
  WriteText(fContext.VideoDefFolder / "rides.xml", "old");
  // "../escape.txt" would resolve into data, the parent of videodef. Refusing it must also keep
  // the valid rides.xml entry from being written.
  Package("rides.zip", {{"rides.xml", "<rides/>"}, {"../escape.txt", "x"}});
  TqtnUpdateItems lItems;
  lItems.Rides = true;
  const auto lBefore = Installed();
  // EyrnIo here, while APackageReachingPastItsPlaceOrBoundsIsRefusedWhole expects
  // EyrnUnsafeArchive.
  EXPECT_THROW(qtnInstallUpdates(fContext, lItems), yrn::EyrnIo);
  EXPECT_EQ(Installed(), lBefore);
  EXPECT_FALSE(fs::exists(fDir / "data" / "escape.txt"));
  EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(UpdateInstall, BridgeReplacesARunningBridgeAndKeepsItsExecuteBit) {
  // The bridge's place is the program's folder, prog.
  const fs::path lBridge = fContext.ProgramFile.parent_path() / "zelvo_bridge";
  test::WriteStandIn(lBridge, "1");
  ::setenv("ZELVO_STAND_IN_WAIT", "1", 1);
  const pid_t lRunning = yrn::yrnSpawnProgram(lBridge, {});
  ::unsetenv("ZELVO_STAND_IN_WAIT");
  // One log line proves the old bridge is running before the installation replaces its file.
  ASSERT_EQ(test::WaitForLog(fLog, 1).size(), 1u);
  // Writing over a running program fails (ETXTBSY); replacing it does not.
  Package("zelvo_bridge.zip",
          {{"zelvo_bridge", test::StandInBytes("2"), 0100755}, {"zelvo_bridge_readme.txt", "r"}});
  TqtnUpdateItems lItems;
  lItems.Bridge = true;
  qtnInstallUpdates(fContext, lItems);
  // The content is replaced even though the old bridge process still has the file open.
  EXPECT_EQ(ReadText(lBridge), test::StandInBytes("2"));
  // The 0100755 mode stored in the zip entry survives installation. The readme entry, given no
  // mode, does not become executable.
  EXPECT_TRUE(test::IsExecutable(lBridge));
  EXPECT_EQ(ReadText(lBridge.parent_path() / "zelvo_bridge_readme.txt"), "r");
  EXPECT_FALSE(test::IsExecutable(lBridge.parent_path() / "zelvo_bridge_readme.txt"));
  // Only zelvo_bridge moves, to kVersions' 1.0.1.0.
  EXPECT_EQ(Recorded(), Record("1.0.1.0", 6, -1, -1));
  ::kill(lRunning, SIGTERM);
  EXPECT_TRUE(yrn::yrnWaitProcessesEnded({lRunning}, std::chrono::seconds(20)));
  // The new bridge runs.
  yrn::yrnWaitProcessesEnded({yrn::yrnSpawnProgram(lBridge, {})}, std::chrono::seconds(20));
  const auto lLog = test::WaitForLog(fLog, 2);
  ASSERT_EQ(lLog.size(), 2u);
  // Field 0 of a log line is the version the binary found in itself, so "2" shows the replaced
  // file is what runs.
  EXPECT_EQ(lLog[1][0], "2");
}

// A write that fails part-way: each file is old or new, never torn, and
// version.ini is not recorded.
TEST_F(UpdateInstall, WriteFailureMidArchive) {
  WriteText(fContext.VideoDefFolder / "a.txt", "old a");
  WriteText(fContext.VideoDefFolder / "c.txt", "old c");
  // A folder in the way of b.txt: its rename fails.
  WriteText(fContext.VideoDefFolder / "b.txt" / "inside", "x");
  // The entry order a, b, c decides the outcome: a is already replaced when b fails, and c is
  // never reached.
  Package("video.zip", {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}});
  NetConfig("<servers/>");
  TqtnUpdateItems lItems;
  lItems.Video[0] = true;
  lItems.NetConfig = true;
  EXPECT_THROW(qtnInstallUpdates(fContext, lItems), yrn::EyrnIo);
  // The packet-server list went in before: it alone is recorded.
  EXPECT_EQ(ReadText(fContext.UpdatesFolder / "netconfig.xml"), "<servers/>");
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "a.txt"), "new a");
  // The folder in b.txt's place is untouched, and no b.txt.tmp is left behind.
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "b.txt" / "inside"), "x");
  EXPECT_EQ(ReadText(fContext.VideoDefFolder / "c.txt"), "old c");
  EXPECT_FALSE(fs::exists(fContext.VideoDefFolder / "b.txt.tmp"));
  // netconfig=3 is recorded while video stays -1, and no reload happens because the video package
  // did not finish.
  EXPECT_EQ(Recorded(), Record("0.0.0.0", 6, -1, 3));
  EXPECT_EQ(fReloads, 0);
  EXPECT_TRUE(LeftInTemp().empty());
}

// Versions only go up, item by item: an item offered below the installed
// version (even with its own file missing), or at it while its own file is
// there, is neither installed nor recorded; with no record any signed
// version goes in. The record is written afresh: per item the larger of
// the installed and the just-installed version.
TEST_F(UpdateInstall, VersionsOnlyGoUpItemByItem) {
  // Release 3 as installed: every item at 3 except video1=9, which no offer here names.
  const std::string lRelease3 =
      "[VER]\nzelvo_bridge=3.0.0.0\nsoftware=0.0.0.0\nridesdb=3\nvideo=3\nvideo1=9\nvideo2=-1\nvideo3=-1\n"
      "netconfig=3\n";
  const auto lOffer = [](const char* aBridge, int aRides, int aVideo, int aNetConfig) {
    return "[VER]\nzelvo_bridge=" + std::string(aBridge) + "\nridesdb=" + std::to_string(aRides) +
           "\nvideo=" + std::to_string(aVideo) + "\nnetconfig=" + std::to_string(aNetConfig) + "\n";
  };
  // Each name is an item's own file: the bridge in prog, netconfig.xml in updates, and the rest in
  // videodef (see lOwnFile).
  const std::vector<std::string> kAll = {"zelvo_bridge", "rides.xml", "video.txt", "netconfig.xml"};
  struct TCase {
    const char* fWhat;
    std::optional<std::string> fRecord;  // none: no record installed
    std::string fOffered;
    std::vector<std::string> fPresent;    // own files there before
    std::vector<std::string> fInstalled;  // own files that get the new content
    std::vector<std::string> fNotNewer;
    std::string fRecordAfter;  // "": as before
  };
  const std::vector<TCase> lCases = {
      {"no record: any signed version", std::nullopt, lOffer("0.0.0.1", 0, 0, 0), kAll, kAll, {},
       "[VER]\nzelvo_bridge=0.0.0.1\nsoftware=0.0.0.0\nridesdb=0\nvideo=0\nvideo1=-1\nvideo2=-1\nvideo3=-1\n"
       "netconfig=0\n"},
      {"a replayed older release, own files missing", lRelease3, lOffer("1.0.0.0", 1, 1, 1), {}, {},
       {"netconfig.xml", "rides.zip", "video.zip", "zelvo_bridge.zip"}, ""},
      {"the installed release again, own files there", lRelease3, lOffer("3.0.0.0", 3, 3, 3), kAll, {},
       {"netconfig.xml", "rides.zip", "video.zip", "zelvo_bridge.zip"}, ""},
      {"the installed release again, own files missing", lRelease3, lOffer("3.0.0.0", 3, 3, 3), {}, kAll, {},
       lRelease3},
      {"newer items raise their keys alone", lRelease3, lOffer("3.0.0.1", 4, 2, 5), kAll,
       {"zelvo_bridge", "rides.xml", "netconfig.xml"}, {"video.zip"},
       "[VER]\nzelvo_bridge=3.0.0.1\nsoftware=0.0.0.0\nridesdb=4\nvideo=3\nvideo1=9\nvideo2=-1\nvideo3=-1\n"
       "netconfig=5\n"},
  };
  const fs::path lProgramFolder = fContext.ProgramFile.parent_path();
  const auto lOwnFile = [&](const std::string& aName) {
    if (aName == "zelvo_bridge") return lProgramFolder / aName;
    if (aName == "netconfig.xml") return fContext.UpdatesFolder / aName;
    return fContext.VideoDefFolder / aName;
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    // Each case rebuilds all three data folders and removes the bridge, so files from an earlier
    // case cannot count as present.
    fs::remove(lProgramFolder / "zelvo_bridge");
    for (const fs::path& lFolder : {fContext.TempFolder, fContext.UpdatesFolder, fContext.VideoDefFolder}) {
      fs::remove_all(lFolder);
      fs::create_directories(lFolder);
    }
    if (lCase.fRecord) WriteText(fContext.UpdatesFolder / "version.ini", *lCase.fRecord);
    // Files present before hold "old"; packages and the server list deliver "new".
    for (const std::string& lName : lCase.fPresent) WriteText(lOwnFile(lName), "old");
    Versions(lCase.fOffered);
    NetConfig("new");
    Package("rides.zip", {{"rides.xml", "new"}});
    Package("video.zip", {{"video.txt", "new"}});
    Package("zelvo_bridge.zip", {{"zelvo_bridge", "new"}});
    const std::string lRecordBefore = Recorded();
    TqtnUpdateItems lItems;
    // All four items are flagged in every case; only versions and present files decide what goes
    // in.
    lItems.NetConfig = lItems.Rides = lItems.Video[0] = lItems.Bridge = true;
    TqtnUpdateInstallResult lResult = qtnInstallUpdates(fContext, lItems);
    for (const std::string& lName : kAll) {
      const bool lNew = std::find(lCase.fInstalled.begin(), lCase.fInstalled.end(), lName) != lCase.fInstalled.end();
      const bool lOld = std::find(lCase.fPresent.begin(), lCase.fPresent.end(), lName) != lCase.fPresent.end();
      // Expected content: "new" if installed, else "old" if present before, else "". An absent
      // file is thus expected to read as empty.
      EXPECT_EQ(ReadText(lOwnFile(lName)), lNew ? "new" : (lOld ? "old" : "")) << lName;
    }
    // Sorted, because the order of NotNewer is not what is tested.
    std::sort(lResult.NotNewer.begin(), lResult.NotNewer.end());
    EXPECT_EQ(lResult.NotNewer, lCase.fNotNewer);
    EXPECT_EQ(Recorded(), lCase.fRecordAfter.empty() ? lRecordBefore : lCase.fRecordAfter);
    // Whether the record is written follows only from whether at least one item was installed.
    EXPECT_EQ(lResult.VersionsRecorded, !lCase.fInstalled.empty());
    EXPECT_TRUE(LeftInTemp().empty());
  }
}

// A signed package that would write outside its place, or past the bounds
// of unpacking, refuses the whole installation before anything is written
// (the good packet-server list and rides package beside it included), and
// its files leave temp. The bridge package writes only names of the bridge.
TEST_F(UpdateInstall, APackageReachingPastItsPlaceOrBoundsIsRefusedWhole) {
  std::vector<yrn::test::TyrnTestZipEntry> lMany;
  // 20,000 one-byte entries: the entry count, not the size, exceeds the bound here.
  for (int i = 0; i < 20000; ++i) lMany.push_back({"f" + std::to_string(i), "x", 0100644, true});
  struct TCase {
    const char* fWhat;
    std::string fPackage;
    std::vector<yrn::test::TyrnTestZipEntry> fEntries;
  };
  const std::string lBridge = "zelvo_bridge.zip";
  // Every bridge case pairs a valid zelvo_bridge entry with one more name outside the bridge's own
  // files: the program, keys.ini, service.ini, .shipped-config or a path into data.
  const std::vector<TCase> lCases = {
      {"the bridge package holding the program", lBridge, {{"zelvo_bridge", "b"}, {"zelvo", "evil program"}}},
      {"the bridge package holding the update key", lBridge, {{"zelvo_bridge", "b"}, {"keys.ini", "evil key"}}},
      {"the bridge package holding the settings", lBridge, {{"zelvo_bridge", "b"}, {"service.ini", "evil"}}},
      {"the bridge package holding the shipped record", lBridge, {{"zelvo_bridge", "b"}, {".shipped-config", "x"}}},
      {"the bridge package writing into data", lBridge, {{"zelvo_bridge", "b"}, {"data/zelvo.data", "x"}}},
      {"a video package of 20,000 entries", "video.zip", lMany},
      {"a video package unpacking past max_package_bytes", "video.zip",
       {{"video.txt", "v"}, {"clip.bin", std::string(1 << 20, '\0')}}},
  };
  fContext.MaxUnpackedBytes = 1 << 19;
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    Versions(kVersions);
    NetConfig("<servers/>");
    Package("rides.zip", {{"rides.xml", "<rides/>"}});
    // The case's package is written after rides.zip and netconfig.xml, so refusing it also holds
    // back those two good items.
    Package(lCase.fPackage, lCase.fEntries);
    TqtnUpdateItems lItems;
    lItems.NetConfig = lItems.Rides = true;
    // The flags follow the case's package: Bridge only for the bridge cases, Video[0] only for the
    // video ones.
    lItems.Bridge = lCase.fPackage == lBridge;
    lItems.Video[0] = lCase.fPackage == "video.zip";
    const auto lBefore = Installed();
    fReloads = fRaceRestarts = 0;
    // Nothing is written anywhere and neither callback fires, which shows each package is checked
    // before the first write.
    EXPECT_THROW(qtnInstallUpdates(fContext, lItems), yrn::EyrnUnsafeArchive);
    EXPECT_EQ(Installed(), lBefore);
    EXPECT_EQ(fReloads + fRaceRestarts, 0);
    EXPECT_TRUE(LeftInTemp().empty());
  }
}

}  // namespace
}  // namespace qtn
