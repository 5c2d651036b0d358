// Ride edits are never lost without a word. The rider's custom rides live
// in the catalogue for the program's lifetime, whatever page is shown, and
// are written to the rides file only by Save; the catalogue's
// user-rides-modified flag says they changed since. Before they would go
// without the rider asking to drop them (the window closes, the rides are
// read again by Ctrl+Alt+R or after an update, another route folder is
// chosen or the Video page falls back to another one, the program restarts
// after a program update) the rider is asked as for unsaved workouts: Save,
// Discard or Cancel. Revert drops them on purpose and asks nothing.
//
// UI thread only.
#pragma once

class QWidget;

namespace qtn {

class TqtnRlvDir;

// What is about to happen to the rides.
enum class TqtnUnsavedRidesMoment {
  Closing,       // the window closes
  Reloading,     // the catalogue is read again
  FolderChange,  // another route folder is read
  Restarting,    // a program update is installed and the new program started
};

// The question's texts.
inline constexpr const char* qtnUnsavedRidesText = "The custom rides have changes that were not saved.";
inline constexpr const char* qtnUnsavedRidesClosingText = "Save them before the program closes?";
inline constexpr const char* qtnUnsavedRidesReloadingText = "Save them before the rides are read again?";
inline constexpr const char* qtnUnsavedRidesFolderText = "Save them before another route folder is used?";
inline constexpr const char* qtnUnsavedRidesRestartingText = "Save them before the program restarts with the update?";

// Without unsaved ride edits in aDir: true, nothing asked. Otherwise asks
// with a modal box over aParent's window (named "boxUnsavedRides"): Save
// writes the rides file as the ride list's Save does and answers true; a
// save that fails is told through the message sink (why, and that the edits
// stay) and answers false. A save that wrote the rides file but kept an
// unfinished ride aside for the next reading
// (EqtnRidesSavedMovesPending) is told too, and answers true. Discard answers true and leaves the rides file
// as it is (what follows drops the edits). Cancel, or a box closed without
// a choice, answers false. While the question is open, another request
// answers false.
bool qtnResolveUnsavedRides(TqtnRlvDir& aDir, TqtnUnsavedRidesMoment aMoment, QWidget* aParent);

}  // namespace qtn
