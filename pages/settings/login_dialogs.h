// The two local-profile dialogs of the settings page: TfrmLogin chooses a
// profile by name and password, TfrmLoginNew asks for a new profile's name
// and password. Names are looked up in the data model's login index.
// UI thread only.
#pragma once

#include <QDialog>

#include <cstdint>

class QLineEdit;
class QPushButton;

namespace qtn {

class TqtnLamp;
class TqtnMainData;

class TfrmLogin : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmLogin(TqtnMainData& aData, QWidget* aParent = nullptr);
  void CheckInput();
  std::int64_t UserId() const { return fUserId; }

  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;
  TqtnLamp* shpUserOk = nullptr;
  TqtnLamp* shpPasswordOk = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TqtnMainData& fData;
  std::int64_t fUserId = 0;
};

class TfrmLoginNew : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmLoginNew(TqtnMainData& aData, QWidget* aParent = nullptr);
  void CheckInput();

  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;
  QLineEdit* edPasswordRepeat = nullptr;
  TqtnLamp* shpUserOk = nullptr;
  TqtnLamp* shpPasswordOk = nullptr;
  TqtnLamp* shpPasswordRepeatOk = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TqtnMainData& fData;
};

}  // namespace qtn
