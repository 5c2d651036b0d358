/*
 * Asks the rider whether to save changed custom rides before the moment given, and turns the
 * answer into go on (true) or stop (false). A file-level flag refuses a second question while one
 * is open. The moment picks both the question text and, after a failed save, the sentence saying
 * what stays as it is.
 */
#include "app/core/unsaved_rides.h"

#include <QScopedValueRollback>
#include <QString>

#include <exception>
#include <string>

#include "app/framework/message_sink.h"
#include "app/framework/unsaved_question.h"
#include "ridedata/rides/rlv_dir.h"

namespace qtn {

namespace {

// Set only while the box is open, so a request made from inside it answers false instead of
// opening a second box.
bool gAsking = false;

const char* QuestionOf(TqtnUnsavedRidesMoment aMoment) {
  switch (aMoment) {
    case TqtnUnsavedRidesMoment::Closing: return qtnUnsavedRidesClosingText;
    case TqtnUnsavedRidesMoment::Reloading: return qtnUnsavedRidesReloadingText;
    case TqtnUnsavedRidesMoment::FolderChange: return qtnUnsavedRidesFolderText;
    case TqtnUnsavedRidesMoment::Restarting: return qtnUnsavedRidesRestartingText;
  }
  return qtnUnsavedRidesClosingText;
}

// What stays as it is when the save failed, so that the edits are kept.
const char* KeptOf(TqtnUnsavedRidesMoment aMoment) {
  switch (aMoment) {
    case TqtnUnsavedRidesMoment::Closing: return "The program stays open";
    case TqtnUnsavedRidesMoment::Reloading: return "The rides are not read again";
    case TqtnUnsavedRidesMoment::FolderChange: return "The route folder stays as it is";
    case TqtnUnsavedRidesMoment::Restarting: return "The update waits to be installed";
  }
  return "The program stays open";
}

}  // namespace

bool qtnResolveUnsavedRides(TqtnRlvDir& aDir, TqtnUnsavedRidesMoment aMoment, QWidget* aParent) {
  if (gAsking) return false;
  if (!aDir.UserRidesModified()) return true;
  TqtnUnsavedChoice lChoice = TqtnUnsavedChoice::Cancel;
  {
    // The rollback puts the flag back to false when the block ends, even if qtnAskUnsaved throws.
    const QScopedValueRollback lAsking(gAsking, true);
    lChoice = qtnAskUnsaved(aParent, QStringLiteral("boxUnsavedRides"), QString::fromUtf8(qtnUnsavedRidesText),
                            QString::fromUtf8(QuestionOf(aMoment)), true);
  }
  switch (lChoice) {
    case TqtnUnsavedChoice::Save:
      // The pending-moves case is handled first: the rides file was written, so it answers true
      // and only reports the ride kept aside.
      try {
        aDir.SaveUserRides();
        return true;
      } catch (const EqtnRidesSavedMovesPending& e) {
        // Saved: the rider learns which unfinished ride is kept aside for now.
        qtnMessageSink().ShowError(e.what());
        return true;
      } catch (const std::exception& e) {
        // The reason sits between the two sentences; for Closing the last line reads "The program
        // stays open, with the rides as they are in the list."
        qtnMessageSink().ShowError(std::string("The custom rides could not be saved; the rides file keeps what it held.\n") +
                                   e.what() + "\n\n" + KeptOf(aMoment) + ", with the rides as they are in the list.");
        return false;
      }
    case TqtnUnsavedChoice::Discard:
      return true;
    case TqtnUnsavedChoice::Cancel:
      // Cancel, like the initial value set before asking, falls through to the final false.
      break;
  }
  return false;
}

}  // namespace qtn
