// The program's start-up: one function from the program folder, the
// command-line arguments and the application's device context to the end
// of the message loop. `main` passes the real devices, tests simulators.
//
// Steps: the program's own number format in the C library (QApplication
// has set the process locale from the environment: a decimal comma under
// de_DE); the key file (keys.ini: a file that cannot be used, a bad line or
// a key of the wrong size, is named to the rider with what to do, and the
// program ends with status 1); the route conversion job
// (process_rlv.data.zljb beside the program; failures logged, the start
// goes on); the video decoder (without libavcodec's H.264 decoder the rider
// is told which package brings it, and the program ends with status 1); the
// writability check of the program folder and of its data folder ("data"
// beside the program, made when missing); the single-instance guard, one
// program per data folder (a second start on the same data folder knocks on
// the first and ends with status 0, whatever its runtime folder; a start
// with exactly the argument "after_update" waits up to 30 s for the old
// instance to end, then holds the lock like any first start, and if the
// lock is still held then behaves as a second start); the service settings
// (service.ini: a file that cannot be used is named to the rider with what
// to do, and the program runs with every outside service off); the Fusion
// style; the main window. Every message is a modal box of the message sink,
// shown before any window.
// SIGTERM and SIGINT close the window as its exit action does.
//
// The guard's lock is "zelvo.lock" in the data folder; the first instance
// listens for the knock on "zelvo-<hash>.sock" in the per-user runtime
// folder, the hash (16 hexadecimal digits of the SHA-1) of the data folder's
// path keeping socket paths short, and names that socket in its lock file.
#pragma once

#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/core/application.h"
#include "support/io/folders.h"

namespace qtn {

class TfrmZelvo;

struct TqtnStartupOptions {
  // How long an "after_update" start waits for the old instance.
  std::chrono::milliseconds AfterUpdateWait{30000};
  // The per-user folder of the single-instance guard's socket; empty: the
  // per-user runtime folder.
  std::filesystem::path InstanceFolder;
  // Called with the main window once it exists (tests).
  std::function<void(TfrmZelvo&)> OnWindow;
  // Whether route videos can be decoded; empty: yrn::yrnHasH264Decoder,
  // the check the video frame extractor makes (tests replace it).
  std::function<bool()> HasVideoDecoder;
};

// The message of a start without a video decoder.
inline constexpr const char* qtnNoVideoDecoderText =
    "The program cannot start: no H.264 video decoder could be loaded (libavcodec has none), and route "
    "videos cannot play without one.\n\n"
    "Install the Debian package libavcodec59 (sudo apt-get install --reinstall libavcodec59), then start "
    "the program again.";

// The guard's lock file in the data folder, and its socket in aRuntime
// for the data folder aDataFolder.
inline constexpr const char* qtnSingleInstanceLockName = yrn::yrnDataLockFileName;
std::filesystem::path qtnSingleInstanceSocket(const std::filesystem::path& aRuntime,
                                              const std::filesystem::path& aDataFolder);

// True when the arguments (without the program name) are exactly
// "after_update".
bool qtnIsAfterUpdateStart(const QStringList& aArguments);

// Runs the program in an existing QApplication; returns the exit status.
int qtnRunProgram(const std::filesystem::path& aProgramFolder, const QStringList& aArguments,
                  TqtnAppContext aContext, const TqtnStartupOptions& aOptions = {});

}  // namespace qtn
