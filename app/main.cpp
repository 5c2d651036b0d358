// Entry point of the indoor-training program: the Qt application, then the
// start-up with the real devices (the application object's own choices).
#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/window/startup.h"
#include "pages/workout_ride/workout_app_host.h"

int main(int argc, char** argv) {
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
    return qtn::qtnRunProgram(lFolder, lArguments, qtn::TqtnAppContext{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelvo: %s\n", e.what());
    return 1;
  }
}
