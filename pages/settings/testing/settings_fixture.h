// Test support of the settings pages: a fake of the settings services over a
// real data model in a temporary folder, and a Qt event server installed as
// the process-wide one.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/application.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/framework/testing/recording_message_sink.h"
#include "pages/settings/settings_services.h"
#include "pages/settings/user_page.h"
#include "ridedata/model/data_model.h"
#include "support/events/event_server.h"
#include "support/io/folders.h"

namespace qtn::test {

class TqtnFakeSettingsServices final : public IqtnSettingsServices {
 public:
  explicit TqtnFakeSettingsServices(TqtnMainData& aData) : fData(aData) {}
  TqtnMainData& MainData() override { return fData; }
  bool SubPage() const override { return fSubPage; }
  void SetSubPage(bool aValue) override { fSubPage = aValue; }
  void SetRegistering(bool aValue) override {
    fRegistering = aValue;
    if (aValue) ++fRegisteringCount;
  }
  bool IsUpdateBusy() override { return fUpdateBusy; }
  TqtnRegistrationStart RegisterNickname(const TqtnRegisterGameNickRequest& aRequest) override {
    EXPECT_TRUE(fRegistering);
    fRequests.push_back(aRequest);
    if (fOnRegister) fOnRegister(aRequest);
    return fServiceConfigured ? TqtnRegistrationStart::Queued : TqtnRegistrationStart::NotQueued;
  }
  void ApplyPendingRename(const std::string& aNewName) override { fRenames.push_back(aNewName); }
  void RaceRestart() override { ++fRaceRestarts; }
  std::uint8_t RaceStatus() override { return fRaceStatus; }
  std::int32_t LargestRiderId() override { return fLargestRiderId; }
  bool AdminFlag() const override { return fAdmin; }
  void UserFromAntConfig(const yrn::TyrnAntConfigRec& aConfig, TqtnDataUser& aUser) override {
    TqtnApplication::UserFromAntConfig(aConfig, aUser);
  }

  TqtnMainData& fData;
  bool fSubPage = false;
  bool fRegistering = false;
  int fRegisteringCount = 0;
  bool fUpdateBusy = false;
  bool fServiceConfigured = true;  // RegisterNickname's result
  std::vector<TqtnRegisterGameNickRequest> fRequests;
  std::function<void(const TqtnRegisterGameNickRequest&)> fOnRegister;
  std::vector<std::string> fRenames;
  int fRaceRestarts = 0;
  std::uint8_t fRaceStatus = 0;
  std::int32_t fLargestRiderId = 0;
  bool fAdmin = false;
};

// A data model in a temporary folder, the fake services and the event
// server, installed for the test's lifetime.
class TqtnSettingsFixture : public ::testing::Test {
 public:
  void SetUp() override {
    char lPattern[] = "/tmp/zelvo_settings_test_XXXXXX";
    ASSERT_NE(::mkdtemp(lPattern), nullptr);
    fRoot = lPattern;
    std::filesystem::create_directories(fRoot / "program");
    fFolders.Initialize(true, fRoot / "program" / "zelvo", fRoot / "usertemp");
    fData = std::make_unique<TqtnMainData>(fFolders);
    fData->Open(nullptr);
    fServices = std::make_unique<TqtnFakeSettingsServices>(*fData);
    qtnSetSettingsServices(fServices.get());
    fSync = std::make_shared<TqtnQtUiThreadSync>();
    fServer = std::make_unique<yrn::TyrnEventServerMainThread>(fSync);
    yrn::yrnSetEventServer(fServer.get());
    fSink = std::make_shared<TqtnRecordingMessageSink>();
    fScopedSink = std::make_unique<TqtnScopedMessageSink>(fSink);
  }
  void TearDown() override {
    CloseSettings();
    Pump(2);
    fScopedSink.reset();
    if (fServer) fServer->Unsubscribe(this);
    yrn::yrnSetEventServer(nullptr);
    fServer.reset();
    qtnSetSettingsServices(nullptr);
    fServices.reset();
    fData.reset();
    std::error_code lError;
    std::filesystem::remove_all(fRoot, lError);
  }
  // Runs queued Qt events and event deliveries for a moment.
  static void Pump(int aRounds = 10) {
    for (int i = 0; i < aRounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // Pumps until aDone or a generous watchdog.
  template <class TDone>
  static bool PumpUntil(TDone aDone) {
    const QDeadlineTimer lWatchdog(5000);
    while (!aDone() && !lWatchdog.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return aDone();
  }
  std::filesystem::path DataFile() const { return fData->DataFileName(); }
  // The settings page shown as the child of a root page, past its
  // AfterFirstShow.
  TfrmUser& OpenSettings() {
    fRootPage = std::make_unique<TfrmProto>();
    fRootPage->SetRoot(true);
    fRootPage->resize(1400, 800);
    fRootPage->show();
    fSettings = fRootPage->ShowChild<TfrmUser>(fRootPage.get());
    EXPECT_NE(fSettings, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return !fSettings->Initialising(); }));
    return *fSettings;
  }
  void CloseSettings() {
    if (fRootPage) qtnFreePage(fRootPage.release());
    fSettings = nullptr;
  }
  // The record of the data model's current user, read back from the data
  // file.
  TqtnDataUser StoredUser() {
    TqtnMainData lData(fFolders);
    lData.Open(nullptr);
    lData.SelectUser(fData->ReadUser().ID);
    return lData.ReadUser();
  }

  std::filesystem::path fRoot;
  yrn::TyrnFolders fFolders;
  std::unique_ptr<TqtnMainData> fData;
  std::unique_ptr<TqtnFakeSettingsServices> fServices;
  std::shared_ptr<TqtnQtUiThreadSync> fSync;
  std::unique_ptr<yrn::TyrnEventServerMainThread> fServer;
  std::shared_ptr<TqtnRecordingMessageSink> fSink;
  std::unique_ptr<TqtnScopedMessageSink> fScopedSink;
  std::unique_ptr<TfrmProto> fRootPage;
  TfrmUser* fSettings = nullptr;
};

}  // namespace qtn::test
