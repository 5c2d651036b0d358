// An X display of a test's own, with a window manager on it: Xvfb at the
// size the test asks for (on a display number Xvfb picks itself), openbox
// managing its windows, and what a test asks of the windows there, through
// xcb: a program's window by its process id, that window's place, size and
// states as the window manager keeps them, minimising it as a rider does,
// and a picture of the whole screen.
//
// The display and the window manager are the test's own processes, ended
// (by their process ids) when the object goes. The shared display of the
// window tests has no window manager; tests of minimising and maximising
// need one, and one there would change every other window test.
#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qtn::test {

// A window as the window manager keeps it.
struct TWmWindowState {
  QRect Geometry;          // the window's own area on the screen (no frame)
  bool Iconic = false;     // WM_STATE IconicState: minimised
  bool Maximized = false;  // _NET_WM_STATE maximised both ways
  bool FullScreen = false;
};

class TWmDisplay {
 public:
  // Starts Xvfb (aWidth x aHeight, 24 bits) and openbox; aScratch holds the
  // window manager's own settings folder. Error() says what failed.
  TWmDisplay(int aWidth, int aHeight, const std::filesystem::path& aScratch);
  ~TWmDisplay();
  TWmDisplay(const TWmDisplay&) = delete;
  TWmDisplay& operator=(const TWmDisplay&) = delete;

  bool Ready() const { return fConnection != nullptr && fError.empty(); }
  const std::string& Error() const { return fError; }
  // ":N", for DISPLAY.
  QString Name() const { return fName; }

  // The top-level window the window manager lists for process aPid (0:
  // none yet).
  xcb_window_t WindowOf(qint64 aPid);
  TWmWindowState State(xcb_window_t aWindow);
  // Asks the window manager to minimise the window (as its button does).
  void Minimise(xcb_window_t aWindow);
  // Asks the window manager to maximise the window (as its button does).
  void Maximise(xcb_window_t aWindow);
  // Asks the window manager to move and size the window (its own area).
  void Place(xcb_window_t aWindow, const QRect& aGeometry);
  // The whole screen as the X server shows it.
  QImage Screenshot();

 private:
  xcb_atom_t Atom(const char* aName);
  void SendToRoot(xcb_window_t aWindow, xcb_atom_t aType, const std::uint32_t (&aData)[5]);
  void Stop();

  std::unique_ptr<QProcess> fServer;
  std::unique_ptr<QProcess> fManager;
  xcb_connection_t* fConnection = nullptr;
  xcb_screen_t* fScreen = nullptr;
  QString fName;
  std::string fError;
};

}  // namespace qtn::test
