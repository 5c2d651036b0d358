// The identity tab, the network status and the local-profile dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/framework/testing/plain_text_check.h"
#include "pages/settings/login_dialogs.h"
#include "pages/settings/settings_controls.h"
#include "pages/settings/testing/settings_fixture.h"
#include "ridedata/events/renderer_events.h"
#include "support/crypto/sha1.h"

namespace qtn::test {
namespace {

// Helpers over the settings fixture's data model, fData: they shape the stored profiles before
// OpenSettings builds the page, and Fill types into the page's edits, whose checks the tests read
// back at once.
class Identity : public TqtnSettingsFixture {
 public:
  // Stores a second profile (not current) and makes the first current again.
  std::int64_t AddProfile(const std::string& aEmail, const std::string& aPassword) {
    // Read before StoreUser so that the SelectUser call at the end can reselect this profile.
    const std::int64_t lCurrent = fData->ReadUser().ID;
    TqtnDataUser lUser;
    lUser.Defaults("Other");
    lUser.ID = fData->NewId();
    lUser.SignInName = aEmail;
    // The password is kept as its SHA-1 hex, the same form the tests compare against with
    // yrnSha1Hex, so the page and the login dialogs can match a typed password to it.
    lUser.Password = yrn::yrnSha1Hex(aPassword);
    fData->StoreUser(lUser);
    // Nothing is saved to the data file here, unlike MakeCurrentRider; the page and the dialogs
    // read this same fData.
    fData->SelectUser(lCurrent);
    return lUser.ID;
  }
  void MakeCurrentRider(const std::string& aEmail, std::int32_t aNetId) {
    TqtnDataUser lUser = fData->ReadUser();
    // The fixture starts on the guest, as TheGuestHasNoNicknameAndNoRememberMe asserts, so a guest
    // gets defaults and a fresh ID instead of being changed in place.
    if (lUser.IsGuestId()) {
      lUser.Defaults("Rider");
      lUser.ID = fData->NewId();
    }
    lUser.SignInName = aEmail;
    lUser.NetId = aNetId;
    // This login is the nickname the page shows; RiderIdTexts expects "Rider" in the nickname
    // edit.
    lUser.Login = TqtnDataUserLogin::FromString("Rider");
    fData->StoreUser(lUser);
    // Saved so that a second TqtnMainData opened on the same folders reads this rider from the
    // data file.
    fData->Save();
  }
  // The edits are set in this order: email, password, nickname. The tests check the lamps and the
  // button right after each call, without pumping events.
  void Fill(TfrmUser& aPage, const QString& aEmail, const QString& aPassword, const QString& aNick) {
    aPage.lbeEmail->setText(aEmail);
    aPage.lbePassword->setText(aPassword);
    aPage.lbeNickName->setText(aNick);
  }
};

TEST_F(Identity, LampsAndTheRegisterButton) {
  MakeCurrentRider("rider@example.org", 0);
  TfrmUser& lPage = OpenSettings();
  struct TCase {
    const char* fEmail;
    const char* fPassword;
    const char* fNick;
    QColor fEmailLamp, fPasswordLamp, fNickLamp;
    bool fEnabled;
  };
  // Each case changes one field from the valid row. An empty email gives a grey lamp and one
  // without '@' a red lamp. A one-character nick gives grey, and an empty password gives the grey
  // text colour. The current rider's own email turns lime and still enables the button.
  const TCase lCases[] = {
      {"", "secret", "Rider", cqtnGrey, cqtnBlue, cqtnLime, false},
      {"new.rider.example.org", "secret", "Rider", cqtnRed, cqtnBlue, cqtnLime, false},
      {"new@example.org", "secret", "R", cqtnBlue, cqtnBlue, cqtnGrey, false},
      {"new@example.org", "", "Rider", cqtnBlue, qtnGrayTextColor(), cqtnLime, false},
      {"new@example.org", "secret", "Rider", cqtnBlue, cqtnBlue, cqtnLime, true},
      {"rider@example.org", "secret", "Rider", cqtnLime, cqtnBlue, cqtnLime, true},  // a known login
  };
  for (const auto& c : lCases) {
    Fill(lPage, c.fEmail, c.fPassword, c.fNick);
    SCOPED_TRACE(c.fEmail);
    EXPECT_EQ(lPage.shpValidEmail->Color(), c.fEmailLamp);
    EXPECT_EQ(lPage.shpValidPassword->Color(), c.fPasswordLamp);
    EXPECT_EQ(lPage.shpValidNick->Color(), c.fNickLamp);
    EXPECT_EQ(lPage.btnRegisterNickName->isEnabled(), c.fEnabled);
    // The caption stays "Register" in every case, the current rider's email included; only another
    // stored profile turns it into "Login", as the next test shows.
    EXPECT_EQ(lPage.btnRegisterNickName->text(), "Register");
  }
  // A nickname over 32 UTF-8 bytes (set past the edit's length limit).
  lPage.lbeNickName->setMaxLength(40);
  // Twelve euro signs are twelve characters, but at 3 UTF-8 bytes each they make 36 bytes, over
  // the 32-byte limit.
  lPage.lbeNickName->setText(QString(12, QChar(0x20AC)));
  EXPECT_EQ(lPage.shpValidNick->Color(), cqtnRed);
  EXPECT_FALSE(lPage.btnRegisterNickName->isEnabled());
}

TEST_F(Identity, AnotherLocalProfileTurnsTheButtonIntoLoginAndSwitchesWithoutARequest) {
  MakeCurrentRider("rider@example.org", 0);
  const std::int64_t lOther = AddProfile("other@example.org", "pass1234");
  TfrmUser& lPage = OpenSettings();
  // The email and password match the second stored profile, so the page finds it and offers to log
  // in.
  Fill(lPage, "other@example.org", "pass1234", "Other");
  EXPECT_EQ(lPage.btnRegisterNickName->text(), "Login");
  EXPECT_EQ(lPage.shpValidPassword->Color(), cqtnLime);
  EXPECT_EQ(lPage.KnownUserId(), lOther);
  // The switch happens locally: no request is queued, but the services record one registering
  // phase, which is over again (count 1, flag false).
  lPage.btnRegisterNickName->click();
  EXPECT_TRUE(fServices->fRequests.empty());
  EXPECT_EQ(lPage.User().ID, lOther);
  EXPECT_EQ(fData->ReadUser().ID, lOther);
  EXPECT_FALSE(fServices->fRegistering);
  EXPECT_EQ(fServices->fRegisteringCount, 1);
}

TEST_F(Identity, RiderIdTexts) {
  MakeCurrentRider("rider@example.org", 1234);
  TfrmUser& lPage = OpenSettings();
  // Network ID 1234 is shown zero-padded to ten digits.
  EXPECT_EQ(lPage.lbeKastrelId->text(), "0000001234");
  EXPECT_EQ(lPage.lbeNickName->text(), "Rider");
  EXPECT_TRUE(lPage.lbePassword->text().isEmpty());
}

TEST_F(Identity, AProfileWithoutRiderIdShowsNoKastrel) {
  MakeCurrentRider("rider@example.org", 0);
  TfrmUser& lPage = OpenSettings();
  // A rider with network ID 0 gets the NO_KASTREL text instead of a padded zero.
  EXPECT_EQ(lPage.lbeKastrelId->text(), "NO_KASTREL");
}

TEST_F(Identity, TheGuestHasNoNicknameAndNoRememberMe) {
  ASSERT_TRUE(fData->ReadUser().IsGuestId());
  TfrmUser& lPage = OpenSettings();
  EXPECT_TRUE(lPage.lbeNickName->text().isEmpty());
  EXPECT_TRUE(lPage.cbAutologin->isHidden());
  EXPECT_TRUE(lPage.shpAutologin->isHidden());
}

TEST_F(Identity, RememberMeTogglesTheStartUpUser) {
  MakeCurrentRider("rider@example.org", 0);
  const std::int64_t lId = fData->ReadUser().ID;
  TqtnDataConfig lConfig = fData->ReadConfig();
  // Startup user 2 belongs to another profile, so the box starts unchecked for this rider.
  lConfig.StartupUserId = 2;
  fData->WriteConfig(lConfig);
  TfrmUser& lPage = OpenSettings();
  EXPECT_FALSE(lPage.cbAutologin->isChecked());
  EXPECT_EQ(lPage.shpAutologin->Color(), qtnGrayTextColor());
  lPage.cbAutologin->click();
  EXPECT_EQ(fData->ReadConfig().StartupUserId, lId);
  EXPECT_TRUE(lPage.cbAutologin->isChecked());
  EXPECT_EQ(lPage.shpAutologin->Color(), cqtnLime);
  // Unchecking puts back the earlier startup ID (2), not zero.
  lPage.cbAutologin->click();
  EXPECT_EQ(fData->ReadConfig().StartupUserId, 2);
}

TEST_F(Identity, ABusyUpdateSessionSendsNothing) {
  TfrmUser& lPage = OpenSettings();
  Fill(lPage, "new@example.org", "secret", "Rider");
  // While the update session is busy, the click shows one message through the sink and queues
  // nothing.
  fServices->fUpdateBusy = true;
  lPage.btnRegisterNickName->click();
  EXPECT_TRUE(fServices->fRequests.empty());
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_EQ(fSink->fMessages[0].fTitle, "Updates are in progress");
  EXPECT_EQ(fSink->fMessages[0].fText, "Please wait until all updates are downloaded");
  EXPECT_FALSE(fServices->fRegistering);
}

TEST_F(Identity, UpdateSessionCodesSetTheStatusCaption) {
  TfrmUser& lPage = OpenSettings();
  const std::pair<std::uint8_t, const char*> lCases[] = {{29, "Registering ..."},
                                                          {30, "FAIL"},
                                                          {31, "FAIL: Nickname exists"},
                                                          {32, "FAIL: Invalid email/password"},
                                                          {33, "SUCCESS"}};
  for (const auto& [lCode, lText] : lCases) {
    fServer->Post(std::make_shared<TqtnEventNetworUpdateSession>(lCode));
    // Events posted through fServer arrive asynchronously, so the loop pumps until the caption
    // changes or the wait gives up.
    EXPECT_TRUE(PumpUntil([&] { return lPage.pnlKastrelStatus->text() == lText; })) << int(lCode);
  }
  // Code 12 has no caption of its own and leaves the last one, "SUCCESS", in place.
  fServer->Post(std::make_shared<TqtnEventNetworUpdateSession>(12));
  Pump();
  EXPECT_EQ(lPage.pnlKastrelStatus->text(), "SUCCESS");
}

TEST_F(Identity, AReplyForTheSameEmailKeepsTheProfile) {
  MakeCurrentRider("rider@example.org", 0);
  const std::int64_t lId = fData->ReadUser().ID;
  TfrmUser& lPage = OpenSettings();
  Fill(lPage, "rider@example.org", "secret", "Speedy");
  lPage.btnRegisterNickName->click();
  ASSERT_EQ(fServices->fRequests.size(), 1u);
  EXPECT_EQ(fServices->fRequests[0].Email, "rider@example.org");
  EXPECT_EQ(fServices->fRequests[0].Password, "secret");
  EXPECT_EQ(fServices->fRequests[0].Nickname, "Speedy");
  // The reply carries the registered nickname and the network ID, 4321.
  fServer->Post(std::make_shared<TqtnEventNetworkGotNick>("Speedy", 4321));
  ASSERT_TRUE(PumpUntil([&] { return fServices->fRaceRestarts == 1; }));
  const TqtnDataUser lStored = StoredUser();
  EXPECT_EQ(lStored.ID, lId);
  EXPECT_EQ(lStored.NetId, 4321);
  EXPECT_EQ(lStored.Login.AsString(), "Speedy");
  EXPECT_EQ(lStored.Password, yrn::yrnSha1Hex("secret"));
  // The rename uses the new network ID, padded to ten digits like the rider ID text.
  EXPECT_EQ(fServices->fRenames, std::vector<std::string>{"0000004321"});
  EXPECT_EQ(lPage.lbeKastrelId->text(), "0000004321");
}

TEST_F(Identity, AReplyForAnotherEmailMakesANewStartUpProfile) {
  MakeCurrentRider("rider@example.org", 0);
  const std::int64_t lId = fData->ReadUser().ID;
  TfrmUser& lPage = OpenSettings();
  Fill(lPage, "second@example.org", "secret", "Second");
  lPage.btnRegisterNickName->click();
  fServer->Post(std::make_shared<TqtnEventNetworkGotNick>("Second", 77));
  ASSERT_TRUE(PumpUntil([&] { return fServices->fRaceRestarts == 1; }));
  // A second data model reads the data file, so the checks below cover what was saved, not just
  // fData in memory.
  TqtnMainData lData(fFolders);
  lData.Open(nullptr);
  EXPECT_NE(lData.ReadUser().ID, lId);
  EXPECT_EQ(lData.ReadConfig().StartupUserId, lData.ReadUser().ID);
  EXPECT_EQ(lData.ReadUser().SignInName, "second@example.org");
  std::int64_t lFound = 0;
  EXPECT_TRUE(lData.FindLogin("rider@example.org", lFound));  // the old profile stays
  EXPECT_EQ(lFound, lId);
}

TEST_F(Identity, AUnitsChangeBeforeTheReplyLeavesThePasswordValueRight) {
  MakeCurrentRider("rider@example.org", 0);
  TfrmUser& lPage = OpenSettings();
  Fill(lPage, "rider@example.org", "secret", "Speedy");
  lPage.btnRegisterNickName->click();
  // After the click, the refresh empties the password edit before the reply arrives.
  lPage.cbUnits->setCurrentIndex(lPage.cbUnits->currentIndex() == 0 ? 1 : 0);  // refreshes: password edit empty
  EXPECT_TRUE(lPage.lbePassword->text().isEmpty());
  fServer->Post(std::make_shared<TqtnEventNetworkGotNick>("Speedy", 5));
  ASSERT_TRUE(PumpUntil([&] { return fServices->fRaceRestarts == 1; }));
  // The hash still comes from "secret": the page must keep the password typed at the click rather
  // than read the emptied edit when the reply comes.
  EXPECT_EQ(StoredUser().Password, yrn::yrnSha1Hex("secret"));
}

TEST_F(Identity, AReplyWithoutARequestOfThisPageChangesNothing) {
  MakeCurrentRider("rider@example.org", 0);
  const TqtnDataUser lBefore = fData->ReadUser();
  OpenSettings();
  fServer->Post(std::make_shared<TqtnEventNetworkGotNick>("Stray", 9));
  Pump();
  // The whole user record is compared, so no field may change from a reply the page never asked
  // for.
  EXPECT_EQ(fData->ReadUser(), lBefore);
  EXPECT_EQ(fServices->fRaceRestarts, 0);
}

// A registration that cannot start, or that failed, is over: a later reply
// is not stored as this page's.
TEST_F(Identity, AFailedOrUnsentRegistrationTakesNoLaterReply) {
  MakeCurrentRider("rider@example.org", 0);
  const TqtnDataUser lBefore = fData->ReadUser();
  TfrmUser& lPage = OpenSettings();
  // Posts the stray reply, then code 29 as a marker: events arrive in the
  // order posted, so once the marker's caption shows the reply was handled.
  const auto lStrayReply = [&] {
    lPage.pnlKastrelStatus->clear();
    fServer->Post(std::make_shared<TqtnEventNetworkGotNick>("Speedy", 9));
    fServer->Post(std::make_shared<TqtnEventNetworUpdateSession>(29));
    ASSERT_TRUE(PumpUntil([&] { return lPage.pnlKastrelStatus->text() == "Registering ..."; }));
  };
  // With no service configured, the click fails at once with its own caption and never enters the
  // registering state.
  fServices->fServiceConfigured = false;
  Fill(lPage, "rider@example.org", "secret", "Speedy");
  lPage.btnRegisterNickName->click();
  EXPECT_EQ(lPage.pnlKastrelStatus->text(), "FAIL: No update service is configured");
  EXPECT_FALSE(fServices->fRegistering);
  lStrayReply();
  fServices->fServiceConfigured = true;
  // Each failure code ends its registration, and the stray reply that follows must not be stored.
  for (const std::uint8_t lCode : {30, 31, 32}) {
    Fill(lPage, "rider@example.org", "secret", "Speedy");
    lPage.btnRegisterNickName->click();
    fServer->Post(std::make_shared<TqtnEventNetworUpdateSession>(lCode));
    lStrayReply();
  }
  // One request is recorded for each of the four clicks above, the unconfigured one included.
  EXPECT_EQ(fServices->fRequests.size(), 4u);
  EXPECT_EQ(fData->ReadUser(), lBefore);
  EXPECT_EQ(fServices->fRaceRestarts, 0);
  // A registration that goes through still takes its reply.
  Fill(lPage, "rider@example.org", "secret", "Speedy");
  lPage.btnRegisterNickName->click();
  // With nothing failing in between, the same reply is now taken, and the race client restarts
  // once.
  fServer->Post(std::make_shared<TqtnEventNetworkGotNick>("Speedy", 9));
  ASSERT_TRUE(PumpUntil([&] { return fServices->fRaceRestarts == 1; }));
}

TEST_F(Identity, NetworkStatusLampAndLargestRiderId) {
  TfrmUser& lPage = OpenSettings();
  // Read by Heartbeat and shown unpadded, unlike the ten-digit rider ID.
  fServices->fLargestRiderId = 9876;
  const std::pair<std::uint8_t, QColor> lCases[] = {
      {0, cqtnSilver}, {1, cqtnYellow}, {3, cqtnRed}, {4, cqtnRed}};
  for (const auto& [lStatus, lColor] : lCases) {
    fServices->fRaceStatus = lStatus;
    lPage.Heartbeat(nullptr);
    EXPECT_EQ(lPage.shpZelvoNetStatus->Color(), lColor) << int(lStatus);
    EXPECT_FALSE(lPage.pnlZelvoNetStatus->text().isEmpty());
  }
  EXPECT_EQ(lPage.pnlLastCustomerId->text(), "9876");
  // Other tabs leave the status alone.
  lPage.SelectTab(TfrmUser::tabUserData);
  fServices->fRaceStatus = 1;
  lPage.Heartbeat(nullptr);
  // The lamp keeps the red from the last case (status 4), since Heartbeat only updates it on the
  // identity tab.
  EXPECT_EQ(lPage.shpZelvoNetStatus->Color(), cqtnRed);
}

TEST_F(Identity, LoginDialog) {
  MakeCurrentRider("rider@example.org", 0);
  const std::int64_t lLong = AddProfile("a.rather.long.address@example.org", "pass1234");
  AddProfile("abc", "pass1234");
  TfrmLogin lDialog(*fData);
  EXPECT_FALSE(lDialog.btnOk->isEnabled());
  lDialog.edUser->setText("abc");  // three characters: red even though it exists
  lDialog.edPassword->setText("pass1234");
  EXPECT_EQ(lDialog.shpUserOk->Color(), cqtnRed);
  EXPECT_FALSE(lDialog.btnOk->isEnabled());
  lDialog.edUser->setText("a.rather.long.address@example.org");
  EXPECT_EQ(lDialog.shpUserOk->Color(), cqtnLime);
  EXPECT_EQ(lDialog.shpPasswordOk->Color(), cqtnLime);
  EXPECT_TRUE(lDialog.btnOk->isEnabled());
  // UserId reports the profile whose login and password both match.
  EXPECT_EQ(lDialog.UserId(), lLong);
  lDialog.edPassword->setText("wrong123");
  EXPECT_EQ(lDialog.shpPasswordOk->Color(), cqtnRed);
  EXPECT_FALSE(lDialog.btnOk->isEnabled());
  EXPECT_EQ(qtnMarkupShown(lDialog), std::vector<std::string>{});
}

TEST_F(Identity, NewUserDialog) {
  AddProfile("taken", "pass1234");
  TfrmLoginNew lDialog(*fData);
  struct TCase {
    const char* fName;
    const char* fPassword;
    const char* fRepeat;
    bool fOk;
  };
  // Logins are compared without case, so "TAKEN" clashes with "taken". The repeat must match the
  // password, and a three-character name or password is refused.
  const TCase lCases[] = {{"newbie", "pass1234", "pass1234", true},
                          {"taken", "pass1234", "pass1234", false},
                          {"TAKEN", "pass1234", "pass1234", false},
                          {"newbie", "pass1234", "pass9999", false},
                          {"newbie", "abc", "abc", false},
                          {"new", "pass1234", "pass1234", false}};
  for (const auto& c : lCases) {
    lDialog.edUser->setText(c.fName);
    lDialog.edPassword->setText(c.fPassword);
    lDialog.edPasswordRepeat->setText(c.fRepeat);
    EXPECT_EQ(lDialog.btnOk->isEnabled(), c.fOk) << c.fName << " " << c.fRepeat;
  }
  // Sixteen 3-byte characters: 48 bytes, more than a login holds.
  lDialog.edUser->setText(QString(16, QChar(0x20AC)));
  lDialog.edPassword->setText("pass1234");
  lDialog.edPasswordRepeat->setText("pass1234");
  EXPECT_EQ(lDialog.shpUserOk->Color(), cqtnRed);
  EXPECT_FALSE(lDialog.btnOk->isEnabled());
  EXPECT_EQ(qtnMarkupShown(lDialog), std::vector<std::string>{});
}

TEST_F(Identity, AProfileMadeWithNewIsFoundByTheLoginDialog) {
  MakeCurrentRider("rider@example.org", 0);
  const std::int64_t lOld = fData->ReadUser().ID;
  TfrmUser& lPage = OpenSettings();
  // fExecDialog stands in for the modal run: the lambda fills the dialog and returns Accepted, so
  // no nested event loop blocks the test.
  lPage.fExecDialog = [](QDialog& aDialog) {
    auto& lNew = dynamic_cast<TfrmLoginNew&>(aDialog);
    lNew.edUser->setText("fresh");
    lNew.edPassword->setText("pass1234");
    lNew.edPasswordRepeat->setText("pass1234");
    EXPECT_TRUE(lNew.btnOk->isEnabled());
    return int(QDialog::Accepted);
  };
  // The new profile becomes the page's user but is not stored yet, so the page reports itself
  // Modified until SaveUser.
  lPage.acNew->trigger();
  EXPECT_NE(lPage.User().ID, lOld);
  EXPECT_EQ(lPage.User().Login.AsString(), "fresh");
  EXPECT_TRUE(lPage.Modified());
  lPage.SaveUser();
  // Read from fData, since the ID is only known for certain once SaveUser has stored the profile.
  const std::int64_t lFresh = fData->ReadUser().ID;
  // Login as is enabled, now that a second stored profile exists.
  EXPECT_TRUE(lPage.acLoginAs->isEnabled());

  // Back to the old profile, then "Login as" the new one.
  lPage.SwitchToUser(lOld);
  lPage.fExecDialog = [](QDialog& aDialog) {
    auto& lLogin = dynamic_cast<TfrmLogin&>(aDialog);
    lLogin.edUser->setText("fresh");
    lLogin.edPassword->setText("pass1234");
    EXPECT_TRUE(lLogin.btnOk->isEnabled());
    // Rejected when OK is disabled, so a failed lookup leaves the user unchanged and the ID checks
    // below fail.
    return lLogin.btnOk->isEnabled() ? int(QDialog::Accepted) : int(QDialog::Rejected);
  };
  lPage.acLoginAs->trigger();
  EXPECT_EQ(lPage.User().ID, lFresh);
  EXPECT_EQ(fData->ReadUser().ID, lFresh);

  // Guest mode swaps to the guest ID whatever profile was current.
  lPage.acGuest->trigger();
  EXPECT_TRUE(lPage.User().IsGuestId());
}

}  // namespace
}  // namespace qtn::test
