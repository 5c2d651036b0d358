// The tests' wait on the Qt loop: serves the UI thread's events until a
// condition holds or a generous watchdog runs out (a condition that never
// holds fails the test, it does not hang it). Header only. UI thread.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <functional>

namespace qtn::test {

// True once aDone holds; false when aWatchdogMs passed first.
inline bool ProcessUntil(const std::function<bool()>& aDone, int aWatchdogMs = 10000) {
  const QDeadlineTimer lWatchdog(aWatchdogMs);
  while (!aDone()) {
    if (lWatchdog.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace qtn::test
