// A message sink for tests: records every box and answers questions from a
// preset answer. Optionally runs a hook inside each box, standing in for
// the nested event loop of a modal box.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/framework/message_sink.h"

namespace qtn::test {

class TqtnRecordingMessageSink final : public IqtnMessageSink {
 public:
  struct TMessage {
    enum class TKind { Error, Information, Question, Warning } fKind;
    std::string fText;
    std::string fTitle;  // warning boxes only
  };

  void ShowError(const std::string& aText) override { Record(TMessage::TKind::Error, aText); }
  void ShowInformation(const std::string& aText) override {
    Record(TMessage::TKind::Information, aText);
  }
  bool AskQuestion(const std::string& aText) override {
    Record(TMessage::TKind::Question, aText);
    return fAnswer;
  }

  void ShowWarning(const std::string& aTitle, const std::string& aText) override {
    Record(TMessage::TKind::Warning, aText, aTitle);
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> lTexts;
    for (const auto& lMessage : fMessages) lTexts.push_back(lMessage.fText);
    return lTexts;
  }

  std::vector<TMessage> fMessages;
  bool fAnswer = true;
  // Runs inside every box, after it was recorded.
  std::function<void()> fInsideBox;

 private:
  void Record(TMessage::TKind aKind, const std::string& aText, const std::string& aTitle = {}) {
    fMessages.push_back(TMessage{aKind, aText, aTitle});
    if (fInsideBox) fInsideBox();
  }
};

}  // namespace qtn::test
