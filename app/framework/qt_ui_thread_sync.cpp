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
  // Callers still inside RunOnUiThread get false and leave before the
  // members go.
  fQueue.Close();
  fNotifier.reset();
  ::close(fEventFd);
}

bool TqtnQtUiThreadSync::RunOnUiThread(std::function<void()> aStep, std::stop_token aStop) {
  return fQueue.RunAndWait(std::move(aStep), aStop, [this] { Wake(); });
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
  const std::size_t lRan = fQueue.RunQueued("TqtnQtUiThreadSync.RunPending");
  fRunning = false;
  fNotifier->setEnabled(true);
  // Steps that came while these ran: their wake-up may have been read
  // already, so make sure one is pending.
  if (fQueue.HasEntries()) Wake();
  return lRan;
}

std::size_t TqtnQtUiThreadSync::PendingSteps() const { return fQueue.PendingSteps(); }

}  // namespace qtn
