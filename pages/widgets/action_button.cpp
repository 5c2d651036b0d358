#include "pages/widgets/action_button.h"

#include <QAction>
#include <QToolButton>

namespace qtn {

namespace {

void FollowVisibility(QToolButton* aButton, const QAction* aAction) {
  // Only on a change, so that a text change of the action costs no relayout.
  if (aButton->isHidden() == aAction->isVisible()) aButton->setVisible(aAction->isVisible());
}

}  // namespace

QToolButton* qtnBindActionButton(QToolButton* aButton, QAction* aAction) {
  aButton->setDefaultAction(aAction);
  QObject::connect(aAction, &QAction::changed, aButton, [aButton, aAction] { FollowVisibility(aButton, aAction); });
  FollowVisibility(aButton, aAction);
  return aButton;
}

}  // namespace qtn
