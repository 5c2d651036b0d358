// The ride filter panel, offscreen.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "pages/ridebrowser/ride_list_filter.h"
#include "pages/ridebrowser/ride_node_frames.h"
#include "pages/ridebrowser/tests/ride_browser_fixture.h"

namespace qtn::test {

namespace {

// Captions of the sort-direction buttons: cDown while ascending, and cUp once a click turns
// descending on.
const QString cUp = QString(3, QChar(0x2191));
const QString cDown = QString(3, QChar(0x2193));

}  // namespace

class RideFilterPanel : public RideBrowserFixture {
 protected:
  // The data model opens before the panel is built, since the panel takes it from the context.
  // OnFilterChanged is counted to check how often the panel applies the filter.
  void SetUp() override {
    RideBrowserFixture::SetUp();
    OpenMainData();
    fPanel = std::make_unique<TfrmRideListFilter>(fContext);
    fPanel->OnFilterChanged = [this](QWidget*) { ++fChanges; };
  }
  void TearDown() override {
    // The panel goes first, because it refers to the fixture's catalogue and data model.
    fPanel.reset();
    RideBrowserFixture::TearDown();
  }
  // Stored and saved, so the flag is in the data file before the panel hides.
  void SetPreserve(bool aPreserve) {
    TqtnDataUser user = fMainData->ReadUser();
    user.PreserveRideList = aPreserve;
    fMainData->StoreUser(user);
    fMainData->Save();
  }

  std::unique_ptr<TfrmRideListFilter> fPanel;
  int fChanges = 0;
};

// Moves every kind of control off its default, then Reset must restore a default filter and the
// default captions. That means local-first on with a green lamp and live riders off with a grey
// lamp. All types and classes are checked, the country is all countries, and sorting is by type,
// ascending.
TEST_F(RideFilterPanel, ResetGivesTheDefaults) {
  fPanel->show();
  fPanel->spbLiveRidersOnlyOn.Button->click();
  fPanel->spbVideoType_1.Button->click();
  fPanel->spbDifficulty_3.Button->click();
  fPanel->spbSortByDiffOn.Button->click();
  fPanel->cbCountry->setCurrentIndex(1);
  fPanel->edSearchString->setText("alp");
  ASSERT_FALSE(fDir->Filter().IsDefault());
  fPanel->spbReset->click();
  EXPECT_TRUE(fDir->Filter().IsDefault());
  EXPECT_EQ(fPanel->FilterRec(), TqtnRlvRideFilterRec());
  EXPECT_EQ(fPanel->edSearchString->text(), "");
  EXPECT_FALSE(fPanel->spbLiveRidersOnlyOn.Button->isChecked());
  EXPECT_EQ(fPanel->spbLiveRidersOnlyOn.Button->text(), "OFF");
  EXPECT_TRUE(fPanel->spbLocalFirstOn.Button->isChecked());
  EXPECT_EQ(fPanel->spbLocalFirstOn.Button->text(), "ON");
  EXPECT_EQ(qtnLampColor(fPanel->spbLocalFirstOn.Lamp), QColor(Qt::green));
  EXPECT_EQ(qtnLampColor(fPanel->spbLiveRidersOnlyOn.Lamp), QColor(192, 192, 192));
  for (const auto* t : {&fPanel->spbVideoType_0, &fPanel->spbVideoType_1, &fPanel->spbVideoType_2, &fPanel->spbDifficulty_1,
                        &fPanel->spbDifficulty_2, &fPanel->spbDifficulty_3, &fPanel->spbDifficulty_4})
    EXPECT_TRUE(t->Button->isChecked()) << t->Button->objectName().toStdString();
  EXPECT_EQ(fPanel->cbCountry->currentIndex(), 0);
  EXPECT_EQ(fPanel->cbCountry->currentText(), "ALL COUNTRIES");
  EXPECT_TRUE(fPanel->spbSortByVideoTypeOn.Button->isChecked());
  EXPECT_FALSE(fPanel->spbSortByVideoTypeDesc.Button->isChecked());
  EXPECT_FALSE(fPanel->spbSortByDiffOn.Button->isChecked());
  EXPECT_FALSE(fPanel->spbSortByDiffDesc.Button->isChecked());
  fPanel->hide();
}

// Each key must apply the filter exactly once and store the text upper-cased. The typed text,
// trailing space included, and the caret must stay as typed.
TEST_F(RideFilterPanel, EveryKeystrokeAppliesTheFilterWithoutRewritingTheText) {
  fPanel->show();
  fPanel->edSearchString->setFocus();
  const int before = fChanges;
  const std::string typed = "Roll ";
  for (std::size_t i = 0; i < typed.size(); ++i) {
    QTest::keyClick(fPanel->edSearchString, typed[i]);
    const QString sofar = QString::fromStdString(typed.substr(0, i + 1));
    EXPECT_EQ(fPanel->edSearchString->text(), sofar);
    EXPECT_EQ(fPanel->edSearchString->cursorPosition(), static_cast<int>(i + 1));
    EXPECT_EQ(fDir->Filter().SearchText(), qtnUpperText(sofar.toStdString()));
    EXPECT_EQ(fChanges, before + static_cast<int>(i) + 1);
  }
  // Typing in the middle keeps the caret where it is.
  fPanel->edSearchString->setCursorPosition(1);
  QTest::keyClick(fPanel->edSearchString, 'x');
  EXPECT_EQ(fPanel->edSearchString->text(), "Rxoll ");
  EXPECT_EQ(fPanel->edSearchString->cursorPosition(), 2);
  fPanel->hide();
}

// Clicking a direction button flips its caption and lamp and sets the matching descending flag in
// the catalogue's filter.
TEST_F(RideFilterPanel, ArrowCaptionsAndLamps) {
  fPanel->show();
  EXPECT_EQ(fPanel->spbSortByVideoTypeDesc.Button->text(), cDown);
  fPanel->spbSortByVideoTypeDesc.Button->click();
  EXPECT_TRUE(fDir->Filter().SortTypeDesc());
  EXPECT_EQ(fPanel->spbSortByVideoTypeDesc.Button->text(), cUp);
  EXPECT_EQ(qtnLampColor(fPanel->spbSortByVideoTypeDesc.Lamp), QColor(Qt::green));
  fPanel->spbSortByVideoTypeDesc.Button->click();
  EXPECT_EQ(fPanel->spbSortByVideoTypeDesc.Button->text(), cDown);
  fPanel->spbSortByDiffDesc.Button->click();
  EXPECT_EQ(fPanel->spbSortByDiffDesc.Button->text(), cUp);
  EXPECT_TRUE(fDir->Filter().SortDifficultyDesc());
  fPanel->spbSortByDiffOn.Button->click();
  EXPECT_EQ(fPanel->spbSortByDiffOn.Button->text(), "ON");
  EXPECT_EQ(fPanel->spbDifficulty_1.Button->toolTip(), "Easy");
  EXPECT_EQ(fPanel->spbDifficulty_4.Button->toolTip(), "Very hard");
  fPanel->hide();
}

TEST_F(RideFilterPanel, CountriesAndAStoredCountryMissingFromTheList) {
  fPanel->show();
  // Three entries, because the catalogue's videos lie in two countries, FR and IT.
  ASSERT_EQ(fPanel->cbCountry->count(), 3);  // all countries, France, Italy
  fPanel->cbCountry->setCurrentIndex(2);
  ASSERT_NE(fDir->Filter().Country(), nullptr);
  const std::string chosen = fDir->Filter().Country()->Name;
  EXPECT_EQ(fPanel->cbCountry->currentText().toStdString(), chosen);
  fPanel->hide();

  // The stored country is not in the list, so showing the panel falls back to all countries and
  // applies that at once. The count of 2 is the number of filter changes the panel reports while
  // doing this.
  TqtnRlvRideFilterRec filter;
  filter.SetCountry(yrn::TyrnCountryRec::ByAbr2("DE"));
  ASSERT_NE(filter.Country(), nullptr);
  fDir->ApplyFilter(filter);
  fChanges = 0;
  fPanel->show();
  EXPECT_EQ(fPanel->cbCountry->currentIndex(), 0);
  EXPECT_EQ(fDir->Filter().Country(), nullptr);  // applied at once
  EXPECT_EQ(fChanges, 2);
  fPanel->hide();
}

TEST_F(RideFilterPanel, HidingWithoutThePreserveFlagLeavesTheDataFileAlone) {
  SetPreserve(false);
  // Compared byte for byte, because without the preserve flag hiding must not write the data file.
  const std::string before = ReadText(fMainData->DataFileName());
  fPanel->show();
  fPanel->spbVideoType_2.Button->click();
  fPanel->spbHide->click();
  EXPECT_FALSE(fPanel->isVisible());
  EXPECT_EQ(ReadText(fMainData->DataFileName()), before);
  EXPECT_EQ(fMainData->ReadUser().RideListFilter, "");
}

TEST_F(RideFilterPanel, WithThePreserveFlagTheFilterRoundTripsThroughANewPage) {
  SetPreserve(true);
  fPanel->show();
  fPanel->spbVideoType_1.Button->click();
  fPanel->spbSortByDiffOn.Button->click();
  fPanel->cbCountry->setCurrentIndex(1);
  // Copied before hiding, because hiding stores the filter as XML in the user record.
  const TqtnRlvRideFilterRec chosen = fDir->Filter();
  fPanel->hide();
  const std::string stored = fMainData->ReadUser().RideListFilter;
  EXPECT_EQ(stored, chosen.ToXml());
  EXPECT_FALSE(stored.empty());

  // A new page over a new catalogue reads it back.
  TqtnMainData again(*fFolders);
  TqtnDatabaseUpgrader upgrader;
  again.Open(&upgrader);
  ASSERT_EQ(again.ReadUser().RideListFilter, stored);
  // A second catalogue, without folders or peer state, over the same data and video files. It gets
  // the read filter before the page is built, so the page's controls must take their state from
  // it.
  TqtnRlvDir dir;
  dir.SetStreamingBase("https://example.test/");
  dir.SetDataFolder(fData);
  dir.SetVideoFolder(fVideo);
  TqtnRlvRideFilterRec read;
  read.FromXml(again.ReadUser().RideListFilter);
  dir.ApplyFilter(read);
  TqtnRideBrowserContext context = fContext;
  context.Dir = &dir;
  context.MainData = &again;
  TfrmRideListFilter page(context);
  page.show();
  EXPECT_EQ(page.FilterRec(), chosen);
  EXPECT_FALSE(page.spbVideoType_1.Button->isChecked());
  EXPECT_TRUE(page.spbSortByDiffOn.Button->isChecked());
  EXPECT_EQ(page.cbCountry->currentIndex(), 1);
  // The default filter is stored as an empty text.
  page.spbReset->click();
  page.hide();
  EXPECT_EQ(again.ReadUser().RideListFilter, "");
}

}  // namespace qtn::test
