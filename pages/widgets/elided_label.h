// A one-line label that shows as much of its text as its width holds: a
// text too long ends in "…" (elided on the right) instead of running over
// its neighbours. Its layout gives it the room its neighbours leave (its
// width policy is Ignored), down to none. The whole text is kept and comes
// back in full when the label grows again. The text is shown as it stands
// (plain text, never markup).
//
// UI thread only.
#pragma once

#include <QLabel>
#include <QString>

namespace qtn {

class TqtnElidedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit TqtnElidedLabel(const QString& aText = {}, QWidget* aParent = nullptr);

  // The whole text (QLabel::text() is what is shown).
  void SetFullText(const QString& aText);
  const QString& FullText() const { return fFullText; }

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;

 private:
  void Elide();

  QString fFullText;
};

}  // namespace qtn
