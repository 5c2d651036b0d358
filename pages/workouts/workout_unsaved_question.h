// The question the rider gets before workout edits that were not saved
// would be lost: when leaving the workout page (Save, Discard or Cancel)
// and when the program closes (Save or Discard). The tree form decides
// when to ask and what each answer does; this unit only asks, as a modal
// box (the program's unsaved-edits question). Tests give the tree form an
// asker of their own instead.
//
// UI thread only.
#pragma once

#include <functional>

#include "app/framework/unsaved_question.h"

class QWidget;

namespace qtn {

// What the rider may answer.
enum class TqtnUnsavedOffer {
  SaveDiscardCancel,  // leaving the page: Cancel stays on it
  SaveDiscard,        // the program closes: it goes on either way
};

using TqtnUnsavedAsker = std::function<TqtnUnsavedChoice(TqtnUnsavedOffer)>;

// The question's texts.
inline constexpr const char* qtnUnsavedWorkoutsText = "The workouts have changes that were not saved.";
inline constexpr const char* qtnUnsavedLeavingText = "Save them before leaving the workout page?";
inline constexpr const char* qtnUnsavedClosingText = "Save them before the program closes?";

// Asks with a modal box over aParent's window. A box closed without a
// choice (only possible when Cancel is offered) answers Cancel.
TqtnUnsavedChoice qtnAskUnsavedWorkouts(QWidget* aParent, TqtnUnsavedOffer aOffer);

}  // namespace qtn
