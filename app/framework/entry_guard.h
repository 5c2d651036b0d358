// The guard around every Qt entry point. Qt lets no exception through its
// event loop (one leaving a slot or an event handler is undefined), so each
// place where Qt calls our code (timer, actions, key hooks, queued calls)
// runs it inside qtnGuardedCall: an exception becomes an error box through
// the message sink and the event loop goes on.
//
//   connect(fTimer, &QTimer::timeout, this, qtnGuarded("TfrmZelvo.Heartbeat", [this] { Heartbeat(); }));
//
// The event bus reports its handler exceptions through the same box once
// qtnInstallEventErrorHook ran; from a worker thread the report is queued
// for the UI thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace qtn {

// The text of the error box for an exception: its what() text, or
// "Unknown error" for something that is not a std::exception.
std::string qtnExceptionText(std::exception_ptr aError);

// UI thread. Runs aCall; when it raises, shows the exception's text through
// the message sink and returns false. Never throws.
bool qtnGuardedCall(const char* aWhere, const std::function<void()>& aCall) noexcept;

// A callable for connect(): calls aFunction with the signal's arguments
// inside qtnGuardedCall.
// A function without arguments gives a slot without arguments (Qt then
// passes none, not even a signal's private tag).
template <class TFunction>
auto qtnGuarded(const char* aWhere, TFunction aFunction) {
  if constexpr (std::is_invocable_v<TFunction&>) {
    return [aWhere, lFunction = std::move(aFunction)]() mutable {
      qtnGuardedCall(aWhere, [&] { lFunction(); });
    };
  } else {
    return [aWhere, lFunction = std::move(aFunction)](auto&&... aArgs) mutable {
      qtnGuardedCall(aWhere, [&] { lFunction(std::forward<decltype(aArgs)>(aArgs)...); });
    };
  }
}

// Routes the event bus's handler errors to the message sink: on the UI
// thread at once, from other threads queued for the UI thread (one line on
// standard error at once as well). Call once, on the UI thread, after the
// QApplication exists.
void qtnInstallEventErrorHook();
// Shows the errors that worker threads queued (UI thread; the queued call
// does this by itself).
void qtnFlushQueuedErrors();

}  // namespace qtn
