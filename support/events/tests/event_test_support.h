// Helpers shared by the event bus tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/events/event.h"
#include "support/events/event_server.h"

namespace yrn::test {

// Counts live event objects, so that tests can see each one freed once.
inline std::atomic<int> gEventsAlive{0};
inline std::atomic<int> gEventsFreed{0};

class TCountedEvent : public TyrnEvent {
 public:
  explicit TCountedEvent(int aValue = 0) : fValue(aValue) { gEventsAlive.fetch_add(1); }
  ~TCountedEvent() override {
    gEventsAlive.fetch_sub(1);
    gEventsFreed.fetch_add(1);
  }
  const int fValue;
};

// A parent and its child: a parent's handler must never see the child.
class TParentEvent : public TCountedEvent {
 public:
  using TCountedEvent::TCountedEvent;
};
class TChildEvent final : public TParentEvent {
 public:
  using TParentEvent::TParentEvent;
};
class TOtherEvent final : public TCountedEvent {
 public:
  using TCountedEvent::TCountedEvent;
};

// The bus without a relay: the test runs the dispatch passes itself and
// sees each wake-up request.
class TManualServer final : public TyrnEventServerMainThreadBase {
 public:
  ~TManualServer() override { Destroy(); }
  std::atomic<int> fWakeUps{0};
  std::atomic<int> fPosted{0};

 protected:
  void EventPosted(const TyrnEventRef&, bool aFirst) override {
    fPosted.fetch_add(1);
    if (aFirst) fWakeUps.fetch_add(1);
  }
};

// Collects what the bus reports through its error hook.
struct TErrorLog {
  static std::mutex& Lock() {
    static std::mutex lLock;
    return lLock;
  }
  static std::vector<std::string>& Entries() {
    static std::vector<std::string> lEntries;
    return lEntries;
  }
  static void Hook(const char* aWhere, std::exception_ptr aError) {
    std::string lText = aWhere;
    try {
      std::rethrow_exception(aError);
    } catch (const std::exception& e) {
      lText += std::string(" / ") + e.what();
    } catch (...) {
      lText += " / ?";
    }
    std::lock_guard lGuard(Lock());
    Entries().push_back(lText);
  }
  TErrorLog() {
    std::lock_guard lGuard(Lock());
    Entries().clear();
    yrnSetEventErrorHook(&Hook);
  }
  ~TErrorLog() { yrnSetEventErrorHook(nullptr); }
  std::vector<std::string> Snapshot() const {
    std::lock_guard lGuard(Lock());
    return Entries();
  }
};

// Ends the test program when a test hangs, instead of hanging the run.
class TWatchdog {
 public:
  explicit TWatchdog(std::chrono::seconds aLimit, const char* aWhat) {
    fThread = std::thread([this, aLimit, aWhat] {
      std::unique_lock lGuard(fLock);
      if (!fDone.wait_for(lGuard, aLimit, [this] { return fFinished; })) {
        std::fprintf(stderr, "watchdog: %s did not finish within the limit\n", aWhat);
        std::abort();
      }
    });
  }
  ~TWatchdog() {
    {
      std::lock_guard lGuard(fLock);
      fFinished = true;
    }
    fDone.notify_all();
    fThread.join();
  }

 private:
  std::mutex fLock;
  std::condition_variable fDone;
  bool fFinished = false;
  std::thread fThread;
};

// Waits (bounded, in real time) until aDone holds; for watching real threads.
inline bool WaitUntil(const std::function<bool()>& aDone,
                      std::chrono::milliseconds aLimit = std::chrono::milliseconds(5000)) {
  const auto lDeadline = std::chrono::steady_clock::now() + aLimit;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() >= lDeadline) return aDone();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace yrn::test
