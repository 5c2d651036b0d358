// Where window tests keep their screenshots: every PNG goes into one folder,
// "screenshots" in the build folder (or ZELVO_SCREENSHOT_DIR when set), so
// that a run's pictures can be looked at side by side afterwards.
#pragma once

#include <QImage>

#include <filesystem>
#include <string>

namespace qtn {

// The folder screenshots go into (created when missing).
std::filesystem::path qtnScreenshotFolder();

// Saves aImage as aName (a file name ending in ".png") in the screenshot
// folder, prints where, and returns the path. A failed save fails the test
// (ADD_FAILURE) and returns an empty path.
std::filesystem::path qtnKeepScreenshot(const QImage& aImage, const std::string& aName);

}  // namespace qtn
