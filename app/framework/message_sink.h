// The message sink: every error, information and question box of the
// program goes through it. The program installs the Qt sink (modal
// QMessageBox); tests swap in a recording sink, because a modal exec()
// would block an offscreen test.
//
// UI thread only. The process-wide sink is swapped by the program at start
// and by a test around its body (TqtnScopedMessageSink).
#pragma once

#include <memory>
#include <string>

namespace qtn {

class IqtnMessageSink {
 public:
  virtual ~IqtnMessageSink() = default;
  // An error box with aText.
  virtual void ShowError(const std::string& aText) = 0;
  // An information box with aText.
  virtual void ShowInformation(const std::string& aText) = 0;
  // A yes/no question; true for yes.
  virtual bool AskQuestion(const std::string& aText) = 0;
  // A warning box with its own title (a sink without one shows an error
  // box with aText).
  virtual void ShowWarning(const std::string& aTitle, const std::string& aText) {
    (void)aTitle;
    ShowError(aText);
  }
};

// Modal QMessageBox boxes over the active window (or none), titled with the
// program's name (a warning with its own title); every text is shown as it
// stands, never as markup (qtnNewMessageBox).
class TqtnQtMessageSink final : public IqtnMessageSink {
 public:
  void ShowError(const std::string& aText) override;
  void ShowInformation(const std::string& aText) override;
  bool AskQuestion(const std::string& aText) override;
  void ShowWarning(const std::string& aTitle, const std::string& aText) override;
};

// The process-wide sink; the Qt sink until another is installed.
IqtnMessageSink& qtnMessageSink();
// Installs aSink (null: back to the Qt sink) and returns the one it replaces.
std::shared_ptr<IqtnMessageSink> qtnSetMessageSink(std::shared_ptr<IqtnMessageSink> aSink);

// Installs a sink for the lifetime of this object and puts the previous one
// back afterwards.
class TqtnScopedMessageSink {
 public:
  explicit TqtnScopedMessageSink(std::shared_ptr<IqtnMessageSink> aSink)
      : fPrevious(qtnSetMessageSink(std::move(aSink))) {}
  ~TqtnScopedMessageSink() { qtnSetMessageSink(std::move(fPrevious)); }
  TqtnScopedMessageSink(const TqtnScopedMessageSink&) = delete;
  TqtnScopedMessageSink& operator=(const TqtnScopedMessageSink&) = delete;

 private:
  std::shared_ptr<IqtnMessageSink> fPrevious;
};

}  // namespace qtn
