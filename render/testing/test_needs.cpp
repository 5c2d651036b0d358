/*
 * Returns the first missing need for window tests: a DISPLAY value, Qt running on xcb, then a
 * D-Bus session bus address. Each check returns its own text, and an empty string means all three
 * are present. A second function reads CI to choose between failing and skipping.
 */
#include "render/testing/test_needs.h"

#include <QGuiApplication>

#include <cstdlib>
#include <string_view>

namespace qtn::test {

std::string qtnNoXDisplayReason() {
  const char* lDisplay = std::getenv("DISPLAY");
  if (lDisplay == nullptr || *lDisplay == '\0')
    return "no X display (DISPLAY is not set): scripts/test.sh starts one, or run the test under scripts/xvfb.sh";
  // DISPLAY can be set while Qt runs on another platform, for example one forced through
  // QT_QPA_PLATFORM.
  if (QGuiApplication::platformName() != "xcb")
    return "Qt does not run on the X display " + std::string(lDisplay) + " (platform \"" +
           QGuiApplication::platformName().toStdString() + "\")";
  const char* lBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (lBus == nullptr || *lBus == '\0')
    return "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set): Qt's accessibility bridge would fork to "
           "start one, and a child forked from a program with threads may hang it; scripts/test.sh and "
           "scripts/xvfb.sh give the tests one";
  return {};
}

bool qtnMissingNeedFails() {
  const char* lCi = std::getenv("CI");
  if (lCi == nullptr) return false;
  const std::string_view lValue(lCi);
  // Only the exact values "true" and "1" count. "TRUE", "yes" or an empty value give false, so the
  // test skips.
  return lValue == "true" || lValue == "1";
}

}  // namespace qtn::test
