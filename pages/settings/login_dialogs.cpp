/*
 * Builds the two profile dialogs as form layouts in which each line edit sits beside a lamp, above
 * a right-aligned Ok/Cancel row. Every text change in either dialog reruns its CheckInput, which
 * colours each lamp lime or red and enables Ok only when every check passes. Both constructors
 * also call CheckInput once, so the lamps and the button start in a consistent state. TfrmLogin
 * matches the name and hashed password against the data model and keeps the matched user id, while
 * TfrmLoginNew requires a name that does not exist yet.
 */
#include "pages/settings/login_dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "pages/settings/settings_controls.h"
#include "ridedata/model/data_model.h"
#include "support/crypto/sha1.h"

namespace qtn {
namespace {

// One form row: the edit with its lamp on the right. The form row that receives the layout takes
// it over.
QHBoxLayout* EditRow(QLineEdit* aEdit, TqtnLamp* aLamp) {
  auto* lRow = new QHBoxLayout();
  lRow->addWidget(aEdit);
  lRow->addWidget(aLamp);
  return lRow;
}

// Creates Ok and Cancel as children of aDialog and hands them back through the reference
// parameters, so the dialog can store them as btnOk and btnCancel. Ok accepts the dialog and
// Cancel rejects it.
void AddButtons(QDialog* aDialog, QVBoxLayout* aLayout, QPushButton*& aOk, QPushButton*& aCancel) {
  aOk = new QPushButton(QStringLiteral("Ok"), aDialog);
  aCancel = new QPushButton(QStringLiteral("Cancel"), aDialog);
  QObject::connect(aOk, &QPushButton::clicked, aDialog, &QDialog::accept);
  QObject::connect(aCancel, &QPushButton::clicked, aDialog, &QDialog::reject);
  auto* lRow = new QHBoxLayout();
  lRow->addStretch(1);
  lRow->addWidget(aOk);
  lRow->addWidget(aCancel);
  aLayout->addLayout(lRow);
}

}  // namespace

TfrmLogin::TfrmLogin(TqtnMainData& aData, QWidget* aParent) : QDialog(aParent), fData(aData) {
  setWindowTitle(QStringLiteral("L O G I N   U S E R"));
  auto* lLayout = new QVBoxLayout(this);
  auto* lForm = new QFormLayout();
  edUser = new QLineEdit(this);  // names of any length (a login may be a long e-mail)
  shpUserOk = qtnNewSettingsLamp(this);
  lForm->addRow(qtnNewLabel(QStringLiteral("Login")), EditRow(edUser, shpUserOk));
  edPassword = new QLineEdit(this);
  edPassword->setEchoMode(QLineEdit::Password);
  shpPasswordOk = qtnNewSettingsLamp(this);
  lForm->addRow(qtnNewLabel(QStringLiteral("Password")), EditRow(edPassword, shpPasswordOk));
  lLayout->addLayout(lForm);
  AddButtons(this, lLayout, btnOk, btnCancel);
  edUser->setFocus();
  connect(edUser, &QLineEdit::textChanged, this, [this] { CheckInput(); });
  connect(edPassword, &QLineEdit::textChanged, this, [this] { CheckInput(); });
  // Runs once with empty fields, so both lamps start red and Ok starts disabled before any typing.
  CheckInput();
}

void TfrmLogin::CheckInput() {
  const QString lName = edUser->text();
  const std::string lNameText = lName.toStdString();
  std::int64_t lId = 0;
  // A name under four characters fails without a lookup. Otherwise FindLogin both decides the lamp
  // and fills lId.
  const bool lNameOk = lName.size() >= 4 && fData.FindLogin(lNameText, lId);
  const QString lPassword = edPassword->text();
  // The password is trimmed and hashed, then checked with the typed name and the id FindLogin left
  // in lId (still 0 when the name was too short to look up).
  const bool lPasswordOk =
      lPassword.size() >= 4 && fData.CheckLogin(lNameText, yrn::yrnSha1Hex(lPassword.trimmed().toStdString()), lId);
  shpUserOk->SetColor(lNameOk ? cqtnLime : cqtnRed);
  shpPasswordOk->SetColor(lPasswordOk ? cqtnLime : cqtnRed);
  btnOk->setEnabled(lNameOk && lPasswordOk);
  // fUserId changes only on a passing check. Because Ok is enabled only by that same check, an
  // accepted dialog's UserId matches the fields as they stood.
  if (lNameOk && lPasswordOk) fUserId = lId;
}

TfrmLoginNew::TfrmLoginNew(TqtnMainData& aData, QWidget* aParent) : QDialog(aParent), fData(aData) {
  setWindowTitle(QStringLiteral("N E W   U S E R"));
  auto* lLayout = new QVBoxLayout(this);
  auto* lForm = new QFormLayout();
  edUser = new QLineEdit(this);
  // 16 characters can still exceed the byte limit in UTF-8, hence the separate length check in
  // CheckInput.
  edUser->setMaxLength(16);
  shpUserOk = qtnNewSettingsLamp(this);
  lForm->addRow(qtnNewLabel(QStringLiteral("Login")), EditRow(edUser, shpUserOk));
  edPassword = new QLineEdit(this);
  edPassword->setEchoMode(QLineEdit::Password);
  shpPasswordOk = qtnNewSettingsLamp(this);
  lForm->addRow(qtnNewLabel(QStringLiteral("Password")), EditRow(edPassword, shpPasswordOk));
  edPasswordRepeat = new QLineEdit(this);
  edPasswordRepeat->setEchoMode(QLineEdit::Password);
  shpPasswordRepeatOk = qtnNewSettingsLamp(this);
  lForm->addRow(qtnNewLabel(QStringLiteral("Reenter password")), EditRow(edPasswordRepeat, shpPasswordRepeatOk));
  lLayout->addLayout(lForm);
  AddButtons(this, lLayout, btnOk, btnCancel);
  for (auto* lEdit : {edUser, edPassword, edPasswordRepeat})
    connect(lEdit, &QLineEdit::textChanged, this, [this] { CheckInput(); });
  CheckInput();
}

void TfrmLoginNew::CheckInput() {
  const QString lPassword = edPassword->text();
  const bool lPasswordOk = lPassword.size() >= 4;
  // Can be lime only when the first password is long enough and the two texts match exactly,
  // untrimmed.
  const bool lRepeatOk = lPasswordOk && edPasswordRepeat->text() == lPassword;
  const QString lName = edUser->text();
  const std::string lNameText = lName.toStdString();
  std::int64_t lId = 0;
  // A name above 32 UTF-8 bytes could not be stored as a login.
  const bool lNameOk = lName.size() >= 4 && TqtnDataUserLogin::IsValidLength(lNameText) &&
                       !fData.FindLogin(lNameText, lId);
  shpPasswordOk->SetColor(lPasswordOk ? cqtnLime : cqtnRed);
  shpPasswordRepeatOk->SetColor(lRepeatOk ? cqtnLime : cqtnRed);
  shpUserOk->SetColor(lNameOk ? cqtnLime : cqtnRed);
  // lRepeatOk already implies lPasswordOk. No id is kept here, because a passing name is one
  // FindLogin did not find.
  btnOk->setEnabled(lNameOk && lRepeatOk);
}

}  // namespace qtn
