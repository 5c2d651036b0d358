// The process-wide Dorv safety check: while it is on (the default), a Dorv
// controller's stall check may stop the drive and enter the emergency
// sub-state 10; while it is off the check never fires. The calibration page
// turns it off while its offset calibration drives the roller and always
// turns it back on when it closes.
//
// Any thread: an atomic, read by every controller thread each cycle.
#pragma once

namespace qtn {

bool qtnDorvSafetyCheckEnabled();
void qtnSetDorvSafetyCheckEnabled(bool aEnabled);

}  // namespace qtn
