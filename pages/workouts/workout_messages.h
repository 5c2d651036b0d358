// Where the workout editor tells the rider about a damaged library or a
// failed save. The application's message sink implements it; tests record
// the texts instead of showing boxes (a modal box would block them).
#pragma once

#include <QString>

class QWidget;

namespace qtn {

class IqtnWorkoutMessages {
 public:
  virtual ~IqtnWorkoutMessages() = default;
  virtual void ShowError(const QString& aText) = 0;
  virtual void ShowInformation(const QString& aText) = 0;
};

// Shows the texts in message boxes over aParent.
class TqtnWorkoutMessageBoxes final : public IqtnWorkoutMessages {
 public:
  explicit TqtnWorkoutMessageBoxes(QWidget* aParent) : fParent(aParent) {}
  void ShowError(const QString& aText) override;
  void ShowInformation(const QString& aText) override;

 private:
  QWidget* fParent;
};

}  // namespace qtn
