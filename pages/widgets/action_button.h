// A tool button bound to an action that it follows whole. QToolButton's
// default action gives the button the action's text, hint, icon, check
// state and enabled state, but not its visibility: a hidden action's button
// would still show (greyed, or enabled when the action was only hidden).
// The bound button shows and hides with its action as well.
//
// UI thread only. The binding lives as long as the button and the action.
#pragma once

class QAction;
class QToolButton;

namespace qtn {

// Makes aAction aButton's default action and lets the button show and hide
// with the action from now on (at once as well). Returns aButton.
QToolButton* qtnBindActionButton(QToolButton* aButton, QAction* aAction);

}  // namespace qtn
