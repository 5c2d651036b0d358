// The panel in which the rider chooses which rides the ride list shows and
// in which order. It edits a copy of the catalogue's filter, hands every
// change to the catalogue (which filters and sorts its rides) and tells its
// owner (OnFilterChanged).
//
// The filter is stored in the rider's record (when the rider chose to keep
// it) when the panel hides and when the ride screen calls SaveFilterToUser
// as it closes its page; never from the destructor, since the data model may
// be gone by then. UI thread only.
#pragma once

#include <QWidget>
#include <functional>

#include "pages/ridebrowser/ride_browser_context.h"
#include "ridedata/catalogue/ride_filter.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;

namespace qtn {

class TfrmRideListFilter final : public QWidget {
  Q_OBJECT

 public:
  // aContext (catalogue and data model) outlives the panel.
  TfrmRideListFilter(const TqtnRideBrowserContext& aContext, QWidget* aParent = nullptr);

  std::function<void(QWidget* aSender)> OnFilterChanged;

  // Reloads the panel from the catalogue's filter; a country the list does
  // not hold falls back to "ALL COUNTRIES", applied at once.
  void FormRefresh();
  // Stores the catalogue's filter as the rider's text when the rider keeps it.
  void SaveFilterToUser();
  void ResetClicked();
  const TqtnRlvRideFilterRec& FilterRec() const { return fFilterRec; }

  // A toggle and its lamp.
  struct TToggle {
    QToolButton* Button = nullptr;
    QFrame* Lamp = nullptr;
  };

  QToolButton* spbReset = nullptr;
  QToolButton* spbHide = nullptr;
  TToggle spbLocalFirstOn;
  TToggle spbLiveRidersOnlyOn;
  QLineEdit* edSearchString = nullptr;
  TToggle spbVideoType_0;
  TToggle spbVideoType_1;
  TToggle spbVideoType_2;
  TToggle spbDifficulty_1;
  TToggle spbDifficulty_2;
  TToggle spbDifficulty_3;
  TToggle spbDifficulty_4;
  QComboBox* cbCountry = nullptr;
  TToggle spbSortByVideoTypeOn;
  TToggle spbSortByVideoTypeDesc;
  TToggle spbSortByDiffOn;
  TToggle spbSortByDiffDesc;

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void hideEvent(QHideEvent* aEvent) override;

 private:
  TToggle MakeToggle(QWidget* aParent, const char* aName, const QString& aCaption, const QString& aHint);
  void SetToggle(bool aValue, const TToggle& aToggle, int aCaptionKind);
  void ShowFilter(const TqtnRlvRideFilterRec& aRec, bool aKeepText);
  void FillCountries(const yrn::TyrnCountryRec* aSelected, const yrn::TyrnCountryArray& aCountries);
  bool IsCountryListed(const yrn::TyrnCountryRec* aCountry) const;
  void ReadFilter(TqtnRlvRideFilterRec& aRec) const;
  void ApplyFromUi(bool aKeepText);
  void ToggleClicked();
  void SearchChanged();
  void CountryChanged();

  const TqtnRideBrowserContext& fContext;
  TqtnRlvRideFilterRec fFilterRec;
  int fAcquiringData = 0;
};

}  // namespace qtn
