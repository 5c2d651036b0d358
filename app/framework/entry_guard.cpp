/*
 * Turns exceptions from Qt entry points and from the event bus into error boxes through the
 * message sink. qtnGuardedCall catches whatever its callable raises. EventErrorHook shows a bus
 * error at once on the UI thread; from any other thread it writes a line to standard error and
 * appends the text to a locked queue, which qtnFlushQueuedErrors later empties on the UI thread.
 * Only the error that finds the queue empty posts the flush, so a burst of worker errors costs one
 * queued call.
 */
#include "app/framework/entry_guard.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/framework/message_sink.h"
#include "support/events/event.h"

namespace qtn {

namespace {

// Shared by worker threads and the UI thread; every read or write of gQueued holds gQueuedLock.
std::mutex gQueuedLock;
std::vector<std::string> gQueued;

bool OnUiThread() {
  const QCoreApplication* lApp = QCoreApplication::instance();
  return lApp != nullptr && QThread::currentThread() == lApp->thread();
}

// If the sink itself throws, the text goes to standard error instead, so nothing escapes this
// noexcept helper or the guards that use it.
void ShowErrorText(const std::string& aText) noexcept {
  try {
    qtnMessageSink().ShowError(aText);
  } catch (...) {
    std::fprintf(stderr, "error (not shown): %s\n", aText.c_str());
  }
}

void EventErrorHook(const char* aWhere, std::exception_ptr aError) {
  const std::string lText = qtnExceptionText(aError);
  if (OnUiThread()) {
    ShowErrorText(lText);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", aWhere != nullptr ? aWhere : "event bus", lText.c_str());
  QCoreApplication* lApp = QCoreApplication::instance();
  if (lApp == nullptr) return;
  bool lFirst;
  {
    std::lock_guard lGuard(gQueuedLock);
    // An empty queue means no flush is pending yet; later errors only append to the queue that
    // flush will show.
    lFirst = gQueued.empty();
    gQueued.push_back(lText);
  }
  // The text travels under our lock; Qt carries only the wake-up.
  if (lFirst) QMetaObject::invokeMethod(lApp, &qtnFlushQueuedErrors, Qt::QueuedConnection);
}

}  // namespace

std::string qtnExceptionText(std::exception_ptr aError) {
  if (!aError) return "Unknown error";
  try {
    std::rethrow_exception(aError);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

bool qtnGuardedCall(const char* aWhere, const std::function<void()>& aCall) noexcept {
  try {
    aCall();
    return true;
  } catch (...) {
    const std::string lText = qtnExceptionText(std::current_exception());
    (void)aWhere;
    ShowErrorText(lText);
    return false;
  }
}

void qtnInstallEventErrorHook() { yrn::yrnSetEventErrorHook(&EventErrorHook); }

void qtnFlushQueuedErrors() {
  std::vector<std::string> lTexts;
  {
    std::lock_guard lGuard(gQueuedLock);
    // The texts are swapped out under the lock and shown after it is released, because a modal box
    // runs the event loop and new worker errors must be able to queue meanwhile.
    lTexts.swap(gQueued);
  }
  for (const auto& lText : lTexts) ShowErrorText(lText);
}

}  // namespace qtn
