/*
 * Tests for TqtnNetworkUpdateSession, run against a local HTTP test server and a recording event
 * bus. Each case prepares served files (version.ini, packages and their signatures) and a program
 * folder, then queues work with Request, RegisterNickname or RequestNicknameList and runs it with
 * RunQueuedRequests. Afterwards it compares the requested paths, the state codes posted to the
 * bus, the session's result flags and what is left in the temp folder. The table-driven tests call
 * Reset before each row, so the server, the folders and the bus start empty every time. The
 * fixture members fHttp, fDir, fKey and fFolders are shared by all of these steps.
 */
#include "network/update/update_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "network/update/tests/update_test_support.h"
#include "network/update/update_signature.h"
#include "support/io/testing/zip_builder.h"

namespace qtn {
namespace {

using test::TqtnHttpTestServer;
using TFault = TqtnHttpTestServer::TFault;
namespace fs = std::filesystem;

std::string Ver(const char* aBridge, const char* aSoftware, int aRides, int aVideo, int aVideo1, int aNet,
                const char* aNetText = nullptr) {
  // Ends every line, including the last, with a newline, so the netconfig value never runs into
  // the end of the text.
  return std::string("[VER]\nzelvo_bridge=") + aBridge + "\nsoftware=" + aSoftware +
         "\nridesdb=" + std::to_string(aRides) + "\nvideo=" + std::to_string(aVideo) +
         "\nvideo1=" + std::to_string(aVideo1) + "\nvideo2=1\nvideo3=1\nnetconfig=" +
         (aNetText ? std::string(aNetText) : std::to_string(aNet)) + "\n";
}

// Files below the program folder.
const std::vector<std::string> kAllPresent = {
    "zelvo_bridge",         "data/updates/netconfig.xml", "data/videodef/rides.xml", "data/videodef/video.txt",
    "data/videodef/video1.txt", "data/videodef/video2.txt", "data/videodef/video3.txt"};

// Takes the list by value, so kAllPresent itself is never changed. std::erase removes every entry
// equal to aName, not just the first one.
std::vector<std::string> Without(std::vector<std::string> aFiles, const std::string& aName) {
  std::erase(aFiles, aName);
  return aFiles;
}

// Each file followed by its signature, as the session fetches them.
std::vector<std::string> Pkg(std::initializer_list<const char*> aNames) {
  // For example, Pkg({"a.zip", "b.zip"}) gives {"a.zip", "a.zip.sig", "b.zip", "b.zip.sig"}, which
  // matches a row where every download and its signature were fetched in that order.
  std::vector<std::string> lOut;
  for (const char* lName : aNames) {
    lOut.emplace_back(lName);
    lOut.push_back(std::string(lName) + ".sig");
  }
  return lOut;
}

// Appends names without a ".sig" partner. Rows use it where a download failed before its signature
// was requested, for example "video1.zip" after a 404.
std::vector<std::string> Plus(std::vector<std::string> aFirst, std::initializer_list<const char*> aMore) {
  aFirst.insert(aFirst.end(), aMore.begin(), aMore.end());
  return aFirst;
}

// One row of VersionTable: the files on both sides, the injected faults, the request mask and the
// expected requests, state codes and flags.
struct TRow {
  const char* fWhat;
  std::optional<std::string> fLocal;   // updates/version.ini; none: absent
  std::string fRemote;                 // served version.ini
  std::vector<std::string> fPresent;   // below the program folder
  std::map<std::string, TFault> fFaults;
  // The mask passed to Request. The table ties bit 1 to software rows, 2 to netconfig, 4 to rides,
  // 8 to videos and 64 to the nickname list; 32 appears only in the registration row.
  std::uint8_t fBits;
  std::vector<std::string> fRequested;  // download names, or "POST" for a form post
  // The full sequence of state codes recorded by fBus for the row, compared in order.
  std::vector<int> fCodes;
  // ready, software, bridge, netconfig, rides, video, video1, video2, video3, error
  std::vector<bool> fFlags;
};

// Fixture that builds sessions which never start their own worker, so each test runs the queued
// work itself with RunQueuedRequests and can check the results right after that call returns.
class UpdateSession : public test::UpdateFixture {
 protected:
  // Options shared by every session in these tests. A test copies them and overrides single
  // fields, such as the clock or the key.
  TqtnNetworkUpdateSession::TOptions Options() {
    TqtnNetworkUpdateSession::TOptions lOptions;
    // Events go to the recording bus, where fBus.Codes() and fBus.OfType read them back.
    lOptions.fServer = &fBus;
    lOptions.fStartWorker = false;
    lOptions.fProgramVersion = yrn::TyrnVersionRec{1, 0, 0, 0};
    // The lambda reads fKey each time it is called, so signatures written by SignServed with the
    // same key check out. A test replaces it to supply a different key or none at all.
    lOptions.fPublicKey = [this] { return fKey.PublicKeyDer(); };
    return lOptions;
  }
  // A fresh program folder, download folder and server for one table row.
  void Reset() {
    // Releases the old server before its folder is removed, then starts a new server on the fresh
    // folder. The program folder itself stays; only its data folder and the bridge file go.
    // Clearing fBus keeps codes from an earlier row out of the next row's comparison.
    fHttp.reset();
    fs::remove_all(fDir / "prog" / "data");
    fs::remove_all(fDir / "srv");
    fs::remove(fDir / "prog" / "zelvo_bridge");
    fs::create_directories(fDir / "srv");
    fHttp = std::make_unique<TqtnHttpTestServer>();
    fHttp->ServeFolder(std::string(qtnServiceDownloadPath), fDir / "srv");
    fBus.Clear();
  }
  // Writes every package a row might ask for. Only software.zip holds an entry with executable
  // mode bits; each other archive holds content.txt whose text is its own archive name.
  // netconfig.xml is served as plain text, not zipped.
  void ServePackages() {
    yrn::test::yrnWriteTestZip(fDir / "srv" / "software.zip", {{"zelvo", "new program", 0100755}});
    for (const char* lName : {"zelvo_bridge.zip", "rides.zip", "video.zip", "video1.zip", "video2.zip", "video3.zip"}) {
      yrn::test::yrnWriteTestZip(fDir / "srv" / lName, {{"content.txt", lName}});
    }
    WriteFile(fDir / "srv" / "netconfig.xml", "<servers/>");
  }
  // Turns the server log into the names used by the rows: a POST becomes "POST <action>" and a GET
  // becomes its path after the download prefix, for example "version.ini.sig". The server's order
  // is kept.
  std::vector<std::string> Requested() const {
    std::vector<std::string> lOut;
    for (const auto& lRequest : fHttp->Requests()) {
      if (lRequest.fMethod == "POST") {
        lOut.push_back("POST " + lRequest.Field("action"));
      } else {
        lOut.push_back(lRequest.fTarget.substr(qtnServiceDownloadPath.size()));
      }
    }
    return lOut;
  }
  // The order must match the comment above TRow::fFlags, because the rows compare whole vectors.
  static std::vector<bool> Flags(const TqtnNetworkUpdateSession& aSession) {
    return {aSession.fResultsReady, aSession.fSoftware, aSession.fBridge,   aSession.fNetConfig,
            aSession.fRides,        aSession.fVideo[0], aSession.fVideo[1], aSession.fVideo[2],
            aSession.fVideo[3],     aSession.fError};
  }

  // Records every event the session posts; Reset clears it.
  test::TRecordingServer fBus;
};

// Each row covers one combination of installed state, served versions, faults and request bits,
// and checks the exact download sequence, codes and flags.
TEST_F(UpdateSession, VersionTable) {
  const std::string lSame = Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3);
  // Ten false flags, in the Flags order, for rows where nothing is fetched.
  const std::vector<bool> kNone(10, false);
  // In the first row there is no local version.ini and no program files, so every requested item
  // and the bridge are fetched even though the bridge version equals the program's. The four 7, 8
  // pairs in its codes line up with the four video packages. In the bridge-failure row, bits 4 ask
  // only for rides, the newer bridge is still fetched, and its 500 leaves the codes at 0, 1, 2
  // with no error flag.
  const std::vector<TRow> lRows = {
      {"no installed version.ini: every requested item and the bridge", std::nullopt,
       Ver("1.0.0.0", "2.0.0.0", 5, 1, 1, 3), {}, {}, 1 | 2 | 4 | 8,
       Pkg({"version.ini", "software.zip", "zelvo_bridge.zip", "netconfig.xml", "rides.zip", "video.zip",
            "video1.zip", "video2.zip", "video3.zip"}),
       {0, 1, 2, 10, 11, 13, 14, 4, 5, 7, 8, 7, 8, 7, 8, 7, 8},
       {true, true, true, true, true, true, true, true, true, false}},
      {"everything installed and current", lSame, lSame, kAllPresent, {}, 1 | 2 | 4 | 8, Pkg({"version.ini"}),
       {0, 1, 2},
       kNone},
      {"equal ridesdb with rides.xml present", lSame, lSame, kAllPresent, {}, 4, Pkg({"version.ini"}), {0, 1, 2},
       kNone},
      {"newer ridesdb", lSame, Ver("1.0.0.0", "1.0.0.0", 6, 1, 1, 3), kAllPresent, {}, 4,
       Pkg({"version.ini", "rides.zip"}), {0, 1, 2, 4, 5},
       {true, false, false, false, true, false, false, false, false, false}},
      {"rides.xml missing", lSame, lSame, Without(kAllPresent, "data/videodef/rides.xml"), {}, 4,
       Pkg({"version.ini", "rides.zip"}), {0, 1, 2, 4, 5},
       {true, false, false, false, true, false, false, false, false, false}},
      {"newer ridesdb but rides not requested", lSame, Ver("1.0.0.0", "1.0.0.0", 6, 1, 1, 3), kAllPresent, {}, 2,
       Pkg({"version.ini"}), {0, 1, 2}, kNone},
      {"video1 failing after video", lSame, Ver("1.0.0.0", "1.0.0.0", 5, 2, 2, 3), kAllPresent,
       {{"video1.zip", TFault::Status404}}, 8, Plus(Pkg({"version.ini", "video.zip"}), {"video1.zip"}),
       {0, 1, 2, 7, 8, 7, 9}, {false, false, false, false, false, true, false, false, false, true}},
      {"a missing signature fails its package", lSame, Ver("1.0.0.0", "1.0.0.0", 6, 1, 1, 3), kAllPresent,
       {{"rides.zip.sig", TFault::Status404}}, 4, Pkg({"version.ini", "rides.zip"}), {0, 1, 2, 4, 6},
       {false, false, false, false, false, false, false, false, false, true}},
      {"version.ini answered with 404", lSame, lSame, kAllPresent, {{"version.ini", TFault::Status404}}, 15,
       {"version.ini"}, {0, 1, 3}, {false, false, false, false, false, false, false, false, false, true}},
      {"version.ini without its signature: nothing acted on", lSame, Ver("1.0.0.0", "2.0.0.0", 6, 2, 2, 4),
       Without(kAllPresent, "zelvo_bridge"), {{"version.ini.sig", TFault::Status404}}, 1 | 2 | 4 | 8 | 64,
       Pkg({"version.ini"}), {0, 1, 3}, {false, false, false, false, false, false, false, false, false, true}},
      {"software not newer than the program", lSame, Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3), kAllPresent, {}, 1,
       Pkg({"version.ini"}), {0, 1, 2}, kNone},
      {"newer software fetched", lSame, Ver("1.0.0.0", "1.0.0.1", 5, 1, 1, 3), kAllPresent, {}, 1,
       Pkg({"version.ini", "software.zip"}), {0, 1, 2, 10, 11},
       {true, true, false, false, false, false, false, false, false, false}},
      {"newer bridge fetched whatever the bits; a failure is silent", lSame, Ver("1.0.1.0", "1.0.0.0", 5, 1, 1, 3),
       kAllPresent, {{"zelvo_bridge.zip", TFault::Status500}}, 4, Plus(Pkg({"version.ini"}), {"zelvo_bridge.zip"}),
       {0, 1, 2},
       kNone},
      {"bridge program missing", lSame, lSame, Without(kAllPresent, "zelvo_bridge"), {}, 2,
       Pkg({"version.ini", "zelvo_bridge.zip"}), {0, 1, 2},
       {true, false, true, false, false, false, false, false, false, false}},
      {"bad netconfig integer installed reads as -1", Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 0, "x3"), lSame,
       kAllPresent, {}, 2, Pkg({"version.ini", "netconfig.xml"}), {0, 1, 2, 13, 14},
       {true, false, false, true, false, false, false, false, false, false}},
      {"netconfig.xml failing", lSame, lSame, Without(kAllPresent, "data/updates/netconfig.xml"),
       {{"netconfig.xml", TFault::CloseMidBody}}, 2 | 4, Plus(Pkg({"version.ini"}), {"netconfig.xml"}),
       {0, 1, 2, 13, 15},
       {false, false, false, false, false, false, false, false, false, true}},
      {"nickname list alone fetches version.ini first and may fetch the bridge", lSame, lSame,
       Without(kAllPresent, "zelvo_bridge"), {}, 64,
       Plus(Pkg({"version.ini", "zelvo_bridge.zip"}), {"POST get_nickname_list"}), {0, 1, 2},
       {true, false, true, false, false, false, false, false, false, false}},
      {"nickname list not fetched when version.ini fails", lSame, lSame, kAllPresent,
       {{"version.ini", TFault::Status500}}, 64, {"version.ini"}, {0, 1, 3},
       {false, false, false, false, false, false, false, false, false, true}},
      {"registration not posted when version.ini fails, and it says so", lSame, lSame, kAllPresent,
       {{"version.ini", TFault::Status500}}, 32 | 64, {"version.ini"}, {0, 1, 3, 30},
       {false, false, false, false, false, false, false, false, false, true}},
      {"no bits: busy and idle again", lSame, lSame, kAllPresent, {}, 0, {}, {0}, kNone},
  };
  // Every row gets a freshly signed server folder, so faults, files and recorded events never
  // carry over.
  for (const TRow& lRow : lRows) {
    SCOPED_TRACE(lRow.fWhat);
    Reset();
    ServePackages();
    // The served version.ini must be written before SignServed so that its signature covers the
    // row's text.
    WriteFile(fDir / "srv" / "version.ini", lRow.fRemote);
    SignServed();
    // A row with fLocal empty leaves no installed version.ini, which makes every item look new.
    if (lRow.fLocal) WriteFile(fDir / "prog" / "data" / "updates" / "version.ini", *lRow.fLocal);
    for (const std::string& lFile : lRow.fPresent) WriteFile(fDir / "prog" / lFile, "present");
    // Faults are set on the full target path; a fault on "version.ini.sig" affects only the
    // signature request, not version.ini itself.
    for (const auto& [lName, lFault] : lRow.fFaults) fHttp->SetFault("//yrn_zelvo/" + lName, lFault);
    // Queued for the rows that reach the nickname list post. The other rows never post, so the
    // reply goes unused.
    fHttp->AddApiReply("response JSON: {\"result\":{\"error_code\":0,\"message\":\"\",\"list\":[]}}");

    // Built after the folders and server are ready, so the session sees this row's state and not
    // the previous one's.
    TqtnNetworkUpdateSession lSession(fFolders, Options());
    lSession.SetBaseUrl(BaseUrl());
    lSession.SetApiUrl(ApiUrl());
    // Only queues the work: Pending is true until RunQueuedRequests drains it, and both Pending
    // and IsBusy are false again afterwards.
    lSession.Request(lRow.fBits);
    EXPECT_TRUE(lSession.Pending());
    lSession.RunQueuedRequests();
    EXPECT_EQ(Requested(), lRow.fRequested);
    EXPECT_EQ(fBus.Codes(), lRow.fCodes);
    EXPECT_EQ(Flags(lSession), lRow.fFlags);
    EXPECT_FALSE(lSession.IsBusy());
    EXPECT_FALSE(lSession.Pending());
    // Every request, whether a package, a signature or a POST, must carry the same key, Accept and
    // User-Agent headers and no Expect header.
    for (const auto& lRequest : fHttp->Requests()) {
      EXPECT_EQ(lRequest.Header("X-Api-Zelvo-Key"), test::kTestKey);
      EXPECT_EQ(lRequest.Header("Accept"), "text/html, */*");
      EXPECT_EQ(lRequest.Header("User-Agent"), "Mozilla/3.0 (compatible; TALWinHttpClient)");
      EXPECT_FALSE(lRequest.HasHeader("Expect"));
    }
  }
}

// A package (or netconfig.xml) whose signature does not hold is checked as
// soon as its download ends: deleted at once with its signature, never
// offered, and failed like a failed download (the bridge silently). A
// failed request deletes what it fetched before; temp then holds only
// version.ini and its signature.
TEST_F(UpdateSession, AnItemWhoseSignatureFailsIsDeletedAtOnceAndNeverOffered) {
  // A valid key that the update key does not match, used to make a signature that is well formed
  // but foreign.
  yrn::test::TyrnTestSigningKey lOtherKey;
  struct TCase {
    const char* fName;
    std::function<void(const fs::path&)> fSpoil;
    std::uint8_t fBits;
    std::vector<int> fCodes;
    std::vector<std::string> fKept;  // in temp afterwards, besides version.ini and its signature
  };
  // Overwrites the good signature with bytes that cannot parse.
  const auto lGarbage = [this](const fs::path& aFile) { WriteFile(aFile.string() + ".sig", "garbage, garbage"); };
  // Signs with the right key, but the preamble names version "0" while the served version.ini
  // offers other numbers, so the signature is sound but for the wrong version.
  const auto lOtherVersion = [this](const fs::path& aFile) {
    fKey.SignFile(aFile, {}, qtnUpdateSignedPreamble(aFile.filename().string(), "0"));
  };
  // Signs with the foreign key, using a preamble that names version "5".
  const auto lAnotherKey = [&](const fs::path& aFile) {
    lOtherKey.SignFile(aFile, {}, qtnUpdateSignedPreamble(aFile.filename().string(), "5"));
  };
  // Temp is emptied by Reset and no program files are written, so the bridge is fetched because it
  // is missing, and rides.xml is missing too. In the bridge row, rides still succeeds (codes 4, 5)
  // and stays in temp; in the video2 row, video and video1 succeed first (7, 8 twice) and are
  // deleted again when video2 fails with 7, 9.
  const std::vector<TCase> lCases = {
      {"software.zip", lGarbage, 1, {0, 1, 2, 10, 12}, {}},
      {"zelvo_bridge.zip", lOtherVersion, 4, {0, 1, 2, 4, 5}, {"rides.zip", "rides.zip.sig"}},
      {"netconfig.xml", lOtherVersion, 2, {0, 1, 2, 13, 15}, {}},
      {"rides.zip", lAnotherKey, 4, {0, 1, 2, 4, 6}, {}},
      {"video2.zip", lGarbage, 8, {0, 1, 2, 7, 8, 7, 8, 7, 9}, {}},
  };
  // Each case spoils a single served file; every other file keeps the signature that SignServed
  // wrote.
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fName);
    Reset();
    ServePackages();
    WriteFile(fDir / "srv" / "version.ini", Ver("1.0.0.0", "2.0.0.0", 5, 1, 1, 3));
    SignServed();
    // Runs after SignServed so that the spoiled signature replaces the good one.
    lCase.fSpoil(fDir / "srv" / lCase.fName);
    TqtnNetworkUpdateSession lSession(fFolders, Options());
    lSession.SetBaseUrl(BaseUrl());
    lSession.Request(lCase.fBits);
    lSession.RunQueuedRequests();
    EXPECT_EQ(fBus.Codes(), lCase.fCodes);
    // Directory order is not fixed, so both sides are sorted before they are compared.
    std::vector<std::string> lTemp;
    for (const auto& lEntry : fs::directory_iterator(Temp())) lTemp.push_back(lEntry.path().filename().string());
    std::sort(lTemp.begin(), lTemp.end());
    std::vector<std::string> lExpected = lCase.fKept;
    lExpected.insert(lExpected.end(), {"version.ini", "version.ini.sig"});
    std::sort(lExpected.begin(), lExpected.end());
    EXPECT_EQ(lTemp, lExpected);
    // A bridge failure sets neither fBridge nor fError. Every other spoiled item marks the whole
    // run as failed and leaves results not ready.
    if (std::string(lCase.fName) == "zelvo_bridge.zip") {
      EXPECT_FALSE(lSession.fBridge);
      EXPECT_FALSE(lSession.fError);
    } else {
      EXPECT_TRUE(lSession.fError);
      EXPECT_FALSE(lSession.fResultsReady);
    }
  }
}

// The signed versions only go up, item by item: an item offered below the
// installed version is not fetched even when its own file is missing; one
// offered at it is fetched again only when its file is missing.
TEST_F(UpdateSession, AnOlderItemIsNeverFetched) {
  const std::string lRelease3 = Ver("3.0.0.0", "1.0.0.0", 3, 3, 3, 3);
  struct TCase {
    const char* fWhat;
    std::string fRemote;
    std::vector<std::string> fPresent;
    std::vector<std::string> fRequested;
  };
  const std::vector<TCase> lCases = {
      {"release 1 replayed, all own files missing", Ver("1.0.0.0", "1.0.0.0", 1, 1, 1, 1), {}, Pkg({"version.ini"})},
      {"release 2 replayed, all own files missing", Ver("2.0.0.0", "1.0.0.0", 2, 2, 2, 2), {}, Pkg({"version.ini"})},
      {"release 3 again, all own files there", lRelease3, kAllPresent, Pkg({"version.ini"})},
      {"release 3 again, all own files missing", lRelease3, {},
       Pkg({"version.ini", "zelvo_bridge.zip", "netconfig.xml", "rides.zip", "video.zip", "video1.zip"})},
  };
  // Only the served version.ini changes from case to case; the installed one is release 3 every
  // time.
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    Reset();
    ServePackages();
    WriteFile(fDir / "srv" / "version.ini", lCase.fRemote);
    SignServed();
    // video2 and video3 stay at 1, as served.
    WriteFile(fDir / "prog" / "data" / "updates" / "version.ini", lRelease3);
    for (const std::string& lFile : lCase.fPresent) WriteFile(fDir / "prog" / lFile, "present");
    // Written in every case, so video2 and video3 are never fetched.
    WriteFile(fDir / "prog" / "data" / "videodef" / "video2.txt", "present");
    WriteFile(fDir / "prog" / "data" / "videodef" / "video3.txt", "present");
    TqtnNetworkUpdateSession lSession(fFolders, Options());
    lSession.SetBaseUrl(BaseUrl());
    // All update bits except the nickname list, so only downloads appear in the requested list.
    lSession.Request(cUpdateSoftware | cUpdateNetConfig | cUpdateRides | cUpdateVideos);
    lSession.RunQueuedRequests();
    EXPECT_EQ(Requested(), lCase.fRequested);
    EXPECT_FALSE(lSession.fError);
  }
}

// After a 404, version.ini.tmp remains in temp and no version.ini appears. The next successful
// attempt replaces the tmp file and leaves only version.ini.
TEST_F(UpdateSession, VersionIni404LeavesItsTmpUntilTheNextAttempt) {
  ServeVersions(Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
  // Only version.ini fails; its signature is never reached because the download before it did not
  // succeed.
  fHttp->SetFault("//yrn_zelvo/version.ini", TFault::Status404);
  TqtnNetworkUpdateSession lSession(fFolders, Options());
  lSession.SetBaseUrl(BaseUrl());
  lSession.Request(cUpdateRides);
  lSession.RunQueuedRequests();
  EXPECT_TRUE(fs::exists(Temp() / "version.ini.tmp"));
  EXPECT_FALSE(fs::exists(Temp() / "version.ini"));
  // Clearing the fault on the same session and requesting again shows that a later run picks up
  // from the file left behind.
  fHttp->SetFault("//yrn_zelvo/version.ini", TFault::None);
  lSession.Request(cUpdateRides);
  lSession.RunQueuedRequests();
  EXPECT_FALSE(fs::exists(Temp() / "version.ini.tmp"));
  EXPECT_TRUE(fs::exists(Temp() / "version.ini"));
}

// The program package is not opened here: a signed archive that would
// write outside its folder is fetched as it is (code 11) and nothing is
// unpacked; the installation checks it.
TEST_F(UpdateSession, SoftwarePackageIsFetchedWithoutBeingOpened) {
  ServeVersions(Ver("1.0.0.0", "2.0.0.0", 5, 1, 1, 3));
  // A 100000-byte entry plus one whose name climbs two folders up. Signing happens after this, so
  // the archive passes the signature check.
  yrn::test::yrnWriteTestZip(fDir / "srv" / "software.zip",
                             {{"zelvo", std::string(100000, 'z')}, {"../../escaped", "x"}});
  SignServed();
  WriteFile(fDir / "prog" / "data" / "updates" / "version.ini", Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
  for (const std::string& lFile : kAllPresent) WriteFile(fDir / "prog" / lFile, "present");
  TqtnNetworkUpdateSession lSession(fFolders, Options());
  lSession.SetBaseUrl(BaseUrl());
  lSession.Request(cUpdateSoftware);
  lSession.RunQueuedRequests();
  EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 2, 10, 11}));
  EXPECT_TRUE(lSession.fSoftware);
  std::vector<std::string> lTemp;
  for (const auto& lEntry : fs::directory_iterator(Temp())) lTemp.push_back(lEntry.path().filename().string());
  std::sort(lTemp.begin(), lTemp.end());
  // Only the two downloads and their signatures are in temp: nothing was unpacked there either.
  EXPECT_EQ(lTemp, (std::vector<std::string>{"software.zip", "software.zip.sig", "version.ini", "version.ini.sig"}));
  // The climbing entry would land here if it were extracted relative to the program's data.
  EXPECT_FALSE(fs::exists(fDir / "prog" / "escaped"));
}

// version.ini is acted on only when its signature holds with the update
// key, for that name: otherwise code 3 and nothing else is fetched.
TEST_F(UpdateSession, VersionIniWithoutAGoodSignatureIsNotActedOn) {
  // Signs with a key the session is not given.
  yrn::test::TyrnTestSigningKey lOtherKey;
  const fs::path lVersions = fDir / "srv" / "version.ini";
  const std::string lOffer = Ver("1.0.0.0", "2.0.0.0", 6, 2, 2, 4);
  struct TCase {
    const char* fWhat;
    std::function<void()> fSign;
    // Defaults to false, so only the last case sets it.
    bool fNoKey = false;
  };
  // Each case fails differently: unparsable signature, foreign key, the right key for another file
  // name, the right key with no preamble, and no key supplied at all.
  const TCase lCases[] = {
      {"garbage", [&] { WriteFile(fDir / "srv" / "version.ini.sig", "garbage, garbage"); }},
      {"another key", [&] { lOtherKey.SignFile(lVersions, {}, qtnUpdateSignedPreamble("version.ini", "")); }},
      {"signed as another file", [&] { fKey.SignFile(lVersions, {}, qtnUpdateSignedPreamble("netconfig.xml", "")); }},
      {"the bytes alone", [&] { fKey.SignFile(lVersions); }},
      {"no update key", [] {}, true},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    Reset();
    ServePackages();
    WriteFile(lVersions, lOffer);
    SignServed();
    // Runs after SignServed and overwrites the valid signature it wrote; the "no update key" case
    // keeps that valid signature.
    lCase.fSign();
    auto lOptions = Options();
    // An empty key; the valid signature from SignServed still does not let version.ini be used.
    if (lCase.fNoKey) lOptions.fPublicKey = [] { return std::vector<std::uint8_t>(); };
    TqtnNetworkUpdateSession lSession(fFolders, lOptions);
    lSession.SetBaseUrl(BaseUrl());
    lSession.SetApiUrl(ApiUrl());
    lSession.Request(cUpdateSoftware | cUpdateNetConfig | cUpdateRides | cUpdateVideos | cUpdateNicknameList);
    lSession.RunQueuedRequests();
    // Even with the nickname list bit set, no POST goes out once version.ini is rejected.
    EXPECT_EQ(Requested(), Pkg({"version.ini"}));
    EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 3}));
    EXPECT_TRUE(lSession.fError);
    EXPECT_FALSE(lSession.fResultsReady);
  }
}

// Small files are bounded by 1 MiB: a longer version.ini, and a 404 whose
// body is longer, stop there and leave nothing in temp.
TEST_F(UpdateSession, OversizedVersionIniOr404BodyStopsAtItsLimit) {
  // The full path the test server matches, not just the file name.
  const std::string lTarget = std::string(qtnServiceDownloadPath) + "version.ini";
  // Both statuses, each with and without an announced body length, must stop at the same limit.
  const std::pair<int, bool> lCases[] = {{200, true}, {200, false}, {404, true}, {404, false}};
  for (const auto& [lStatus, lAnnounce] : lCases) {
    SCOPED_TRACE(std::to_string(lStatus) + (lAnnounce ? " with its length" : " without its length"));
    Reset();
    // The body is the limit in nines plus the 15 bytes of "[VER]\nridesdb=" and the newline, so it
    // is longer than qtnSmallFileMaxBytes whatever that value is. No signature is served, since
    // the download must stop first.
    fHttp->ServeReply(lTarget, lStatus, "[VER]\nridesdb=" + std::string(qtnSmallFileMaxBytes, '9') + "\n", lAnnounce);
    TqtnNetworkUpdateSession lSession(fFolders, Options());
    lSession.SetBaseUrl(BaseUrl());
    lSession.Request(cUpdateRides);
    lSession.RunQueuedRequests();
    EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 3}));
    // A stopped download leaves no partial file behind, not even a .tmp.
    EXPECT_TRUE(fs::is_empty(Temp()));
  }
}

// A version.ini trickled a few bytes a second ends at the low-speed limit
// (1 s here); the bound only guards against a hang.
TEST_F(UpdateSession, TricklingVersionIniEndsAtTheLowSpeedLimit) {
  // The trickle applies only to version.ini, so the result shows how that one slow transfer ends.
  fHttp->SetTrickle(std::string(qtnServiceDownloadPath) + "version.ini", 4);
  TqtnNetworkUpdateSession lSession(fFolders, Options());
  lSession.SetBaseUrl(BaseUrl());
  lSession.Request(cUpdateRides);
  const auto lStart = std::chrono::steady_clock::now();
  lSession.RunQueuedRequests();
  // 15 s is far above the 1 s limit; it only catches a run that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, std::chrono::seconds(15));
  EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 3}));
  EXPECT_TRUE(fs::is_empty(Temp()));
  EXPECT_FALSE(lSession.IsBusy());
}

// With the default settings the URLs name no host, so the session gives up with code 3 before
// opening any connection, for downloads and the nickname post alike.
TEST_F(UpdateSession, WithoutHostNothingIsRequested) {
  ServeVersions(Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
  TqtnNetworkUpdateSession lSession(fFolders, Options());
  lSession.SetBaseUrl(qtnServiceDownloadBase());  // the settings name no host
  lSession.SetApiUrl(qtnServiceApiUrl());
  lSession.Request(cUpdateRides | cUpdateNicknameList);
  lSession.RunQueuedRequests();
  EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 3}));
  // Counts connections, not requests, so even a connection attempt without a request would fail
  // this check.
  EXPECT_EQ(fHttp->Connections(), 0);
}

// With a clock that never moves, a long download still produces only one heartbeat, which has
// counter 0.
TEST_F(UpdateSession, HeartbeatsAtMostOnePer100Milliseconds) {
  ServeVersions(Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
  WriteSettings("http", 5, 5);
  // 2 << 20 is 2,097,152 bytes, raw rather than zipped. It is signed by SignServed on the next
  // line and is long enough to need many reads.
  WriteFile(fDir / "srv" / "rides.zip", std::string(2 << 20, 'r'));
  SignServed();
  // Every file except rides.xml, so rides is the only item fetched.
  for (const std::string& lFile : Without(kAllPresent, "data/videodef/rides.xml")) WriteFile(fDir / "prog" / lFile, "p");
  yrn::TyrnManualClock lClock;  // never moves: one heartbeat at most
  auto lOptions = Options();
  lOptions.fClock = &lClock;
  TqtnNetworkUpdateSession lSession(fFolders, lOptions);
  lSession.SetBaseUrl(BaseUrl());
  lSession.Request(cUpdateRides);
  lSession.RunQueuedRequests();
  EXPECT_TRUE(lSession.fRides);
  const auto lBeats = fBus.OfType<TqtnEventNetworUpdateHeartbeat>();
  // Exactly one beat: the first one is sent, and no later one is, because no time passes on this
  // clock.
  ASSERT_EQ(lBeats.size(), 1u);
  EXPECT_EQ(lBeats[0]->fCounter, 0);
}

// Moves on 60 ms at every reading.
class TSteppingClock final : public yrn::IyrnClock {
 public:
  // fetch_add returns the value before the step, so readings go start, start + 60 ms, start + 120
  // ms and so on, with Frequency counting nanoseconds.
  std::uint64_t ReadCounter(yrn::TyrnStopwatchMode) const override { return fNs.fetch_add(60'000'000); }
  std::uint64_t Frequency(yrn::TyrnStopwatchMode) const override { return 1'000'000'000; }
  yrn::TyrnStopwatchMode EffectiveMode(yrn::TyrnStopwatchMode) const override { return yrn::yrnModePerfCounter; }
  // Mutable so that the const ReadCounter can advance it. It starts far from zero, so differences
  // computed from it stay positive.
  mutable std::atomic<std::uint64_t> fNs{1'000'000'000'000'000ull};
};

// With 60 ms per reading, several heartbeats fire during one run, and their counters must go 0, 1,
// 2 and so on without restarting between version.ini, its signature and rides.zip.
TEST_F(UpdateSession, HeartbeatCounterCountsUpAcrossTransfers) {
  WriteSettings("http", 5, 5);
  ServeVersions(Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
  WriteFile(fDir / "srv" / "rides.zip", std::string(2 << 20, 'r'));
  SignServed();
  for (const std::string& lFile : Without(kAllPresent, "data/videodef/rides.xml")) WriteFile(fDir / "prog" / lFile, "p");
  TSteppingClock lClock;
  auto lOptions = Options();
  lOptions.fClock = &lClock;
  TqtnNetworkUpdateSession lSession(fFolders, lOptions);
  lSession.SetBaseUrl(BaseUrl());
  lSession.Request(cUpdateRides);
  lSession.RunQueuedRequests();
  const auto lBeats = fBus.OfType<TqtnEventNetworUpdateHeartbeat>();
  ASSERT_GE(lBeats.size(), 2u);
  // The check below bounds the number of beats by the readings taken. After n readings fNs is
  // start + n * 60 ms, so the right side is (n + 1) * 60 ms, and the check requires 2 * beats <= n
  // + 1; for example, 3 beats need at least 5 readings.
  for (std::size_t i = 0; i < lBeats.size(); ++i) EXPECT_EQ(lBeats[i]->fCounter, static_cast<std::int32_t>(i));
  // Every beat took at least two readings of the clock (120 ms >= 100 ms).
  EXPECT_LE(lBeats.size() * 2 * 60'000'000ull, lClock.fNs.load() - 1'000'000'000'000'000ull + 60'000'000ull);
}

// ---- Nicknames ---------------------------------------------------------------

std::string AccountReply(int aCode, const std::string& aNick = "", int aId = 0) {
  // With aNick empty the reply carries only error_code and message. Otherwise it adds nickname and
  // customer_id; for example, AccountReply(0, "SPEEDY", 42) gives "<p>response JSON:
  // {"result":{"error_code":0,"message":"m","nickname":"SPEEDY","customer_id":42}}", so the JSON
  // must be found after the marker inside HTML.
  std::string lResult = "{\"result\":{\"error_code\":" + std::to_string(aCode) + ",\"message\":\"m\"";
  if (!aNick.empty()) lResult += ",\"nickname\":\"" + aNick + "\",\"customer_id\":" + std::to_string(aId);
  return "<p>response JSON: " + lResult + "}}";
}

// One registration scenario: the API replies queued in order, the POST actions expected, the codes
// of 29 and above, and the nickname event if one is expected.
struct TNickRow {
  const char* fWhat;
  std::vector<std::pair<int, std::string>> fReplies;  // status, body
  std::vector<std::string> fActions;                  // posted, in order
  std::vector<int> fCodes;                            // the registration codes
  // Nickname and result value of the single TqtnEventNetworkGotNick; none means no such event.
  std::optional<std::pair<std::string, int>> fGotNick;
};

// Each POST takes the next queued reply in turn, so fReplies lines up with fActions one to one.
TEST_F(UpdateSession, RegistrationTable) {
  // A list with one entry, customer 42 named Speedy; the last reply in every row.
  const std::string lList =
      "response JSON: {\"result\":{\"error_code\":0,\"message\":\"\",\"list\":[{\"oc_customer_id\":42,\"nickname\":"
      "\"Speedy\"}]}}";
  // In the first row get_nickname already returns the nickname in other letter case, so
  // register_nickname is never posted. Code 5 gives 31 even inside a 500 reply, and replies
  // without usable JSON, or with mistyped fields, give 30.
  const std::vector<TNickRow> lRows = {
      {"account already has the nickname in other letter case",
       {{200, AccountReply(0, "SPEEDY", 42)}, {200, lList}},
       {"get_nickname", "get_nickname_list"}, {29, 33}, std::make_pair(std::string("SPEEDY"), 42)},
      {"registration succeeds",
       {{200, AccountReply(0, "Other", 42)}, {200, AccountReply(0, "Speedy", 42)}, {200, lList}},
       {"get_nickname", "register_nickname", "get_nickname_list"}, {29, 33}, std::make_pair(std::string("Speedy"), 42)},
      {"service code 5: taken", {{200, AccountReply(3)}, {200, AccountReply(5)}, {200, lList}},
       {"get_nickname", "register_nickname", "get_nickname_list"}, {29, 31}, std::nullopt},
      {"service code 3: bad login", {{200, AccountReply(3)}, {200, AccountReply(3)}, {200, lList}},
       {"get_nickname", "register_nickname", "get_nickname_list"}, {29, 32}, std::nullopt},
      {"service code 7: failure", {{200, AccountReply(3)}, {200, AccountReply(7)}, {200, lList}},
       {"get_nickname", "register_nickname", "get_nickname_list"}, {29, 30}, std::nullopt},
      {"code 5 in a reply that is not 200", {{500, "x"}, {500, AccountReply(5)}, {200, lList}},
       {"get_nickname", "register_nickname", "get_nickname_list"}, {29, 31}, std::nullopt},
      {"no JSON", {{200, "<html>"}, {200, "<html>"}, {200, lList}},
       {"get_nickname", "register_nickname", "get_nickname_list"}, {29, 30}, std::nullopt},
      {"wrong types give 30",
       {{200, "response JSON: {\"result\":{\"error_code\":0,\"message\":\"\",\"nickname\":{\"a\":1},\"customer_id\":1}}"},
        {200, "response JSON: {\"result\":{\"error_code\":0,\"message\":\"\",\"nickname\":\"Speedy\",\"customer_id\":[1]}}"},
        {200, lList}},
       {"get_nickname", "register_nickname", "get_nickname_list"}, {29, 30}, std::nullopt},
      {"result of the wrong shape gives 30", {{200, "{\"result\":[1]}"}, {200, "{\"result\":\"no\"}"}, {200, lList}},
       {"get_nickname", "register_nickname", "get_nickname_list"}, {29, 30}, std::nullopt},
  };
  // version.ini and all program files are current in every row, so only the account posts vary.
  for (const TNickRow& lRow : lRows) {
    SCOPED_TRACE(lRow.fWhat);
    Reset();
    ServeVersions(Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
    WriteFile(fDir / "prog" / "data" / "updates" / "version.ini", Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
    for (const std::string& lFile : kAllPresent) WriteFile(fDir / "prog" / lFile, "present");
    // The status defaults to 200 in AccountReply rows; the "not 200" row passes 500 explicitly.
    for (const auto& [lStatus, lBody] : lRow.fReplies) fHttp->AddApiReply(lBody, lStatus);
    TqtnNetworkUpdateSession lSession(fFolders, Options());
    lSession.SetBaseUrl(BaseUrl());
    // Queues the registration; Pending is true until the run, and false again afterwards.
    lSession.RegisterNickname(ApiUrl(), {"rider@example.org", "secret", "Speedy"});
    EXPECT_TRUE(lSession.Pending());
    lSession.RunQueuedRequests();
    std::vector<std::string> lActions;
    for (const auto& lRequest : fHttp->Requests()) {
      if (lRequest.fMethod != "POST") continue;
      lActions.push_back(lRequest.Field("action"));
      // The list post carries no email or password; the account posts carry both.
      if (lRequest.Field("action") != "get_nickname_list") {
        EXPECT_EQ(lRequest.Field("email"), "rider@example.org");
        EXPECT_EQ(lRequest.Field("password"), "secret");
      }
      if (lRequest.Field("action") == "register_nickname") {
        EXPECT_EQ(lRequest.Field("nickname"), "Speedy");
      }
    }
    EXPECT_EQ(lActions, lRow.fActions);
    std::vector<int> lCodes;
    // Codes below 29 come from the version.ini step and are left out here.
    for (const int lCode : fBus.Codes()) {
      if (lCode >= 29) lCodes.push_back(lCode);
    }
    EXPECT_EQ(lCodes, lRow.fCodes);
    const auto lGot = fBus.OfType<TqtnEventNetworkGotNick>();
    if (lRow.fGotNick) {
      ASSERT_EQ(lGot.size(), 1u);
      EXPECT_EQ(lGot[0]->fNickname, lRow.fGotNick->first);
      EXPECT_EQ(lGot[0]->fResult, lRow.fGotNick->second);
      // The nickname event comes right after code 33.
      const auto lEvents = fBus.Events();
      // Walks adjacent pairs so that any GotNick event must directly follow a session event with
      // state 33.
      for (std::size_t i = 0; i + 1 < lEvents.size(); ++i) {
        if (typeid(*lEvents[i + 1]) == typeid(TqtnEventNetworkGotNick)) {
          ASSERT_EQ(typeid(*lEvents[i]), typeid(TqtnEventNetworUpdateSession));
          EXPECT_EQ(static_cast<const TqtnEventNetworUpdateSession&>(*lEvents[i]).fState, 33);
        }
      }
    } else {
      EXPECT_TRUE(lGot.empty());
    }
    // The list step ran after the registration and posted its table.
    const auto lTables = fBus.OfType<TqtnEventNetworGotNickTable>();
    // Posted once in every row, including those where registration failed.
    ASSERT_EQ(lTables.size(), 1u);
    EXPECT_EQ(lTables[0]->fTable.at(0).Nickname, "Speedy");
    // The password is cleared whatever the outcome.
    EXPECT_TRUE(lSession.PasswordCleared());
    EXPECT_FALSE(lSession.Pending());
  }
}

// An API URL without a scheme to another host must not receive the password: codes 29 then 30, no
// POST of any kind, and the password still cleared.
TEST_F(UpdateSession, PasswordOnlyOverHttpsOrToThisMachine) {
  ServeVersions(Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
  WriteFile(fDir / "prog" / "data" / "updates" / "version.ini", Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
  for (const std::string& lFile : kAllPresent) WriteFile(fDir / "prog" / lFile, "present");
  TqtnNetworkUpdateSession lSession(fFolders, Options());
  lSession.SetBaseUrl(BaseUrl());
  // Plain http to a host that is not this machine: nothing with the password goes out.
  lSession.RegisterNickname("updates.example.org/zelvo_api/index.php", {"rider@example.org", "secret", "Speedy"});
  // Set after RegisterNickname, which already received its own URL; this only makes sure the list
  // step would use the same host.
  lSession.SetApiUrl("updates.example.org/zelvo_api/index.php");
  lSession.RunQueuedRequests();
  std::vector<int> lCodes;
  for (const int lCode : fBus.Codes()) {
    if (lCode >= 29) lCodes.push_back(lCode);
  }
  // 30 is the same code that a failed request gives in the registration table.
  EXPECT_EQ(lCodes, (std::vector<int>{29, 30}));
  // Not even get_nickname_list is posted, though it carries no password.
  for (const auto& lRequest : fHttp->Requests()) EXPECT_NE(lRequest.fMethod, "POST");
  EXPECT_TRUE(lSession.PasswordCleared());
}

// "Łukasz" starts with a letter outside code page 1252, so after get_nickname the
// register_nickname post is skipped, only the list follows, and the last code is 30.
TEST_F(UpdateSession, NicknameWithCharacterOutsideCodePage1252IsNotRegistered) {
  ServeVersions(Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
  WriteFile(fDir / "prog" / "data" / "updates" / "version.ini", Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
  for (const std::string& lFile : kAllPresent) WriteFile(fDir / "prog" / lFile, "present");
  // The reply to get_nickname returns a different nickname, so registration would be the next step
  // if the name were allowed.
  fHttp->AddApiReply(AccountReply(0, "Old", 1));
  // Reply to the list post; an object without "result".
  fHttp->AddApiReply("{}");
  TqtnNetworkUpdateSession lSession(fFolders, Options());
  lSession.SetBaseUrl(BaseUrl());
  lSession.RegisterNickname(ApiUrl(), {"rider@example.org", "secret", "Łukasz"});
  lSession.RunQueuedRequests();
  std::vector<std::string> lActions;
  for (const auto& lRequest : fHttp->Requests()) {
    if (lRequest.fMethod == "POST") lActions.push_back(lRequest.Field("action"));
  }
  // get_nickname is posted before the name is rejected, so the check happens after that first
  // account post.
  EXPECT_EQ(lActions, (std::vector<std::string>{"get_nickname", "get_nickname_list"}));
  EXPECT_EQ(fBus.Codes().back(), 30);
}

// Each case serves one reply to the list post and checks which entries reach the table event;
// entries with a missing or mistyped field are dropped one by one.
TEST_F(UpdateSession, NicknameListTable) {
  struct TCase {
    const char* fWhat;
    std::string fReply;
    std::optional<TqtnNickTable> fTable;  // none: no table event
  };
  // Id 0 is kept while an entry without a nickname is dropped. The string id "3" is kept as 3, and
  // the nickname keeps its braces and quote as they are. A list that is not an array, or JSON cut
  // off short, gives no event.
  const std::vector<TCase> lCases = {
      {"an element without nickname dropped, id 0 kept",
       "response JSON: {\"result\":{\"error_code\":0,\"message\":\"\",\"list\":[{\"oc_customer_id\":5},"
       "{\"oc_customer_id\":0,\"nickname\":\"Zero\"},{\"oc_customer_id\":6,\"nickname\":\"Six\"}]}}",
       TqtnNickTable{{0, "Zero"}, {6, "Six"}}},
      {"only incomplete elements", "{\"result\":{\"error_code\":0,\"message\":\"\",\"list\":[{\"nickname\":\"a\"}]}}",
       std::nullopt},
      {"wrong-typed id or nickname dropped, the rest posted",
       "{\"result\":{\"error_code\":0,\"message\":\"\",\"list\":[{\"oc_customer_id\":[1],\"nickname\":\"A\"},"
       "{\"oc_customer_id\":2,\"nickname\":{\"x\":1}},{\"oc_customer_id\":\"3\",\"nickname\":\"C}{\\\"\"}]}}",
       TqtnNickTable{{3, "C}{\""}}},
      {"wrong shape", "{\"result\":{\"error_code\":0,\"message\":\"\",\"list\":5}}", std::nullopt},
      {"no JSON", "response JSON: {\"result\":", std::nullopt},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    Reset();
    ServeVersions(Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
    WriteFile(fDir / "prog" / "data" / "updates" / "version.ini", Ver("1.0.0.0", "1.0.0.0", 5, 1, 1, 3));
    for (const std::string& lFile : kAllPresent) WriteFile(fDir / "prog" / lFile, "present");
    // The only API reply; RequestNicknameList posts exactly once.
    fHttp->AddApiReply(lCase.fReply);
    TqtnNetworkUpdateSession lSession(fFolders, Options());
    lSession.SetBaseUrl(BaseUrl());
    lSession.RequestNicknameList(ApiUrl());
    lSession.RunQueuedRequests();
    const auto lRequests = fHttp->Requests();
    // version.ini is fetched and checked first, so the post comes third.
    ASSERT_EQ(lRequests.size(), 3u);  // version.ini, its signature, the post
    // The whole form body is fixed: action and customer id 0, with no account fields.
    EXPECT_EQ(lRequests[2].fBody, "action=get_nickname_list&oc_customer_id=0");
    const auto lTables = fBus.OfType<TqtnEventNetworGotNickTable>();
    // No table event for these cases, so the per-entry checks are skipped.
    if (!lCase.fTable) {
      EXPECT_TRUE(lTables.empty());
      continue;
    }
    ASSERT_EQ(lTables.size(), 1u);
    ASSERT_EQ(lTables[0]->fTable.size(), lCase.fTable->size());
    for (std::size_t i = 0; i < lCase.fTable->size(); ++i) {
      EXPECT_EQ(lTables[0]->fTable[i].RiderId, (*lCase.fTable)[i].RiderId);
      EXPECT_EQ(lTables[0]->fTable[i].Nickname, (*lCase.fTable)[i].Nickname);
    }
  }
}

}  // namespace
}  // namespace qtn
