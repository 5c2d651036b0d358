/*
 * Picks the folder for test screenshots: ZELVO_SCREENSHOT_DIR when it is set and not empty,
 * otherwise the build's ZELVO_SCREENSHOT_FOLDER, created on each lookup. Saving writes a PNG
 * there, prints the path and fails the test when the save does not work.
 */
#include "render/testing/screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

namespace qtn {

std::filesystem::path qtnScreenshotFolder() {
  const char* lConfigured = std::getenv("ZELVO_SCREENSHOT_DIR");
  const std::filesystem::path lFolder = lConfigured != nullptr && *lConfigured != '\0'
                                            ? std::filesystem::path(lConfigured)
                                            : std::filesystem::path(ZELVO_SCREENSHOT_FOLDER);
  std::error_code lError;
  // Errors from create_directories are kept in lError and ignored; a folder that could not be made
  // shows up later as a failed save.
  std::filesystem::create_directories(lFolder, lError);
  return lFolder;
}

std::filesystem::path qtnKeepScreenshot(const QImage& aImage, const std::string& aName) {
  const std::filesystem::path lPath = qtnScreenshotFolder() / aName;
  // A null image and a failed write both end in the same nonfatal failure and an empty path.
  if (aImage.isNull() || !aImage.save(QString::fromStdString(lPath.string()), "PNG")) {
    ADD_FAILURE() << "screenshot " << aName << " could not be saved to " << lPath;
    return {};
  }
  std::printf("screenshot: %s\n", lPath.c_str());
  return lPath;
}

}  // namespace qtn
