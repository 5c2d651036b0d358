/*
 * Builds the ride filter panel (on/off toggles with lamps, a search box, video-type and
 * climb-category toggles, a country box and sort toggles) and keeps it in step with the
 * catalogue's filter record. Each user change reads the whole panel into fFilterRec (ReadFilter),
 * writes it back so captions and lamps match (ShowFilter), applies it to the catalogue and fires
 * OnFilterChanged. fAcquiringData counts nested programmatic updates. While it is above zero the
 * change handlers return at once, so values written into the widgets never re-enter ApplyFromUi.
 * Showing the panel loads the catalogue's filter, and a non-spontaneous hide stores that filter in
 * the user record.
 */
#include "pages/ridebrowser/ride_list_filter.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QHideEvent>
#include <QShowEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "app/framework/entry_guard.h"
#include "app/framework/plain_text.h"
#include "pages/ridebrowser/ride_node_frames.h"
#include "ridedata/model/data_model.h"
#include "ridedata/rides/rlv_dir.h"

namespace qtn {

namespace {

// Scoped hold on a counter: it is raised for the object's lifetime and lowered on every exit,
// including a throw. Holds nest, so the handlers stay muted until the outermost hold ends.
struct TAcquire {
  int& fCounter;
  explicit TAcquire(int& aCounter) : fCounter(aCounter) { ++fCounter; }
  ~TAcquire() { --fCounter; }
};

QLabel* Heading(QWidget* aParent, const QString& aText) {
  auto* l = qtnNewLabel(aText, aParent);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// Captions for a descending (down arrows) and ascending (up arrows) sort toggle, three arrows
// each.
const QString cUp = QString(3, QChar(0x2191));
const QString cDown = QString(3, QChar(0x2193));

}  // namespace

// The button and its 6-pixel lamp share one panel, which is the button's parent. Callers lay out
// the toggle through Button->parentWidget(). A click always goes to ToggleClicked, which reads the
// whole panel, so the toggle needs no handler of its own.
TfrmRideListFilter::TToggle TfrmRideListFilter::MakeToggle(QWidget* aParent, const char* aName, const QString& aCaption,
                                                           const QString& aHint) {
  auto* panel = new QWidget(aParent);
  auto* l = new QVBoxLayout(panel);
  l->setContentsMargins(1, 1, 1, 1);
  l->setSpacing(1);
  TToggle t;
  t.Button = new QToolButton(panel);
  t.Button->setObjectName(QLatin1String(aName));
  t.Button->setText(aCaption);
  t.Button->setToolTip(aHint);
  t.Button->setCheckable(true);
  t.Button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  t.Lamp = new QFrame(panel);
  t.Lamp->setFixedHeight(6);
  t.Lamp->setAutoFillBackground(true);
  l->addWidget(t.Button);
  l->addWidget(t.Lamp);
  connect(t.Button, &QToolButton::clicked, this, qtnGuarded("TfrmRideListFilter.Toggle", [this] { ToggleClicked(); }));
  return t;
}

TfrmRideListFilter::TfrmRideListFilter(const TqtnRideBrowserContext& aContext, QWidget* aParent)
    : QWidget(aParent), fContext(aContext) {
  setObjectName(QStringLiteral("frmRideListFilter"));
  setWindowTitle(QStringLiteral("FILTER AND ORDER RIDES"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(16);
  setFont(font);
  resize(356, 428);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(4, 4, 4, 4);
  main->setSpacing(2);

  auto* head = new QHBoxLayout;
  spbReset = new QToolButton(this);
  spbReset->setObjectName(QStringLiteral("spbReset"));
  spbReset->setText(QStringLiteral("RESET"));
  spbHide = new QToolButton(this);
  spbHide->setObjectName(QStringLiteral("spbHide"));
  spbHide->setText(QStringLiteral("HIDE"));
  head->addWidget(spbReset);
  head->addWidget(Heading(this, QStringLiteral("FILTER AND SORT RIDES")), 1);
  head->addWidget(spbHide);
  main->addLayout(head);

  // Returns the row layout so the sort rows can append their direction toggle after the ON/OFF
  // one.
  auto onOffRow = [&](const QString& aLabel, TToggle& aToggle, const char* aName, const QString& aHint) {
    auto* row = new QHBoxLayout;
    row->addWidget(qtnNewLabel(aLabel, this), 1);
    aToggle = MakeToggle(this, aName, QStringLiteral("ON"), aHint);
    row->addWidget(aToggle.Button->parentWidget());
    main->addLayout(row);
    return row;
  };
  onOffRow(QStringLiteral(" SHOW LOCAL MEDIA FIRST"), spbLocalFirstOn, "spbLocalFirstOn", {});
  onOffRow(QStringLiteral(" LIVE RIDERS ONLY"), spbLiveRidersOnlyOn, "spbLiveRidersOnlyOn", {});

  main->addWidget(Heading(this, QStringLiteral("SEARCH BY TEXT")));
  edSearchString = new QLineEdit(this);
  edSearchString->setObjectName(QStringLiteral("edSearchString"));
  main->addWidget(edSearchString);

  main->addWidget(Heading(this, QStringLiteral("VIDEO TYPE")));
  auto* types = new QHBoxLayout;
  spbVideoType_0 = MakeToggle(this, "spbVideoType_0", QStringLiteral("Single Video"), {});
  spbVideoType_1 = MakeToggle(this, "spbVideoType_1", QStringLiteral("Grand Tour"), {});
  spbVideoType_2 = MakeToggle(this, "spbVideoType_2", QStringLiteral("User"), {});
  for (const TToggle* t : {&spbVideoType_0, &spbVideoType_1, &spbVideoType_2}) types->addWidget(t->Button->parentWidget(), 1);
  main->addLayout(types);

  main->addWidget(Heading(this, QStringLiteral("CLIMB CATEGORY")));
  auto* classes = new QHBoxLayout;
  spbDifficulty_1 = MakeToggle(this, "spbDifficulty_1", QStringLiteral("IV"), QStringLiteral("Easy"));
  spbDifficulty_2 = MakeToggle(this, "spbDifficulty_2", QStringLiteral("III"), QStringLiteral("Moderate"));
  spbDifficulty_3 = MakeToggle(this, "spbDifficulty_3", QStringLiteral("II"), QStringLiteral("Hard"));
  spbDifficulty_4 = MakeToggle(this, "spbDifficulty_4", QStringLiteral("I"), QStringLiteral("Very hard"));
  for (const TToggle* t : {&spbDifficulty_1, &spbDifficulty_2, &spbDifficulty_3, &spbDifficulty_4})
    classes->addWidget(t->Button->parentWidget(), 1);
  main->addLayout(classes);

  main->addWidget(Heading(this, QStringLiteral("COUNTRY")));
  cbCountry = new QComboBox(this);
  cbCountry->setObjectName(QStringLiteral("cbCountry"));
  main->addWidget(cbCountry);

  main->addWidget(Heading(this, QStringLiteral("SORT RESULTS BY")));
  auto* byType = onOffRow(QStringLiteral(" VIDEO TYPE"), spbSortByVideoTypeOn, "spbSortByVideoTypeOn", QStringLiteral("On/Off"));
  spbSortByVideoTypeDesc = MakeToggle(this, "spbSortByVideoTypeDesc", cDown, QStringLiteral("Ascending/Descending order"));
  byType->addWidget(spbSortByVideoTypeDesc.Button->parentWidget());
  auto* byDiff = onOffRow(QStringLiteral(" DIFFICULTY"), spbSortByDiffOn, "spbSortByDiffOn", QStringLiteral("On/Off"));
  spbSortByDiffDesc = MakeToggle(this, "spbSortByDiffDesc", cDown, QStringLiteral("Ascending/Descending order"));
  byDiff->addWidget(spbSortByDiffDesc.Button->parentWidget());
  main->addStretch(1);

  connect(spbReset, &QToolButton::clicked, this, qtnGuarded("TfrmRideListFilter.spbReset", [this] { ResetClicked(); }));
  connect(spbHide, &QToolButton::clicked, this, qtnGuarded("TfrmRideListFilter.spbHide", [this] { hide(); }));
  connect(edSearchString, &QLineEdit::textChanged, this,
          qtnGuarded("TfrmRideListFilter.edSearchString", [this](const QString&) { SearchChanged(); }));
  connect(cbCountry, &QComboBox::currentIndexChanged, this,
          qtnGuarded("TfrmRideListFilter.cbCountry", [this](int) { CountryChanged(); }));
}

// Caption kinds: 0 keeps the caption (video types, climb categories), 1 shows ON or OFF, and 2
// shows up arrows when checked and down arrows otherwise. The lamp turns green when checked and
// grey otherwise.
void TfrmRideListFilter::SetToggle(bool aValue, const TToggle& aToggle, int aCaptionKind) {
  TAcquire acquire(fAcquiringData);
  aToggle.Button->setChecked(aValue);
  qtnSetLampColor(aToggle.Lamp, aValue ? QColor(Qt::green) : QColor(192, 192, 192));
  if (aCaptionKind == 1) aToggle.Button->setText(aValue ? QStringLiteral("ON") : QStringLiteral("OFF"));
  if (aCaptionKind == 2) aToggle.Button->setText(aValue ? cUp : cDown);
}

// aKeepText leaves the search box alone. ApplyFromUi passes true from SearchChanged, so a text the
// user is typing is not rewritten from the record.
void TfrmRideListFilter::ShowFilter(const TqtnRlvRideFilterRec& aRec, bool aKeepText) {
  TAcquire acquire(fAcquiringData);
  SetToggle(aRec.LocalFirst(), spbLocalFirstOn, 1);
  SetToggle(aRec.Live(), spbLiveRidersOnlyOn, 1);
  if (!aKeepText) edSearchString->setText(QString::fromStdString(aRec.SearchText()));
  SetToggle(aRec.ShowSingleVideos(), spbVideoType_0, 0);
  SetToggle(aRec.ShowGrandTours(), spbVideoType_1, 0);
  SetToggle(aRec.ShowUserRides(), spbVideoType_2, 0);
  SetToggle(aRec.DiffClass4(), spbDifficulty_1, 0);
  SetToggle(aRec.DiffClass3(), spbDifficulty_2, 0);
  SetToggle(aRec.DiffClass2(), spbDifficulty_3, 0);
  SetToggle(aRec.DiffClass1(), spbDifficulty_4, 0);
  // The country list is rebuilt from the catalogue on every call, so countries added since the
  // last call appear.
  FillCountries(aRec.Country(), fContext.Dir->Countries());
  SetToggle(aRec.SortTypeAsc(), spbSortByVideoTypeOn, 1);
  SetToggle(aRec.SortTypeDesc(), spbSortByVideoTypeDesc, 2);
  SetToggle(aRec.SortDifficultyAsc(), spbSortByDiffOn, 1);
  SetToggle(aRec.SortDifficultyDesc(), spbSortByDiffDesc, 2);
}

// Item 0 ("ALL COUNTRIES") carries 0 as data. Every other item carries its country record's
// address. The selection matches by Numeric, not by address, and the last match wins. With a null
// aSelected or no match it stays at item 0. Example: a match on the third country, added when the
// count becomes 4, gives index 3. Signals are blocked, so CountryChanged does not fire while the
// box is refilled.
void TfrmRideListFilter::FillCountries(const yrn::TyrnCountryRec* aSelected, const yrn::TyrnCountryArray& aCountries) {
  TAcquire acquire(fAcquiringData);
  const QSignalBlocker block(cbCountry);
  cbCountry->clear();
  cbCountry->addItem(QStringLiteral("ALL COUNTRIES"), QVariant::fromValue<quintptr>(0));
  int selected = 0;
  for (const yrn::TyrnCountryRec* c : aCountries) {
    cbCountry->addItem(QString::fromStdString(c->Name), QVariant::fromValue(reinterpret_cast<quintptr>(c)));
    if (aSelected != nullptr && c->Numeric == aSelected->Numeric) selected = cbCountry->count() - 1;
  }
  cbCountry->setCurrentIndex(selected);
}

// Compares addresses, not Numeric codes. A null aCountry matches item 0 whenever the box has been
// filled.
bool TfrmRideListFilter::IsCountryListed(const yrn::TyrnCountryRec* aCountry) const {
  for (int i = 0; i < cbCountry->count(); ++i)
    if (cbCountry->itemData(i).value<quintptr>() == reinterpret_cast<quintptr>(aCountry)) return true;
  return false;
}

void TfrmRideListFilter::ReadFilter(TqtnRlvRideFilterRec& aRec) const {
  aRec.SetLocalFirst(spbLocalFirstOn.Button->isChecked());
  aRec.SetLive(spbLiveRidersOnlyOn.Button->isChecked());
  aRec.SetSearchText(edSearchString->text().toStdString());
  aRec.SetShowSingleVideos(spbVideoType_0.Button->isChecked());
  aRec.SetShowGrandTours(spbVideoType_1.Button->isChecked());
  aRec.SetShowUserRides(spbVideoType_2.Button->isChecked());
  aRec.SetDiffClass4(spbDifficulty_1.Button->isChecked());
  aRec.SetDiffClass3(spbDifficulty_2.Button->isChecked());
  aRec.SetDiffClass2(spbDifficulty_3.Button->isChecked());
  aRec.SetDiffClass1(spbDifficulty_4.Button->isChecked());
  // Item 0 reads back as a null country (no country filter). An empty box (index -1) gives null as
  // well.
  const int index = cbCountry->currentIndex();
  aRec.SetCountry(index < 0 ? nullptr
                            : reinterpret_cast<const yrn::TyrnCountryRec*>(cbCountry->itemData(index).value<quintptr>()));
  aRec.SetSortTypeAsc(spbSortByVideoTypeOn.Button->isChecked());
  aRec.SetSortTypeDesc(spbSortByVideoTypeDesc.Button->isChecked());
  aRec.SetSortDifficultyAsc(spbSortByDiffOn.Button->isChecked());
  aRec.SetSortDifficultyDesc(spbSortByDiffDesc.Button->isChecked());
}

// Held across the whole pass, so ShowFilter's setText and FillCountries cannot trigger
// SearchChanged or CountryChanged again.
void TfrmRideListFilter::ApplyFromUi(bool aKeepText) {
  TAcquire acquire(fAcquiringData);
  ReadFilter(fFilterRec);
  ShowFilter(fFilterRec, aKeepText);
  fContext.Dir->ApplyFilter(fFilterRec);
  if (OnFilterChanged) OnFilterChanged(this);
}

// By the time clicked fires, the button has already flipped its checked state, so ReadFilter sees
// the new value. ShowFilter then redraws the lamp and the caption.
void TfrmRideListFilter::ToggleClicked() {
  if (fAcquiringData > 0) return;
  TAcquire acquire(fAcquiringData);
  ApplyFromUi(false);
}

void TfrmRideListFilter::SearchChanged() {
  if (fAcquiringData > 0) return;
  ApplyFromUi(true);
}

void TfrmRideListFilter::CountryChanged() {
  if (fAcquiringData > 0) return;
  ApplyFromUi(false);
}

// Unlike the other handlers, this does not check fAcquiringData. The defaults are first written
// into the widgets, then read back by ApplyFromUi and applied to the catalogue.
void TfrmRideListFilter::ResetClicked() {
  fFilterRec.SetDefaults();
  ShowFilter(fFilterRec, false);
  ApplyFromUi(false);
}

// The catalogue's filter is the source here, not fFilterRec. The order of steps matters: the first
// OnFilterChanged runs with that filter as shown, and only afterwards is the country checked.
void TfrmRideListFilter::FormRefresh() {
  fFilterRec = fContext.Dir->Filter();
  ShowFilter(fFilterRec, false);
  if (OnFilterChanged) OnFilterChanged(this);
  // The stored country may not be among the listed entries, since the match is by address. In that
  // case the box drops silently to ALL COUNTRIES. CountryChanged then applies the filter without a
  // country, and it runs because no hold is active at this point.
  if (!IsCountryListed(fFilterRec.Country())) {
    {
      const QSignalBlocker block(cbCountry);
      cbCountry->setCurrentIndex(0);
    }
    CountryChanged();
  }
}

// Nothing is stored unless main data exists and the user has PreserveRideList set. What gets
// stored is the catalogue's applied filter as XML, not the panel's own record, and the user data
// is then saved.
void TfrmRideListFilter::SaveFilterToUser() {
  if (fContext.MainData == nullptr) return;
  TqtnDataUser user = fContext.MainData->ReadUser();
  if (!user.PreserveRideList) return;
  user.RideListFilter = fContext.Dir->Filter().ToXml();
  fContext.MainData->StoreUser(user);
  fContext.MainData->Save();
}

// Runs on every show, so the panel reflects filter changes made elsewhere while it was hidden.
void TfrmRideListFilter::showEvent(QShowEvent* aEvent) {
  QWidget::showEvent(aEvent);
  qtnGuardedCall("TfrmRideListFilter.FormShow", [this] { FormRefresh(); });
}

void TfrmRideListFilter::hideEvent(QHideEvent* aEvent) {
  QWidget::hideEvent(aEvent);
  if (aEvent->spontaneous()) return;  // a minimised window, not the panel
  qtnGuardedCall("TfrmRideListFilter.FormHide", [this] { SaveFilterToUser(); });
}

}  // namespace qtn
