// The settings page on a data model in a temporary folder, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>

#include <filesystem>

#include "pages/settings/settings_controls.h"
#include "pages/settings/spd_vs_pow_page.h"
#include "pages/settings/testing/settings_fixture.h"
#include "pages/widgets/range_slider.h"
#include "ridedata/session/trainer_events.h"

namespace qtn::test {
namespace {

class SettingsPage : public TqtnSettingsFixture {
 public:
  // Stores a rider with known values as the current user.
  void StoreRider(bool aMetric) {
    // Starts from the stored user so every field not set here keeps its value. The record is then
    // both stored and saved, so ReadUser and the data file agree. BirthDate, Height,
    // RideListFilter, Bike3 and Layout.Size are fields the page never shows.
    TqtnDataUser lUser = fData->ReadUser();
    lUser.Metric = aMetric;
    lUser.Weight = 70;
    lUser.Height = 1.82f;
    lUser.BirthDate = 29000.0;
    lUser.RideListFilter = "filter:kept";
    lUser.Bike3Mass = 11, lUser.Bike3Wheel = 2000;
    lUser.Layout.Size = 17;
    lUser.Bike1Wheel = 2096, lUser.Bike2Wheel = 2105;
    fData->StoreUser(lUser);
    fData->Save();
  }
  static void Type(QLineEdit* aEdit, const QString& aText) {
    aEdit->setText(aText);
    // setText does not emit editingFinished, so the signal is emitted by hand, as when a user
    // leaves the field.
    emit aEdit->editingFinished();
  }
};

TEST_F(SettingsPage, SwitchingUnitsShowsPoundsAndSavingPoundsStoresKilograms) {
  StoreRider(true);
  TfrmUser& lPage = OpenSettings();
  EXPECT_EQ(lPage.edWeight->text(), "70");
  EXPECT_EQ(lPage.lblWeight->text(), "Weight (kg)");
  lPage.cbUnits->setCurrentIndex(1);
  // The 70 kg weight is shown as 154 lb. Switching units stores only Metric; the weight stays 70
  // kg.
  EXPECT_EQ(lPage.edWeight->text(), "154");
  EXPECT_EQ(lPage.lblWeight->text(), "Weight (lb)");
  EXPECT_EQ(lPage.lblRoadWeight->text(), "Road (lb)");
  EXPECT_EQ(fData->ReadUser().Weight, 70.0f);
  EXPECT_FALSE(fData->ReadUser().Metric);
  Type(lPage.edWeight, "154");
  // Committing the shown pound value leaves the stored weight at exactly 70 kg.
  EXPECT_EQ(fData->ReadUser().Weight, 70.0f);
}

// The label of a form row's field; "<none>" without one.
QString LabelOf(QWidget& aPage, QWidget* aField) {
  // Searches every form layout on the page and returns the first label found. labelForField gives
  // null in forms that do not hold the field, and the cast passes that null on.
  for (QFormLayout* lForm : aPage.findChildren<QFormLayout*>()) {
    if (auto* lLabel = qobject_cast<QLabel*>(lForm->labelForField(aField))) return lLabel->text();
  }
  return QStringLiteral("<none>");
}

int LabelsWithText(QWidget& aPage, const QString& aText) {
  int lCount = 0;
  for (QLabel* lLabel : aPage.findChildren<QLabel*>()) lCount += lLabel->text() == aText ? 1 : 0;
  return lCount;
}

QStringList Items(QComboBox* aBox) {
  QStringList lItems;
  for (int i = 0; i < aBox->count(); ++i) lItems << aBox->itemText(i);
  return lItems;
}

// Every fixed text of the tabs of this page as the settings form gives it:
// tab buttons, captions, labels, items, hints, and the weight labels in
// both units.
TEST_F(SettingsPage, TheTabsShowTheFormsTexts) {
  StoreRider(true);
  TfrmUser& lPage = OpenSettings();
  const char* lTabs[] = {"Login/register", "User data", "Bike settings", "Grade reduction",
                         "ANT+\u2122  Devices", "Resistance trainers", "Performance"};
  // Two wheel fields share the text "Wheel (mm)", so labels are checked field by field rather than
  // by counting text.
  for (int i = 0; i < TfrmUser::tabCount; ++i) EXPECT_EQ(lPage.fTabButtons[i]->text(), QString::fromUtf8(lTabs[i])) << i;
  const std::pair<QWidget*, const char*> lRows[] = {
      {lPage.edHrMax, "HR Max (bpm)"},        {lPage.edFTP, "FTP (W)"},
      {lPage.cbUnits, "Units"},               {lPage.cbGender, "Gender"},
      {lPage.cbPerfPurgeStrategy, "Segment policy"}, {lPage.tswPreserveRideList, "Rides Filter/Sort"},
      {lPage.edRoadWheelSize, "Wheel (mm)"},  {lPage.edTtWheelSize, "Wheel (mm)"},
      {lPage.cbDefBike, "Default bike"},      {lPage.edWeight, "Weight (kg)"},
      {lPage.edRoadWeight, "Road (kg)"},      {lPage.edTtWeight, "TT (kg)"},
  };
  for (const auto& [lField, lText] : lRows) EXPECT_EQ(LabelOf(lPage, lField), QString(lText)) << lField->objectName().toStdString() << " " << lText;
  for (const char* lCaption : {"U S E R   D A T A", "B I K E S", "G R A D E   R E D U C T I O N",
                               "R E S I S T A N C E   C U R V E", "  Descend grade limit"})
    EXPECT_EQ(LabelsWithText(lPage, lCaption), 1) << lCaption;
  EXPECT_EQ(LabelsWithText(lPage, "20%"), 2);  // lblMaxGradeV and lblMaxGradeH
  EXPECT_EQ(lPage.cbEliminateDescends->text(), "  Eliminate descends");
  EXPECT_EQ(lPage.tswDisableVirtualBrake->text(), " Disable Virtual  Brake: ");
  EXPECT_EQ(lPage.rgVideoAcceleration[0]->text(), "Partial");
  EXPECT_EQ(lPage.rgVideoAcceleration[1]->text(), "Full");
  EXPECT_EQ(Items(lPage.cbUnits), (QStringList{"Metric", "Imperial"}));
  EXPECT_EQ(Items(lPage.cbGender), (QStringList{"Male", "Female"}));
  EXPECT_EQ(Items(lPage.cbPerfPurgeStrategy), (QStringList{"Purge best", "Purge worst"}));
  EXPECT_EQ(Items(lPage.cbDefBike), (QStringList{"Road", "Time Trial"}));
  EXPECT_EQ(Items(lPage.cbMinGrade), (QStringList{"0%", "-1%", "-2%", "-3%", "-4%", "-5%"}));
  EXPECT_EQ(lPage.cbPerfPurgeStrategy->toolTip(), "What segment performance to purge when bucket is full");
  EXPECT_EQ(lPage.tswPreserveRideList->toolTip(), "Preserve Ride list Filter/Sort options");
  EXPECT_EQ(lPage.pnlConstantPerceivedGrade->toolTip(), "Overrides all other grade settings");
  EXPECT_EQ(lPage.acSave->text(), "Save");
  EXPECT_EQ(lPage.acCancel->text(), "Cancel");
  // Imperial units: the weight labels follow.
  lPage.cbUnits->setCurrentIndex(1);
  EXPECT_EQ(LabelOf(lPage, lPage.edWeight), "Weight (lb)");
  EXPECT_EQ(LabelOf(lPage, lPage.edRoadWeight), "Road (lb)");
  EXPECT_EQ(LabelOf(lPage, lPage.edTtWeight), "TT (lb)");
}

TEST_F(SettingsPage, OutOfRangeValuesBecomeTheLowerBound) {
  StoreRider(true);
  TfrmUser& lPage = OpenSettings();
  // Weight 20 is below its range and FTP 2000 is above its range. Both are stored as the lower
  // bound, 30 kg and 50 W, in memory and in the file.
  Type(lPage.edWeight, "20");
  Type(lPage.edFTP, "2000");
  EXPECT_EQ(fData->ReadUser().Weight, 30.0f);
  EXPECT_EQ(fData->ReadUser().Ftp, 50);
  EXPECT_EQ(StoredUser().Ftp, 50);  // written to the data file
  lPage.RefreshPage();
  EXPECT_EQ(lPage.edWeight->text(), "30");
}

TEST_F(SettingsPage, PerceivedGradeTextAndLamp) {
  TfrmUser& lPage = OpenSettings();
  // Slider steps are tenths of a percent, so 25 shows as 2.5%. Zero disables the feature and turns
  // the lamp silver.
  lPage.tbPerceivedGrade->setValue(25);
  EXPECT_EQ(lPage.pnlConstantPerceivedGrade->text(), "Constant Perceived Grade: 2.5%");
  EXPECT_EQ(lPage.shpPerceivedGrade->Color(), cqtnLime);
  lPage.tbPerceivedGrade->setValue(0);
  EXPECT_EQ(lPage.pnlConstantPerceivedGrade->text(), "Constant Perceived Grade: DISABLED");
  EXPECT_EQ(lPage.shpPerceivedGrade->Color(), cqtnSilver);
}

TEST_F(SettingsPage, ThePerceivedGradeIsSaved14HeartbeatsAfterTheLastMove) {
  TfrmUser& lPage = OpenSettings();
  const float lBefore = fData->ReadUser().FixedGrade;
  lPage.tbPerceivedGrade->setValue(40);
  for (int i = 0; i < 5; ++i) lPage.Heartbeat(nullptr);
  // Each move restarts a 14-heartbeat countdown. After this move, 13 beats store nothing, and the
  // 14th stores 2.5 and leaves the countdown at 0.
  lPage.tbPerceivedGrade->setValue(25);  // restarts the count
  for (int i = 0; i < 13; ++i) lPage.Heartbeat(nullptr);
  EXPECT_EQ(fData->ReadUser().FixedGrade, lBefore);
  lPage.Heartbeat(nullptr);
  EXPECT_NEAR(fData->ReadUser().FixedGrade, 2.5f, 1e-5f);
  EXPECT_NEAR(StoredUser().FixedGrade, 2.5f, 1e-5f);
  EXPECT_EQ(lPage.PerceivedGradeCountdown(), 0);
}

TEST_F(SettingsPage, TimeTrialSetsTheAntWheelCircumference) {
  StoreRider(true);
  TfrmUser& lPage = OpenSettings();
  lPage.cbDefBike->setCurrentIndex(1);
  lPage.SaveUser();
  EXPECT_EQ(fData->ReadUser().BikeIndex, 1);
  // The time trial bike, at index 1, copies Bike2Wheel (2105) into AntWheel. The road bike, at
  // index 0, copies Bike1Wheel (2096).
  EXPECT_EQ(fData->ReadUser().AntWheel, 2105);
  lPage.cbDefBike->setCurrentIndex(0);
  lPage.SaveUser();
  EXPECT_EQ(fData->ReadUser().AntWheel, 2096);
}

TEST_F(SettingsPage, NothingIsSavedWhileInitialising) {
  StoreRider(true);
  const auto lBytes = std::filesystem::file_size(DataFile());
  const auto lTime = std::filesystem::last_write_time(DataFile());
  // Built directly rather than through OpenSettings, so the page is still initialising. SaveUser
  // must then write nothing, which leaves the file's size and write time unchanged.
  TfrmUser lPage;
  ASSERT_TRUE(lPage.Initialising());
  lPage.edFTP->setText("321");
  lPage.SetModified(true);
  lPage.SaveUser();
  EXPECT_NE(fData->ReadUser().Ftp, 321);
  EXPECT_EQ(std::filesystem::file_size(DataFile()), lBytes);
  EXPECT_EQ(std::filesystem::last_write_time(DataFile()), lTime);
}

TEST_F(SettingsPage, InputErrorsStoreNothing) {
  StoreRider(true);
  TfrmUser& lPage = OpenSettings();
  const TqtnDataUser lBefore = fData->ReadUser();
  Type(lPage.edFTP, "abc");
  // One message per rejected commit. The field is reloaded from the unchanged stored user.
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_EQ(fSink->fMessages[0].fTitle, "Input error");
  EXPECT_EQ(fSink->fMessages[0].fText, "'abc' is not a valid integer value");
  EXPECT_EQ(fData->ReadUser(), lBefore);
  EXPECT_EQ(lPage.edFTP->text(), QString::number(lBefore.Ftp));  // reloaded

  // Twelve 3-byte characters: 36 UTF-8 bytes.
  lPage.lbeNickName->setText(QString(12, QChar(0x20AC)));
  // Committing a valid weight checks the whole record, so the overlong login rejects it and even
  // the weight 71 is not stored.
  Type(lPage.edWeight, "71");
  ASSERT_EQ(fSink->fMessages.size(), 2u);
  EXPECT_EQ(fSink->fMessages[1].fTitle, "Input error");
  EXPECT_EQ(fSink->fMessages[1].fText, "Login is too long");
  EXPECT_EQ(fData->ReadUser(), lBefore);
}

class SettingsPageUnits : public SettingsPage, public ::testing::WithParamInterface<bool> {};

TEST_P(SettingsPageUnits, SavesKeepTheFieldsThePageDoesNotShow) {
  {
    // Run once per unit system. One field edit must store HrMax while keeping every field the page
    // does not show, and the weight must stay 70 kg in both units.
    StoreRider(GetParam());
    TfrmUser& lPage = OpenSettings();
    Type(lPage.edHrMax, "181");
    const TqtnDataUser lStored = StoredUser();
    EXPECT_EQ(lStored.HrMax, 181);
    EXPECT_EQ(lStored.BirthDate, 29000.0);
    EXPECT_EQ(lStored.Height, 1.82f);
    EXPECT_EQ(lStored.RideListFilter, "filter:kept");
    EXPECT_EQ(lStored.Bike3Wheel, 2000);
    EXPECT_EQ(lStored.Bike3Mass, 11.0f);
    EXPECT_EQ(lStored.Layout.Size, 17);
    EXPECT_EQ(lStored.Weight, 70.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(MetricAndImperial, SettingsPageUnits, ::testing::Bool());

TEST_F(SettingsPage, GradeReductionGraphCorners) {
  TfrmUser& lPage = OpenSettings();
  // With the clamp at 5 and 10, the filled polygon's corners are (0,191), (83,144), (334,96) and
  // (334,191). Pixels are sampled just inside and just outside its edges.
  lPage.rsClamp->SetMaxPosition(10);
  lPage.rsClamp->SetMinPosition(5);
  QImage lImage(334, 191, QImage::Format_RGB32);
  QPainter lPainter(&lImage);
  lPage.PaintGradeReduction(lPainter, 334, 191);
  lPainter.end();
  const QRgb lBlue = qRgb(0, 0, 255), lNavy = qRgb(0, 0, 128);
  // Inside the polygon near each corner, and outside just beyond it.
  EXPECT_EQ(lImage.pixel(2, 190), lBlue);     // (0,191)
  EXPECT_EQ(lImage.pixel(83, 146), lBlue);    // below (83,144)
  EXPECT_EQ(lImage.pixel(83, 141), lNavy);    // above it
  EXPECT_EQ(lImage.pixel(333, 98), lBlue);    // below (334,96)
  EXPECT_EQ(lImage.pixel(320, 93), lNavy);    // above it
  EXPECT_EQ(lImage.pixel(333, 190), lBlue);   // (334,191)
  EXPECT_EQ(lImage.pixel(40, 160), lNavy);    // above the first edge (0,191)-(83,144)
  EXPECT_EQ(lImage.pixel(40, 175), lBlue);
}

TEST_F(SettingsPage, TheResistanceEditorOpensAsAChildAndTheControlsComeBack) {
  TfrmUser& lPage = OpenSettings();
  int lEvents = 0;
  fServer->Subscribe<TqtnEventTrainerResDataModified>(this, [&](const TqtnEventTrainerResDataModified&) { ++lEvents; });
  // The editor runs as a child page. The host marks a sub-page as open and hides its own controls
  // until the child closes.
  lPage.OpenResistanceEditor();
  EXPECT_TRUE(fServices->fSubPage);
  EXPECT_TRUE(lPage.pnlMainLayout->isHidden());
  auto* lEditor = dynamic_cast<TfrmSpdVsPow*>(lPage.ChildPage());
  ASSERT_NE(lEditor, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return lEditor->IsReady(); }));
  lEditor->SelectTrainer(0);
  lEditor->edName->setText("Edited curve");
  lEditor->Save();
  EXPECT_TRUE(PumpUntil([&] { return lPage.ChildPage() == nullptr && lEvents == 1; }));
  EXPECT_FALSE(fServices->fSubPage);
  EXPECT_FALSE(lPage.pnlMainLayout->isHidden());
  EXPECT_EQ(lPage.User().TrainerName, "Edited curve");
  // The edited name reaches the page's user and marks the page modified, but it reaches the data
  // file only through the later SaveUser.
  EXPECT_TRUE(lPage.Modified());
  EXPECT_EQ(lPage.acResistanceEdit->text(), "Edited curve");
  lPage.SaveUser();
  EXPECT_EQ(StoredUser().TrainerName, "Edited curve");
}

// A stand-in for the riders map.
class TStandInMap : public TfrmProto, public IqtnRidersMapPage {
 public:
  static int sDeactivated;
  void DeactivateMap() override { ++sDeactivated; }
};
int TStandInMap::sDeactivated = 0;

TEST_F(SettingsPage, AConnectedRaceClientOpensTheRegisteredRidersMap) {
  qtnRegisterSettingsPage(TqtnSettingsChild::RidersMap, TqtnPageClass::Of<TStandInMap>());
  TfrmUser& lPage = OpenSettings();
  lPage.Heartbeat(nullptr);
  Pump();
  // The race status is still the default, so no map opens.
  EXPECT_EQ(lPage.ChildPage(), nullptr);  // off line
  fServices->fSubPage = true;
  fServices->fRaceStatus = 2;
  lPage.Heartbeat(nullptr);
  Pump();
  // With status 2, the map still does not open while a sub-page is flagged.
  EXPECT_EQ(lPage.ChildPage(), nullptr);  // skipped while a sub-page is open
  fServices->fSubPage = false;
  lPage.Heartbeat(nullptr);
  // With status 2 and no sub-page, the next heartbeat opens the registered class inside
  // pnlMapHost. The main controls stay visible, and the page reports busy.
  ASSERT_TRUE(PumpUntil([&] { return lPage.ChildPage() != nullptr; }));
  EXPECT_EQ(typeid(*lPage.ChildPage()), typeid(TStandInMap));
  EXPECT_EQ(lPage.ChildPage()->parentWidget(), lPage.pnlMapHost);
  EXPECT_FALSE(lPage.pnlMainLayout->isHidden());
  EXPECT_TRUE(lPage.IsBusy());
  lPage.DeactivateMapPage();
  EXPECT_EQ(TStandInMap::sDeactivated, 1);
  // Clears the registration so later tests do not open TStandInMap.
  qtnRegisterSettingsPage(TqtnSettingsChild::RidersMap, TqtnPageClass{});
}

TEST_F(SettingsPage, VideoAccelerationIsStoredInTheConfiguration) {
  TfrmUser& lPage = OpenSettings();
  const bool lFull = fData->ReadConfig().FullVideoAcceleration;
  // Clicks whichever button is not selected, so the stored configuration flag must flip.
  lPage.rgVideoAcceleration[lFull ? 0 : 1]->click();
  EXPECT_EQ(fData->ReadConfig().FullVideoAcceleration, !lFull);
}

TEST_F(SettingsPage, CancelTakesTheStoredUserBack) {
  StoreRider(true);
  TfrmUser& lPage = OpenSettings();
  // setText alone, with no editingFinished, already marks the page modified and enables Save.
  // CancelEdits reloads the stored user.
  lPage.edFTP->setText("333");
  EXPECT_TRUE(lPage.Modified());
  EXPECT_TRUE(lPage.acSave->isEnabled());
  lPage.CancelEdits();
  EXPECT_FALSE(lPage.Modified());
  EXPECT_EQ(lPage.edFTP->text(), QString::number(fData->ReadUser().Ftp));
}

// At the window's narrowest (710 wide, or less on a small screen) the
// settings panel stays inside the page, and every control of every tab can
// be scrolled into view: the ANT+ tab's "V" buttons and the identity tab's
// lamps stand at the panel's right. With room, the panel keeps its width.
TEST_F(SettingsPage, AtTheWindowsNarrowestEveryControlCanBeReached) {
  TfrmUser& lPage = OpenSettings();
  auto* lScroll = lPage.pnlMainLayout->findChild<QScrollArea*>();
  ASSERT_NE(lScroll, nullptr);
  // Each width is tried for every tab. Only visible controls that take focus, plus tool buttons,
  // are scrolled into view with zero margins, and each must then lie wholly inside the page.
  for (const int lWidth : {710, 640}) {
    fRootPage->resize(lWidth, 545);
    Pump();
    ASSERT_EQ(lPage.width(), lWidth);
    EXPECT_LE(lPage.pnlMainLayout->geometry().right(), lPage.rect().right()) << lWidth;
    for (int lTab = 0; lTab < TfrmUser::tabCount; ++lTab) {
      lPage.SelectTab(lTab);
      Pump(2);
      int lControls = 0;
      for (QWidget* lControl : lPage.ntbSettings->currentWidget()->findChildren<QWidget*>()) {
        if (!lControl->isVisibleTo(&lPage) || (lControl->focusPolicy() == Qt::NoFocus && !qobject_cast<QToolButton*>(lControl)))
          continue;
        ++lControls;
        lScroll->ensureWidgetVisible(lControl, 0, 0);
        Pump(2);
        const QRect lShown(lControl->mapTo(&lPage, QPoint(0, 0)), lControl->size());
        EXPECT_TRUE(lPage.rect().contains(lShown))
            << lWidth << " wide, tab " << lTab << ": " << lControl->metaObject()->className() << " \""
            << lControl->objectName().toStdString() << "\" at " << lShown.x() << ".." << lShown.right();
      }
      EXPECT_GT(lControls, 0) << "tab " << lTab;
    }
  }
  fRootPage->resize(1400, 800);
  Pump();
  // With room to spare, the panel returns to its fixed 760 width.
  EXPECT_EQ(lPage.pnlMainLayout->width(), 760);
}

}  // namespace
}  // namespace qtn::test
