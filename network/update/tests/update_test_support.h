// Shared set-up of the update session tests: a program folder with its data
// folder, a loopback HTTP server serving the download folder, settings and
// keys files of the test's own, the service's signing key, and a bus that
// records every posted event.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "network/testing/http_test_server.h"
#include "network/update/service_contract.h"
#include "network/update/testing/update_signing.h"
#include "ridedata/events/renderer_events.h"
#include "support/crypto/program_keys.h"
#include "support/events/event_server.h"
#include "support/io/folders.h"
#include "support/platform/service_settings.h"

namespace qtn::test {

// The API key's text in the tests' keys file.
inline const std::string kTestKey = "0123456789ABCDEF0123456789ABC";

// A bus without a relay that keeps every posted event.
class TRecordingServer final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TRecordingServer() override { Destroy(); }

  std::vector<yrn::TyrnEventRef> Events() const {
    std::lock_guard lGuard(fLock);
    return fEvents;
  }
  void Clear() {
    std::lock_guard lGuard(fLock);
    fEvents.clear();
  }
  // The codes of the TqtnEventNetworUpdateSession events, in order.
  std::vector<int> Codes() const {
    std::vector<int> lCodes;
    for (const auto& lEvent : Events()) {
      if (typeid(*lEvent) == typeid(TqtnEventNetworUpdateSession)) {
        lCodes.push_back(static_cast<const TqtnEventNetworUpdateSession&>(*lEvent).fState);
      }
    }
    return lCodes;
  }
  template <class TEvent>
  std::vector<std::shared_ptr<const TEvent>> OfType() const {
    std::vector<std::shared_ptr<const TEvent>> lOut;
    for (const auto& lEvent : Events()) {
      if (typeid(*lEvent) == typeid(TEvent)) lOut.push_back(std::static_pointer_cast<const TEvent>(lEvent));
    }
    return lOut;
  }

 protected:
  void EventPosted(const yrn::TyrnEventRef& aEvent, bool) override {
    std::lock_guard lGuard(fLock);
    fEvents.push_back(aEvent);
  }

 private:
  mutable std::mutex fLock;
  std::vector<yrn::TyrnEventRef> fEvents;
};

class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char lPattern[] = "/tmp/zelvo-update-XXXXXX";
    ASSERT_NE(::mkdtemp(lPattern), nullptr);
    fDir = lPattern;
    std::filesystem::create_directories(fDir / "prog");
    std::filesystem::create_directories(fDir / "srv");
    std::ofstream(fDir / "prog" / "zelvo") << "program";
    fFolders.Initialize(true, fDir / "prog" / "zelvo");
    WriteSettings("http", 2, 1);
    {
      std::ofstream lKeys(fDir / "keys.ini");
      lKeys << "service_api_key = ";
      for (const char c : kTestKey) {
        static const char* kHex = "0123456789abcdef";
        lKeys << kHex[static_cast<unsigned char>(c) >> 4] << kHex[static_cast<unsigned char>(c) & 15];
      }
      lKeys << "\n";
    }
    yrn::yrnSetProgramKeyFile(fDir / "keys.ini");
    fHttp = std::make_unique<TqtnHttpTestServer>();
    fHttp->ServeFolder(std::string(qtnServiceDownloadPath), fDir / "srv");
  }
  void TearDown() override {
    fHttp.reset();
    yrn::yrnSetServiceSettingsFile({});
    yrn::yrnSetProgramKeyFile({});
    std::filesystem::remove_all(fDir);
  }

  void WriteSettings(const std::string& aScheme, int aConnect, int aLowSpeed, const std::string& aHost = "") {
    std::ofstream lOut(fDir / "service.ini");
    lOut << "service_host = " << aHost << "\nservice_scheme = " << aScheme
         << "\nconnect_timeout_seconds = " << aConnect << "\nlow_speed_timeout_seconds = " << aLowSpeed << "\n";
    lOut.close();
    yrn::yrnSetServiceSettingsFile(fDir / "service.ini");
  }

  std::string BaseUrl() const { return fHttp->Host() + std::string(qtnServiceDownloadPath); }
  std::string ApiUrl() const { return fHttp->Host() + std::string(qtnServiceApiPath); }

  static void WriteFile(const std::filesystem::path& aPath, const std::string& aText) {
    std::filesystem::create_directories(aPath.parent_path());
    std::ofstream lOut(aPath, std::ios::binary);
    lOut << aText;
  }
  static std::string ReadFile(const std::filesystem::path& aPath) {
    std::ifstream lIn(aPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(lIn), {}};
  }
  std::filesystem::path Temp() { return fFolders.GetTempDirectory(); }
  // Serves aText as version.ini, signed with fKey.
  void ServeVersions(const std::string& aText) {
    WriteFile(fDir / "srv" / "version.ini", aText);
    qtnSignServedFile(fKey, fDir / "srv", "version.ini");
  }
  // Signs every file served so far at the served version.ini's versions.
  void SignServed() { qtnSignServedFolder(fKey, fDir / "srv"); }

  yrn::test::TyrnTestSigningKey fKey;
  std::filesystem::path fDir;
  TqtnFolders fFolders;
  std::unique_ptr<TqtnHttpTestServer> fHttp;
};

}  // namespace qtn::test
