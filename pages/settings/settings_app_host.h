// The settings page in the program: its services over the process-wide
// application object (data model, sub-page and update-hold flags, the
// update operations' registration, the race client's status, the nick
// table's largest rider id, the user switch's pending rename) and its entry
// in the main window's page table.
#pragma once

namespace qtn {

// Installs the application's settings services and registers TfrmUser as
// the main window's settings page. Called once at start-up, before the
// main window is made.
void qtnRegisterSettingsMainPage();

}  // namespace qtn
