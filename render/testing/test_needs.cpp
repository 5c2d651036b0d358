#include "render/testing/test_needs.h"

#include <QGuiApplication>

#include <cstdlib>
#include <string_view>

namespace qtn::test {

std::string qtnNoXDisplayReason() {
  const char* lDisplay = std::getenv("DISPLAY");
  if (lDisplay == nullptr || *lDisplay == '\0')
    return "no X display (DISPLAY is not set): scripts/test.sh starts one, or run the test under scripts/xvfb.sh";
  if (QGuiApplication::platformName() != "xcb")
    return "Qt does not run on the X display " + std::string(lDisplay) + " (platform \"" +
           QGuiApplication::platformName().toStdString() + "\")";
  return {};
}

bool qtnMissingNeedFails() {
  const char* lCi = std::getenv("CI");
  if (lCi == nullptr) return false;
  const std::string_view lValue(lCi);
  return lValue == "true" || lValue == "1";
}

}  // namespace qtn::test
