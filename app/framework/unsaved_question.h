// The question the rider gets before edits that were not saved would be
// lost: a modal box naming what changed, asking whether to save it, with
// Save, Discard and, where the rider may stay, Cancel. Whoever owns the
// edits decides when to ask and what each answer does (the workout page
// for its workouts, the main window and the Video page for the rides).
//
// UI thread only.
#pragma once

#include <QString>

class QWidget;

namespace qtn {

enum class TqtnUnsavedChoice { Save, Discard, Cancel };

// Asks with a modal box over aParent's window (none: over no window). aText
// says what changed, aQuestion what is about to happen ("Save them before
// ...?"). The box is named aBoxName, its buttons "btnSave", "btnDiscard"
// and "btnCancel". With aCancel, Escape and a box closed without a choice
// answer Cancel; without it there is no way to answer but Save or Discard.
TqtnUnsavedChoice qtnAskUnsaved(QWidget* aParent, const QString& aBoxName, const QString& aText,
                                const QString& aQuestion, bool aCancel);

}  // namespace qtn
