#include "support/events/event_server.h"

#include <algorithm>
#include <utility>

namespace yrn {

// ---- TyrnEventServer -------------------------------------------------------

void TyrnEventServer::Post(const TyrnEventRef& aEvent) {
  if (fClosing) return;
  for (const auto& lSubscriber : fSubscribers) lSubscriber->Push(aEvent);
}

std::shared_ptr<TyrnEventSubscriber> TyrnEventServer::CreateSubscriber() {
  auto lSubscriber = std::make_shared<TyrnEventSubscriber>();
  fSubscribers.push_back(lSubscriber);
  return lSubscriber;
}

bool TyrnEventServer::RemoveSubscriber(const TyrnEventSubscriber* aSubscriber,
                                       std::shared_ptr<TyrnEventSubscriber>& aRemoved) {
  const auto lFound = std::find_if(fSubscribers.begin(), fSubscribers.end(),
                                   [&](const auto& s) { return s.get() == aSubscriber; });
  if (lFound == fSubscribers.end()) return false;
  aRemoved = std::move(*lFound);
  fSubscribers.erase(lFound);
  return true;
}

std::vector<std::shared_ptr<TyrnEventSubscriber>> TyrnEventServer::Clear() {
  std::vector<std::shared_ptr<TyrnEventSubscriber>> lRemoved;
  lRemoved.swap(fSubscribers);
  return lRemoved;
}

// ---- TyrnEventServerMainThreadBase ----------------------------------------

TyrnEventServerMainThreadBase::TyrnEventServerMainThreadBase() = default;

TyrnEventServerMainThreadBase::~TyrnEventServerMainThreadBase() {
  if (!fDestroyed) Destroy();
}

void TyrnEventServerMainThreadBase::Post(const TyrnEventRef& aEvent) {
  if (!aEvent) return;
  bool lFirst;
  {
    std::lock_guard lGuard(fBusLock);
    if (fShutDown || fDestroying) return;
    lFirst = !fPending;
    fPending = true;
    fServer.Post(aEvent);
  }
  EventPosted(aEvent, lFirst);
}

void TyrnEventServerMainThreadBase::Subscribe(const void* aOwner, const std::type_info& aEventClass,
                                              TyrnEventHandler aHandler) {
  std::lock_guard lGuard(fBusLock);
  if (fShutDown || fDestroying) return;
  auto lFound = std::find_if(fSubscriptions.begin(), fSubscriptions.end(),
                             [&](const TSubscription& s) { return s.fOwner == aOwner; });
  if (lFound == fSubscriptions.end()) {
    fSubscriptions.push_back(TSubscription{aOwner, fServer.CreateSubscriber()});
    lFound = std::prev(fSubscriptions.end());
  }
  lFound->fSubscriber->Subscribe(aEventClass, std::move(aHandler));
}

void TyrnEventServerMainThreadBase::Unsubscribe(const void* aOwner) {
  std::shared_ptr<TyrnEventSubscriber> lSubscriber;
  {
    std::lock_guard lGuard(fBusLock);
    const auto lFound = std::find_if(fSubscriptions.begin(), fSubscriptions.end(),
                                     [&](const TSubscription& s) { return s.fOwner == aOwner; });
    if (lFound == fSubscriptions.end()) return;
    lSubscriber = std::move(lFound->fSubscriber);
    fSubscriptions.erase(lFound);  // the others keep their order
    std::shared_ptr<TyrnEventSubscriber> lFromList;
    fServer.RemoveSubscriber(lSubscriber.get(), lFromList);
  }
  // Outside the bus lock: no handler of this owner runs from now on, and the
  // queued events are released.
  lSubscriber->Close();
}

IyrnMessagePumpRef TyrnEventServerMainThreadBase::CreateSubscriber() {
  std::lock_guard lGuard(fBusLock);
  if (fDestroying) return std::make_shared<TyrnEventSubscriber>();
  return fServer.CreateSubscriber();
}

void TyrnEventServerMainThreadBase::RemoveSubscriber(const IyrnMessagePumpRef& aSubscriber) {
  if (!aSubscriber) return;
  std::shared_ptr<TyrnEventSubscriber> lRemoved;
  {
    std::lock_guard lGuard(fBusLock);
    fServer.RemoveSubscriber(&aSubscriber->GetSelf(), lRemoved);
  }
  // lRemoved is released here, outside the bus lock.
}

void TyrnEventServerMainThreadBase::Dispatch() {
  std::vector<std::shared_ptr<TyrnEventSubscriber>> lSnapshot;
  {
    std::lock_guard lGuard(fBusLock);
    if (fShutDown || fDestroying || !fPending) return;
    // Cleared before the handlers run: a post made by a handler marks the
    // bus again and causes one more pass.
    fPending = false;
    lSnapshot.reserve(fSubscriptions.size());
    for (const auto& lSubscription : fSubscriptions) lSnapshot.push_back(lSubscription.fSubscriber);
  }
  // The handlers run without the bus lock: workers keep posting meanwhile,
  // and a handler may unsubscribe owners or stop a worker that posts.
  for (const auto& lSubscriber : lSnapshot) {
    if (!lSubscriber->Closed()) lSubscriber->Dispatch();
  }
}

void TyrnEventServerMainThreadBase::Shutdown() {
  std::vector<TSubscription> lOwners;
  std::vector<std::shared_ptr<TyrnEventSubscriber>> lAll;
  {
    std::lock_guard lGuard(fBusLock);
    BeforeShutdown();
    fShutDown = true;
    lOwners.swap(fSubscriptions);
    lAll = fServer.Clear();
  }
  // Outside the bus lock (no post is accepted any more): owners stop at
  // once, thread subscribers lose their queued events but keep working for
  // their workers.
  for (const auto& lOwner : lOwners) lOwner.fSubscriber->Close();
  for (const auto& lSubscriber : lAll) lSubscriber->DiscardPending();
  lOwners.clear();
  lAll.clear();
  WakeUp();
}

bool TyrnEventServerMainThreadBase::IsShutDown() const {
  std::lock_guard lGuard(fBusLock);
  return fShutDown;
}

std::int32_t TyrnEventServerMainThreadBase::OwnerCount() const {
  std::lock_guard lGuard(fBusLock);
  return static_cast<std::int32_t>(fSubscriptions.size());
}

std::int32_t TyrnEventServerMainThreadBase::SubscriberCount() const {
  std::lock_guard lGuard(fBusLock);
  return static_cast<std::int32_t>(fServer.Count());
}

void TyrnEventServerMainThreadBase::Destroy() {
  if (fDestroyed) return;
  fDestroyed = true;
  Shutdown();
  std::vector<std::shared_ptr<TyrnEventSubscriber>> lAll;
  {
    std::lock_guard lGuard(fBusLock);
    fDestroying = true;
    fServer.SetClosing();
    lAll = fServer.Clear();
    fSubscriptions.clear();
  }
  lAll.clear();
  StopRelay();
}

// ---- TyrnEventServerMainThread ---------------------------------------------

TyrnEventServerMainThread::TyrnEventServerMainThread(std::shared_ptr<IyrnUiThreadSync> aUiSync)
    : fUiSync(std::move(aUiSync)) {
  fRelay = std::jthread([this](std::stop_token aStop) { RelayLoop(aStop); });
}

TyrnEventServerMainThread::~TyrnEventServerMainThread() {
  Destroy();
}

void TyrnEventServerMainThread::WakeUp() {
  if (fSignal.exchange(true, std::memory_order_acq_rel)) return;  // already set
  { std::lock_guard lGuard(fSignalLock); }
  fSignalChanged.notify_all();
}

void TyrnEventServerMainThread::EventPosted(const TyrnEventRef&, bool aFirst) {
  if (aFirst) WakeUp();
}

void TyrnEventServerMainThread::StopRelay() {
  if (!fRelay.joinable()) return;
  // The stop wakes the relay both in its wait for the signal and in a wait
  // for a UI step that has not begun (the UI thread may be the one stopping
  // us, and it will not run that step).
  fRelay.request_stop();
  fRelay.join();
}

void TyrnEventServerMainThread::RelayLoop(std::stop_token aStop) {
  for (;;) {
    {
      std::unique_lock lGuard(fSignalLock);
      fSignalChanged.wait(lGuard, aStop, [&] { return fSignal.load(std::memory_order_acquire); });
    }
    if (aStop.stop_requested()) return;
    fUiSync->RunOnUiThread([this] { SyncDispatch(); }, aStop);
  }
}

void TyrnEventServerMainThread::SyncDispatch() {
  fSignal.store(false, std::memory_order_release);
  Dispatch();
}

// ---- process-wide server ---------------------------------------------------

namespace {
std::atomic<TyrnEventServerMainThreadBase*> gEventServer{nullptr};
}  // namespace

TyrnEventServerMainThreadBase* yrnEventServer() {
  return gEventServer.load(std::memory_order_acquire);
}

void yrnSetEventServer(TyrnEventServerMainThreadBase* aServer) {
  gEventServer.store(aServer, std::memory_order_release);
}

void yrnPostEvent(const TyrnEventRef& aEvent) {
  if (TyrnEventServerMainThreadBase* lServer = yrnEventServer()) lServer->Post(aEvent);
}

}  // namespace yrn
