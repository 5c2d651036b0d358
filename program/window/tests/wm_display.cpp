/*
 * Starts a private Xvfb server and an openbox window manager on it, holds one xcb connection to
 * that display, and gives a test what it needs to watch a program's window under a real window
 * manager. WindowOf finds a top-level window by process id, State reads its place, size and
 * minimised, maximised and full screen flags, Minimise, Maximise and Place ask the window manager
 * for changes, and Screenshot grabs the whole screen. The constructor records any failure in
 * fError, and those query and request methods return empty results or do nothing unless Ready()
 * holds. Stop, also run by the destructor, closes the connection and then ends openbox before
 * Xvfb.
 */
#include "program/window/tests/wm_display.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qtn::test {

namespace {

// Replies of xcb freed with free().
template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;
// Wraps a raw xcb reply so it is freed on scope exit; a failed request gives a null reply, and the
// wrapper then tests false.
template <typename T>
TReply<T> Reply(T* aReply) {
  return TReply<T>(aReply, &std::free);
}

// IconicState of the ICCCM: the first word of WM_STATE for a minimised window, and the state a
// WM_CHANGE_STATE message asks for.
constexpr std::uint32_t cIconicState = 3;

}  // namespace

TWmDisplay::TWmDisplay(int aWidth, int aHeight, const std::filesystem::path& aScratch) {
  // Xvfb picks a free display number and writes it on its standard output.
  fServer = std::make_unique<QProcess>();
  fServer->setProcessChannelMode(QProcess::SeparateChannels);
  // The screen argument is width x height x depth, e.g. "2560x1440x24" for the larger test screen;
  // no TCP listener is opened.
  fServer->start("Xvfb", {"-displayfd", "1", "-screen", "0", QString("%1x%2x24").arg(aWidth).arg(aHeight),
                          "-nolisten", "tcp"});
  if (!fServer->waitForStarted(10000)) {
    fError = "Xvfb did not start (is it installed? scripts/packages.txt lists it)";
    return;
  }
  QByteArray lOut;
  QElapsedTimer lTimer;
  lTimer.start();
  // Collects output until a whole line has come, 30 s have passed or the server has exited,
  // reading after each wait of up to 200 ms.
  while (!lOut.contains('\n') && lTimer.elapsed() < 30000 && fServer->state() == QProcess::Running) {
    fServer->waitForReadyRead(200);
    lOut += fServer->readAllStandardOutput();
  }
  bool lNumber = false;
  // Empty or partial output (server died or timed out) fails toInt, and the error then carries
  // Xvfb's standard error.
  const int lDisplay = lOut.trimmed().toInt(&lNumber);
  if (!lNumber) {
    fError = "Xvfb named no display: " + fServer->readAllStandardError().toStdString();
    return;
  }
  fName = QString(":%1").arg(lDisplay);
  int lScreen = 0;
  // lScreen receives the screen number the display name selects; a name like ":5" gives screen 0.
  fConnection = xcb_connect(fName.toLatin1().constData(), &lScreen);
  if (xcb_connection_has_error(fConnection)) {
    xcb_disconnect(fConnection);
    fConnection = nullptr;
    fError = "no connection to the test's display " + fName.toStdString();
    return;
  }
  xcb_screen_iterator_t lScreens = xcb_setup_roots_iterator(xcb_get_setup(fConnection));
  // Steps to that screen, never past the last one the server lists.
  for (int i = 0; i < lScreen && lScreens.rem > 0; ++i) xcb_screen_next(&lScreens);
  fScreen = lScreens.data;

  // The window manager, with settings of its own (none of the user's).
  fManager = std::make_unique<QProcess>();
  QProcessEnvironment lEnv = QProcessEnvironment::systemEnvironment();
  lEnv.insert("DISPLAY", fName);
  lEnv.insert("HOME", QString::fromStdString(aScratch.string()));
  lEnv.insert("XDG_CONFIG_HOME", QString::fromStdString((aScratch / "config").string()));
  fManager->setProcessEnvironment(lEnv);
  fManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  fManager->setStandardOutputFile(QProcess::nullDevice());
  fManager->start("openbox", {"--sm-disable"});
  if (!fManager->waitForStarted(10000)) {
    fError = "openbox did not start (is it installed? scripts/packages.txt lists it)";
    return;
  }
  // Managing once it names itself on the root window.
  const xcb_atom_t lCheck = Atom("_NET_SUPPORTING_WM_CHECK");
  lTimer.restart();
  while (lTimer.elapsed() < 30000) {
    auto lProp = Reply(xcb_get_property_reply(
        fConnection, xcb_get_property(fConnection, 0, fScreen->root, lCheck, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // The check property holds one window id (4 bytes) once openbox has set it; returning here
    // leaves fError empty.
    if (lProp && xcb_get_property_value_length(lProp.get()) == 4) return;
    // openbox exited early, so waiting longer is of no use.
    if (fManager->state() != QProcess::Running) break;
    QThread::msleep(50);
  }
  fError = "openbox did not take the display";
}

TWmDisplay::~TWmDisplay() { Stop(); }

void TWmDisplay::Stop() {
  if (fConnection) {
    xcb_disconnect(fConnection);
    fConnection = nullptr;
  }
  // Skips a process that was never made (the constructor returned early) or has already ended;
  // each gets 5 s after terminate before it is killed.
  for (auto* lProcess : {fManager.get(), fServer.get()}) {
    if (!lProcess || lProcess->state() == QProcess::NotRunning) continue;
    lProcess->terminate();
    if (!lProcess->waitForFinished(5000)) {
      lProcess->kill();
      lProcess->waitForFinished(5000);
    }
  }
}

xcb_atom_t TWmDisplay::Atom(const char* aName) {
  auto lReply = Reply(xcb_intern_atom_reply(
      fConnection, xcb_intern_atom(fConnection, 0, static_cast<std::uint16_t>(std::strlen(aName)), aName), nullptr));
  // only_if_exists is 0, so the server makes the atom if it is new; a failed request gives
  // XCB_ATOM_NONE.
  return lReply ? lReply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t TWmDisplay::WindowOf(qint64 aPid) {
  if (!Ready()) return 0;
  // Reads up to 1024 window ids from the window manager's list of the windows it manages.
  auto lList = Reply(xcb_get_property_reply(
      fConnection,
      xcb_get_property(fConnection, 0, fScreen->root, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr));
  if (!lList) return 0;
  const auto* lWindows = static_cast<const xcb_window_t*>(xcb_get_property_value(lList.get()));
  // The value length is in bytes, four per window id.
  const int lCount = xcb_get_property_value_length(lList.get()) / 4;
  const xcb_atom_t lPidAtom = Atom("_NET_WM_PID");
  for (int i = 0; i < lCount; ++i) {
    auto lPid = Reply(xcb_get_property_reply(
        fConnection, xcb_get_property(fConnection, 0, lWindows[i], lPidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // Windows without a 32-bit _NET_WM_PID are passed over; the first window whose id matches is
    // returned, 0 when none does.
    if (lPid && xcb_get_property_value_length(lPid.get()) == 4 &&
        *static_cast<const std::uint32_t*>(xcb_get_property_value(lPid.get())) == static_cast<std::uint32_t>(aPid))
      return lWindows[i];
  }
  return 0;
}

TWmWindowState TWmDisplay::State(xcb_window_t aWindow) {
  TWmWindowState lState;
  if (!Ready() || aWindow == 0) return lState;
  // Size from the window's geometry, place from translating its (0,0) to root coordinates, so the
  // rectangle is the client area, not the frame; if either reply fails Geometry stays an empty
  // QRect.
  auto lGeometry =
      Reply(xcb_get_geometry_reply(fConnection, xcb_get_geometry(fConnection, aWindow), nullptr));
  auto lOrigin = Reply(xcb_translate_coordinates_reply(
      fConnection, xcb_translate_coordinates(fConnection, aWindow, fScreen->root, 0, 0), nullptr));
  if (lGeometry && lOrigin)
    lState.Geometry = QRect(lOrigin->dst_x, lOrigin->dst_y, lGeometry->width, lGeometry->height);
  const xcb_atom_t lWmState = Atom("WM_STATE");
  // WM_STATE has itself as property type; its first word is the state compared with IconicState.
  auto lIcon = Reply(xcb_get_property_reply(fConnection, xcb_get_property(fConnection, 0, aWindow, lWmState, lWmState, 0, 2),
                                            nullptr));
  if (lIcon && xcb_get_property_value_length(lIcon.get()) >= 4)
    lState.Iconic = *static_cast<const std::uint32_t*>(xcb_get_property_value(lIcon.get())) == cIconicState;
  // Reads up to 64 state atoms; a window without the property keeps both flags false.
  auto lNet = Reply(xcb_get_property_reply(
      fConnection, xcb_get_property(fConnection, 0, aWindow, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr));
  if (lNet) {
    const auto* lAtoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(lNet.get()));
    const int lCount = xcb_get_property_value_length(lNet.get()) / 4;
    const xcb_atom_t lVert = Atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t lHorz = Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    const xcb_atom_t lFull = Atom("_NET_WM_STATE_FULLSCREEN");
    bool lV = false, lH = false;
    for (int i = 0; i < lCount; ++i) {
      lV = lV || lAtoms[i] == lVert;
      lH = lH || lAtoms[i] == lHorz;
      lState.FullScreen = lState.FullScreen || lAtoms[i] == lFull;
    }
    // Maximised only with both the vertical and the horizontal state; full screen is kept apart.
    lState.Maximized = lV && lH;
  }
  return lState;
}

void TWmDisplay::SendToRoot(xcb_window_t aWindow, xcb_atom_t aType, const std::uint32_t (&aData)[5]) {
  xcb_client_message_event_t lEvent{};
  lEvent.response_type = XCB_CLIENT_MESSAGE;
  lEvent.format = 32;
  lEvent.window = aWindow;
  lEvent.type = aType;
  for (int i = 0; i < 5; ++i) lEvent.data.data32[i] = aData[i];
  // Sent to the root window with the substructure masks, which is how EWMH client messages reach
  // the window manager.
  xcb_send_event(fConnection, 0, fScreen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&lEvent));
  // No reply is awaited, so the flush makes the request leave at once.
  xcb_flush(fConnection);
}

void TWmDisplay::Minimise(xcb_window_t aWindow) {
  if (!Ready()) return;
  SendToRoot(aWindow, Atom("WM_CHANGE_STATE"), {cIconicState, 0, 0, 0, 0});
}

void TWmDisplay::Maximise(xcb_window_t aWindow) {
  if (!Ready()) return;
  // _NET_WM_STATE_ADD (1) of both maximised states, from a pager (2).
  SendToRoot(aWindow, Atom("_NET_WM_STATE"),
             {1u, Atom("_NET_WM_STATE_MAXIMIZED_VERT"), Atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2u, 0u});
}

void TWmDisplay::Place(xcb_window_t aWindow, const QRect& aGeometry) {
  if (!Ready()) return;
  // _NET_MOVERESIZE_WINDOW: gravity static (the window's own area), x, y,
  // width and height given, from a pager (source 2).
  const std::uint32_t lFlags = 10u | (0xFu << 8) | (2u << 12);
  // The flags come to 0x2F0A: 10 in the low byte, bits 8 to 11 for the four values, 2 in bits 12
  // and 13.
  SendToRoot(aWindow, Atom("_NET_MOVERESIZE_WINDOW"),
             {lFlags, static_cast<std::uint32_t>(aGeometry.x()), static_cast<std::uint32_t>(aGeometry.y()),
              static_cast<std::uint32_t>(aGeometry.width()), static_cast<std::uint32_t>(aGeometry.height())});
}

QImage TWmDisplay::Screenshot() {
  if (!Ready()) return {};
  const int lWidth = fScreen->width_in_pixels;
  const int lHeight = fScreen->height_in_pixels;
  QImage lImage(lWidth, lHeight, QImage::Format_RGB32);
  // A band of rows at a time: one reply stays below the request size limit.
  constexpr int cBand = 64;
  // Bands of 64 rows; a 1080-row screen takes 17 requests, the last of 56 rows.
  for (int y = 0; y < lHeight; y += cBand) {
    const int lRows = std::min(cBand, lHeight - y);
    auto lReply = Reply(xcb_get_image_reply(
        fConnection,
        xcb_get_image(fConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, fScreen->root, 0, static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(lWidth), static_cast<std::uint16_t>(lRows), ~0u),
        nullptr));
    // Any failed band drops the whole image and gives an empty QImage.
    if (!lReply) return {};
    const std::uint8_t* lData = xcb_get_image_data(lReply.get());
    // The row stride comes from the reply's length, so padded rows are stepped over; each row
    // copies width × 4 bytes, the 32-bit pixels of Format_RGB32.
    const int lStride = xcb_get_image_data_length(lReply.get()) / lRows;
    for (int r = 0; r < lRows; ++r)
      std::memcpy(lImage.scanLine(y + r), lData + r * lStride, static_cast<std::size_t>(lWidth) * 4);
  }
  return lImage;
}

}  // namespace qtn::test
