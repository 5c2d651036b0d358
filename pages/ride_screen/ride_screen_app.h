// The ride screen in the program: its entry in the main window's page
// table (page indicator 4), with the screen state the main window reads to
// hide its bars while the rider rides.
#pragma once

namespace qtn {

// Registers TfrmVideo_01 as the main window's ride screen. Called once at
// start-up, before the main window is made.
void qtnRegisterRideScreenPage();

}  // namespace qtn
