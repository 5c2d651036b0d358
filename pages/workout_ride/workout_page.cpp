/*
 * Builds the workout page's widgets in code and wires them to a TqtnWorkoutRide, which holds the
 * ride's state; the page only mirrors it. The constructor creates the ride, the form, the tree
 * editor that fills the ride's base workout, and the display that draws the ridden workout. It
 * then hooks the ride's two callbacks to the label and button refreshes. FirstShow subscribes to
 * trainer and workout-completed events. Each trainer event for the page's session goes to the ride
 * first and then triggers one live paint of the display. Keys change the scale and free-ride
 * watts, but only while riding.
 */
#include "pages/workout_ride/workout_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/framework/entry_guard.h"
#include "app/framework/plain_text.h"
#include "pages/workout_ride/workout_display.h"
#include "pages/workouts/workout_tree_form.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"

namespace qtn {

namespace {

// Used by the parameterless constructor. Without an installed host the page has nothing to hold a
// reference to, so construction throws instead.
IqtnWorkoutHost& InstalledHost() {
  IqtnWorkoutHost* host = qtnWorkoutHost();
  if (host == nullptr) throw std::runtime_error("TfrmWorkout.FormCreate: no application");
  return *host;
}

QFrame* NewPanel(const char* aName, QWidget* aParent) {
  auto* panel = new QFrame(aParent);
  panel->setObjectName(aName);
  return panel;
}

QLabel* NewCaption(const char* aName, QWidget* aParent) {
  auto* label = qtnNewLabel(QString(), aParent);
  label->setObjectName(aName);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

TfrmWorkout::TfrmWorkout() : TfrmWorkout(InstalledHost()) {}

TfrmWorkout::TfrmWorkout(IqtnWorkoutHost& aHost, QWidget* aParent) : TfrmProto(aParent), fHost(aHost) {
  fRide = std::make_unique<TqtnWorkoutRide>(fHost);
  BuildForm();
  // 1. Flat panels; idle; ERG mode on.
  FlattenPanels({});
  // BuildForm has already connected toggled, and the button starts unchecked, so this also runs
  // the toggle slot. The two calls below set the same ERG state directly.
  spbLinkToPower->setChecked(true);
  fRide->SetErgMode(true);
  ApplyErgLamp();
  // 3. The tree editor fills the base workout and applies the scale bar.
  fTree = new TfrmWorkoutTree(fHost.WorkoutsFile(), &fRide->BaseWorkout(), [this] { ApplyScaleBar(); }, pnlLeft);
  pnlLeft->layout()->addWidget(fTree);
  fTree->setVisible(true);
  // 4. The display draws the ridden workout.
  fDisplay = new TqtnWorkoutDisplay(fHost.Sessions(), pnlRight);
  // Index 1 puts the display between pnlTargetWatts (index 0) and the ride bar, so the bar sits
  // below it. Stretch 1 gives the display the spare height.
  static_cast<QVBoxLayout*>(pnlRight->layout())->insertWidget(1, fDisplay, 1);
  // The display keeps a pointer to the ridden workout inside fRide, which the page holds for its
  // whole life.
  fDisplay->SetWorkout(&fRide->RiddenWorkout());
  // 5. Captions.
  pnlScaleCap->setText("Scale");
  pnlGradeControlCap->setText("Grade");
  pnlGradeValue->setText("0%");
  spbLinkToPower->setText("Ergo mode");
  spbLinkToPower->setToolTip("Maintain target power automatically");
  // 6. Scale 1.
  fRide->SetScale(1);
  fRide->OnLabelsChanged = [this] { RefreshLabels(); };
  fRide->OnRideStateChanged = [this] {
    RefreshRideButton();
    ApplyErgLamp();
  };
  RefreshLabels();
  RefreshRideButton();
}

TfrmWorkout::~TfrmWorkout() {
  // Unsubscribes only when FirstShow did subscribe and the server is still there.
  if (fSubscribed && yrn::yrnEventServer() != nullptr) yrn::yrnEventServer()->Unsubscribe(this);
  // Both callbacks capture this, so they are cleared before the page's members and widgets are
  // destroyed.
  fRide->OnLabelsChanged = nullptr;
  fRide->OnRideStateChanged = nullptr;
}

void TfrmWorkout::BuildForm() {
  setObjectName("frmWorkout");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  pnlLeft = NewPanel("pnlLeft", this);
  pnlLeft->setFixedWidth(513);
  auto* leftLayout = new QVBoxLayout(pnlLeft);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  pnlRight = NewPanel("pnlRight", this);
  outer->addWidget(pnlLeft);
  outer->addWidget(pnlRight, 1);

  auto* right = new QVBoxLayout(pnlRight);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  pnlTargetWatts = NewCaption("pnlTargetWatts", pnlRight);
  pnlTargetWatts->setFixedHeight(41);
  pnlTargetWatts->setAutoFillBackground(true);
  pnlTargetWatts->setStyleSheet("background-color: black; color: lime; font-size: 32px;");
  // Stays hidden until RefreshLabels finds the ride's target-watts text should show.
  pnlTargetWatts->setVisible(false);
  right->addWidget(pnlTargetWatts);

  pnlRideControl = NewPanel("pnlRideControl", pnlRight);
  pnlRideControl->setFixedHeight(35);
  right->addWidget(pnlRideControl);
  auto* bar = new QHBoxLayout(pnlRideControl);
  bar->setContentsMargins(2, 2, 2, 2);
  spbRide = new QToolButton(pnlRideControl);
  spbRide->setObjectName("spbRide");
  spbRide->setText("Ride");
  bar->addWidget(spbRide);

  pnlScaleControl = NewPanel("pnlScaleControl", pnlRideControl);
  auto* scale = new QHBoxLayout(pnlScaleControl);
  scale->setContentsMargins(0, 0, 0, 0);
  pnlScaleCap = NewCaption("pnlScaleCap", pnlScaleControl);
  tbScaleWorkout = new QSlider(Qt::Horizontal, pnlScaleControl);
  tbScaleWorkout->setObjectName("tbScaleWorkout");
  tbScaleWorkout->setRange(0, TqtnWorkoutRide::cScaleBarMax);
  // The middle of the range is scale 1, matching ScaleBarPosition (scale × max / 2).
  tbScaleWorkout->setValue(TqtnWorkoutRide::cScaleBarMax / 2);
  tbScaleWorkout->setPageStep(1);
  tbScaleWorkout->setTickPosition(QSlider::NoTicks);
  spbResetScale = new QToolButton(pnlScaleControl);
  spbResetScale->setObjectName("spbResetScale");
  spbResetScale->setToolTip("Click to reset scale");
  scale->addWidget(pnlScaleCap);
  scale->addWidget(tbScaleWorkout, 1);
  scale->addWidget(spbResetScale);
  bar->addWidget(pnlScaleControl, 1);

  pnlGradeControl = NewPanel("pnlGradeControl", pnlRideControl);
  auto* grade = new QHBoxLayout(pnlGradeControl);
  grade->setContentsMargins(0, 0, 0, 0);
  pnlGradeControlCap = NewCaption("pnlGradeControlCap", pnlGradeControl);
  tbGrade = new QSlider(Qt::Horizontal, pnlGradeControl);
  tbGrade->setObjectName("tbGrade");
  // With maximum 10, GradeBarMoved gives position × 10 / 10, so position 3 means 3 %.
  tbGrade->setRange(0, 10);
  pnlGradeValue = NewCaption("pnlGradeValue", pnlGradeControl);
  shpAutoPower = NewPanel("shpAutoPower", pnlGradeControl);
  shpAutoPower->setFixedSize(16, 16);
  shpAutoPower->setAutoFillBackground(true);
  spbLinkToPower = new QToolButton(pnlGradeControl);
  spbLinkToPower->setObjectName("spbLinkToPower");
  spbLinkToPower->setCheckable(true);
  grade->addWidget(pnlGradeControlCap);
  grade->addWidget(tbGrade, 1);
  grade->addWidget(pnlGradeValue);
  grade->addWidget(shpAutoPower);
  grade->addWidget(spbLinkToPower);
  bar->addWidget(pnlGradeControl, 1);

  connect(spbRide, &QToolButton::clicked, this, qtnGuarded("TfrmWorkout.spbRideClick", [this] {
            fRide->RideButton();
            // The button text follows State() whether or not RideButton's export succeeded.
            RefreshRideButton();
          }));
  connect(tbScaleWorkout, &QSlider::valueChanged, this,
          qtnGuarded("TfrmWorkout.tbScaleWorkoutChange", [this](int aValue) { fRide->ScaleBarMoved(aValue); }));
  connect(spbResetScale, &QToolButton::clicked, this, qtnGuarded("TfrmWorkout.spbResetScaleClick", [this] {
            // setValue emits valueChanged only when the value changes. The explicit call below
            // covers a bar already in the middle, so a reset always rebuilds the ridden workout.
            tbScaleWorkout->setValue(tbScaleWorkout->maximum() / 2);
            fRide->ScaleBarMoved(tbScaleWorkout->value());
          }));
  connect(spbLinkToPower, &QToolButton::toggled, this,
          qtnGuarded("TfrmWorkout.spbLinkToPowerClick", [this](bool aDown) {
            fRide->SetErgMode(aDown);
            ApplyErgLamp();
          }));
  connect(tbGrade, &QSlider::valueChanged, this, qtnGuarded("TfrmWorkout.tbGradeChange", [this](int aValue) {
            fRide->GradeBarMoved(aValue, tbGrade->maximum());
            // The label shows the ride's rounded grade rather than the raw slider position.
            pnlGradeValue->setText(QString::fromStdString(fRide->GradeText()));
          }));
}

// Called by the tree editor after edits and once after the first show.
void TfrmWorkout::ApplyScaleBar() { fRide->ScaleBarMoved(tbScaleWorkout->value()); }

void TfrmWorkout::RefreshLabels() {
  {
    // Blocking valueChanged keeps the bar from feeding back into ScaleBarMoved. Without it, a step
    // scale such as 1.025 from ScaleStep would be replaced by the bar's rounded position.
    const QSignalBlocker block(tbScaleWorkout);
    tbScaleWorkout->setValue(fRide->ScaleBarPosition());
  }
  spbResetScale->setText(QString::fromStdString(fRide->ScaleText()));
  pnlTargetWatts->setVisible(fRide->TargetWattsVisible());
  if (fRide->TargetWattsVisible()) pnlTargetWatts->setText(QString::fromStdString(fRide->TargetWattsText()));
  // Repaint has the display make its chart picture again, because the profile's targets may have
  // changed.
  if (fDisplay != nullptr) fDisplay->Repaint();
}

void TfrmWorkout::RefreshRideButton() {
  // The tree panel shows only while idle, so the workout cannot be edited during or after a ride.
  switch (fRide->State()) {
    case TqtnWorkoutRideState::Idle:
      pnlLeft->setVisible(true);
      spbRide->setText("Ride");
      break;
    case TqtnWorkoutRideState::Riding:
      pnlLeft->setVisible(false);
      spbRide->setText("Stop");
      break;
    case TqtnWorkoutRideState::Done:
      pnlLeft->setVisible(false);
      spbRide->setText("Done");
      break;
  }
  // One live paint picks up the new ride state.
  if (fDisplay != nullptr) fDisplay->InvalidateBounds();
}

void TfrmWorkout::ApplyErgLamp() {
  QPalette palette = shpAutoPower->palette();
  if (fRide->ErgMode()) {
    // Disabling the grade bar and zeroing it means that a non-zero position emits valueChanged.
    // The grade slot then sets the ride's grade and label back to 0.
    tbGrade->setEnabled(false);
    tbGrade->setValue(0);
    palette.setColor(QPalette::Window, QColor(0, 255, 0));  // lime
  } else {
    palette.setColor(QPalette::Window, QColor(192, 192, 192));  // silver
    tbGrade->setEnabled(true);
  }
  shpAutoPower->setPalette(palette);
}

void TfrmWorkout::InitPage(const QVariantList& aParams) {
  TfrmProto::InitPage(aParams);
  // The session is the first page parameter, or 0 when there is none. The ride goes first because
  // its InitPage raises for a session that does not exist, before the display is pointed at it.
  const std::int32_t session = aParams.isEmpty() ? 0 : aParams.at(0).toInt();
  fRide->InitPage(session);
  fDisplay->SetSession(session);
}

void TfrmWorkout::FirstShow() {
  TfrmProto::FirstShow();
  // Subscribes only when an event server exists. fSubscribed tells the destructor whether to
  // unsubscribe.
  if (yrn::TyrnEventServerMainThreadBase* server = yrn::yrnEventServer()) {
    server->Subscribe(this, &TfrmWorkout::OnTrainer);
    server->Subscribe(this, &TfrmWorkout::OnWorkoutCompleted);
    fSubscribed = true;
  }
}

void TfrmWorkout::AfterFirstShow() {
  TfrmProto::AfterFirstShow();
  // Applies the bar once the page is shown, so the ridden workout follows what the tree loaded
  // into the base.
  ApplyScaleBar();
  fTree->setFocus();
}

void TfrmWorkout::CanClosePage(QObject* aSender, bool& aCanClose) {
  TfrmProto::CanClosePage(aSender, aCanClose);
  // Once an earlier handler has refused, the rider is not asked about unsaved edits.
  if (!aCanClose) return;
  // The page's own close is a page switch; its host's close query comes
  // from the window.
  const TqtnUnsavedOffer offer =
      aSender == this ? TqtnUnsavedOffer::SaveDiscardCancel : TqtnUnsavedOffer::SaveDiscard;
  aCanClose = fTree->ResolveUnsavedEdits(offer);
}

void TfrmWorkout::ClosePage(QObject* aSender, TqtnCloseAction& aAction) {
  // The ride exports a log that is still open before the base class closes the page.
  fRide->ClosePage();
  TfrmProto::ClosePage(aSender, aAction);
}

void TfrmWorkout::OnTrainer(const TqtnEventTrainer& aEvent) {
  // Events for other sessions are ignored. The display's session is set again on each tick so its
  // user copy stays current. The ride then writes the request and log before the live paint reads
  // them.
  if (aEvent.fSessionIndex != fRide->Session()) return;
  fDisplay->SetSession(fRide->Session());
  fRide->OnTrainerEvent(aEvent);
  fDisplay->InvalidateBounds();
}

// Completion only changes the ride button and the panels that follow it.
void TfrmWorkout::OnWorkoutCompleted(const TqtnEventWorkoutCompleted&) { RefreshRideButton(); }

bool TfrmWorkout::PageKeyDown(int& aKey, Qt::KeyboardModifiers aShift) {
  if (TfrmProto::PageKeyDown(aKey, aShift)) return true;
  // Until the ride is Riding, these keys are left to other handlers.
  if (fRide->State() != TqtnWorkoutRideState::Riding) return false;
  const bool keypad = aShift.testFlag(Qt::KeypadModifier);
  const bool ctrl = aShift.testFlag(Qt::ControlModifier);
  // Left and Right move free-ride watts by 10, or by 50 with Ctrl. Up and Down move the scale by
  // one 0.025 step.
  switch (aKey) {
    case Qt::Key_Left:
      fRide->ChangeFixedWatts(false, ctrl);
      return true;
    case Qt::Key_Right:
      fRide->ChangeFixedWatts(true, ctrl);
      return true;
    case Qt::Key_Up:
      fRide->ScaleStep(1);
      return true;
    case Qt::Key_Down:
      fRide->ScaleStep(-1);
      return true;
    default:
      break;
  }
  if (!keypad) return false;
  // A keypad key with no arrow meaning is passed on as a character, so keypad digits reach the
  // digit table in PageKeyPress.
  return PageKeyPress(QChar(aKey));
}

bool TfrmWorkout::PageKeyPress(QChar aKey) {
  if (TfrmProto::PageKeyPress(aKey)) return true;
  if (fRide->State() != TqtnWorkoutRideState::Riding) return false;
  // 8 and 7 step the scale up and down. 1 and 2 lower and raise the watts by 10, while 4 and 5 do
  // so by 50.
  switch (aKey.unicode()) {
    case u'8':
      fRide->ScaleStep(1);
      return true;
    case u'7':
      fRide->ScaleStep(-1);
      return true;
    case u'1':
      fRide->ChangeFixedWatts(false, false);
      return true;
    case u'2':
      fRide->ChangeFixedWatts(true, false);
      return true;
    case u'4':
      fRide->ChangeFixedWatts(false, true);
      return true;
    case u'5':
      fRide->ChangeFixedWatts(true, true);
      return true;
    default:
      return false;
  }
}

}  // namespace qtn
