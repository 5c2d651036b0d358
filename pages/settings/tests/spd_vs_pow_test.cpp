// The speed-versus-power editor on a working user record, offscreen.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>

#include <cmath>
#include <typeinfo>

#include "pages/settings/spd_vs_pow_page.h"
#include "pages/settings/testing/settings_fixture.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"

namespace qtn::test {
namespace {

// The page edits fUser directly through its address. fPage is deleted in TearDown unless a test
// has cleared it because the page freed itself on close.
class SpdVsPow : public TqtnSettingsFixture {
 public:
  void SetUp() override {
    TqtnSettingsFixture::SetUp();
    // The curve name and coefficients set here are the stored curve that Open fits.
    // fModifiedEvents counts TqtnEventTrainerResDataModified events posted on the fixture's
    // server.
    fUser.Defaults("Rider");
    fUser.Metric = true;
    fUser.TrainerName = "Stored curve";
    fUser.TrainerC1 = 1, fUser.TrainerC2 = 2, fUser.TrainerC3 = 3, fUser.TrainerC4 = 0.5f;
    fServer->Subscribe<TqtnEventTrainerResDataModified>(this, [this](const TqtnEventTrainerResDataModified&) { ++fModifiedEvents; });
  }
  void TearDown() override {
    // This is harmless when fPage is null, which tests ensure after a page closes itself.
    delete fPage;
    TqtnSettingsFixture::TearDown();
  }
  // A page opened over fUser (InitPage and AfterFirstShow run as the host would).
  TfrmSpdVsPow& Open() {
    fPage = new TfrmSpdVsPow();
    // The user record travels as its address in a quintptr QVariant, so fUser must outlive the
    // page.
    fPage->InitPage({QVariant::fromValue(reinterpret_cast<quintptr>(&fUser))});
    fPage->AfterFirstShow();
    return *fPage;
  }
  void ClearRows() {
    // Row 0 holds the headers and column 0 the validity mark, so clearing starts at row 1 and
    // touches only the speed and power columns.
    for (int r = 1; r < TfrmSpdVsPow::cRowCount; ++r) {
      fPage->sg->item(r, 1)->setText({});
      fPage->sg->item(r, 2)->setText({});
    }
  }
  void Row(int aRow, const QString& aSpeed, const QString& aPower) {
    fPage->sg->item(aRow, 1)->setText(aSpeed);
    fPage->sg->item(aRow, 2)->setText(aPower);
  }
  // "X" marks a rejected row; an empty mark means the row was accepted.
  QString Mark(int aRow) const { return fPage->sg->item(aRow, 0)->text(); }

  TqtnDataUser fUser;
  TfrmSpdVsPow* fPage = nullptr;
  int fModifiedEvents = 0;
};

TEST_F(SpdVsPow, ValidityOfARow) {
  struct TCase {
    bool fMetric;
    const char* fSpeed;
    const char* fPower;
    bool fValid;
  };
  // Metric speed is accepted up to 72 and rejected at 72.5. Imperial speed is accepted at 44 and
  // rejected at 44.5. Power is accepted at 1999.5 and rejected at 2000. Zero speed, zero power,
  // empty power and non-numbers are all rejected.
  const TCase lCases[] = {
      {true, "30", "200", true},    {true, "30", "2000", false}, {true, "30", "1999.5", true},
      {true, "0", "200", false},    {true, "72", "200", true},   {true, "72.5", "200", false},
      {false, "44", "200", true},   {false, "44.5", "200", false}, {true, "abc", "200", false},
      {true, "30", "", false},      {true, "30", "0", false},    {true, "12.5", "150.25", true},
  };
  for (const auto& c : lCases) {
    fUser.Metric = c.fMetric;
    Open();
    ClearRows();
    Row(1, c.fSpeed, c.fPower);
    fPage->FitCurve();
    EXPECT_EQ(Mark(1), c.fValid ? "" : "X") << c.fSpeed << " / " << c.fPower;
    EXPECT_EQ(Mark(2), "X");
    // The origin always counts as a point, so one valid row gives 2 points and a rejected row
    // leaves 1.
    EXPECT_EQ(fPage->PointCount(), c.fValid ? 2 : 1);
    // Each case opens a fresh page. Deleting it and clearing fPage here keeps TearDown from
    // deleting the same page twice.
    delete fPage;
    fPage = nullptr;
  }
}

TEST_F(SpdVsPow, FourRowsFitThreeDoNot) {
  Open();
  ClearRows();
  Row(1, "10", "50");
  Row(2, "20", "120");
  Row(3, "30", "230");
  fPage->edA[0]->setText("unchanged");
  // With three rows plus the origin, the fit is refused. Both the curve and the coefficient fields
  // must stay exactly as they were.
  const TqtnTrainerResistanceRec lBefore = fPage->Curve();
  fPage->FitCurve();
  EXPECT_EQ(fPage->PointCount(), 4);
  EXPECT_EQ(fPage->edA[0]->text(), "unchanged");
  EXPECT_EQ(fPage->Curve(), lBefore);

  Row(4, "40", "400");
  fPage->FitCurve();
  // The fourth row makes 5 points, enough for a fit, which overwrites the coefficient fields.
  EXPECT_EQ(fPage->PointCount(), 5);
  EXPECT_NE(fPage->edA[0]->text(), "unchanged");
  // The fitted cubic passes near the points, the origin included.
  const auto& lCurve = fPage->Curve();
  for (const auto& lPoint : fPage->Points()) EXPECT_NEAR(lCurve.PowerAtSpeed(lPoint.Speed), lPoint.Power, 15.0f);
  // Fixed-point text with 15 digits after the point.
  const QString lText = fPage->edA[3]->text();
  // Counts the characters after the point. For example, "0.123456789012345" has size 17 and its
  // point at index 1, giving 17 - 1 - 1 = 15.
  EXPECT_EQ(lText.size() - lText.indexOf('.') - 1, 15) << lText.toStdString();
}

TEST_F(SpdVsPow, FourRowsAtOneSpeedRaiseNothingAndChangeNothing) {
  Open();
  ClearRows();
  // Four rows at one speed cannot fix a cubic. FitCurve must leave everything untouched, without
  // throwing and without producing non-finite coefficients.
  for (int r = 1; r <= 4; ++r) Row(r, "30", QString::number(100 + r));
  fPage->edA[1]->setText("kept");
  const TqtnTrainerResistanceRec lBefore = fPage->Curve();
  EXPECT_NO_THROW(fPage->FitCurve());
  EXPECT_EQ(fPage->Curve(), lBefore);
  EXPECT_EQ(fPage->edA[1]->text(), "kept");
  EXPECT_LT(fPage->PointCount(), 5);  // nothing drawn
  for (float c : {fPage->Curve().C1, fPage->Curve().C2, fPage->Curve().C3, fPage->Curve().C4})
    EXPECT_TRUE(std::isfinite(c));
}

TEST_F(SpdVsPow, APickFillsRowsOneToEightInTheUsersUnits) {
  // Needs at least one catalogue entry, because the test picks entry 0.
  ASSERT_GT(qtnTrainerResistanceCount(), 0u);
  const TqtnTrainerResistanceRec lEntry = qtnTrainerResistanceByIndex(0);
  for (bool lMetric : {true, false}) {
    fUser.Metric = lMetric;
    Open();
    EXPECT_EQ(fPage->sg->item(0, 1)->text(), lMetric ? "Speed (kph)" : "Speed (mph)");
    EXPECT_EQ(fPage->sg->item(0, 2)->text(), "Power (W)");
    EXPECT_EQ(fPage->lbTrainers->count(), static_cast<int>(qtnTrainerResistanceCount()));
    fPage->SelectTrainer(0);
    EXPECT_EQ(fPage->edName->text().toStdString(), lEntry.Name);
    for (int r = 1; r <= 8; ++r) {
      // Rows hold multiples of 5 mph, converted to kph by multiplying by 1.61 and truncating. Row
      // 1 gives 5 * 1.61 = 8.05, shown as 8. Row 8 gives 40 * 1.61 = 64.4, shown as 64.
      const int lSpeed = lMetric ? static_cast<int>(r * 5 * 1.61) : r * 5;
      EXPECT_EQ(fPage->sg->item(r, 1)->text(), QString::number(lSpeed));
      EXPECT_FALSE(fPage->sg->item(r, 2)->text().isEmpty());
    }
    if (lMetric) {
      EXPECT_EQ(fPage->sg->item(1, 1)->text(), "8");
      EXPECT_EQ(fPage->sg->item(8, 1)->text(), "64");
    } else {
      EXPECT_EQ(fPage->sg->item(8, 1)->text(), "40");
    }
    for (int r = 9; r < TfrmSpdVsPow::cRowCount; ++r) EXPECT_TRUE(fPage->sg->item(r, 1)->text().isEmpty());
    // Eight filled rows plus the origin.
    EXPECT_EQ(fPage->PointCount(), 9);
    delete fPage;
    fPage = nullptr;
  }
}

TEST_F(SpdVsPow, FitsLeaveTheClipboardAloneAndTheButtonWritesTheLine) {
  QGuiApplication::clipboard()->setText("the rider's text");
  fServices->fAdmin = true;
  // Opening, picking a trainer and moving the current cell all refit the curve. None of these
  // steps may overwrite the text the rider left on the clipboard.
  Open();  // opening fits the stored curve's eight rows
  fPage->SelectTrainer(0);
  fPage->sg->setCurrentCell(3, 2);
  fPage->sg->setCurrentCell(4, 2);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "the rider's text");
  EXPECT_FALSE(fPage->btnParamToClipboard->isHidden());
  fPage->btnParamToClipboard->click();
  const QString lLine = QGuiApplication::clipboard()->text();
  // Only the button writes the parameter line, and the line ends with the edA[3] text.
  EXPECT_TRUE(lLine.startsWith("Add(TqtnTrainerResistanceRec.CreateRev('edtTrainerName',")) << lLine.toStdString();
  EXPECT_TRUE(lLine.endsWith(fPage->edA[3]->text() + "));"));
}

TEST_F(SpdVsPow, TheClipboardButtonIsHiddenWithoutTheAdminFlag) {
  Open();
  EXPECT_TRUE(fPage->btnParamToClipboard->isHidden());
}

TEST_F(SpdVsPow, SaveWritesTheCurveAndPostsTheEventCancelChangesNothing) {
  const TqtnDataUser lBefore = fUser;
  Open();
  fPage->SelectTrainer(0);
  // Cancel closes the page, and the close frees it once events are pumped. fPage is cleared so
  // TearDown does not delete it again.
  fPage->Cancel();
  Pump();
  fPage = nullptr;  // freed by its close
  EXPECT_EQ(fUser, lBefore);
  EXPECT_EQ(fModifiedEvents, 0);

  Open();
  fPage->SelectTrainer(0);
  fPage->edName->setText("My trainer");
  const TqtnTrainerResistanceRec lCurve = fPage->Curve();
  fPage->Save();
  // The event is posted and not delivered at once, so the test pumps until it arrives.
  EXPECT_TRUE(PumpUntil([&] { return fModifiedEvents == 1; }));
  fPage = nullptr;  // freed by its close
  EXPECT_EQ(fUser.TrainerName, "My trainer");
  EXPECT_EQ(fUser.TrainerC1, lCurve.C1);
  EXPECT_EQ(fUser.TrainerC4, lCurve.C4);
  // Keys "50".."54" in the stored record.
  fData->StoreUser(fUser);
  const TqtnDataUser lStored = fData->ReadUser();
  EXPECT_EQ(lStored.TrainerName, "My trainer");
  EXPECT_EQ(lStored.TrainerC2, lCurve.C2);
  EXPECT_EQ(lStored.TrainerC3, lCurve.C3);
}

TEST_F(SpdVsPow, SaveIsOffForNamesBelowTwoCharacters) {
  Open();
  fPage->edName->setText("A");
  // The save button turns on from two characters of name.
  EXPECT_FALSE(fPage->spbSave->isEnabled());
  fPage->edName->setText("AB");
  EXPECT_TRUE(fPage->spbSave->isEnabled());
}

TEST_F(SpdVsPow, ClosingClearsTheSubPageFlag) {
  fServices->fSubPage = true;
  Open();
  fPage->Cancel();
  // The flag is already false before events are pumped, so Cancel clears it right away rather than
  // on the deferred close.
  EXPECT_FALSE(fServices->fSubPage);
  Pump();
  fPage = nullptr;  // freed by its close
}

// Counts the rows of a grabbed graph that hold a long gray line.
int GrayLines(TfrmSpdVsPow& aPage, int aWidth, int aHeight) {
  // The image is not cleared first. A row counts as a line only when more than half of its pixels
  // are exactly qRgb(128, 128, 128), for example more than 250 of 500.
  QImage lImage(aWidth, aHeight, QImage::Format_RGB32);
  QPainter lPainter(&lImage);
  aPage.PaintGraph(lPainter, aWidth, aHeight);
  lPainter.end();
  int lLines = 0;
  for (int y = 0; y < aHeight; ++y) {
    int lGray = 0;
    for (int x = 0; x < aWidth; ++x)
      if (lImage.pixel(x, y) == qRgb(128, 128, 128)) ++lGray;
    if (lGray > aWidth / 2) ++lLines;
  }
  return lLines;
}

TEST_F(SpdVsPow, ZoomSetsTheNumberOfPowerLines) {
  Open();
  fPage->SetZoom(1);
  // Larger zoom gives fewer power lines: 21 lines at zoom 1, 11 at zoom 2 and 5 at zoom 5.
  // SetZoom(5) also checks the matching button.
  EXPECT_EQ(GrayLines(*fPage, 500, 400), 21);
  fPage->SetZoom(2);
  EXPECT_EQ(GrayLines(*fPage, 500, 400), 11);
  fPage->SetZoom(5);
  EXPECT_EQ(GrayLines(*fPage, 500, 400), 5);
  EXPECT_TRUE(fPage->spbX_5->isChecked());
}

}  // namespace
}  // namespace qtn::test
