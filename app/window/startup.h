// The program's start-up: one function from the program folder, the
// command-line arguments and the application's device context to the end
// of the message loop. `main` passes the real devices, tests simulators.
//
// Steps: the route conversion job (process_rlv.data.zljb beside the
// program; failures logged, the start goes on); the single-instance guard
// (a second start knocks on the first and ends with status 0; a start with
// exactly the argument "after_update" waits up to 30 s for the old instance
// to end, then holds the lock like any first start, and if the lock is
// still held then behaves as a second start); the writability check of the
// program folder; the Fusion style; the main window. SIGTERM and SIGINT
// close the window as its exit action does.
#pragma once

#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/core/application.h"

namespace qtn {

class TfrmZelvo;

struct TqtnStartupOptions {
  // How long an "after_update" start waits for the old instance.
  std::chrono::milliseconds AfterUpdateWait{30000};
  // The per-user folder of the single-instance guard; empty: the per-user
  // temporary folder.
  std::filesystem::path InstanceFolder;
  // Called with the main window once it exists (tests).
  std::function<void(TfrmZelvo&)> OnWindow;
};

// The guard's name.
inline constexpr const char* qtnSingleInstanceName = "54633542-3ABC-4E37-84D7-DC79720AA559";

// True when the arguments (without the program name) are exactly
// "after_update".
bool qtnIsAfterUpdateStart(const QStringList& aArguments);

// Runs the program in an existing QApplication; returns the exit status.
int qtnRunProgram(const std::filesystem::path& aProgramFolder, const QStringList& aArguments,
                  TqtnAppContext aContext, const TqtnStartupOptions& aOptions = {});

}  // namespace qtn
