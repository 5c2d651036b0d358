#include "app/framework/qt_ui_thread_sync.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "support/events/event.h"

namespace qtn {

struct TqtnQtUiThreadSync::TStep {
  enum class TState { Queued, Running, Done, Cancelled };
  std::function<void()> fStep;
  TState fState = TState::Queued;
};

TqtnQtUiThreadSync::TqtnQtUiThreadSync() {
  fEventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fEventFd < 0) {
    throw std::system_error(errno, std::generic_category(), "TqtnQtUiThreadSync: eventfd");
  }
  fNotifier = std::make_unique<QSocketNotifier>(fEventFd, QSocketNotifier::Read);
  QObject::connect(fNotifier.get(), &QSocketNotifier::activated, fNotifier.get(),
                   [this] { OnActivated(); });
}

TqtnQtUiThreadSync::~TqtnQtUiThreadSync() {
  {
    std::unique_lock lGuard(fLock);
    fClosed = true;
    for (const auto& lStep : fSteps) {
      if (lStep->fState == TStep::TState::Queued) lStep->fState = TStep::TState::Cancelled;
    }
    fSteps.clear();
    fChanged.notify_all();
    // Callers still inside RunOnUiThread leave before the members go.
    fChanged.wait(lGuard, [&] { return fCallers == 0; });
  }
  fNotifier.reset();
  ::close(fEventFd);
}

bool TqtnQtUiThreadSync::RunOnUiThread(std::function<void()> aStep, std::stop_token aStop) {
  auto lStep = std::make_shared<TStep>();
  lStep->fStep = std::move(aStep);
  std::unique_lock lGuard(fLock);
  if (aStop.stop_requested() || fClosed) return false;
  ++fCallers;
  struct TLeave {
    TqtnQtUiThreadSync& fSync;
    ~TLeave() {
      if (--fSync.fCallers == 0 && fSync.fClosed) fSync.fChanged.notify_all();
    }
  } lLeave{*this};  // runs with fLock held (destroyed before lGuard)
  fSteps.push_back(lStep);
  Wake();
  fChanged.wait(lGuard, aStop, [&] {
    return lStep->fState == TStep::TState::Done || lStep->fState == TStep::TState::Cancelled;
  });
  if (lStep->fState == TStep::TState::Queued) {
    // Not begun: it never runs, whenever the wake-up is read.
    lStep->fState = TStep::TState::Cancelled;
    lStep->fStep = nullptr;
    return false;
  }
  fChanged.wait(lGuard, [&] {
    return lStep->fState == TStep::TState::Done || lStep->fState == TStep::TState::Cancelled;
  });
  return lStep->fState == TStep::TState::Done;
}

void TqtnQtUiThreadSync::Wake() {
  const std::uint64_t lOne = 1;
  // A full counter (never, in practice) is already a wake-up.
  while (::write(fEventFd, &lOne, sizeof lOne) < 0 && errno == EINTR) {
  }
}

void TqtnQtUiThreadSync::DrainWakeUp() {
  std::uint64_t lCount = 0;
  while (::read(fEventFd, &lCount, sizeof lCount) < 0 && errno == EINTR) {
  }
}

void TqtnQtUiThreadSync::OnActivated() {
  if (fRunning) return;  // a nested event loop inside a step: later
  DrainWakeUp();
  RunPending();
}

std::size_t TqtnQtUiThreadSync::RunPending() {
  if (fRunning) return 0;
  fRunning = true;
  fNotifier->setEnabled(false);
  std::size_t lRan = 0;
  std::unique_lock lGuard(fLock);
  // Only the steps queued now: a step that leads to another must not keep
  // this call going for ever.
  for (std::size_t lLeft = fSteps.size(); lLeft > 0 && !fSteps.empty(); --lLeft) {
    std::shared_ptr<TStep> lStep = std::move(fSteps.front());
    fSteps.pop_front();
    if (lStep->fState != TStep::TState::Queued) continue;
    lStep->fState = TStep::TState::Running;
    std::function<void()> lCall = std::move(lStep->fStep);
    lGuard.unlock();
    try {
      lCall();
    } catch (...) {
      yrn::yrnReportEventError("TqtnQtUiThreadSync.RunPending", std::current_exception());
    }
    lCall = nullptr;
    lGuard.lock();
    lStep->fState = TStep::TState::Done;
    fChanged.notify_all();
    ++lRan;
  }
  const bool lMore = !fSteps.empty();
  lGuard.unlock();
  fRunning = false;
  fNotifier->setEnabled(true);
  // Steps that came while these ran: their wake-up may have been read
  // already, so make sure one is pending.
  if (lMore) Wake();
  return lRan;
}

std::size_t TqtnQtUiThreadSync::PendingSteps() const {
  std::lock_guard lGuard(fLock);
  std::size_t lCount = 0;
  for (const auto& lStep : fSteps) {
    if (lStep->fState == TStep::TState::Queued) ++lCount;
  }
  return lCount;
}

}  // namespace qtn
