// The riders map in the program: its services over the process-wide
// application object (the race client's peer state, status and watch
// request, the catalogue, the main window's heartbeat counter, the tile
// cache folder and the tile server of the settings) and its registration
// as the settings page's riders map.
#pragma once

namespace qtn {

// Installs the services and registers the page. Called once at start-up.
void qtnRegisterRidersMapMainPage();

}  // namespace qtn
