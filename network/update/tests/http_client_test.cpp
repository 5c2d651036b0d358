#include "network/update/http_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "network/update/tests/update_test_support.h"

namespace qtn {
namespace {

using test::TqtnHttpTestServer;
namespace fs = std::filesystem;

class HttpClient : public test::UpdateFixture {
 protected:
  TqtnHttpClient fClient;
};

TEST_F(HttpClient, DownloadCarriesHeaderLinesKeyAndDoubleSlash) {
  WriteFile(fDir / "srv" / "version.ini", "[VER]\nsoftware=1.2.3.4\n");
  const fs::path lTarget = Temp() / "version.ini";
  ASSERT_TRUE(fClient.DownloadFile(BaseUrl() + "version.ini", lTarget, false));
  EXPECT_EQ(ReadFile(lTarget), "[VER]\nsoftware=1.2.3.4\n");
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
  for (const auto lFault : {TqtnHttpTestServer::TFault::Status404, TqtnHttpTestServer::TFault::Status500}) {
    fHttp->SetFault("//yrn_zelvo/rides.zip", lFault);
    EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "rides.zip", lTarget, false));
    EXPECT_TRUE(fs::exists(Temp() / "rides.zip.tmp"));
    EXPECT_FALSE(fs::exists(lTarget));
  }
  fHttp->SetFault("//yrn_zelvo/rides.zip", TqtnHttpTestServer::TFault::None);
  ASSERT_TRUE(fClient.DownloadFile(BaseUrl() + "rides.zip", lTarget, false));
  EXPECT_EQ(ReadFile(lTarget), "package");
  EXPECT_FALSE(fs::exists(Temp() / "rides.zip.tmp"));
}

TEST_F(HttpClient, ConnectionClosedMidBodyDeletesTheTmpFileAndKeepsTheOldFile) {
  WriteFile(fDir / "srv" / "video.zip", std::string(100000, 'v'));
  WriteFile(Temp() / "video.zip", "older download");
  fHttp->SetFault("//yrn_zelvo/video.zip", TqtnHttpTestServer::TFault::CloseMidBody);
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "video.zip", Temp() / "video.zip", false));
  EXPECT_FALSE(fs::exists(Temp() / "video.zip.tmp"));
  EXPECT_EQ(ReadFile(Temp() / "video.zip"), "older download");
}

TEST_F(HttpClient, StalledServerFailsAtTheLowSpeedLimit) {
  WriteFile(fDir / "srv" / "video1.zip", std::string(100000, 'v'));
  fHttp->SetFault("//yrn_zelvo/video1.zip", TqtnHttpTestServer::TFault::Stall);
  const auto lStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "video1.zip", Temp() / "video1.zip", false));
  // The limit is 1 s; the bound only guards against a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, std::chrono::seconds(15));
  EXPECT_EQ(fHttp->StallsStarted(), 1);
  EXPECT_FALSE(fs::exists(Temp() / "video1.zip.tmp"));
}

TEST_F(HttpClient, ProgressCallbackAbortsAndDeletesTheTmpFile) {
  WriteFile(fDir / "srv" / "video2.zip", std::string(100000, 'v'));
  fHttp->SetFault("//yrn_zelvo/video2.zip", TqtnHttpTestServer::TFault::Stall);
  int lCalls = 0;
  fClient.SetProgress([&](bool) { return ++lCalls < 2; });
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "video2.zip", Temp() / "video2.zip", false));
  EXPECT_FALSE(fs::exists(Temp() / "video2.zip.tmp"));
}

TEST_F(HttpClient, FormFieldsInOrderInCodePage1252) {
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
  EXPECT_EQ(lRequests[0].fBody,
            "action=register_nickname&email=a%2Bb%40x.org&password=p%26ss%3D1%20&nickname=Zo%E9%80");
  EXPECT_EQ(lRequests[0].Field("nickname"), "Zo\xe9\x80");
}

TEST_F(HttpClient, FieldOutsideCodePage1252IsNotPosted) {
  fHttp->AddApiReply("{}");
  std::string lReply;
  EXPECT_FALSE(fClient.PostForm(ApiUrl(), {{"action", "register_nickname"}, {"nickname", "Łukasz"}}, lReply));
  EXPECT_FALSE(fClient.PostForm(ApiUrl(), {{"action", "register_nickname"}, {"nickname", "bad\xff"}}, lReply));
  EXPECT_EQ(fHttp->Connections(), 0);
}

TEST_F(HttpClient, NothingIsSentWithoutHostKeyOrKnownScheme) {
  std::string lReply;
  // No host: the URLs the contract builds are empty or begin with "/".
  EXPECT_EQ(qtnServiceDownloadBase(), "");
  EXPECT_EQ(qtnServiceApiUrl(), "");
  EXPECT_FALSE(fClient.DownloadFile("//yrn_zelvo/version.ini", Temp() / "version.ini", false));
  EXPECT_FALSE(fClient.PostForm("", {{"action", "get_nickname_list"}}, lReply));
  EXPECT_FALSE(fs::exists(Temp() / "version.ini.tmp"));
  // A scheme other than http or https.
  WriteSettings("ftp", 2, 1);
  EXPECT_EQ(TqtnHttpClient::Scheme(false), "");
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "version.ini", Temp() / "version.ini", false));
  // No well-formed key.
  WriteSettings("http", 2, 1);
  WriteFile(fDir / "keys.ini", "service_api_key = 41424344\n");
  yrn::yrnSetProgramKeyFile(fDir / "keys.ini");
  EXPECT_FALSE(fClient.DownloadFile(BaseUrl() + "version.ini", Temp() / "version.ini", false));
  EXPECT_EQ(fHttp->Connections(), 0);
  // With a host the contract's addresses follow it.
  WriteSettings("https", 2, 1, "updates.example.org");
  EXPECT_EQ(qtnServiceDownloadBase(), "updates.example.org//yrn_zelvo/");
  EXPECT_EQ(qtnServiceApiUrl(), "updates.example.org/zelvo_api/index.php");
  EXPECT_EQ(TqtnHttpClient::Scheme(false), "https");
}

TEST_F(HttpClient, RefusedConnectionFailsWithoutTmpFile) {
  const std::string lHost = fHttp->Host();
  fHttp.reset();  // nothing listens there any more
  EXPECT_FALSE(fClient.DownloadFile(lHost + "//yrn_zelvo/version.ini", Temp() / "version.ini", false));
  EXPECT_FALSE(fs::exists(Temp() / "version.ini.tmp"));
}

TEST_F(HttpClient, TestServerServesAnyPrefixFromAFolder) {
  WriteFile(fDir / "tiles" / "3" / "4" / "5.png", "tile bytes");
  fHttp->ServeFolder("/tiles/", fDir / "tiles");
  ASSERT_TRUE(fClient.DownloadFile(fHttp->Host() + "/tiles/3/4/5.png", Temp() / "tile.png", false));
  EXPECT_EQ(ReadFile(Temp() / "tile.png"), "tile bytes");
  EXPECT_FALSE(fClient.DownloadFile(fHttp->Host() + "/tiles/3/4/6.png", Temp() / "tile.png", false));
}

TEST(LoopbackHost, Cases) {
  for (const char* lHost : {"127.0.0.1", "127.0.0.1:8080", "127.1.2.3", "localhost", "LOCALHOST:80", "[::1]",
                            "[::1]:443"}) {
    EXPECT_TRUE(qtnIsLoopbackHost(lHost)) << lHost;
  }
  for (const char* lHost : {"", "example.org", "127.0.0.1.example.org", "128.0.0.1", "127.0.0", "127.0.0.256",
                            "localhost.example.org", "[::2]", "10.0.0.1"}) {
    EXPECT_FALSE(qtnIsLoopbackHost(lHost)) << lHost;
  }
}

}  // namespace
}  // namespace qtn
