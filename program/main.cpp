// Entry point of the indoor-training program: the Qt application, then the
// start-up with the real devices (the application object's own choices).
#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/core/update_services.h"
#include "pages/calibration/calibration_app_host.h"
#include "pages/ride_screen/ride_screen_app.h"
#include "pages/ridersmap/riders_map_app_host.h"
#include "pages/settings/settings_app_host.h"
#include "pages/tools/toolz_page.h"
#include "pages/workout_ride/workout_app_host.h"
#include "program/window/startup.h"
#include "render/gl/graphics_gl.h"
#include "render/gl/qt_gl_platform.h"
#include "render/video/rlv_play.h"
#include "render/video/video_frame_extractor.h"
#include "support/io/folders.h"

int main(int argc, char** argv) {
  // Before anything is made (Qt's own files included).
  yrn::yrnMaskWriteForOthers();
  QApplication lApp(argc, argv);
  QApplication::setApplicationName("zelvo");
  QStringList lArguments = QApplication::arguments();
  if (!lArguments.isEmpty()) lArguments.removeFirst();
  std::error_code lError;
  const std::filesystem::path lProgram = std::filesystem::read_symlink("/proc/self/exe", lError);
  const std::filesystem::path lFolder =
      lError ? std::filesystem::current_path() : lProgram.parent_path();
  try {
    qtn::qtnRegisterWorkoutPage();
    qtn::qtnRegisterSettingsMainPage();
    qtn::qtnRegisterRidersMapMainPage();
    qtn::qtnRegisterToolsPage();
    qtn::qtnRegisterCalibrationPages();
    qtn::qtnRegisterRideScreenPage();
    // The real devices are the context's defaults; the renderer is the GL
    // device (one context on the render thread, a window per video panel)
    // with the FFmpeg route-video player, and the update session the
    // network one with its installation.
    qtn::TqtnAppContext lContext;
    lContext.NewG3dDevice = []() -> std::shared_ptr<qtn::IqtnG3dDevice> {
      qtn::TqtnGraphicsGl::TOptions lOptions;
      lOptions.fPlatform = std::make_shared<qtn::TqtnQtGlPlatform>(false);
      return std::make_shared<qtn::TqtnGraphicsGl>(std::move(lOptions));
    };
    lContext.NewRlvPlayer = []() -> qtn::IqtnRlvPlayRef {
      return std::make_shared<qtn::TqtnRlvPlay>(std::make_shared<yrn::TyrnVideoFrameExtractor>());
    };
    lContext.NewUpdateSession = qtn::qtnNewAppUpdateSession;
    return qtn::qtnRunProgram(lFolder, lArguments, std::move(lContext));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelvo: %s\n", e.what());
    return 1;
  }
}
