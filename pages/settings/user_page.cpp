/*
 * This is the user settings page: a column of exclusive tab buttons picks one of seven tab widgets
 * in a scrolling stacked widget, and a host panel on the right holds child pages such as the
 * speed-versus-power editor and the riders map. The user record fUser and the configuration
 * fConfig are read from the main data at set-up. RefreshPage converts them to display units, and
 * LoadControls fills the controls while fLoading is set, so no change handler reacts. Edits mark
 * the page modified, and most of them save at once. SaveUser goes through CommitControls and
 * ReadControls, converts back from display units, keeps the fields the page does not show, stores
 * the record, writes the data file only when modified, and posts the record on the event server.
 * Event subscriptions made on first show deliver registration states and nickname replies.
 * Heartbeat drives the network lamp, opens the riders map, and finishes the delayed
 * perceived-grade save. fInitialising blocks every save until AfterFirstShow.
 */
#include "pages/settings/user_page.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/framework/entry_guard.h"
#include "app/framework/message_sink.h"
#include "app/framework/plain_text.h"
#include "devices/ant/ant_events.h"
#include "network/race_client/ride_client_protocol.h"
#include "pages/settings/login_dialogs.h"
#include "pages/settings/settings_controls.h"
#include "pages/settings/settings_services.h"
#include "pages/settings/spd_vs_pow_page.h"
#include "pages/widgets/range_slider.h"
#include "ridedata/events/renderer_events.h"
#include "ridedata/model/data_model.h"
#include "ridedata/session/trainer_events.h"
#include "support/crypto/sha1.h"
#include "support/events/event_server.h"
#include "support/text/display_texts.h"
#include "support/text/email.h"
#include "support/text/number_text.h"

namespace qtn {
namespace {

// The settings panel (tab column and scroll box): 760 wide where the page
// has room for it; on a narrower page (the window's minimum width is less)
// it narrows and its scroll box scrolls, so no control is out of reach.
constexpr int kMainLayoutWidth = 760;
// The maximum width caps the panel at 760, and the size hint asks for 760, so a layout with room
// gives it exactly that width.
class TSettingsPanel : public QWidget {
 public:
  explicit TSettingsPanel(QWidget* aParent) : QWidget(aParent) { setMaximumWidth(kMainLayoutWidth); }
  QSize sizeHint() const override { return {kMainLayoutWidth, QWidget::sizeHint().height()}; }
};

// The registration's status when no update service is configured.
constexpr const char* kNoUpdateServiceText = "FAIL: No update service is configured";
// The rider kept the downloaded program update from being installed first.
constexpr const char* kUpdateHeldText = "Not sent: the update waits to be installed";

// Small conversions between std::string and QString used throughout the page.
QString Q(const std::string& aText) { return QString::fromStdString(aText); }
std::string S(const QString& aText) { return aText.toStdString(); }
std::string Trimmed(const QLineEdit* aEdit) { return aEdit->text().trimmed().toStdString(); }
// Parses the edit's text with yrnStrToInt; any exception from the parse propagates to the handler
// in ReadControls.
std::int32_t ReadInt(const QLineEdit* aEdit) { return yrn::yrnStrToInt(S(aEdit->text())); }

// Maps the message number cWmOpenRidersMap into Qt's user event range, counting from 1024;
// customEvent compares incoming events against this type.
const QEvent::Type cOpenRidersMapEvent = static_cast<QEvent::Type>(QEvent::User + (cWmOpenRidersMap - 1024));

// A centred, framed label used as a tab's heading.
QLabel* Caption(const QString& aText, QWidget* aParent) {
  auto* lLabel = qtnNewLabel(aText, aParent);
  lLabel->setAlignment(Qt::AlignCenter);
  lLabel->setFrameShape(QFrame::Panel);
  return lLabel;
}

// The grade-reduction chart: the graph (334 x 191) with its two "20%"
// labels (the grade sent, at the top of its left side; the route's grade,
// at the right end under it) and the range slider under the graph, whose
// ruler is as long as the graph is wide and starts where the graph starts:
// a thumb stands under the graph's x of its grade. Its size is what they
// need, so that no layout cuts the thumbs or a label.
class TGradeChart final : public QWidget {
 public:
  explicit TGradeChart(QWidget* aParent) : QWidget(aParent) {
    lblMaxGradeV = qtnNewLabel(QStringLiteral("20%"), this);
    lblMaxGradeV->setObjectName(QStringLiteral("lblMaxGradeV"));
    fGraph = new TqtnPaintBox(this);
    fGraph->setObjectName(QStringLiteral("pb"));
    fGraph->setFixedSize(334, 191);
    fSlider = new yrn::TvpRangeSlider(this);
    fSlider->setObjectName(QStringLiteral("rsClamp"));
    fSlider->SetTickVisible(false);
    // The ruler length comes from the graph's width, so one slider unit spans the same pixels as
    // one grade step on the graph.
    fSlider->OnGetRullerLength = [this](yrn::TvpRangeSlider&, std::int32_t& aLength) { aLength = fGraph->width(); };
    // Measured only after the callback is set, so RullerRect in Place already reflects the graph's
    // width.
    fSlider->MeasureRuller();
    lblMaxGradeH = qtnNewLabel(QStringLiteral("20%"), this);
    lblMaxGradeH->setObjectName(QStringLiteral("lblMaxGradeH"));
    // A fixed policy together with the fixed size set in Place keeps layouts from squeezing the
    // chart.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Place();
  }
  TqtnPaintBox* Graph() const { return fGraph; }
  yrn::TvpRangeSlider* Slider() const { return fSlider; }
  QSize sizeHint() const override { return fSize; }
  QSize minimumSizeHint() const override { return fSize; }

 protected:
  void changeEvent(QEvent* aEvent) override {
    QWidget::changeEvent(aEvent);
    // Another font: the labels' sizes change.
    if (aEvent->type() == QEvent::FontChange || aEvent->type() == QEvent::StyleChange) Place();
  }

 private:
  // Lays out the chart and derives its size. For example, with a 30 px upper label and a ruler
  // starting 8 px into the slider, lX = max(34, 8) = 34. The graph then sits at x 34, and the
  // slider at x 34 - 8 = 26, so its ruler starts at 34 and y 193 (191 + 2). The lower label is
  // right-aligned to x 368 under the slider.
  void Place() {
    const QSize lV = lblMaxGradeV->sizeHint();
    const QSize lH = lblMaxGradeH->sizeHint();
    const QSize lSlider(fSlider->width(), fSlider->sizeHint().height());
    const int lRulerLeft = fSlider->RullerRect().left();
    // The graph right of the upper label, far enough in for the slider's
    // left thumb.
    const int lX = std::max(lV.width() + 4, lRulerLeft);
    lblMaxGradeV->setGeometry(QRect(QPoint(0, 0), lV));
    fGraph->move(lX, 0);
    fSlider->setGeometry(QRect(QPoint(lX - lRulerLeft, fGraph->height() + 2), lSlider));
    lblMaxGradeH->setGeometry(QRect(QPoint(lX + fGraph->width() - lH.width(), fSlider->geometry().bottom() + 1), lH));
    // The width covers both the graph's right edge and the slider's, whichever reaches further.
    const int lRight = std::max({lX + fGraph->width(), fSlider->geometry().right() + 1});
    fSize = QSize(lRight, lblMaxGradeH->geometry().bottom() + 1);
    // Fixing the size to the computed extent keeps any layout from cutting a thumb or a label.
    setFixedSize(fSize);
  }

  QLabel* lblMaxGradeV = nullptr;
  QLabel* lblMaxGradeH = nullptr;
  TqtnPaintBox* fGraph = nullptr;
  yrn::TvpRangeSlider* fSlider = nullptr;
  QSize fSize;
};

}  // namespace

// Set before SetupPage, so signals raised while the controls are built and filled cannot save;
// AfterFirstShow clears it.
TfrmUser::TfrmUser(QWidget* aParent) : TfrmProto(aParent) {
  fInitialising = true;
  SetupPage();
}

// The destructor releases the FirstShow subscriptions and drops the signal links to a child page,
// so a child destroyed afterwards cannot call ChildClosed on a freed page.
TfrmUser::~TfrmUser() {
  // A page freed without a close query still holds its subscriptions.
  if (auto* lServer = yrn::yrnEventServer()) lServer->Unsubscribe(this);
  // The child goes with this page: its end must not call back into it.
  disconnect(fChildClosedConnection);
  if (TfrmProto* lChild = ChildPage()) disconnect(lChild, nullptr, this, nullptr);
}

// Every call into the application's services goes through here. Without installed services, it
// throws instead of returning null.
IqtnSettingsServices* TfrmUser::Services() const {
  IqtnSettingsServices* lServices = qtnSettingsServices();
  if (lServices == nullptr) throw std::runtime_error("The settings services are not installed");
  return lServices;
}

// ---- set-up ----------------------------------------------------------------

void TfrmUser::SetupPage() {
  fUser = Services()->MainData().ReadUser();
  fConfig = Services()->MainData().ReadConfig();

  auto* lMain = new QHBoxLayout(this);
  lMain->setContentsMargins(0, 0, 0, 0);
  pnlMainLayout = new TSettingsPanel(this);
  pnlMainLayout->setObjectName(QStringLiteral("pnlMainLayout"));
  auto* lMenu = new QHBoxLayout(pnlMainLayout);
  lMenu->setContentsMargins(0, 0, 0, 0);

  // The tab column.
  auto* pnlTabs = new QWidget(pnlMainLayout);
  auto* lTabs = new QVBoxLayout(pnlTabs);
  fTabGroup = new QButtonGroup(this);
  fTabGroup->setExclusive(true);
  // The caption order must match the tab constants and the order of the addWidget calls below,
  // because a button's id is used directly as the stacked widget's index.
  const char* lCaptions[tabCount] = {"Login/register", "User data", "Bike settings", "Grade reduction",
                                     "ANT+\u2122  Devices", "Resistance trainers", "Performance"};
  for (int i = 0; i < tabCount; ++i) {
    fTabButtons[i] = new QToolButton(pnlTabs);
    fTabButtons[i]->setText(QString::fromUtf8(lCaptions[i]));
    fTabButtons[i]->setCheckable(true);
    fTabButtons[i]->setToolButtonStyle(Qt::ToolButtonTextOnly);
    fTabButtons[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fTabGroup->addButton(fTabButtons[i], i);
    lTabs->addWidget(fTabButtons[i]);
  }
  lTabs->addStretch(1);
  acAntLearn = new QAction(QStringLiteral("Learn"), this);
  acAntCalibrate = new QAction(QStringLiteral("Calibrate"), this);
  acSave = new QAction(QStringLiteral("Save"), this);
  acCancel = new QAction(QStringLiteral("Cancel"), this);
  acAntSave = new QAction(QStringLiteral("Save"), this);
  // Has no fixed caption; UpdateActions and LoadControls set its text to the trainer's name.
  acResistanceEdit = new QAction(this);
  acLoginAs = new QAction(QStringLiteral("Login as"), this);
  acNew = new QAction(QStringLiteral("New"), this);
  acGuest = new QAction(QStringLiteral("Guest"), this);
  acSetAutologin = new QAction(QStringLiteral("Auto login"), this);
  spbSave = new QToolButton(pnlTabs);
  spbSave->setDefaultAction(acSave);
  spbCancel = new QToolButton(pnlTabs);
  spbCancel->setDefaultAction(acCancel);
  for (auto* lButton : {spbSave, spbCancel}) {
    lButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lTabs->addWidget(lButton);
  }
  pnlTabs->setFixedWidth(170);
  lMenu->addWidget(pnlTabs);

  auto* scbMainLay = new QScrollArea(pnlMainLayout);
  // A resizable scroll area stretches the stacked widget to its width and scrolls when the panel
  // is narrower than the tab needs.
  scbMainLay->setWidgetResizable(true);
  ntbSettings = new QStackedWidget();
  // The same order as lCaptions, for example index 3 is the grade tab and index 4 the ANT tab.
  ntbSettings->addWidget(BuildIdentityTab());
  ntbSettings->addWidget(BuildUserDataTab());
  ntbSettings->addWidget(BuildBikeTab());
  ntbSettings->addWidget(BuildGradeTab());
  ntbSettings->addWidget(BuildAntTab());
  ntbSettings->addWidget(BuildResistanceTab());
  ntbSettings->addWidget(BuildPerformanceTab());
  scbMainLay->setWidget(ntbSettings);
  lMenu->addWidget(scbMainLay, 1);
  lMain->addWidget(pnlMainLayout);

  pnlMapHost = new QWidget(this);
  pnlMapHost->setObjectName(QStringLiteral("pnlMapHost"));
  // With stretch 1, the host takes all width left by the settings panel, and all of it once the
  // panel is hidden.
  lMain->addWidget(pnlMapHost, 1);

  FlattenPanels();

  // A click both checks the button and switches the stack; SelectTab does the same for calls made
  // in code.
  connect(fTabGroup, &QButtonGroup::idClicked, this, [this](int aId) { ntbSettings->setCurrentIndex(aId); });
  // Every switch of tab, whether by click or by SelectTab, cancels a device selection in progress.
  connect(ntbSettings, &QStackedWidget::currentChanged, this, [this] { CancelDeviceSelection(); });
  connect(acSave, &QAction::triggered, this, [this] { SaveUser(); });
  connect(acCancel, &QAction::triggered, this, [this] { CancelEdits(); });
  connect(acResistanceEdit, &QAction::triggered, this, [this] { OpenResistanceEditor(); });
  connect(acLoginAs, &QAction::triggered, this, [this] { LoginAs(); });
  connect(acNew, &QAction::triggered, this, [this] { NewUser(); });
  connect(acGuest, &QAction::triggered, this, [this] { LoginAsGuest(); });

  // The slider's 0..20 range matches the 20% full scale that PaintGradeReduction uses on both
  // axes.
  rsClamp->SetMax(20);
  rsClamp->SetMaxPosition(20);
  SelectTab(tabIdentity);
}

QWidget* TfrmUser::BuildIdentityTab() {
  auto* lTab = new QWidget();
  auto* lLayout = new QVBoxLayout(lTab);
  lLayout->addWidget(Caption(QStringLiteral("REGISTER/LOGIN to Zelvo network"), lTab));
  auto* lForm = new QFormLayout();
  // Adds a labelled edit row, with a validity lamp after the edit when aLamp is not null; it
  // writes the new widgets through the reference and pointer arguments.
  const auto Row = [&](const QString& aLabel, QLineEdit*& aEdit, TqtnLamp** aLamp) {
    aEdit = new QLineEdit(lTab);
    auto* lRow = new QHBoxLayout();
    lRow->addWidget(aEdit);
    if (aLamp != nullptr) {
      *aLamp = qtnNewSettingsLamp(lTab);
      lRow->addWidget(*aLamp);
    }
    lForm->addRow(qtnNewLabel(aLabel), lRow);
  };
  Row(QStringLiteral("Webstore email"), lbeEmail, &shpValidEmail);
  lbeEmail->setToolTip(QStringLiteral("Webstore email"));
  Row(QStringLiteral("Webstore password"), lbePassword, &shpValidPassword);
  lbePassword->setToolTip(QStringLiteral("Webstore password"));
  lbePassword->setEchoMode(QLineEdit::Password);
  Row(QStringLiteral("Nickname"), lbeNickName, &shpValidNick);
  lbeNickName->setToolTip(QStringLiteral("Name the other cyclists will see"));
  // Nicknames are capped at 15 characters.
  lbeNickName->setMaxLength(15);
  lLayout->addLayout(lForm);
  btnRegisterNickName = new QPushButton(QStringLiteral("Register"), lTab);
  lLayout->addWidget(btnRegisterNickName);
  auto* lAuto = new QHBoxLayout();
  cbAutologin = new QCheckBox(QStringLiteral("Remember me"), lTab);
  shpAutologin = qtnNewSettingsLamp(lTab);
  lAuto->addWidget(cbAutologin);
  lAuto->addWidget(shpAutologin);
  lAuto->addStretch(1);
  lLayout->addLayout(lAuto);
  auto* lIdForm = new QFormLayout();
  lbeKastrelId = new QLineEdit(lTab);
  lbeKastrelId->setToolTip(QStringLiteral("Your unique kastrel digital id"));
  // Display only: the network id is shown, never edited.
  lbeKastrelId->setEnabled(false);
  lIdForm->addRow(qtnNewLabel(QStringLiteral("Zelvo ID")), lbeKastrelId);
  lLayout->addLayout(lIdForm);
  pnlLastCustomerId = qtnNewLabel(QString(), lTab);
  pnlKastrelStatus = qtnNewLabel(QString(), lTab);
  lLayout->addWidget(pnlLastCustomerId);
  lLayout->addWidget(pnlKastrelStatus);
  auto* lNet = new QHBoxLayout();
  lNet->addWidget(Caption(QStringLiteral("ZELVO NETWORK STATUS"), lTab), 1);
  shpZelvoNetStatus = qtnNewSettingsLamp(lTab);
  lNet->addWidget(shpZelvoNetStatus);
  lLayout->addLayout(lNet);
  pnlZelvoNetStatus = qtnNewLabel(QString(), lTab);
  lLayout->addWidget(pnlZelvoNetStatus);
  auto* lProfiles = new QHBoxLayout();
  spbLoginAs = new QToolButton(lTab);
  spbLoginAs->setDefaultAction(acLoginAs);
  spbNew = new QToolButton(lTab);
  spbNew->setDefaultAction(acNew);
  spbGuest = new QToolButton(lTab);
  spbGuest->setDefaultAction(acGuest);
  lProfiles->addWidget(spbLoginAs);
  lProfiles->addWidget(spbNew);
  lProfiles->addWidget(spbGuest);
  lProfiles->addStretch(1);
  lLayout->addLayout(lProfiles);
  lLayout->addStretch(1);

  // Any identity text change recomputes all the lamps, including a stored-login lookup with the
  // hashed password on every keystroke.
  for (auto* lEdit : {lbeEmail, lbePassword, lbeNickName, lbeKastrelId})
    connect(lEdit, &QLineEdit::textChanged, this, [this] { UpdateIdentityLamps(); });
  connect(btnRegisterNickName, &QPushButton::clicked, this,
          qtnGuarded("TfrmUser.btnRegisterNickNameClick", [this] { RegisterClick(); }));
  connect(cbAutologin, &QCheckBox::clicked, this, [this] { ToggleAutoLogin(); });
  return lTab;
}

QWidget* TfrmUser::BuildUserDataTab() {
  auto* lTab = new QWidget();
  auto* lLayout = new QVBoxLayout(lTab);
  lLayout->addWidget(Caption(QStringLiteral("U S E R   D A T A"), lTab));
  auto* lForm = new QFormLayout();
  edWeight = new QLineEdit(lTab);
  lblWeight = qtnNewLabel(QString(), lTab);
  lForm->addRow(lblWeight, edWeight);
  edHrMax = new QLineEdit(lTab);
  lForm->addRow(qtnNewLabel(QStringLiteral("HR Max (bpm)")), edHrMax);
  edFTP = new QLineEdit(lTab);
  lForm->addRow(qtnNewLabel(QStringLiteral("FTP (W)")), edFTP);
  cbUnits = new QComboBox(lTab);
  cbUnits->addItems({QStringLiteral("Metric"), QStringLiteral("Imperial")});
  lForm->addRow(qtnNewLabel(QStringLiteral("Units")), cbUnits);
  cbGender = new QComboBox(lTab);
  cbGender->addItems({QStringLiteral("Male"), QStringLiteral("Female")});
  lForm->addRow(qtnNewLabel(QStringLiteral("Gender")), cbGender);
  cbPerfPurgeStrategy = new QComboBox(lTab);
  cbPerfPurgeStrategy->addItems({QStringLiteral("Purge best"), QStringLiteral("Purge worst")});
  cbPerfPurgeStrategy->setToolTip(QStringLiteral("What segment performance to purge when bucket is full"));
  auto* lblPurge = qtnNewLabel(QStringLiteral("Segment policy"), lTab);
  lblPurge->setToolTip(cbPerfPurgeStrategy->toolTip());
  lForm->addRow(lblPurge, cbPerfPurgeStrategy);
  tswPreserveRideList = new QCheckBox(lTab);
  tswPreserveRideList->setToolTip(QStringLiteral("Preserve Ride list Filter/Sort options"));
  auto* lblPreserve = qtnNewLabel(QStringLiteral("Rides Filter/Sort"), lTab);
  lblPreserve->setToolTip(tswPreserveRideList->toolTip());
  lForm->addRow(lblPreserve, tswPreserveRideList);
  lLayout->addLayout(lForm);
  lLayout->addStretch(1);

  // Typing only marks the page modified. Leaving the edit saves through OnGuiControlChange, so a
  // value is not written on every keystroke.
  for (auto* lEdit : {edWeight, edHrMax, edFTP}) {
    connect(lEdit, &QLineEdit::textChanged, this, [this] { OnUserDataChange(); });
    connect(lEdit, &QLineEdit::editingFinished, this, [this] { OnGuiControlChange(); });
  }
  // The purge strategy and the default bike only mark the page modified; they are stored by Save,
  // by another control's save, or when the page closes.
  connect(cbPerfPurgeStrategy, &QComboBox::currentIndexChanged, this, [this] { OnUserDataChange(); });
  connect(cbGender, &QComboBox::currentIndexChanged, this, [this] { OnGuiControlChange(); });
  // A units change is saved at once, like the other controls' changes:
  // SaveUser writes the data file only for a modified page.
  connect(cbUnits, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
    // LoadControls sets this combo itself, so the guard keeps a reload from re-entering SetUnits.
    if (fLoading) return;
    // RefreshPage, called by SetUnits, refills every control from fUser in the new units, so
    // values typed but not yet committed are replaced.
    SetUnits(aIndex);
    SetModified(true);
    SaveUser();
  });
  connect(tswPreserveRideList, &QCheckBox::clicked, this, [this] { OnGuiControlChange(); });
  return lTab;
}

QWidget* TfrmUser::BuildBikeTab() {
  auto* lTab = new QWidget();
  auto* lLayout = new QVBoxLayout(lTab);
  lLayout->addWidget(Caption(QStringLiteral("B I K E S"), lTab));
  auto* lForm = new QFormLayout();
  edRoadWeight = new QLineEdit(lTab);
  lblRoadWeight = qtnNewLabel(QString(), lTab);
  lForm->addRow(lblRoadWeight, edRoadWeight);
  edRoadWheelSize = new QLineEdit(lTab);
  lForm->addRow(qtnNewLabel(QStringLiteral("Wheel (mm)")), edRoadWheelSize);
  edTtWeight = new QLineEdit(lTab);
  lblTtWeight = qtnNewLabel(QString(), lTab);
  lForm->addRow(lblTtWeight, edTtWeight);
  edTtWheelSize = new QLineEdit(lTab);
  lForm->addRow(qtnNewLabel(QStringLiteral("Wheel (mm)")), edTtWheelSize);
  cbDefBike = new QComboBox(lTab);
  cbDefBike->addItems({QStringLiteral("Road"), QStringLiteral("Time Trial")});
  lForm->addRow(qtnNewLabel(QStringLiteral("Default bike")), cbDefBike);
  lLayout->addLayout(lForm);
  lLayout->addStretch(1);
  for (auto* lEdit : {edRoadWeight, edRoadWheelSize, edTtWeight, edTtWheelSize}) {
    connect(lEdit, &QLineEdit::textChanged, this, [this] { OnUserDataChange(); });
    connect(lEdit, &QLineEdit::editingFinished, this, [this] { OnGuiControlChange(); });
  }
  connect(cbDefBike, &QComboBox::currentIndexChanged, this, [this] { OnUserDataChange(); });
  return lTab;
}

QWidget* TfrmUser::BuildGradeTab() {
  auto* lTab = new QWidget();
  auto* lLayout = new QVBoxLayout(lTab);
  lLayout->addWidget(Caption(QStringLiteral("G R A D E   R E D U C T I O N"), lTab));
  // pb and rsClamp point at widgets owned by the chart, which the tab owns.
  auto* pnlGradeChart = new TGradeChart(lTab);
  pnlGradeChart->setObjectName(QStringLiteral("pnlGradeChart"));
  pb = pnlGradeChart->Graph();
  // The graph repaints from the slider's current positions each time, so it needs no stored copy
  // of them.
  pb->OnPaint = [this](QPainter& aPainter, const QRect&) { PaintGradeReduction(aPainter, pb->width(), pb->height()); };
  rsClamp = pnlGradeChart->Slider();
  // The chart keeps its fixed size at the left instead of being stretched across the tab.
  lLayout->addWidget(pnlGradeChart, 0, Qt::AlignLeft);
  auto* lLimit = new QHBoxLayout();
  auto* pnlGradeLimitCap = qtnNewLabel(QStringLiteral("  Descend grade limit"), lTab);
  pnlGradeLimitCap->setFrameShape(QFrame::Panel);
  lLimit->addWidget(pnlGradeLimitCap);
  cbMinGrade = new QComboBox(lTab);
  // Item i stands for a descent limit of -i%; LoadControls and ReadControls convert between the
  // two.
  cbMinGrade->addItems({QStringLiteral("0%"), QStringLiteral("-1%"), QStringLiteral("-2%"), QStringLiteral("-3%"),
                        QStringLiteral("-4%"), QStringLiteral("-5%")});
  lLimit->addWidget(cbMinGrade);
  cbEliminateDescends = new QCheckBox(QStringLiteral("  Eliminate descends"), lTab);
  lLimit->addWidget(cbEliminateDescends);
  lLimit->addStretch(1);
  lLayout->addLayout(lLimit);
  auto* lPerceived = new QHBoxLayout();
  shpPerceivedGrade = qtnNewSettingsLamp(lTab);
  pnlConstantPerceivedGrade = qtnNewLabel(QString(), lTab);
  pnlConstantPerceivedGrade->setFrameShape(QFrame::Panel);
  pnlConstantPerceivedGrade->setToolTip(QStringLiteral("Overrides all other grade settings"));
  lPerceived->addWidget(shpPerceivedGrade);
  lPerceived->addWidget(pnlConstantPerceivedGrade, 1);
  lLayout->addLayout(lPerceived);
  tbPerceivedGrade = new QSlider(Qt::Horizontal, lTab);
  tbPerceivedGrade->setRange(0, 100);
  lLayout->addWidget(tbPerceivedGrade);
  tswDisableVirtualBrake = new QCheckBox(QStringLiteral(" Disable Virtual  Brake: "), lTab);
  lLayout->addWidget(tswDisableVirtualBrake);
  lLayout->addStretch(1);

  connect(cbMinGrade, &QComboBox::currentIndexChanged, this, [this] { OnGuiControlChange(); });
  // Only OnChange saves; the two position callbacks just repaint, so the graph follows the thumbs
  // as they move.
  rsClamp->OnChange = [this](yrn::TvpRangeSlider&) { OnGuiControlChange(); };
  rsClamp->OnMinPosChange = [this](yrn::TvpRangeSlider&, std::int32_t) { pb->update(); };
  rsClamp->OnMaxPosChange = [this](yrn::TvpRangeSlider&, std::int32_t) { pb->update(); };
  connect(cbEliminateDescends, &QCheckBox::clicked, this, [this] { OnGuiControlChange(); });
  connect(tswDisableVirtualBrake, &QCheckBox::clicked, this, [this] { OnGuiControlChange(); });
  // A move does not save at once. Outside loading, it restarts a countdown at 1, and Heartbeat
  // saves once the countdown reaches 15, so a drag is stored after 14 quiet heartbeats.
  connect(tbPerceivedGrade, &QSlider::valueChanged, this, [this] {
    UpdatePerceivedGradeText();
    if (!fLoading) fPerceivedGradeCountdown = 1;
  });
  return lTab;
}

QWidget* TfrmUser::BuildResistanceTab() {
  auto* lTab = new QWidget();
  auto* lLayout = new QVBoxLayout(lTab);
  pnlResistanceCap = Caption(QStringLiteral("R E S I S T A N C E   C U R V E"), lTab);
  lLayout->addWidget(pnlResistanceCap);
  pbResCurve = new TqtnPaintBox(lTab);
  pbResCurve->setFixedSize(334, 191);
  pbResCurve->OnPaint = [this](QPainter& aPainter, const QRect&) {
    PaintResistanceCurve(aPainter, pbResCurve->width(), pbResCurve->height(), fHoverX);
  };
  // Maps the cursor's x to a speed and the curve's power at that speed, and shows both in the
  // caption. The speed text is in the user's units, with the second argument true for imperial.
  pbResCurve->OnMouseMove = [this](QMouseEvent* aEvent) {
    fHoverX = aEvent->position().toPoint().x();
    const int w = pbResCurve->width();
    const float lSpeed = TqtnTrainerResistanceRec::SpeedAtPixel(fHoverX, w);
    const float lPower = fUser.TrainerResistance().PowerAtSpeed(lSpeed);
    pnlResistanceCap->setText(Q(qtnPowerToText(lPower) + " / " + qtnSpeedToText(lSpeed, !fUser.Metric)));
    pbResCurve->update();
  };
  // -1 means no hover, so PaintResistanceCurve draws no crosshair.
  pbResCurve->OnMouseLeave = [this] {
    fHoverX = -1;
    pnlResistanceCap->setText(QStringLiteral("R E S I S T A N C E   C U R V E"));
    pbResCurve->update();
  };
  pbResCurve->OnClick = [this] { OpenResistanceEditor(); };
  lLayout->addWidget(pbResCurve);
  spbResistanceEdit = new QToolButton(lTab);
  spbResistanceEdit->setDefaultAction(acResistanceEdit);
  lLayout->addWidget(spbResistanceEdit);
  lLayout->addStretch(1);
  return lTab;
}

QWidget* TfrmUser::BuildPerformanceTab() {
  auto* lTab = new QWidget();
  auto* lLayout = new QVBoxLayout(lTab);
  lLayout->addWidget(Caption(QStringLiteral("V I D E O   A C C E L E R A T I O N"), lTab));
  // The group's ids follow the radio buttons: 0 is Partial and 1 is Full.
  auto* lGroup = new QButtonGroup(lTab);
  rgVideoAcceleration[0] = new QRadioButton(QStringLiteral("Partial"), lTab);
  rgVideoAcceleration[1] = new QRadioButton(QStringLiteral("Full"), lTab);
  for (int i = 0; i < 2; ++i) {
    lGroup->addButton(rgVideoAcceleration[i], i);
    lLayout->addWidget(rgVideoAcceleration[i]);
  }
  auto* mmHardwareAcceleration = new QPlainTextEdit(lTab);
  mmHardwareAcceleration->setReadOnly(true);
  // This program decodes on the processor in either case (it has no
  // hardware decoding): the choice sets how frames are paced.
  mmHardwareAcceleration->setPlainText(
      QStringLiteral("Full: frames are drawn as soon as they are ready, without waiting for the screen's "
                     "refresh.\n"
                     "Partial: each frame waits for the screen's refresh (vertical sync); choose it when the "
                     "picture tears.\n"
                     "The video is decoded by the processor in both."));
  lLayout->addWidget(mmHardwareAcceleration);
  lLayout->addStretch(1);
  // Ignored during set-up and loading, when LoadControls checks a button. Otherwise, id 1 selects
  // full acceleration and the configuration is saved at once.
  connect(lGroup, &QButtonGroup::idClicked, this, [this](int aId) {
    if (fInitialising || fLoading) return;
    fConfig.FullVideoAcceleration = aId != 0;
    fModified = true;
    SaveUser();
  });
  return lTab;
}

// ---- page hooks --------------------------------------------------------------

bool TfrmUser::PageKeyPress(QChar aKey) {
  // The base handler still runs, but its result is dropped; this page reports every key as
  // unhandled.
  TfrmProto::PageKeyPress(aKey);
  return false;
}

void TfrmUser::InitPage(const QVariantList& aParams) { TfrmProto::InitPage(aParams); }

void TfrmUser::FirstShow() {
  TfrmProto::FirstShow();
  // The subscriptions are made on the first show and released in the destructor; without an event
  // server, the page gets none of these events.
  if (auto* lServer = yrn::yrnEventServer()) {
    lServer->Subscribe(this, &TfrmUser::OnTrainerResDataModified);
    lServer->Subscribe(this, &TfrmUser::OnNetworkUpdateSession);
    lServer->Subscribe(this, &TfrmUser::OnGotNick);
    lServer->Subscribe(this, &TfrmUser::OnAntSensors);
    lServer->Subscribe(this, &TfrmUser::OnAntSearchStopReceipt);
  }
}

// The order matters. The controls are filled and the modified flag cleared while fInitialising
// still blocks saves, and only then are saves allowed and the actions refreshed, so Save starts
// disabled.
void TfrmUser::AfterFirstShow() {
  TfrmProto::AfterFirstShow();
  fSearchList.Clear();
  RefreshPage();
  SetModified(false);
  PublishUser();
  fInitialising = false;
  UpdateActions();
}

// Closing is always allowed, whatever the base decided, and pending edits are saved first.
void TfrmUser::CanClosePage(QObject* aSender, bool& aCanClose) {
  TfrmProto::CanClosePage(aSender, aCanClose);
  aCanClose = true;
  if (fModified) SaveUser();
}

void TfrmUser::Heartbeat(QObject* aSender) {
  TfrmProto::Heartbeat(aSender);
  AntHeartbeat();
  // The largest rider id is refetched on each heartbeat and shown as a number.
  fLargestRiderId = Services()->LargestRiderId();
  pnlLastCustomerId->setText(QString::number(fLargestRiderId));
  UpdateNetworkStatus();
  // The countdown counts heartbeats: it starts at 1, and the save happens on the 14th beat after
  // that, then it rests at 0.
  if (fPerceivedGradeCountdown > 0) {
    ++fPerceivedGradeCountdown;
    if (fPerceivedGradeCountdown >= 15) {
      fPerceivedGradeCountdown = 0;
      SetModified(true);
      SaveUser();
    }
  }
}

// The base's answer is dropped: the page counts as busy only while the race status is 2.
bool TfrmUser::IsBusy() {
  TfrmProto::IsBusy();
  return Services()->RaceStatus() == 2;
}

void TfrmUser::customEvent(QEvent* aEvent) {
  // A posted request from UpdateNetworkStatus, handled here after the heartbeat that posted it has
  // returned.
  if (aEvent->type() == cOpenRidersMapEvent) {
    OpenRidersMap();
    return;
  }
  TfrmProto::customEvent(aEvent);
}

// ---- load, read, commit, save ---------------------------------------------------

void TfrmUser::RefreshPage() {
  // The labels come first because they depend only on fUser.Metric. The controls are then filled
  // from a copy converted to the display units, and the lamps are computed from the freshly set
  // identity texts.
  UpdateUnitLabels();
  UpdateActions();
  const TqtnDataUser lDisplay = fUser.Metric ? fUser.ToMetricUnits() : fUser.ToImperialUnits();
  LoadControls(lDisplay);
  UpdateIdentityLamps();
}

void TfrmUser::LoadControls(const TqtnDataUser& aRecord) {
  // While set, the change handlers neither mark the page modified nor save, so filling the
  // controls is not taken for an edit.
  fLoading = true;
  // Weights are shown as truncated integers, for example 72.9 kg as "72", and ReadControls reads
  // them back as whole numbers.
  edWeight->setText(QString::number(static_cast<std::int64_t>(std::trunc(aRecord.Weight))));
  edHrMax->setText(QString::number(aRecord.HrMax));
  edFTP->setText(QString::number(aRecord.Ftp));
  cbUnits->setCurrentIndex(aRecord.Metric ? 0 : 1);
  cbGender->setCurrentIndex(aRecord.Gender != 0 ? 1 : 0);
  cbPerfPurgeStrategy->setCurrentIndex(aRecord.PerfPurgeStrategy);
  tswPreserveRideList->setChecked(aRecord.PreserveRideList);
  edRoadWeight->setText(QString::number(static_cast<std::int64_t>(std::trunc(aRecord.Bike1Mass))));
  edRoadWheelSize->setText(QString::number(aRecord.Bike1Wheel));
  edTtWeight->setText(QString::number(static_cast<std::int64_t>(std::trunc(aRecord.Bike2Mass))));
  edTtWheelSize->setText(QString::number(aRecord.Bike2Wheel));
  cbDefBike->setCurrentIndex(aRecord.BikeIndex == 1 ? 1 : 0);
  // The start goes to 0 first, so the new maximum is set while the minimum sits below it, and only
  // then the new start.
  rsClamp->SetMinPositionDirect(0);
  rsClamp->SetMaxPositionDirect(aRecord.GradeReduceMax);
  rsClamp->SetMinPositionDirect(aRecord.GradeReduceStart);
  // Repaints the graph with the positions just loaded.
  pb->update();
  // The combo shows the limit's magnitude: -3 selects item 3 ("-3%"), and a value beyond 5 either
  // way shows "0%".
  cbMinGrade->setCurrentIndex(std::abs(aRecord.MinGrade) <= 5 ? std::abs(aRecord.MinGrade) : 0);
  cbEliminateDescends->setChecked(aRecord.EliminateDescents);
  // A fixed grade of 2.5 shows as slider value 25; anything under 0.1 shows as 0, the disabled
  // position.
  tbPerceivedGrade->setValue(aRecord.FixedGrade >= 0.1f ? static_cast<int>(std::trunc(aRecord.FixedGrade * 10)) : 0);
  UpdatePerceivedGradeText();
  tswDisableVirtualBrake->setChecked(aRecord.DisableVirtualBrake);
  cbAntDoNotCoastTrainer->setChecked(aRecord.DoNotCoastTrainer);
  edAntSRMOffset->setText(QString::number(aRecord.SrmOffset));
  rgVideoAcceleration[fConfig.FullVideoAcceleration ? 1 : 0]->setChecked(true);
  acResistanceEdit->setText(Q(fUser.TrainerName));
  pbResCurve->update();
  // Identity.
  lbeEmail->setText(Q(aRecord.SignInName));
  lbePassword->clear();
  // A guest's nickname box stays empty.
  lbeNickName->setText(aRecord.IsGuest() ? QString() : Q(aRecord.Login.AsString()));
  lbeKastrelId->setText(Q(aRecord.NetIdText()));
  // Guests get no auto-login controls. For others, the box is checked and the lamp lime when this
  // user is the configuration's startup user.
  const bool lGuest = fUser.IsGuestId();
  shpAutologin->setVisible(!lGuest);
  cbAutologin->setVisible(!lGuest);
  acSetAutologin->setVisible(!lGuest);
  const bool lStartup = fUser.ID == fConfig.StartupUserId;
  cbAutologin->setChecked(lStartup);
  shpAutologin->SetColor(lStartup ? cqtnLime : qtnGrayTextColor());
  fLoading = false;
}

// Reads the controls, still in display units, into aRecord. It also copies the SRM offset into
// fAntConfig and the video choice into fConfig. On any exception it shows the error, reloads every
// control from fUser, discarding the edits, gives focus back to the control that had it, and
// returns false.
bool TfrmUser::ReadControls(TqtnDataUser& aRecord) {
  QWidget* lFocus = focusWidget();
  try {
    aRecord.SignInName = Trimmed(lbeEmail);
    aRecord.Login = TqtnDataUserLogin::FromString(Trimmed(lbeNickName));
    aRecord.Weight = static_cast<float>(ReadInt(edWeight));
    aRecord.HrMax = ReadInt(edHrMax);
    aRecord.Ftp = ReadInt(edFTP);
    aRecord.Metric = cbUnits->currentIndex() == 0;
    aRecord.Gender = cbGender->currentIndex() == 0 ? 0 : 1;
    // The purge strategy is kept within 0..100.
    aRecord.PerfPurgeStrategy = std::clamp(cbPerfPurgeStrategy->currentIndex(), 0, 100);
    aRecord.PreserveRideList = tswPreserveRideList->isChecked();
    aRecord.Bike1Mass = static_cast<float>(ReadInt(edRoadWeight));
    aRecord.Bike1Wheel = ReadInt(edRoadWheelSize);
    aRecord.Bike2Mass = static_cast<float>(ReadInt(edTtWeight));
    aRecord.Bike2Wheel = ReadInt(edTtWheelSize);
    aRecord.BikeIndex = cbDefBike->currentIndex();
    aRecord.GradeReduceStart = rsClamp->MinPosition();
    aRecord.GradeReduceMax = rsClamp->MaxPosition();
    // Item i becomes a limit of -i%; item 0 becomes 0.
    aRecord.MinGrade = cbMinGrade->currentIndex() == 0 ? 0 : -cbMinGrade->currentIndex();
    aRecord.EliminateDescents = cbEliminateDescends->isChecked();
    // Slider value 25 becomes a fixed grade of 2.5.
    aRecord.FixedGrade = static_cast<float>(tbPerceivedGrade->value() * 0.1);
    aRecord.DisableVirtualBrake = tswDisableVirtualBrake->isChecked();
    aRecord.DoNotCoastTrainer = cbAntDoNotCoastTrainer->isChecked();
    aRecord.SrmOffset = ReadInt(edAntSRMOffset);
    fAntConfig.fSrmOffset = aRecord.SrmOffset;
    fConfig.FullVideoAcceleration = rgVideoAcceleration[1]->isChecked();
    return true;
  } catch (const std::exception& lError) {
    qtnMessageSink().ShowWarning("Input error", lError.what());
    LoadControls(fUser.Metric ? fUser.ToMetricUnits() : fUser.ToImperialUnits());
    if (lFocus != nullptr) lFocus->setFocus();
    return false;
  }
}

// Builds the new record from defaults plus the controls. The id, password and net id are taken
// from fUser, and so are the sign-in name and login that ReadControls read, so the e-mail and
// nickname boxes are not stored through this path. Returns false, leaving fUser unchanged, when
// the controls cannot be read.
bool TfrmUser::CommitControls() {
  TqtnDataUser lRecord;
  lRecord.Defaults("");
  if (!ReadControls(lRecord)) return false;
  lRecord.ID = fUser.ID;
  lRecord.SignInName = fUser.SignInName;
  lRecord.Password = fUser.Password;
  lRecord.Login = fUser.Login;
  lRecord.NetId = fUser.NetId;
  // Converts from the units the controls show back to stored units before validating.
  lRecord = lRecord.Metric ? lRecord.FromMetricUnits() : lRecord.FromImperialUnits();
  lRecord.Validate();
  // The ANT wheel follows the default bike: 0 is the road wheel and 1 the time-trial wheel. Index
  // 2 uses the third bike's stored wheel, and any other index keeps the current value.
  switch (lRecord.BikeIndex) {
    case 0: lRecord.AntWheel = lRecord.Bike1Wheel; break;
    case 1: lRecord.AntWheel = lRecord.Bike2Wheel; break;
    case 2: lRecord.AntWheel = lRecord.Bike3Wheel; break;
    default: lRecord.AntWheel = fUser.AntWheel; break;
  }
  // Pairings, trainer curve and every field the page does not show keep
  // their stored values (copied after the unit conversion).
  lRecord.PowerUse = fUser.PowerUse, lRecord.PowerDevice = fUser.PowerDevice, lRecord.PowerTransType = fUser.PowerTransType;
  lRecord.SpeedCadUse = fUser.SpeedCadUse, lRecord.SpeedCadDevice = fUser.SpeedCadDevice,
  lRecord.SpeedCadTransType = fUser.SpeedCadTransType;
  lRecord.HrUse = fUser.HrUse, lRecord.HrDevice = fUser.HrDevice, lRecord.HrTransType = fUser.HrTransType;
  lRecord.CadUse = fUser.CadUse, lRecord.CadDevice = fUser.CadDevice, lRecord.CadTransType = fUser.CadTransType;
  lRecord.SpeedUse = fUser.SpeedUse, lRecord.SpeedDevice = fUser.SpeedDevice, lRecord.SpeedTransType = fUser.SpeedTransType;
  lRecord.FecUse = fUser.FecUse, lRecord.FecDevice = fUser.FecDevice, lRecord.FecTransType = fUser.FecTransType;
  lRecord.SmartUse = fUser.SmartUse, lRecord.SmartDevice = fUser.SmartDevice, lRecord.SmartTransType = fUser.SmartTransType;
  lRecord.TrainerName = fUser.TrainerName;
  lRecord.TrainerC1 = fUser.TrainerC1, lRecord.TrainerC2 = fUser.TrainerC2;
  lRecord.TrainerC3 = fUser.TrainerC3, lRecord.TrainerC4 = fUser.TrainerC4;
  lRecord.BirthDate = fUser.BirthDate;
  lRecord.Height = fUser.Height;
  lRecord.HrRest = fUser.HrRest;
  lRecord.Power24 = fUser.Power24;
  lRecord.Bike1CdA = fUser.Bike1CdA;
  lRecord.Bike2CdA = fUser.Bike2CdA;
  lRecord.Bike3Mass = fUser.Bike3Mass, lRecord.Bike3CdA = fUser.Bike3CdA, lRecord.Bike3Wheel = fUser.Bike3Wheel;
  lRecord.ViewMode = fUser.ViewMode;
  lRecord.RideListFilter = fUser.RideListFilter;
  lRecord.Layout = fUser.Layout;
  // fUser is replaced as a whole, so every field not copied above takes its default.
  fUser = lRecord;
  return true;
}

// Does nothing during set-up or when the controls cannot be read. Otherwise, it stores the user
// and configuration, writes the data file only when the page is modified, clears the flag, and
// posts the record so other parts see the change.
void TfrmUser::SaveUser() {
  if (fInitialising) return;
  if (!CommitControls()) return;
  TqtnMainData& lData = Services()->MainData();
  lData.StoreUser(fUser);
  lData.WriteConfig(fConfig);
  if (fModified) lData.Save();
  fModified = false;
  PublishUser();
  UpdateActions();
}

// Discards the page's changes by rereading the stored user; fConfig is not reread.
void TfrmUser::CancelEdits() {
  fUser = Services()->MainData().ReadUser();
  RefreshPage();
  SetModified(false);
}

void TfrmUser::SetModified(bool aValue) {
  fModified = aValue;
  UpdateActions();
}

void TfrmUser::UpdateActions() {
  // Save and Cancel are enabled only for a page modified after set-up, and Login as only when more
  // than one user is stored.
  const bool lEnabled = fModified && !fInitialising;
  acSave->setEnabled(lEnabled);
  acCancel->setEnabled(lEnabled);
  acAntSave->setEnabled(lEnabled);
  acLoginAs->setEnabled(Services()->MainData().HasSeveralUsers());
  acResistanceEdit->setText(Q(fUser.TrainerName));
}

void TfrmUser::UpdateUnitLabels() {
  const bool lMetric = fUser.Metric;
  lblWeight->setText(lMetric ? QStringLiteral("Weight (kg)") : QStringLiteral("Weight (lb)"));
  lblRoadWeight->setText(lMetric ? QStringLiteral("Road (kg)") : QStringLiteral("Road (lb)"));
  lblTtWeight->setText(lMetric ? QStringLiteral("TT (kg)") : QStringLiteral("TT (lb)"));
}

// Item 0 is metric; the page is redrawn at once in the new units.
void TfrmUser::SetUnits(int aItemIndex) {
  fUser.Metric = aItemIndex == 0;
  RefreshPage();
}

void TfrmUser::PublishUser() {
  if (auto* lServer = yrn::yrnEventServer()) lServer->Post(std::make_shared<TqtnEventOnUserChanged>(fUser));
}

void TfrmUser::UpdatePerceivedGradeText() {
  // The slider counts tenths of a percent: value 25 shows "2.5%" with the lime lamp, and value 0
  // shows DISABLED with the silver lamp.
  const double lValue = tbPerceivedGrade->value() * 0.1;
  if (lValue < 0.1) {
    shpPerceivedGrade->SetColor(cqtnSilver);
    pnlConstantPerceivedGrade->setText(QStringLiteral("Constant Perceived Grade: DISABLED"));
  } else {
    shpPerceivedGrade->SetColor(cqtnLime);
    pnlConstantPerceivedGrade->setText(QStringLiteral("Constant Perceived Grade: ") +
                                       Q(yrn::yrnFormatFloat(lValue, 3, 1)) + QStringLiteral("%"));
  }
}

// Marks the page modified without saving, except while controls are being loaded.
void TfrmUser::OnUserDataChange() {
  if (fLoading) return;
  SetModified(true);
}

// Marks the page modified and saves at once, except while controls are being loaded.
void TfrmUser::OnGuiControlChange() {
  if (fLoading) return;
  SetModified(true);
  SaveUser();
}

// The curve was edited in place, so the page is reloaded to show it and marked modified to be
// saved later.
void TfrmUser::OnTrainerResDataModified(const TqtnEventTrainerResDataModified&) {
  SetModified(true);
  RefreshPage();
}

void TfrmUser::SelectTab(int aIndex) {
  // An index outside the tabs is ignored.
  if (aIndex < 0 || aIndex >= tabCount) return;
  // Checking a button in code raises no idClicked, so the stack index is also set here.
  fTabButtons[aIndex]->setChecked(true);
  ntbSettings->setCurrentIndex(aIndex);
}

int TfrmUser::CurrentTab() const { return ntbSettings->currentIndex(); }

// ---- graphs ------------------------------------------------------------------

void TfrmUser::PaintGradeReduction(QPainter& aPainter, int aWidth, int aHeight) {
  // a is the grade where reduction starts and b the grade sent at the top, both in percent of the
  // 20% full scale. For example, a = 5 and b = 10 on 334 x 191 give p2 = (83, 144) and p3 = (334,
  // 96).
  const int a = rsClamp->MinPosition(), b = rsClamp->MaxPosition();
  const int W = aWidth, H = aHeight;
  aPainter.fillRect(QRect(0, 0, W, H), QColor(0, 0, 128));
  // Coordinates are truncated toward zero, so 5/20 * 334 = 83.5 gives 83.
  const QPoint p2(static_cast<int>(std::trunc(a / 20.0 * W)), H - static_cast<int>(std::trunc(a / 20.0 * H)));
  const QPoint p3(W, H - static_cast<int>(std::trunc(b / 20.0 * H)));
  aPainter.setPen(Qt::NoPen);
  aPainter.setBrush(QColor(0, 0, 255));
  aPainter.drawPolygon(QPolygon({QPoint(0, H), p2, p3, QPoint(W, H)}));
  aPainter.setPen(QPen(QColor(128, 128, 128), 1));
  // The gray diagonal is the unreduced grade, where the sent grade equals the route's.
  aPainter.drawLine(0, H, W, 0);
  aPainter.setBrush(Qt::NoBrush);
  QFont lFont = aPainter.font();
  lFont.setPointSize(10);
  aPainter.setFont(lFont);
  aPainter.setPen(QColor(0, 255, 0));
  // drawText places text by its baseline, so adding the ascent makes each y the label's top: the
  // start label's top sits 20 px above p2.
  const int lAscent = aPainter.fontMetrics().ascent();
  aPainter.drawText(QPoint(p2.x(), p2.y() - 20 + lAscent), QString::number(a) + "%");
  aPainter.drawText(QPoint(W - 30, p3.y() + lAscent), QString::number(b) + "%");
}

void TfrmUser::PaintResistanceCurve(QPainter& aPainter, int aWidth, int aHeight, int aHoverX) {
  // Each pixel column gets a speed, the speed a power from the trainer's curve, and the power a
  // height where 2000 W fills the graph.
  const TqtnTrainerResistanceRec lCurve = fUser.TrainerResistance();
  aPainter.fillRect(QRect(0, 0, aWidth, aHeight), QColor(0, 0, 128));
  aPainter.setPen(QPen(QColor(128, 128, 128), 2));
  const auto Y = [&](int x) {
    const float lPower = lCurve.PowerAtSpeed(TqtnTrainerResistanceRec::SpeedAtPixel(x, aWidth));
    return aHeight - TqtnTrainerResistanceRec::ScaleToPixels(lPower, 2000.0f, aHeight);
  };
  QPolygon lLine;
  for (int x = 0; x < aWidth; ++x) lLine << QPoint(x, Y(x));
  aPainter.drawPolyline(lLine);
  // A hover inside the graph adds a crosshair through the curve's point at that x.
  if (aHoverX >= 0 && aHoverX < aWidth) {
    aPainter.setPen(QPen(QColor(128, 128, 128), 1));
    aPainter.drawLine(aHoverX, 0, aHoverX, aHeight);
    aPainter.drawLine(0, Y(aHoverX), aWidth, Y(aHoverX));
  }
}

// ---- child pages --------------------------------------------------------------

void TfrmUser::ShowSettingsChild(const TqtnPageClass& aClass, QWidget* aHost, const QVariantList& aParams) {
  TfrmProto* lChild = ShowChild(aClass, aHost, {}, aParams);
  // The connection is kept so the destructor can cut it before the page itself goes away.
  if (lChild != nullptr) fChildClosedConnection = connect(lChild, &QObject::destroyed, this, [this] { ChildClosed(); });
}

// Shows the settings again and reloads it, since the child may have changed fUser.
void TfrmUser::ChildClosed() {
  pnlMainLayout->show();
  RefreshPage();
}

// While the sub-page flag is set, UpdateNetworkStatus does nothing, so the riders map is not
// opened over the editor. The settings panel is hidden, so the host fills the page. The editor
// gets fUser's address and works on it in place. If no child was created, both steps are undone.
void TfrmUser::OpenResistanceEditor() {
  Services()->SetSubPage(true);
  pnlMainLayout->hide();
  ShowSettingsChild(TqtnPageClass::Of<TfrmSpdVsPow>(), pnlMapHost,
                    {QVariant::fromValue(reinterpret_cast<quintptr>(&fUser))});
  if (!ChildCreated()) {
    pnlMainLayout->show();
    Services()->SetSubPage(false);
  }
}

void TfrmUser::OpenRidersMap() {
  // Only one child at a time, and nothing opens when no riders-map page class is registered.
  if (ChildCreated()) return;
  const TqtnPageClass lClass = qtnSettingsPage(TqtnSettingsChild::RidersMap);
  if (lClass.IsNull()) return;
  pnlMainLayout->show();
  ShowSettingsChild(lClass, pnlMapHost, {});
}

void TfrmUser::DeactivateMapPage() {
  const TqtnPageClass lClass = qtnSettingsPage(TqtnSettingsChild::RidersMap);
  TfrmProto* lChild = ChildPage();
  // Acts only when the current child's dynamic type is exactly the registered riders-map class.
  if (lClass.IsNull() || lChild == nullptr || typeid(*lChild) != *lClass.fType) return;
  if (auto* lMap = dynamic_cast<IqtnRidersMapPage*>(lChild)) lMap->DeactivateMap();
}

// ---- identity ------------------------------------------------------------------

int TfrmUser::CheckEmail() {
  fEmail = Trimmed(lbeEmail);
  if (fEmail.empty()) return 1;
  return yrn::yrnIsValidEmail(fEmail) ? 0 : 2;
}

int TfrmUser::CheckNickname() {
  const QString lText = lbeNickName->text().trimmed();
  fNickname = S(lText);
  // Fewer than two characters counts as empty (1), measured in QString units before the length
  // check on the std::string.
  if (lText.size() < 2) return 1;
  return TqtnDataUserLogin::IsValidLength(fNickname) ? 0 : 2;
}

int TfrmUser::CheckPassword() {
  fPassword = Trimmed(lbePassword);
  return fPassword.empty() ? 1 : 0;
}

// Recomputes the lamps from the three checks and enables Register only when all three pass. A
// known e-mail turns its lamp lime. If the e-mail and the hashed password match another stored
// user, that user's id is remembered and the button becomes Login, which switches to that user.
void TfrmUser::UpdateIdentityLamps() {
  fKnownUserId = 0;
  const int lEmail = CheckEmail(), lNick = CheckNickname(), lPassword = CheckPassword();
  shpValidEmail->SetColor(lEmail == 0 ? cqtnBlue : lEmail == 1 ? cqtnGrey : cqtnRed);
  shpValidNick->SetColor(lNick == 0 ? cqtnLime : lNick == 1 ? cqtnGrey : cqtnRed);
  shpValidPassword->SetColor(lPassword == 0 ? cqtnBlue : qtnGrayTextColor());
  btnRegisterNickName->setEnabled(lEmail == 0 && lPassword == 0 && lNick == 0);
  TqtnMainData& lData = Services()->MainData();
  std::int64_t lId = 0;
  // An empty e-mail stays gray (the guest has an empty name).
  if (!fEmail.empty() && lData.FindLogin(fEmail, lId)) shpValidEmail->SetColor(cqtnLime);
  if (!fEmail.empty() && lData.CheckLogin(fEmail, yrn::yrnSha1Hex(fPassword), lId) && lId != fUser.ID)
    fKnownUserId = lId;
  if (fKnownUserId != 0) {
    btnRegisterNickName->setText(QStringLiteral("Login"));
    shpValidPassword->SetColor(cqtnLime);
  } else {
    btnRegisterNickName->setText(QStringLiteral("Register"));
  }
}

void TfrmUser::RegisterClick() {
  IqtnSettingsServices* lServices = Services();
  lServices->SetRegistering(true);
  // Clears the registering flag on every way out of this method, including the early return and
  // exceptions.
  struct TClear {
    IqtnSettingsServices* fServices;
    ~TClear() { fServices->SetRegistering(false); }
  } lClear{lServices};
  if (fKnownUserId != 0) {
    SwitchToUser(fKnownUserId);
  } else if (lServices->IsUpdateBusy()) {
    qtnMessageSink().ShowWarning("Updates are in progress", "Please wait until all updates are downloaded");
  } else {
    const TqtnRegisterGameNickRequest lRequest{fEmail, fPassword, fNickname};
    // Any earlier pending request is dropped before the new one starts.
    fRegisterPending = false;
    const TqtnRegistrationStart lStart = lServices->RegisterNickname(lRequest);
    if (lStart != TqtnRegistrationStart::Queued) {
      pnlKastrelStatus->setText(QString::fromUtf8(lStart == TqtnRegistrationStart::UpdateHeld ? kUpdateHeldText
                                                                                                : kNoUpdateServiceText));
      return;
    }
    // A copy of the request is kept, so the reply stores what was sent even if the boxes change
    // meanwhile.
    fSentRequest = lRequest;
    fRegisterPending = true;
  }
}

// States 29 to 33 show progress, three kinds of failure and success; any other state leaves the
// label as it is.
void TfrmUser::OnNetworkUpdateSession(const TqtnEventNetworUpdateSession& aEvent) {
  // A failed registration ends it: a later reply is no longer this page's.
  if (aEvent.fState >= 30 && aEvent.fState <= 32) fRegisterPending = false;
  switch (aEvent.fState) {
    case 29: pnlKastrelStatus->setText(QStringLiteral("Registering ...")); break;
    case 30: pnlKastrelStatus->setText(QStringLiteral("FAIL")); break;
    case 31: pnlKastrelStatus->setText(QStringLiteral("FAIL: Nickname exists")); break;
    case 32: pnlKastrelStatus->setText(QStringLiteral("FAIL: Invalid email/password")); break;
    case 33: pnlKastrelStatus->setText(QStringLiteral("SUCCESS")); break;
    default: break;
  }
}

void TfrmUser::OnGotNick(const TqtnEventNetworkGotNick& aEvent) {
  // Only the reply to this page's own request; it stores what was sent.
  if (!fRegisterPending) return;
  fRegisterPending = false;
  const TqtnRegisterGameNickRequest lSent = fSentRequest;
  TqtnDataUserLogin lLogin;
  try {
    lLogin = TqtnDataUserLogin::FromString(lSent.Nickname);
  } catch (const std::exception& lError) {
    qtnMessageSink().ShowWarning("Input error", lError.what());
    return;
  }
  // A different e-mail creates a new local profile with a new id, which also becomes the startup
  // user; the same e-mail updates this profile.
  if (lSent.Email != fUser.SignInName) {
    fUser.ID = Services()->MainData().NewId();
    fConfig.StartupUserId = fUser.ID;
  }
  fUser.SignInName = lSent.Email;
  fUser.Login = lLogin;
  // The password is stored as the SHA-1 hex of the text sent, never as plain text.
  fUser.Password = yrn::yrnSha1Hex(lSent.Password);
  fUser.NetId = aEvent.fResult;
  fModified = true;
  Services()->ApplyPendingRename(fUser.NetIdText());
  SaveUser();
  Services()->RaceRestart();
  RefreshPage();
}

// Flips the startup user between this user and id 2, the id that LoginAsGuest selects. For
// example, user 17 set as startup goes to 2, and clicking again sets 17.
void TfrmUser::ToggleAutoLogin() {
  if (fLoading) return;
  fConfig.StartupUserId = fConfig.StartupUserId == fUser.ID ? 2 : fUser.ID;
  fModified = true;
  SaveUser();
  RefreshPage();
}

void TfrmUser::UpdateNetworkStatus() {
  IqtnSettingsServices* lServices = Services();
  // Nothing is updated while a sub-page such as the resistance editor is open.
  if (lServices->SubPage()) return;
  const std::uint8_t lStatus = lServices->RaceStatus();
  if (!ChildCreated() && lStatus == 2) {
    // Posted rather than called, so the map opens after this heartbeat has returned.
    QCoreApplication::postEvent(this, new QEvent(cOpenRidersMapEvent));
    return;
  }
  // The label and lamp live on the identity tab and are only refreshed while it is shown.
  if (CurrentTab() != tabIdentity) return;
  pnlZelvoNetStatus->setText(Q(qtnRideCommStatusText(lStatus)));
  switch (lStatus) {
    case 0: shpZelvoNetStatus->SetColor(cqtnSilver); break;
    case 1: shpZelvoNetStatus->SetColor(cqtnYellow); break;
    case 2: shpZelvoNetStatus->SetColor(cqtnLime); break;
    default: shpZelvoNetStatus->SetColor(cqtnRed); break;
  }
}

// Selects the stored user, reloads the page from it with nothing pending, and announces the
// change.
void TfrmUser::SwitchToUser(std::int64_t aId) {
  TqtnMainData& lData = Services()->MainData();
  lData.SelectUser(aId);
  fUser = lData.ReadUser();
  RefreshPage();
  SetModified(false);
  PublishUser();
}

void TfrmUser::LoginAs() {
  TfrmLogin lDialog(Services()->MainData(), this);
  // fExecDialog, when set, runs the dialog in place of exec.
  const int lResult = fExecDialog ? fExecDialog(lDialog) : lDialog.exec();
  if (lResult == QDialog::Accepted) SwitchToUser(lDialog.UserId());
}

void TfrmUser::LoginAsGuest() { SwitchToUser(2); }

// Starts a new profile from the dialog's name and hashed password. It is marked modified and
// announced, but only stored by a later save.
void TfrmUser::NewUser() {
  TfrmLoginNew lDialog(Services()->MainData(), this);
  const int lResult = fExecDialog ? fExecDialog(lDialog) : lDialog.exec();
  if (lResult != QDialog::Accepted) return;
  const std::string lName = S(lDialog.edUser->text());
  fUser.ID = Services()->MainData().NewId();
  fUser.Login = TqtnDataUserLogin::FromString(lName);
  fUser.SignInName = lName;
  fUser.Password = yrn::yrnSha1Hex(S(lDialog.edPassword->text().trimmed()));
  fModified = true;
  PublishUser();
  RefreshPage();
}

}  // namespace qtn
