/*
 * Purple node form for one interval. Four line edits hold the start and end targets, the minutes
 * and the seconds; hidden labels at the same places replace them in view-only mode. The form
 * filters its own edits: leaving one puts its text in range and saves through SaveAndRefresh. Tab
 * keys at either end of the row save the node and hand a move code to the tree form.
 */
#include "pages/workouts/workout_interval_form.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include <algorithm>
#include <stdexcept>

#include "pages/workouts/workout_form_style.h"
#include "pages/workouts/workout_tree_form.h"

namespace qtn {

namespace {

QLineEdit* MakeEdit(QWidget* aParent, const char* aName, const QRect& aRect) {
  auto* edit = new QLineEdit(aParent);
  edit->setObjectName(QString::fromLatin1(aName));
  edit->setGeometry(aRect);
  return edit;
}

QLabel* MakePanel(QWidget* aParent, const char* aName, const QRect& aRect) {
  QLabel* label = qtnMakeFormLabel(aParent, QString(), aRect);
  label->setObjectName(QString::fromLatin1(aName));
  label->hide();
  return label;
}

// qtnParseWorkoutInt decides what counts as an integer; a failure becomes a std::runtime_error
// naming the text, which KeyFromEdit catches.
int TakeInt(const QLineEdit* aEdit) {
  int value = 0;
  if (!qtnParseWorkoutInt(aEdit->text(), value))
    throw std::runtime_error("TfrmWorkoutInterval.SaveNode: '" + aEdit->text().toStdString() +
                             "' is not a valid integer value");
  return value;
}

}  // namespace

TfrmWorkoutInterval::TfrmWorkoutInterval(QWidget* aParent) : TqtnWorkoutTreeNodeForm(aParent) {
  setFixedSize(cWidth, cHeight);
  qtnSetFormColour(this, qtnWorkoutPurple);
  qtnMakeFormLabel(this, QStringLiteral("Start at (%FTP):"), QRect(3, 2, 86, 19));
  edFrom = MakeEdit(this, "edFrom", QRect(90, 1, 40, 19));
  // Only digits, or nothing, can be typed into the start edit.
  edFrom->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edFrom));
  btnCopyStart = new QToolButton(this);
  btnCopyStart->setObjectName(QStringLiteral("btnCopyStart"));
  btnCopyStart->setText(QStringLiteral(">"));
  btnCopyStart->setFocusPolicy(Qt::NoFocus);
  btnCopyStart->setGeometry(132, 1, 18, 19);
  qtnMakeFormLabel(this, QStringLiteral("End at (%FTP):"), QRect(154, 2, 80, 19));
  edTo = MakeEdit(this, "edTo", QRect(236, 1, 40, 19));
  qtnMakeFormLabel(this, QStringLiteral("Min:"), QRect(3, 23, 30, 19));
  edMin = MakeEdit(this, "edMin", QRect(34, 22, 40, 19));
  qtnMakeFormLabel(this, QStringLiteral("Sec:"), QRect(82, 23, 30, 19));
  edSec = MakeEdit(this, "edSec", QRect(112, 22, 40, 19));
  PlaceDeleteButton(QRect(294, 1, 20, 20));
  // Each label copies its edit's geometry, so view-only mode can swap one for the other in place.
  lblFrom = MakePanel(this, "lblFrom", edFrom->geometry());
  lblTo = MakePanel(this, "lblTo", edTo->geometry());
  lblMin = MakePanel(this, "lblMin", edMin->geometry());
  lblSec = MakePanel(this, "lblSec", edSec->geometry());
  setTabOrder(edFrom, edTo);
  setTabOrder(edTo, edMin);
  setTabOrder(edMin, edSec);
  setFocusProxy(edFrom);
  // The filter lets eventFilter see the key presses and focus loss of all four edits.
  for (QLineEdit* edit : {edFrom, edTo, edMin, edSec}) edit->installEventFilter(this);
  connect(btnCopyStart, &QToolButton::clicked, this, &TfrmWorkoutInterval::CopyStartToEnd);
}

void TfrmWorkoutInterval::LoadNode(bool aCanDelete) {
  const TqtnWorkoutNode data = fNode != nullptr ? fNode->Data : TqtnWorkoutNode::Interval(1, 0, 50, 50);
  const std::pair<QLineEdit*, QLabel*> fields[] = {{edFrom, lblFrom}, {edTo, lblTo}, {edMin, lblMin}, {edSec, lblSec}};
  // The values follow the same order as fields, so each edit and its label get the matching value.
  const std::int32_t values[] = {data.StartPercent(), data.EndPercent(), data.Minutes(), data.Seconds()};
  for (int i = 0; i < 4; ++i) {
    fields[i].first->setText(QString::number(values[i]));
    fields[i].second->setText(QString::number(values[i]));
  }
  SpeedButton1->setVisible(aCanDelete);
}

void TfrmWorkoutInterval::SaveNode() {
  if (fNode == nullptr) return;
  // All four edits are parsed before anything is written, so a bad edit throws and leaves the node
  // unchanged.
  const int start = TakeInt(edFrom);
  const int end = TakeInt(edTo);
  const int minutes = TakeInt(edMin);
  const int seconds = TakeInt(edSec);
  fNode->Data.Value1 = minutes;
  fNode->Data.Value2 = seconds;
  fNode->Data.Value3 = start;
  fNode->Data.Value4 = end;
}

void TfrmWorkoutInterval::SetViewOnly() {
  fViewOnly = true;
  for (QLineEdit* edit : {edFrom, edTo, edMin, edSec}) edit->hide();
  for (QLabel* label : {lblFrom, lblTo, lblMin, lblSec}) label->show();
}

void TfrmWorkoutInterval::NormalizeEdit(QLineEdit* aEdit) {
  // Text that does not parse takes the default, and any other number is clamped. Example for a
  // target: "5" becomes 25, "1200" becomes 1000 and "x" becomes 50.
  auto take = [](const QLineEdit* aField, int aDefault, int aMin, int aMax) {
    int value = 0;
    if (!qtnParseWorkoutInt(aField->text(), value)) return aDefault;
    return std::clamp(value, aMin, aMax);
  };
  if (aEdit == edFrom || aEdit == edTo) {
    aEdit->setText(QString::number(take(aEdit, cDefaultPercent, cMinPercent, cMaxPercent)));
    return;
  }
  // Both times are read even when only one edit is left, because the 0 min 0 s check needs the
  // pair. Only the edit being left is rewritten, unless that check fires.
  const bool leavingMinutes = aEdit == edMin;
  const int minutes = take(edMin, cDefaultMinutes, 0, cMaxMinutes);
  const int seconds = take(edSec, cDefaultSeconds, 0, cMaxSeconds);
  if (leavingMinutes) {
    edMin->setText(QString::number(minutes));
    if (minutes == 0 && seconds == 0) edSec->setText(QStringLiteral("10"));
  } else if (aEdit == edSec) {
    edSec->setText(QString::number(seconds));
    if (minutes == 0 && seconds == 0) edMin->setText(QStringLiteral("1"));
  }
}

void TfrmWorkoutInterval::EditLeft(QLineEdit* aEdit) {
  // Nothing is normalized or saved without a node or in view-only mode.
  if (fNode == nullptr || fViewOnly) return;
  NormalizeEdit(aEdit);
  SaveAndRefresh();
}

void TfrmWorkoutInterval::CopyStartToEnd() {
  // Copying the text and then acting as if edTo were left normalizes the copied value and saves
  // it.
  edTo->setText(edFrom->text());
  EditLeft(edTo);
}

bool TfrmWorkoutInterval::KeyFromEdit(QLineEdit* aEdit, QKeyEvent* aKey) {
  const Qt::KeyboardModifiers mods = aKey->modifiers();
  if (mods & Qt::AltModifier) return false;
  const bool tab = aKey->key() == Qt::Key_Tab;
  const bool backTab = aKey->key() == Qt::Key_Backtab || (tab && (mods & Qt::ShiftModifier));
  int code = 0;
  if (aEdit == edFrom && backTab)
    code = 1;
  else if (aEdit == edSec && tab && !(mods & Qt::ShiftModifier))
    code = (mods & Qt::ControlModifier) ? 2 : 3;
  // Other keys, or a missing node or tree form, return the key to normal handling.
  if (code == 0 || fNode == nullptr || fTreeForm == nullptr) return false;
  NormalizeEdit(aEdit);
  // NormalizeEdit fixes only the edit being left, so another edit may still hold text that
  // SaveNode cannot take.
  try {
    SaveNode();
  } catch (const std::exception&) {
    return true;  // the edit keeps the focus until its value can be taken
  }
  fTreeForm->PostMoveFromInterval(fNode, code);
  return true;
}

bool TfrmWorkoutInterval::eventFilter(QObject* aWatched, QEvent* aEvent) {
  auto* edit = qobject_cast<QLineEdit*>(aWatched);
  if (edit != nullptr && !fViewOnly) {
    // A Tab key that KeyFromEdit takes is swallowed here; focus loss is handled and still passed
    // on to the base filter.
    if (aEvent->type() == QEvent::KeyPress && KeyFromEdit(edit, static_cast<QKeyEvent*>(aEvent))) return true;
    if (aEvent->type() == QEvent::FocusOut) EditLeft(edit);
  }
  return TqtnWorkoutTreeNodeForm::eventFilter(aWatched, aEvent);
}

}  // namespace qtn
