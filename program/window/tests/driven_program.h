// The program started as `main` starts it (the start-up, the main window)
// on recording services, driven by a test: a step runs every 50 ms on the
// UI thread once the window is ready, until it answers true; a run that
// hangs for a minute fails and closes the window. For tests of what a page
// keeps through every way of leaving it and of closing the program.
#pragma once

#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/core/testing/recording_context.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "program/window/main_window.h"
#include "program/window/startup.h"

namespace qtn::test {

// Runs the program aProgram (its folder the program folder; aRunFolder the
// single-instance guard's folder) until its window closes; returns the
// exit status. aAdjust, when given, changes the recording services first
// (another update session).
inline int qtnRunDrivenProgram(const std::filesystem::path& aProgram, const std::filesystem::path& aRunFolder,
                               TqtnCallLog& aLog, TqtnSharedSession& aSessions,
                               const std::function<bool(TfrmZelvo&)>& aStep,
                               const std::function<void(TqtnAppContext&)>& aAdjust = {}) {
  TqtnAppContext lContext = qtnRecordingAppContext(aLog, aSessions, aProgram);
  lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
  lContext.KillAgentProcesses = [] {};
  if (aAdjust) aAdjust(lContext);
  TqtnStartupOptions lOptions;
  lOptions.InstanceFolder = aRunFolder;
  bool lDone = false;
  lOptions.OnWindow = [&](TfrmZelvo& aWindow) {
    auto* lTimer = new QTimer(&aWindow);
    QObject::connect(lTimer, &QTimer::timeout, &aWindow, [&, lTimer] {
      if (lDone || !aWindow.Ready()) return;
      lDone = aStep(aWindow);
      if (lDone) lTimer->stop();
    });
    lTimer->start(50);
    QTimer::singleShot(60000, &aWindow, [&aWindow] {
      ADD_FAILURE() << "watchdog";
      aWindow.close();
    });
  };
  return qtnRunProgram(aProgram.parent_path(), {}, std::move(lContext), lOptions);
}

}  // namespace qtn::test
