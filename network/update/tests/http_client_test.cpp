/*
 * Tests of TqtnHttpClient against the fixture's local test server: downloads of small files and
 * packages, form posts, and the refusals that send nothing. Each test writes files into the served
 * folder or arms a fault, trickle or reply on fHttp. It then calls DownloadFile or PostForm and
 * inspects the target, its ".tmp" companion, and the requests and connections the server saw.
 * Settings are rewritten mid-test with WriteSettings, and the settings file is loaded again
 * whenever keys are appended, so the order of steps within a test matters.
 */
#include "network/update/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "network/update/tests/update_test_support.h"

namespace qtn {
namespace {

using test::TqtnHttpTestServer;
namespace fs = std::filesystem;
// The download kind picks the limits: small files are capped at qtnSmallFileMaxBytes, packages at
// the max_package_bytes setting, as RepliesStopAtTheirLimit shows.
constexpr auto kSmall = TqtnDownloadKind::SmallFile;
constexpr auto kPackage = TqtnDownloadKind::Package;

// One client per test; the served folder, the server fHttp and the temporary folder come from
// UpdateFixture.
class HttpClient : public test::UpdateFixture {
 protected:
  TqtnHttpClient fClient;
};

TEST_F(HttpClient, DownloadCarriesHeaderLinesKeyAndDoubleSlash) {
  WriteFile(fDir / "srv" / "version.ini", "[VER]\nsoftware=1.2.3.4\n");
  const fs::path lTarget = Temp() / "version.ini";
  // The double slash in the request line comes from qtnServiceDownloadPath inside BaseUrl, and the
  // key header carries the fixture's test key.
  ASSERT_TRUE(fClient.DownloadFile(BaseUrl() + "version.ini", lTarget, false, kSmall));
  EXPECT_EQ(ReadFile(lTarget), "[VER]\nsoftware=1.2.3.4\n");
  // After a successful download the data is only in the target; no ".tmp" is left behind.
  EXPECT_FALSE(fs::exists(Temp() / "version.ini.tmp"));
  const auto lRequests = fHttp->Requests();
  ASSERT_EQ(lRequests.size(), 1u);
  EXPECT_EQ(lRequests[0].fRequestLine, "GET //yrn_zelvo/version.ini HTTP/1.1");
  EXPECT_EQ(lRequests[0].Header("Accept"), "text/html, */*");
  EXPECT_EQ(lRequests[0].Header("User-Agent"), "Mozilla/3.0 (compatible; TALWinHttpClient)");
  EXPECT_EQ(lRequests[0].Header("X-Api-Zelvo-Key"), test::kTestKey);
}

TEST_F(HttpClient, StatusOtherThan200KeepsTheTmpFileUntilTheNextTry) {
  WriteFile(fDir / "srv" / "rides.zip", "package");
  const fs::path lTarget = Temp() / "rides.zip";
  // Both 404 and 500 leave the ".tmp" in place and create no target; the successful try that
  // follows removes the ".tmp".
  for (const auto lFault : {TqtnHttpTestServer::TFault::Status404, TqtnHttpTestServer::TFault::Status500}) {
    fHttp->SetFault("//yrn_zelvo/rides.zip", lFault);
    EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "rides.zip", lTarget, false, kPackage));
    EXPECT_TRUE(fs::exists(Temp() / "rides.zip.tmp"));
    EXPECT_FALSE(fs::exists(lTarget));
  }
  fHttp->SetFault("//yrn_zelvo/rides.zip", TqtnHttpTestServer::TFault::None);
  ASSERT_TRUE(fClient.DownloadFile(BaseUrl() + "rides.zip", lTarget, false, kPackage));
  EXPECT_EQ(ReadFile(lTarget), "package");
  EXPECT_FALSE(fs::exists(Temp() / "rides.zip.tmp"));
}

TEST_F(HttpClient, ConnectionClosedMidBodyDeletesTheTmpFileAndKeepsTheOldFile) {
  WriteFile(fDir / "srv" / "video.zip", std::string(100000, 'v'));
  // An earlier download at the target must survive a broken transfer; only a complete body
  // replaces it.
  WriteFile(Temp() / "video.zip", "older download");
  fHttp->SetFault("//yrn_zelvo/video.zip", TqtnHttpTestServer::TFault::CloseMidBody);
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "video.zip", Temp() / "video.zip", false, kPackage));
  // Unlike a reply other than 200, a body cut off mid-transfer removes its ".tmp".
  EXPECT_FALSE(fs::exists(Temp() / "video.zip.tmp"));
  EXPECT_EQ(ReadFile(Temp() / "video.zip"), "older download");
}

TEST_F(HttpClient, StalledServerFailsAtTheLowSpeedLimit) {
  WriteFile(fDir / "srv" / "video1.zip", std::string(100000, 'v'));
  fHttp->SetFault("//yrn_zelvo/video1.zip", TqtnHttpTestServer::TFault::Stall);
  const auto lStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "video1.zip", Temp() / "video1.zip", false, kPackage));
  // The limit is 1 s; the bound only guards against a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, std::chrono::seconds(15));
  // Exactly one stall started, so the client did not try the stalled path again.
  EXPECT_EQ(fHttp->StallsStarted(), 1);
  EXPECT_FALSE(fs::exists(Temp() / "video1.zip.tmp"));
}

TEST_F(HttpClient, ProgressCallbackAbortsAndDeletesTheTmpFile) {
  WriteFile(fDir / "srv" / "video2.zip", std::string(100000, 'v'));
  fHttp->SetFault("//yrn_zelvo/video2.zip", TqtnHttpTestServer::TFault::Stall);
  int lCalls = 0;
  // The callback returns true on its first call and false from its second on, which aborts the
  // stalled transfer.
  fClient.SetProgress([&](bool) { return ++lCalls < 2; });
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "video2.zip", Temp() / "video2.zip", false, kPackage));
  EXPECT_FALSE(fs::exists(Temp() / "video2.zip.tmp"));
}

TEST_F(HttpClient, FormFieldsInOrderInCodePage1252) {
  // Every post gets this canned reply, and PostForm hands it back unchanged in lReply.
  fHttp->AddApiReply("response JSON: {}");
  std::string lReply;
  ASSERT_TRUE(fClient.PostForm(ApiUrl(), {{"action", "register_nickname"}, {"email", "a+b@x.org"},
                                          {"password", "p&ss=1 "}, {"nickname", "Zoé€"}},
                               lReply));
  EXPECT_EQ(lReply, "response JSON: {}");
  const auto lRequests = fHttp->Requests();
  ASSERT_EQ(lRequests.size(), 1u);
  EXPECT_EQ(lRequests[0].fRequestLine, "POST /zelvo_api/index.php HTTP/1.1");
  EXPECT_EQ(lRequests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(lRequests[0].Header("X-Api-Zelvo-Key"), test::kTestKey);
  // Fields keep their given order and are percent-encoded: '+', '@', '&', '=' and the space become
  // escapes, while 'é' and '€' go out as single code-page-1252 bytes, not as UTF-8.
  EXPECT_EQ(lRequests[0].fBody,
            "action=register_nickname&email=a%2Bb%40x.org&password=p%26ss%3D1%20&nickname=Zo%E9%80");
  // The server decodes the field back to the raw bytes it received.
  EXPECT_EQ(lRequests[0].Field("nickname"), "Zo\xe9\x80");
}

TEST_F(HttpClient, FieldOutsideCodePage1252IsNotPosted) {
  fHttp->AddApiReply("{}");
  std::string lReply;
  // A character outside code page 1252 and an invalid UTF-8 byte both make the post fail before
  // any connection is made, as the zero count below confirms.
  EXPECT_FALSE(fClient.PostForm(ApiUrl(), {{"action", "register_nickname"}, {"nickname", "Łukasz"}}, lReply));
  EXPECT_FALSE(fClient.PostForm(ApiUrl(), {{"action", "register_nickname"}, {"nickname", "bad\xff"}}, lReply));
  EXPECT_EQ(fHttp->Connections(), 0);
}

TEST_F(HttpClient, NothingIsSentWithoutHostKeyOrKnownScheme) {
  std::string lReply;
  // No host: the URLs the contract builds are empty or begin with "/".
  EXPECT_EQ(qtnServiceDownloadBase(), "");
  EXPECT_EQ(qtnServiceApiUrl(), "");
  // A URL beginning with "/" has no host, so nothing is requested and no ".tmp" is created.
  EXPECT_FALSE(fClient.DownloadFile("//yrn_zelvo/version.ini", Temp() / "version.ini", false, kSmall));
  EXPECT_FALSE(fClient.PostForm("", {{"action", "get_nickname_list"}}, lReply));
  EXPECT_FALSE(fs::exists(Temp() / "version.ini.tmp"));
  // A scheme other than http or https.
  WriteSettings("ftp", 2, 1);
  EXPECT_EQ(TqtnHttpClient::Scheme(false), "");
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "version.ini", Temp() / "version.ini", false, kSmall));
  // No well-formed key.
  WriteSettings("http", 2, 1);
  // An eight-character key is not the required 29 upper-case hexadecimal characters, so the
  // download is refused.
  WriteFile(fDir / "keys.ini", "service_api_key = 41424344\n");
  yrn::yrnSetProgramKeyFile(fDir / "keys.ini");
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "version.ini", Temp() / "version.ini", false, kSmall));
  // None of the three refusals opened a connection to the test server.
  EXPECT_EQ(fHttp->Connections(), 0);
  // With a host the contract's addresses follow it.
  WriteSettings("https", 2, 1, "updates.example.org");
  EXPECT_EQ(qtnServiceDownloadBase(), "updates.example.org//yrn_zelvo/");
  EXPECT_EQ(qtnServiceApiUrl(), "updates.example.org/zelvo_api/index.php");
  EXPECT_EQ(TqtnHttpClient::Scheme(false), "https");
}

// The service counts as configured only with a host the addresses accept.
TEST_F(HttpClient, ConfiguredOnlyWithAHostThatIsContacted) {
  // For each host, "configured" must also equal a non-empty download base, which keeps the two
  // functions in step.
  const struct {
    const char* Host;
    bool Configured;
  } kCases[] = {
      {"", false},
      {"updates.example.org", true},
      {"updates.example.org:8443", true},
      {"user@updates.example.org", false},
      {"localhost:1@other.host", false},
      {"updates.example.org/x", false},
      {"a:b@c", false},
  };
  for (const auto& c : kCases) {
    WriteSettings("https", 2, 1, c.Host);
    EXPECT_EQ(qtnUpdateServiceConfigured(), c.Configured) << c.Host;
    EXPECT_EQ(qtnUpdateServiceConfigured(), !qtnServiceDownloadBase().empty()) << c.Host;
  }
}

TEST_F(HttpClient, RefusedConnectionFailsWithoutTmpFile) {
  const std::string lHost = fHttp->Host();
  // Resetting the server leaves nothing listening at lHost, so the download must fail before any
  // ".tmp" is created.
  fHttp.reset();  // nothing listens there any more
  EXPECT_FALSE(fClient.DownloadFile(lHost + "//yrn_zelvo/version.ini", Temp() / "version.ini", false, kSmall));
  EXPECT_FALSE(fs::exists(Temp() / "version.ini.tmp"));
}

TEST_F(HttpClient, TestServerServesAnyPrefixFromAFolder) {
  WriteFile(fDir / "tiles" / "3" / "4" / "5.png", "tile bytes");
  // ServeFolder maps a URL prefix onto a folder, so a nested path resolves to the file below it; a
  // path to a missing file makes the download fail.
  fHttp->ServeFolder("/tiles/", fDir / "tiles");
  ASSERT_TRUE(fClient.DownloadFile(fHttp->Host() + "/tiles/3/4/5.png", Temp() / "tile.png", false, kSmall));
  EXPECT_EQ(ReadFile(Temp() / "tile.png"), "tile bytes");
  EXPECT_FALSE(fClient.DownloadFile(fHttp->Host() + "/tiles/3/4/6.png", Temp() / "tile.png", false, kSmall));
}

// A password goes out over plain http only to this machine, decided on the
// host libcurl connects to.
TEST(LoopbackUrl, Table) {
  // As these cases show, loopback means "localhost" in any letter case, a 127 address, or [::1],
  // each with an optional port and path.
  for (const char* lUrl : {"localhost", "127.0.0.1:8080", "[::1]", "127.0.0.2", "LOCALHOST:80/zelvo_api/index.php",
                           "[::1]:443/x", "127.1.2.3"}) {
    EXPECT_TRUE(qtnIsLoopbackUrl(lUrl)) << lUrl;
  }
  // Anything with user information before an "@" is refused even when a loopback name appears,
  // because the connection would go to the host after the "@". Look-alikes such as a loopback name
  // followed by more domain labels are refused too.
  for (const char* lUrl : {"localhost:1@other.host", "127.0.0.1:80@other.host", "[::1]:1@other.host",
                           "user@localhost", "localhost.other.host", "", "example.org", "127.0.0.1.example.org",
                           "128.0.0.1", "[::2]", "10.0.0.1", ":pw@localhost/x", "localhost@127.0.0.1"}) {
    EXPECT_FALSE(qtnIsLoopbackUrl(lUrl)) << lUrl;
  }
}

// A service address with user information (or more than a host and port)
// contacts nothing, whatever the request.
TEST_F(HttpClient, AddressesWithUserInformationSendNothing) {
  // Each of these hosts has user information, a path or a fragment, and each makes both addresses
  // empty.
  for (const char* lHost : {"localhost:1@other.host", "user@updates.example.org", "updates.example.org/x",
                            "updates.example.org#x", "a:b@c"}) {
    WriteSettings("http", 2, 1, lHost);
    EXPECT_EQ(qtnServiceDownloadBase(), "") << lHost;
    EXPECT_EQ(qtnServiceApiUrl(), "") << lHost;
  }
  // A host with a port is still accepted and keeps its port.
  WriteSettings("http", 2, 1, "updates.example.org:8443");
  EXPECT_EQ(qtnServiceDownloadBase(), "updates.example.org:8443//yrn_zelvo/");
  // Given directly, such a URL is not sent either.
  WriteFile(fDir / "srv" / "version.ini", "[VER]\n");
  // URLs built by hand bypass the address functions, so DownloadFile and PostForm must refuse them
  // on their own.
  const std::string lUser = "user@" + fHttp->Host() + std::string(qtnServiceDownloadPath) + "version.ini";
  const std::string lPort = "127.0.0.1:80@" + fHttp->Host() + std::string(qtnServiceDownloadPath) + "version.ini";
  EXPECT_FALSE(fClient.DownloadFile(lUser, Temp() / "version.ini", false, kSmall));
  EXPECT_FALSE(fClient.DownloadFile(lPort, Temp() / "version.ini", false, kSmall));
  std::string lReply;
  EXPECT_FALSE(fClient.PostForm("user@" + ApiUrl(), {{"action", "get_nickname_list"}}, lReply));
  EXPECT_EQ(fHttp->Connections(), 0);
}

// Every reply is bounded by what its file can be: past the limit the
// transfer fails and its ".tmp" goes, also for a reply other than 200 and
// for a reply that does not announce its length.
TEST_F(HttpClient, RepliesStopAtTheirLimit) {
  // max_package_bytes is appended after WriteSettings and the file is loaded again, so packages
  // are capped at 5000 bytes here.
  WriteSettings("http", 2, 1);
  {
    std::ofstream lOut(fDir / "service.ini", std::ios::app);
    lOut << "max_package_bytes = 5000\n";
  }
  yrn::yrnSetServiceSettingsFile(fDir / "service.ini");
  // kMiB is exactly qtnSmallFileMaxBytes, 1048576 bytes, the largest small file allowed.
  const std::string kMiB(qtnSmallFileMaxBytes, 'v');
  struct TCase {
    const char* fWhat;
    int fStatus;
    std::string fBody;
    bool fAnnounce;
    TqtnDownloadKind fKind;
    bool fOk;
    bool fTmpStays;
  };
  // A body at the limit succeeds and one byte more fails, whether or not its length is announced.
  // A 404 keeps its ".tmp" only while its body fits; past the limit the ".tmp" is removed even for
  // a reply other than 200.
  const TCase lCases[] = {
      {"small file of 1 MiB", 200, kMiB, true, kSmall, true, false},
      {"small file one byte longer", 200, kMiB + "v", true, kSmall, false, false},
      {"unannounced, one byte longer", 200, kMiB + "v", false, kSmall, false, false},
      {"404 body under the limit", 404, "not here", true, kSmall, false, true},
      {"404 body over the limit", 404, kMiB + kMiB, true, kSmall, false, false},
      {"unannounced 404 body over the limit", 404, kMiB + kMiB, false, kSmall, false, false},
      {"package at max_package_bytes", 200, std::string(5000, 'p'), true, kPackage, true, false},
      {"package one byte longer", 200, std::string(5001, 'p'), false, kPackage, false, false},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    // The temporary folder is emptied for each case, so a ".tmp" left by an earlier case cannot
    // satisfy the check.
    fs::remove_all(Temp());
    fs::create_directories(Temp());
    // Each case serves its own status, body and length announcement at the same path, "file".
    fHttp->ServeReply(std::string(qtnServiceDownloadPath) + "file", lCase.fStatus, lCase.fBody, lCase.fAnnounce);
    EXPECT_EQ(fClient.DownloadFile(BaseUrl() + "file", Temp() / "file", false, lCase.fKind), lCase.fOk);
    EXPECT_EQ(fs::exists(Temp() / "file.tmp"), lCase.fTmpStays);
    EXPECT_EQ(fs::exists(Temp() / "file"), lCase.fOk);
  }
}

// A server that sends a few bytes a second never meets the low-speed
// limit (1024 bytes a second by default): the transfer ends after the
// configured 1 s. The bound only guards against a hang.
TEST_F(HttpClient, TricklingReplyEndsAtTheLowSpeedLimit) {
  WriteSettings("http", 2, 1);
  // Four bytes a second stays under the default low-speed limit, so the transfer stops once the
  // configured 1 s has passed.
  fHttp->SetTrickle("//yrn_zelvo/video3.zip", 4);
  const auto lStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "video3.zip", Temp() / "video3.zip", false, kPackage));
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, std::chrono::seconds(15));
  EXPECT_FALSE(fs::exists(Temp() / "video3.zip.tmp"));
}

// A small file that comes fast enough for the low-speed limit but never
// ends stops at the overall limit of small files (2 s here).
TEST_F(HttpClient, SmallFilesEndAtTheOverallLimit) {
  WriteSettings("http", 2, 1);
  {
    std::ofstream lOut(fDir / "service.ini", std::ios::app);
    // With the low-speed limit lowered to 10 bytes a second, a 400-byte-a-second trickle passes
    // it, so only the 2 s overall limit for small files can end the transfer.
    lOut << "low_speed_limit_bytes = 10\nsmall_file_timeout_seconds = 2\n";
  }
  yrn::yrnSetServiceSettingsFile(fDir / "service.ini");
  fHttp->SetTrickle("//yrn_zelvo/version.ini", 400);
  const auto lStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "version.ini", Temp() / "version.ini", false, kSmall));
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, std::chrono::seconds(15));
  EXPECT_FALSE(fs::exists(Temp() / "version.ini.tmp"));
  std::string lReply;
  // A form post whose reply trickles this way also fails.
  fHttp->SetTrickle(std::string(qtnServiceApiPath), 400);
  EXPECT_FALSE(fClient.PostForm(ApiUrl(), {{"action", "get_nickname_list"}}, lReply));
}

}  // namespace
}  // namespace qtn
