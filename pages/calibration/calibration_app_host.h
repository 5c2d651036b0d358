// The calibration pages in the program: their host over the process-wide
// application object, the KICKR and FE-C pages in the settings page's
// registry and the Dorv page in the main window's page table.
#pragma once

namespace qtn {

// Called once at start-up, before the main window is made.
void qtnRegisterCalibrationPages();

}  // namespace qtn
