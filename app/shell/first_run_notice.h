// The first-run notice: what the rider should know while the first network
// update runs. Its dismiss button posts TqtnEventTempFormClosed; the main
// window then counts the run and opens the start page.
#pragma once

#include "app/framework/page_proto.h"

class QPlainTextEdit;
class QPushButton;

namespace qtn {

class TfrmFirstTimeRun final : public TfrmProto {
  Q_OBJECT

 public:
  explicit TfrmFirstTimeRun(QWidget* aParent = nullptr);

  QPushButton* DismissButton() const { return fDismiss; }
  QPlainTextEdit* Notes() const { return fNotes; }

 private:
  QPlainTextEdit* fNotes = nullptr;
  QPushButton* fDismiss = nullptr;
};

}  // namespace qtn
