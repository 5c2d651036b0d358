// What a page may ask of the window that hosts the pages (the main window),
// and the program-wide state pages read. A page finds the host at its root
// page (qtnPageHost); a page tested on its own has none, and its requests
// do nothing.
//
// UI thread only, except the heartbeat count (any thread).
#pragma once

#include <atomic>
#include <cstdint>

namespace qtn {

class TfrmProto;

class IqtnPageHost {
 public:
  virtual ~IqtnPageHost() = default;
  // The full-screen toggle (as F11 or the "◊" button).
  virtual void ToggleFullScreen() = 0;
  // The host's bars shown or hidden as the open page's screen state asks
  // (hidden while the ride screen rides), now rather than at the next
  // heartbeat: a change is a layout change the page follows at once. True
  // when the bars changed (the page has followed the layout then).
  virtual bool UpdateBars() = 0;
};

// The host of aPage: its root page when that is one, else null.
IqtnPageHost* qtnPageHost(TfrmProto* aPage);

// The staff's admin flag (toggled by its hidden code).
bool& qtnAdminFlag();
// The main window's heartbeats since the program started.
std::atomic<std::int64_t>& qtnHeartbeatCount();

}  // namespace qtn
