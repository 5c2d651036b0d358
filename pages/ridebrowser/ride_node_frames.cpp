/*
 * Builds the ride browser's three node frames and moves data between each frame and the row it is
 * attached to. AttachNode copies the node's data. Each frame's ShowData then fills captions, lamps
 * and status lines from the ride, part or catalogue entry, and UpdateProfile passes the same
 * object to the profile strip. Edits flow back through ApplyEdits: the ride frame renames a ride
 * (asking its host whether the name is refused) and stores its GPS-off flag, and the part frame
 * turns slider positions or spin steps into a start and stop distance. After a change the frames
 * call IqtnRideTreeHost so the list can react, while fShowing and fDragging stop refills from
 * being read back as rider input.
 */
#include "pages/ridebrowser/ride_node_frames.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <cmath>
#include <string>

#include "app/framework/entry_guard.h"
#include "app/framework/plain_text.h"
#include "pages/ridebrowser/ride_browser_context.h"
#include "pages/ridebrowser/ride_profile_strip.h"
#include "pages/widgets/elided_label.h"
#include "pages/widgets/range_slider.h"
#include "ridedata/race/peer_state.h"
#include "support/text/display_texts.h"

namespace qtn {

namespace {

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// Every row panel uses the same tight spacing, 2 pixels at the sides, none above or below and 4
// between widgets, so the rows of all three frames line up.
QHBoxLayout* Row(QWidget* aPanel) {
  auto* l = new QHBoxLayout(aPanel);
  l->setContentsMargins(2, 0, 2, 0);
  l->setSpacing(4);
  return l;
}

// A lamp's fill is its palette's Window colour, which autoFillBackground makes visible. Each lamp
// starts grey until ShowData colours it. Callers may change the square size afterwards, as the
// part frame does for its thin range lamps.
QFrame* Lamp(QWidget* aParent, int aSize, const char* aName) {
  auto* f = new QFrame(aParent);
  f->setObjectName(QLatin1String(aName));
  f->setFixedSize(aSize, aSize);
  f->setAutoFillBackground(true);
  qtnSetLampColor(f, Qt::gray);
  return f;
}

QLabel* Panel(QWidget* aParent, const char* aName) {
  auto* l = qtnNewLabel(QString(), aParent);
  l->setObjectName(QLatin1String(aName));
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

// A text that may not fit its row: what does not fit ends in "…".
TqtnElidedLabel* FittedPanel(QWidget* aParent, const char* aName) {
  auto* l = new TqtnElidedLabel(QString(), aParent);
  l->setObjectName(QLatin1String(aName));
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

// A fitted panel's text, also whole in its tool tip (a live editor's
// value can be read whole where the row cuts it).
void ShowWhole(TqtnElidedLabel* aLabel, const QString& aText) {
  aLabel->SetFullText(aText);
  aLabel->setToolTip(qtnPlainToolTip(aText));
}

QToolButton* Button(QWidget* aParent, const char* aName, const QString& aCaption = {}) {
  auto* b = new QToolButton(aParent);
  b->setObjectName(QLatin1String(aName));
  b->setText(aCaption);
  return b;
}

// A spin button: the up arrow over the down arrow, as narrow as one arrow
// (the slider line keeps room for the start and stop buttons' whole texts
// in a narrow list).
QWidget* SpinButton(QWidget* aParent, const char* aName, QToolButton*& aUp, QToolButton*& aDown) {
  auto* spin = new QWidget(aParent);
  spin->setObjectName(QLatin1String(aName));
  auto* column = new QVBoxLayout(spin);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The arrows are named after the spin, so spnLeft gives spnLeftUp and spnLeftDown.
  aUp = Button(spin, (std::string(aName) + "Up").c_str());
  aUp->setArrowType(Qt::UpArrow);
  aDown = Button(spin, (std::string(aName) + "Down").c_str());
  aDown->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {aUp, aDown}) {
    // Each arrow is 16×11 with no spacing, so the stacked pair is 16 wide and 22 high.
    b->setFixedSize(16, 11);
    column->addWidget(b);
  }
  return spin;
}

// Each frame sets one pixel size on itself, and its child widgets inherit that font unless they
// set their own.
void SetFontPixels(QWidget* aWidget, int aPixels) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(aPixels);
  aWidget->setFont(f);
}

}  // namespace

// Walks depth first. It activates this widget's layout, then those of its child widgets, and skips
// children that are windows of their own because their layouts are not part of this frame.
void qtnActivateLayouts(QWidget* aWidget) {
  if (aWidget->layout() != nullptr) aWidget->layout()->activate();
  for (QObject* child : aWidget->children())
    if (auto* w = qobject_cast<QWidget*>(child); w != nullptr && !w->isWindow()) qtnActivateLayouts(w);
}

// Reading and writing both use the palette's Window role, so this returns what qtnSetLampColor
// stored.
QColor qtnLampColor(const QFrame* aLamp) { return aLamp->palette().color(QPalette::Window); }

void qtnSetLampColor(QFrame* aLamp, const QColor& aColor) {
  // The palette is copied, changed and set back as a whole, because QWidget::palette hands out
  // only a const reference.
  QPalette p = aLamp->palette();
  p.setColor(QPalette::Window, aColor);
  aLamp->setPalette(p);
}

// ---------------------------------------------------------------------------

TfrmRideNodeProto::TfrmRideNodeProto(const TqtnRideBrowserContext& aContext, QWidget* aParent)
    : QWidget(aParent), fContext(aContext) {
  setAutoFillBackground(true);
  // The frame and its lamps fill with the window colour also as a live
  // editor: a child of the view's viewport would take the viewport's base
  // colour (white) as its background role.
  setBackgroundRole(QPalette::Window);
  // pnlControls starts hidden, and the part frame's UpdateProfile keeps it that way.
  pnlControls = new QFrame(this);
  pnlControls->setObjectName(QStringLiteral("pnlControls"));
  pnlControls->hide();
  // pnlProfile stays empty until the derived constructor calls CreateProfile to put the strip in
  // it.
  pnlProfile = new QWidget(this);
  pnlProfile->setObjectName(QStringLiteral("pnlProfile"));
  pnlProfile->setMinimumHeight(60);
}

// Called once, from each derived constructor. It installs the only layout pnlProfile gets, and the
// strip fills it with no margins.
void TfrmRideNodeProto::CreateProfile(std::uint8_t aKind) {
  auto* layout = new QVBoxLayout(pnlProfile);
  layout->setContentsMargins(0, 0, 0, 0);
  fProfile = new TRideProfilePb(aKind, pnlProfile);
  fProfile->setObjectName(QStringLiteral("fProfile"));
  layout->addWidget(fProfile);
}

// The node's data is copied, so the frame reads from fNodeData rather than the node. A null node
// leaves an empty copy, and the ShowData overrides then return early. ShowData runs before
// UpdateProfile.
void TfrmRideNodeProto::AttachNode(const TqtnRideTreeNode* aNode, IqtnRideTreeHost* aHost) {
  fNode = aNode;
  fNodeData = aNode != nullptr ? aNode->Data : TqtnRideTreeNodeData{};
  fHost = aHost;
  ShowData();
  UpdateProfile();
}

// Clears the node and its data copy and empties the strip of ride, part and entry, so a template
// frame keeps no pointer into the catalogue. fHost is left as it was.
void TfrmRideNodeProto::Unbind() {
  fNode = nullptr;
  fNodeData = {};
  if (fProfile != nullptr) {
    fProfile->SetRide(nullptr);
    fProfile->SetPart(nullptr, 0, 0);
    fProfile->SetEntry(nullptr);
  }
  UpdateProfile();
}

// UpdateEditState is where a frame reacts to edit mode; only the ride frame does anything there.
void TfrmRideNodeProto::SetEditing(bool aEditing) {
  fEditing = aEditing;
  UpdateEditState();
}

// ---------------------------------------------------------------------------
// Ride frame

TfrmRideNodeRide::TfrmRideNodeRide(const TqtnRideBrowserContext& aContext, QWidget* aParent)
    : TfrmRideNodeProto(aContext, aParent) {
  // Four stacked rows: the caption row, the rename row (hidden until Edit is clicked), the profile
  // strip, which takes all spare height, and the status row.
  setObjectName(QStringLiteral("frmRideNodeRide"));
  SetFontPixels(this, 16);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(1);

  pnlTop = new QWidget(this);
  pnlTop->setObjectName(QStringLiteral("pnlTop"));
  auto* top = Row(pnlTop);
  spbChange = Button(pnlTop, "spbChange");
  // ShowData and UpdateEditState decide later whether spbChange shows; whichever runs last wins.
  spbChange->hide();
  shpRideType = Lamp(pnlTop, 9, "shpRideType");
  pnlVideoCaption = FittedPanel(pnlTop, "pnlVideoCaption");
  shpPlayState = Lamp(pnlTop, 8, "shpPlayState");
  pnlTopControls = Panel(pnlTop, "pnlTopControls");
  top->addWidget(spbChange);
  top->addWidget(shpRideType);
  top->addWidget(pnlVideoCaption, 1);
  top->addWidget(shpPlayState);
  top->addWidget(pnlTopControls);

  pnlTopEdit = new QWidget(this);
  pnlTopEdit->setObjectName(QStringLiteral("pnlTopEdit"));
  auto* edit = Row(pnlTopEdit);
  spbCancel = Button(pnlTopEdit, "spbCancel");
  spbOk = Button(pnlTopEdit, "spbOk");
  edName = new QLineEdit(pnlTopEdit);
  edName->setObjectName(QStringLiteral("edName"));
  lblNameRefused = FittedPanel(pnlTopEdit, "lblNameRefused");
  lblNameRefused->setStyleSheet(QStringLiteral("color: red"));
  lblNameRefused->hide();
  edit->addWidget(spbCancel);
  edit->addWidget(spbOk);
  edit->addWidget(edName, 1);
  // The name box and the refusal text share the spare width; the refusal stays hidden until
  // ApplyEdits refuses a name.
  edit->addWidget(lblNameRefused, 1);
  pnlTopEdit->hide();

  auto* status = new QWidget(this);
  status->setObjectName(QStringLiteral("pnlStatus"));
  auto* st = Row(status);
  pnlRiderCount = Panel(status, "pnlRiderCount");
  pnlRiderCount->hide();
  pnlDistance = FittedPanel(status, "pnlDistance");
  cbAsWorkout = new QCheckBox(QStringLiteral("GPS off"), status);
  cbAsWorkout->setObjectName(QStringLiteral("cbAsWorkout"));
  st->addWidget(pnlRiderCount);
  st->addWidget(pnlDistance, 1);
  st->addWidget(cbAsWorkout);

  CreateProfile(qtnRideNodeRide);
  main->addWidget(pnlTop);
  main->addWidget(pnlTopEdit);
  main->addWidget(pnlProfile, 1);
  main->addWidget(status);
  // cHeight is the row height shared by all frame kinds; only the width differs per kind.
  resize(707, cHeight);

  connect(spbChange, &QToolButton::clicked, this, qtnGuarded("TfrmRideNodeRide.spbChange", [this] { ChangeClicked(); }));
  connect(spbCancel, &QToolButton::clicked, this, qtnGuarded("TfrmRideNodeRide.spbCancel", [this] { CancelClicked(); }));
  connect(spbOk, &QToolButton::clicked, this, qtnGuarded("TfrmRideNodeRide.spbOk", [this] { OkClicked(); }));
  connect(cbAsWorkout, &QCheckBox::toggled, this,
          qtnGuarded("TfrmRideNodeRide.cbAsWorkout", [this](bool aChecked) { GpsOffToggled(aChecked); }));
}

// Adds up the riders in each part's SKU bucket. A bucket that is missing counts zero, and with no
// peer state the result is 0. The peer state is locked around each single lookup, not across the
// loop. Example: three parts whose buckets hold 2, 0 and 1 riders give 3.
std::int32_t TfrmRideNodeRide::RiderCount(const TqtnRlvRide& aRide) const {
  if (fContext.PeerState == nullptr) return 0;
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < aRide.PartCount(); ++i) {
    const std::int32_t sku = aRide.GetPart(i).Entry().SkuIndex();
    fContext.PeerState->Lock();
    const TqtnNetSkuBase* bucket = fContext.PeerState->SkuBucket(sku);
    if (bucket != nullptr) n += bucket->Riders().Count();
    fContext.PeerState->Unlock();
  }
  return n;
}

void TfrmRideNodeRide::ShowData() {
  TqtnRlvRide* ride = fNodeData.Ride;
  // A ride with no parts is not redrawn at all, so the frame keeps its previous texts.
  if (ride == nullptr || ride->PartCount() < 1) return;
  // fShowing marks the refill so GpsOffToggled ignores it. The blocker below also silences
  // cbAsWorkout while its state is set from the ride.
  fShowing = true;
  {
    const QSignalBlocker block(cbAsWorkout);
    cbAsWorkout->setChecked(ride->GpsOff());
  }
  // Single-video and catalogue rides count as stock. Only these show a rider count, and only the
  // others show the GPS-off box.
  const bool stock = ride->SingleVideo() || ride->CatalogueRide();
  if (stock) {
    const std::int32_t n = RiderCount(*ride);
    QFont f = pnlRiderCount->font();
    // With at least one rider the count shows bold green; at zero it shows plain grey.
    f.setBold(n >= 1);
    pnlRiderCount->setFont(f);
    QPalette p = pnlRiderCount->palette();
    p.setColor(QPalette::WindowText, n >= 1 ? QColor(Qt::green) : QColor(Qt::gray));
    pnlRiderCount->setPalette(p);
    pnlRiderCount->setText(QStringLiteral("Riders: %1").arg(n));
    pnlRiderCount->show();
  } else {
    pnlRiderCount->hide();
  }
  // Four lamp states: green or yellow for stock rides with local or remote media, and cyan or a
  // dark yellow for the rider's own rides.
  const bool local = ride->AllVideosLocal();
  QColor lamp;
  QString hint;
  QString tail;
  if (stock) {
    lamp = local ? QColor(Qt::green) : QColor(Qt::yellow);
    hint = local ? QStringLiteral("Quorvane ride, local media") : QStringLiteral("Quorvane ride, remote media");
    tail = local ? QStringLiteral(" LOCAL MEDIA") : QStringLiteral(" STREAM MEDIA");
  } else {
    lamp = local ? QColor(Qt::cyan) : QColor(128, 128, 0);
    hint = local ? QStringLiteral("User ride, local media") : QStringLiteral("User ride, remote media");
    tail = local ? QStringLiteral(" LOCAL MEDIA ") : QStringLiteral(" STREAM MEDIA");
  }
  qtnSetLampColor(shpRideType, lamp);
  shpRideType->setToolTip(hint);
  pnlVideoCaption->setToolTip(hint);
  // What is shown of a name is cut; the name box gets it when a rename
  // begins.
  pnlVideoCaption->SetFullText(QStringLiteral(" ") + qtnShownText(ride->SkuText()) + QStringLiteral("-") +
                               qtnShownText(stock ? ride->FriendlyName() : ride->Name()) + tail);
  cbAsWorkout->setVisible(!stock);
  // Only play state 1 counts as Ok. Any other value shows a red lamp and hides Edit.
  if (ride->GetPlayState() == 1) {
    qtnSetLampColor(shpPlayState, Qt::green);
    pnlTopControls->setText(QStringLiteral("Video Ok"));
    spbChange->show();
  } else {
    qtnSetLampColor(shpPlayState, Qt::red);
    pnlTopControls->setText(QStringLiteral("Video missing"));
    spbChange->hide();
  }
  spbChange->setText(QStringLiteral("Edit"));
  spbOk->setText(QStringLiteral("Ok"));
  spbCancel->setText(QStringLiteral("Cancel"));
  static const char* const cCategories[] = {"I", "II", "III", "IV"};
  const auto& a = ride->Analysis();
  // Classes of 3 and above all show as IV. For example, 1 gives II and 5 gives IV.
  const char* category = cCategories[std::min<int>(a.DifficultyClass, 3)];
  // Distance, climb and climbing distance follow the context's imperial setting; grade and
  // difficulty points show the same in both.
  const bool imperial = fContext.Imperial();
  ShowWhole(pnlDistance, Q(" | Cat: " + std::string(category) + " | Dist: " +
                           qtnDistanceToText(ride->Length(), imperial) + " | Alt.Gain: " +
                           qtnElevationToText(a.Climb, imperial) + "/" +
                           qtnDistanceToText(a.ClimbingDistance, imperial) + "/" +
                           qtnGradeToText(a.MeanClimbingGrade) + " | Difficulty: " +
                           std::to_string(a.DifficultyPoints)));
  fShowing = false;
}

void TfrmRideNodeRide::UpdateProfile() {
  if (fProfile != nullptr) fProfile->SetRide(fNodeData.Ride);
}

// In edit mode, Edit shows only for rides that are not single-video. Any open rename line is also
// closed.
void TfrmRideNodeRide::UpdateEditState() {
  if (fNodeData.Ride == nullptr) return;
  pnlTop->show();
  pnlTopEdit->hide();
  spbChange->setVisible(fEditing && !fNodeData.Ride->SingleVideo());
}

void TfrmRideNodeRide::ApplyEdits() {
  TqtnRlvRide* ride = fNodeData.Ride;
  if (ride == nullptr) return;
  // A name the rider did not change is kept whole (a name box holds at
  // most 32,767 characters).
  const bool renamed = edName->text() != fNameInBox;
  const std::string name = renamed ? edName->text().toStdString() : ride->Name();
  // The host is asked only when the name really differs. Without a host, any new name is accepted.
  if (name != ride->Name() && fHost != nullptr) {
    const std::string refusal = fHost->RideNameRefusal(*ride, name);
    if (!refusal.empty()) {
      lblNameRefused->SetFullText(qtnShownText(refusal, cqtnShownDescriptionChars));
      lblNameRefused->show();
      edName->setToolTip(qtnPlainToolTip(qtnShownText(refusal, cqtnShownDescriptionChars)));
      edName->setStyleSheet(QStringLiteral("color: red"));
      // The box is marked red before the throw, so OkClicked can stop before the GPS-off flag is
      // stored or the rename line closes.
      throw EqtnRideNameRefused(refusal);
    }
  }
  // Getting here clears the marks of an earlier refusal.
  lblNameRefused->hide();
  edName->setToolTip({});
  edName->setStyleSheet({});
  // SetName runs only for a changed name, but the GPS-off flag is stored on every call.
  if (name != ride->Name()) ride->SetName(name);
  ride->SetGpsOff(cbAsWorkout->isChecked());
}

void TfrmRideNodeRide::FillNameBox() {
  if (fNodeData.Ride == nullptr) return;
  edName->setText(Q(fNodeData.Ride->Name()));
  // The baseline is read back from the box after setText. A name longer than the box holds (by
  // default 32,767 characters) then compares equal while untouched, and ApplyEdits keeps the full
  // name.
  fNameInBox = edName->text();
}

// Loads the name fresh, then swaps the caption row for the rename row so the two never show
// together.
void TfrmRideNodeRide::ChangeClicked() {
  FillNameBox();
  pnlTop->hide();
  pnlTopEdit->show();
  edName->setFocus();
}

// Reloads the box and redraws from the ride, so the typed name and any refusal marks are dropped.
void TfrmRideNodeRide::CancelClicked() {
  lblNameRefused->hide();
  edName->setStyleSheet({});
  FillNameBox();
  ShowData();
  pnlTop->show();
  pnlTopEdit->hide();
}

// On success the box's text becomes the new baseline, the caption is redrawn and the host is told.
// On a refusal nothing after the catch runs.
bool TfrmRideNodeRide::OkClicked() {
  try {
    ApplyEdits();
  } catch (const EqtnRideNameRefused&) {
    return false;  // the name box says why; the rename line stays
  }
  fNameInBox = edName->text();
  ShowData();
  if (fHost != nullptr && fNodeData.Ride != nullptr) fHost->RideChanged(*this, *fNodeData.Ride);
  pnlTop->show();
  pnlTopEdit->hide();
  return true;
}

// Ignored during a ShowData refill or with no ride attached. Otherwise the flag is stored, the
// ride is marked modified and the host is told at once, without waiting for Ok.
void TfrmRideNodeRide::GpsOffToggled(bool aChecked) {
  TqtnRlvRide* ride = fNodeData.Ride;
  if (fShowing || ride == nullptr) return;
  ride->SetGpsOff(aChecked);
  ride->MarkModified();
  if (fHost != nullptr) fHost->RideChanged(*this, *ride);
}

// ---------------------------------------------------------------------------
// Part frame

TfrmRideNodeRidePart::TfrmRideNodeRidePart(const TqtnRideBrowserContext& aContext, QWidget* aParent)
    : TfrmRideNodeProto(aContext, aParent) {
  // Three rows: the caption with its play lamp, the profile strip, and pnlStatus, which holds the
  // slider line above the stats line.
  setObjectName(QStringLiteral("frmRideNodeRidePart"));
  SetFontPixels(this, 11);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(1);

  auto* topPanel = new QWidget(this);
  topPanel->setObjectName(QStringLiteral("pnlTop"));
  auto* top = Row(topPanel);
  pnlVideoCaption = FittedPanel(topPanel, "pnlVideoCaption");
  shpPlayState = Lamp(topPanel, 8, "shpPlayState");
  pnlTopControls = Panel(topPanel, "pnlTopControls");
  top->addWidget(pnlVideoCaption, 1);
  top->addWidget(shpPlayState);
  top->addWidget(pnlTopControls);

  pnlStatus = new QWidget(this);
  pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
  auto* status = new QVBoxLayout(pnlStatus);
  status->setContentsMargins(0, 0, 0, 0);
  auto* slider = new QWidget(pnlStatus);
  slider->setObjectName(QStringLiteral("pnlSlider"));
  auto* sl = Row(slider);
  spbStart = Button(slider, "spbStart");
  QWidget* spnLeft = SpinButton(slider, "spnLeft", spnLeftUp, spnLeftDown);
  shpLeft = Lamp(slider, 6, "shpLeft");
  // These range lamps are thin 4×16 bars rather than Lamp's square.
  shpLeft->setFixedSize(4, 16);
  vpRangeSlider1 = new TvpRangeSlider(slider);
  vpRangeSlider1->setObjectName(QStringLiteral("vpRangeSlider1"));
  // The slider spans 0 to cSliderMax, and both handles start at the two ends, covering the full
  // range.
  vpRangeSlider1->SetMax(cSliderMax);
  vpRangeSlider1->SetMin(0);
  vpRangeSlider1->SetMaxPositionDirect(cSliderMax);
  vpRangeSlider1->SetMinPositionDirect(0);
  shpRight = Lamp(slider, 6, "shpRight");
  shpRight->setFixedSize(4, 16);
  QWidget* spnRight = SpinButton(slider, "spnRight", spnRightUp, spnRightDown);
  spbStop = Button(slider, "spbStop");
  for (QWidget* w : std::initializer_list<QWidget*>{spbStart, spnLeft, shpLeft}) sl->addWidget(w);
  sl->addWidget(vpRangeSlider1, 1);
  for (QWidget* w : std::initializer_list<QWidget*>{shpRight, spnRight, spbStop}) sl->addWidget(w);
  pnlStats = FittedPanel(pnlStatus, "pnlStats");
  status->addWidget(slider);
  status->addWidget(pnlStats);

  CreateProfile(qtnRideNodePart);
  main->addWidget(topPanel);
  main->addWidget(pnlProfile, 1);
  main->addWidget(pnlStatus);
  resize(599, cHeight);

  // Moving a handle only sets fDragging. The range is applied by the min and max position events
  // below.
  vpRangeSlider1->OnChange = [this](TvpRangeSlider&) { SliderMoving(); };
  vpRangeSlider1->OnChangeFast = [this](TvpRangeSlider&) { SliderMoving(); };
  vpRangeSlider1->OnMinPosChange = [this](TvpRangeSlider&, std::int32_t) {
    qtnGuardedCall("TfrmRideNodeRidePart.MinPosition", [this] { SliderMinChanged(); });
  };
  vpRangeSlider1->OnMaxPosChange = [this](TvpRangeSlider&, std::int32_t) {
    qtnGuardedCall("TfrmRideNodeRidePart.MaxPosition", [this] { SliderMaxChanged(); });
  };
  connect(spbStart, &QToolButton::clicked, this, qtnGuarded("TfrmRideNodeRidePart.spbStart", [this] { FocusRangeEnd(true); }));
  connect(spbStop, &QToolButton::clicked, this, qtnGuarded("TfrmRideNodeRidePart.spbStop", [this] { FocusRangeEnd(false); }));
  // Spin kinds follow StepRange: 0 and 1 move the start, 2 and 3 the stop.
  connect(spnLeftUp, &QToolButton::clicked, this, qtnGuarded("TfrmRideNodeRidePart.spnLeft", [this] { StepRange(0); }));
  connect(spnLeftDown, &QToolButton::clicked, this, qtnGuarded("TfrmRideNodeRidePart.spnLeft", [this] { StepRange(1); }));
  connect(spnRightUp, &QToolButton::clicked, this, qtnGuarded("TfrmRideNodeRidePart.spnRight", [this] { StepRange(2); }));
  connect(spnRightDown, &QToolButton::clicked, this, qtnGuarded("TfrmRideNodeRidePart.spnRight", [this] { StepRange(3); }));
}

// Slider positions are proportional to this route length. It is zero when no part is attached.
float TfrmRideNodeRidePart::VideoLength() const {
  const TqtnRlvRidePart_1* part = fNodeData.Part;
  return part == nullptr ? 0.0f : part->RouteData().Length();
}

// Scales a distance to 0..cSliderMax. A zero, negative or NaN length gives 0, and the result is
// not clamped. Example: with length 20,000, distance 1 gives 0.5, which rounds to 0, and distance
// 3 gives 1.5, which rounds to 2.
std::int32_t TfrmRideNodeRidePart::SliderPosition(float aDistance, float aLength) {
  if (!(aLength > 0)) return 0;
  const double x = static_cast<double>(cSliderMax) * aDistance / aLength;
  return static_cast<std::int32_t>(std::nearbyint(x));  // the default rounding: halves to even
}

void TfrmRideNodeRidePart::ShowData() {
  TqtnRlvRidePart_1* part = fNodeData.Part;
  if (part == nullptr) return;
  ShowWhole(pnlVideoCaption, qtnShownText(part->Entry().Name()));
  const bool found = part->Playable();
  qtnSetLampColor(shpPlayState, found ? QColor(Qt::green) : QColor(Qt::red));
  pnlTopControls->setText(found ? QStringLiteral("Video Ok") : QStringLiteral("Video missing"));
  // The range lamps show which end has focus: left green for the start, right green for the stop.
  qtnSetLampColor(shpLeft, fFocusStart ? QColor(Qt::green) : QColor(Qt::gray));
  qtnSetLampColor(shpRight, fFocusStart ? QColor(Qt::gray) : QColor(Qt::green));
  pnlStatus->setVisible(found);
  // During a drag the handles stay where the rider put them. Otherwise fStart and fStop are
  // reloaded and the max handle is parked at the top before min and then max are placed.
  if (!fDragging) {
    fStart = part->Start();
    fStop = part->Stop();
    const float length = VideoLength();
    vpRangeSlider1->SetMaxPositionDirect(cSliderMax);
    vpRangeSlider1->SetMinPositionDirect(SliderPosition(fStart, length));
    vpRangeSlider1->SetMaxPositionDirect(SliderPosition(fStop, length));
  }
  // The buttons show whole metres, cut toward zero, so 1234.9 shows 1234m.
  spbStart->setText(QString::number(static_cast<long long>(std::trunc(fStart))) + QStringLiteral("m"));
  spbStop->setText(QString::number(static_cast<long long>(std::trunc(fStop))) + QStringLiteral("m"));
  const bool imperial = fContext.Imperial();
  const auto& a = part->Analysis();
  ShowWhole(pnlStats, Q(" | Dist: " + qtnDistanceToShortText(part->Length(), imperial) + " | Alt.Gain: " +
                        qtnElevationToText(a.Climb, imperial) + " (" + qtnGradeToText(a.MeanClimbingGrade) + ")"));
  if (fProfile != nullptr) fProfile->SetPart(part, fStart, fStop);
  // While editing, the ride row (the node's parent) is repainted too.
  if (fHost != nullptr && fNode != nullptr && fEditing) fHost->RepaintNode(fNode->Parent);
}

// Hands the strip nothing, because ShowData already gave it the part and range. It only keeps
// pnlControls hidden.
void TfrmRideNodeRidePart::UpdateProfile() { pnlControls->hide(); }

void TfrmRideNodeRidePart::ApplyEdits() {
  TqtnRlvRidePart_1* part = fNodeData.Part;
  if (part == nullptr) return;
  const float length = VideoLength();
  // An end the slider did not move keeps its exact value: the slider's
  // 10,000 steps are coarser than the spin buttons' metre, and closing the
  // editor must not undo a step.
  float start = part->Start();
  float stop = part->Stop();
  // Example: on a 5,000 m video a start of 1,234.6 maps to 2469. If the min handle still sits at
  // 2469 the start stays 1,234.6; if it moved to 2470 the start becomes 5000×2470/10000 = 1,235.
  if (vpRangeSlider1->MinPosition() != SliderPosition(start, length))
    start = length * static_cast<float>(vpRangeSlider1->MinPosition()) / cSliderMax;
  if (vpRangeSlider1->MaxPosition() != SliderPosition(stop, length))
    stop = length * static_cast<float>(vpRangeSlider1->MaxPosition()) / cSliderMax;
  fStart = start;
  fStop = stop;
  // SetRange runs only when an end actually changed.
  if (start != part->Start() || stop != part->Stop()) part->SetRange(fStart, fStop);
}

// Callers check that a part is attached and set fFocusStart first. The ride's position follows
// fFocusStart, not aAtStart. The host then learns whether a drag caused the change and which end
// moved.
void TfrmRideNodeRidePart::AfterRangeChange(bool aByDrag, bool aAtStart) {
  TqtnRlvRidePart_1* part = fNodeData.Part;
  part->Ride()->SetPosition(fFocusStart ? part->GetRideStartDistance() : part->GetRideEndDistance());
  ShowData();
  if (fHost != nullptr) fHost->PartRangeChanged(*this, *part, aByDrag, aAtStart);
}

// fDragging is set here and cleared only by StepRange, so later ShowData calls leave the handles
// where the rider dropped them.
void TfrmRideNodeRidePart::SliderMinChanged() {
  if (fNodeData.Part == nullptr) return;
  fDragging = true;
  ApplyEdits();
  fFocusStart = true;
  AfterRangeChange(true, true);
}

void TfrmRideNodeRidePart::SliderMaxChanged() {
  if (fNodeData.Part == nullptr) return;
  fDragging = true;
  ApplyEdits();
  fFocusStart = false;
  AfterRangeChange(true, false);
}

// The start and stop buttons only move the focus and the ride's position; the range itself is
// unchanged.
void TfrmRideNodeRidePart::FocusRangeEnd(bool aAtStart) {
  if (fNodeData.Part == nullptr) return;
  fFocusStart = aAtStart;
  AfterRangeChange(false, aAtStart);
}

// Up adds 1 m and down takes 10 m, each clamped to 0..length. Raising the start pushes the stop
// along, and lowering the stop pulls the start along. Example: length 500 with start and stop at
// 100, kind 0 gives 101 and 101. With the stop at 5, kind 3 gives a stop of 0 and a start of 0.
void TfrmRideNodeRidePart::StepRange(std::int32_t aKind) {
  TqtnRlvRidePart_1* part = fNodeData.Part;
  if (part == nullptr) return;
  // Clearing fDragging lets the next ShowData move the handles to the stepped range.
  fDragging = false;
  const float length = VideoLength();
  float s = part->Start();
  float e = part->Stop();
  switch (aKind) {
    case 0:
      s = std::clamp(s + 1, 0.0f, length);
      e = std::clamp(e, s, length);
      break;
    case 1:
      s = std::clamp(s - 10, 0.0f, length);
      break;
    case 2:
      e = std::clamp(e + 1, 0.0f, length);
      break;
    case 3:
      e = std::clamp(e - 10, 0.0f, length);
      s = std::clamp(s, 0.0f, e);
      break;
    default:
      // An unknown kind changes nothing and notifies no one.
      return;
  }
  part->SetRange(s, e);
  // Kinds 0 and 1 give the start the focus; kinds 2 and 3 give it to the stop.
  fFocusStart = aKind <= 1;
  AfterRangeChange(false, fFocusStart);
}

// ---------------------------------------------------------------------------
// Video frame

TfrmRideNodeDirEntry::TfrmRideNodeDirEntry(const TqtnRideBrowserContext& aContext, QWidget* aParent)
    : TfrmRideNodeProto(aContext, aParent) {
  // The caption is on top, the strip in the middle, and below it a status row with a lamp, a
  // status text and the distance.
  setObjectName(QStringLiteral("frmRideNodeDirEntry"));
  SetFontPixels(this, 16);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  pnlCaption = FittedPanel(this, "pnlCaption");
  auto* status = new QWidget(this);
  status->setObjectName(QStringLiteral("pnlStatus"));
  auto* st = Row(status);
  shpVideoStatus = Lamp(status, 16, "shpVideoStatus");
  pnlVideoStatus = Panel(status, "pnlVideoStatus");
  pnlDistance = FittedPanel(status, "pnlDistance");
  st->addWidget(shpVideoStatus);
  st->addWidget(pnlVideoStatus);
  st->addWidget(pnlDistance, 1);
  CreateProfile(qtnRideNodeEntry);
  main->addWidget(pnlCaption);
  main->addWidget(pnlProfile, 1);
  main->addWidget(status);
  resize(420, cHeight);
}

void TfrmRideNodeDirEntry::ShowData() {
  const TqtnRlvDirEntry* entry = fNodeData.Entry.get();
  if (entry == nullptr) return;
  pnlCaption->SetFullText(qtnShownText(entry->Name()));
  pnlDistance->SetFullText(Q(" Dist: " + qtnDistanceToText(entry->GetRouteData()->Length(), fContext.Imperial())));
  // An entry always shows a green lamp and hides the status text. The distance above uses the
  // context's units.
  qtnSetLampColor(shpVideoStatus, Qt::green);
  pnlVideoStatus->hide();
  if (fProfile != nullptr) fProfile->SetEntry(entry);
}

}  // namespace qtn
