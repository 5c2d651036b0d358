// The event bus's UI-thread synchronisation on Qt. Steps wait in our own
// locked queue; Qt carries only the wake-up: an eventfd that a
// QSocketNotifier watches on the UI thread. (Handing each step to Qt as a
// queued functor makes ThreadSanitizer report the step's data, because Qt
// is not instrumented; with the queue under our mutex every hand-over is
// visible to it.)
//
// Made and destroyed on the UI thread (the thread of the QApplication).
// RunOnUiThread is called from other threads (the bus's relay); a stop
// requested before a step begins returns false and the step never runs,
// also when the wake-up is read later. A step that has begun is waited for.
//
// While steps run, the notifier is off: a step that opens a modal dialog
// (a nested event loop) holds every later step until it returns, then they
// run in order; no pass is ever re-entered.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

#include "support/events/ui_thread_sync.h"

class QSocketNotifier;

namespace qtn {

class TqtnQtUiThreadSync final : public yrn::IyrnUiThreadSync {
 public:
  // Raises std::system_error when the eventfd cannot be made.
  TqtnQtUiThreadSync();
  // Steps still queued are dropped; their callers get false, and the
  // destructor waits until they have left.
  ~TqtnQtUiThreadSync() override;
  TqtnQtUiThreadSync(const TqtnQtUiThreadSync&) = delete;
  TqtnQtUiThreadSync& operator=(const TqtnQtUiThreadSync&) = delete;

  bool RunOnUiThread(std::function<void()> aStep, std::stop_token aStop) override;

  // UI thread: runs the steps queued now (what the wake-up does); returns
  // how many ran.
  std::size_t RunPending();
  // Steps waiting to run (any thread).
  std::size_t PendingSteps() const;

 private:
  void Wake();
  void DrainWakeUp();
  void OnActivated();

  int fEventFd = -1;
  std::unique_ptr<QSocketNotifier> fNotifier;
  bool fRunning = false;  // UI thread only

  yrn::TyrnUiStepQueue fQueue;
};

}  // namespace qtn
