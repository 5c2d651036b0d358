// The workout page in the program: its host over the process-wide
// application object (session table, current user, user-changed notice,
// the workout save of the ride operations, the workout library file) and
// its entry in the main window's page table.
#pragma once

namespace qtn {

// Installs the application's workout host and registers TfrmWorkout as the
// main window's workout page. Called once at start-up, before the main
// window is made.
void qtnRegisterWorkoutPage();

}  // namespace qtn
