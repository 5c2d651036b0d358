/*
 * Runs each device's protocol loop on a thread of its own and keeps the handles that own those
 * loops. A handle creates its controller through the virtual CreateController and starts its
 * thread; StartThread blocks on a latch until the thread has set the handle's running flag.
 * StopThread sets the stop flag under the pause lock, wakes any PauseOrStop and joins, so by the
 * time StopController frees the controller, Execute has ended and CloseDevice has run. The handle
 * list owns its handles: Enumerate clears it (stopping controllers first) and refills it through
 * DoEnumerate, while Merge moves over handles of unknown devices and leaves null places behind.
 */
#include "devices/usb/device.h"

#include <chrono>
#include <exception>
#include <latch>
#include <string>
#include <thread>

#include "support/containers/list_range_error.h"
#include "support/events/event.h"

namespace yrn {

// ---------------------------------------------------------------------------
// TyrnDeviceHandle

TyrnDeviceHandle::~TyrnDeviceHandle() { StopController(); }

// The base controller's Execute only waits until it is stopped, so a handle class that runs a
// protocol overrides this to return its own controller type.
std::unique_ptr<TyrnDeviceController> TyrnDeviceHandle::CreateController() {
  return std::make_unique<TyrnDeviceController>(*this);
}

// fController is set only after creation succeeded, so a null result leaves the handle without a
// controller and a later call may try again.
bool TyrnDeviceHandle::StartController() {
  if (fController) {
    return true;
  }
  std::unique_ptr<TyrnDeviceController> controller = CreateController();
  if (!controller) {
    return false;
  }
  fController = std::move(controller);
  // StartThread returns only after the thread has stored 1 in fControllerRunning, so
  // ControllerRunning is already true when this returns.
  fController->StartThread();
  return true;
}

void TyrnDeviceHandle::StopController() {
  if (!fController) {
    return;
  }
  // StopThread joins the thread, so Execute and CloseDevice have finished before the controller is
  // freed; the flag is cleared afterwards because the thread body sets it but never clears it.
  fController->StopThread();
  fController.reset();
  fControllerRunning.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// TyrnDeviceHandleList

TyrnDeviceHandleList::TyrnDeviceHandleList(TyrnDeviceHandleClass aHandleClass)
    : fHandleClass(std::move(aHandleClass)) {}

TyrnDeviceHandleList::~TyrnDeviceHandleList() { Clear(); }

// Compares the virtual Id strings, so two handle objects for the same physical device count as
// one.
bool TyrnDeviceHandleList::SameDevice(const TyrnDeviceHandle& aA, const TyrnDeviceHandle& aB) const {
  return aA.Id() == aB.Id();
}

std::unique_ptr<TyrnDeviceHandle> TyrnDeviceHandleList::NewHandle() const {
  return fHandleClass ? fHandleClass() : nullptr;
}

void TyrnDeviceHandleList::Clear() {
  // Controllers stop before any handle goes, first to last.
  StopControllers();
  fItems.clear();
}

void TyrnDeviceHandleList::StopControllers() {
  for (auto& item : fItems) {
    if (item) {
      item->StopController();
    }
  }
}

void TyrnDeviceHandleList::Enumerate(const TyrnDeviceFilter& aFilter) {
  if (!fHandleClass) {
    return;  // a list without a handle class only receives merged handles
  }
  // Every handle from the previous enumeration is freed, with its controller stopped, before the
  // new devices are added.
  Clear();
  DoEnumerate(aFilter);
}

TyrnDeviceHandle* TyrnDeviceHandleList::Items(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) {
    throw EyrnListRange("TyrnDeviceHandleList.Items: index out of range (" + std::to_string(aIndex) + ")");
  }
  return fItems[static_cast<std::size_t>(aIndex)].get();
}

// Linear search from the front that skips null places left by Extract; aIndex is -1 when nothing
// matches.
bool TyrnDeviceHandleList::Find(const TyrnDeviceHandle& aHandle, std::int32_t& aIndex) const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    const TyrnDeviceHandle* item = fItems[static_cast<std::size_t>(i)].get();
    if (item != nullptr && SameDevice(*item, aHandle)) {
      aIndex = i;
      return true;
    }
  }
  aIndex = -1;
  return false;
}

void TyrnDeviceHandleList::Merge(TyrnDeviceHandleList& aOther) {
  // Walking backwards keeps earlier indices valid, since Extract only nulls place i. If aOther
  // holds two handles of one device, the later one is added first and the earlier one is then
  // found here and stays in aOther.
  for (std::int32_t i = aOther.Count() - 1; i >= 0; --i) {
    TyrnDeviceHandle* handle = aOther.Items(i);
    if (handle == nullptr) {
      continue;
    }
    std::int32_t index = 0;
    if (!Find(*handle, index)) {
      Add(aOther.Extract(i));
    }
  }
}

void TyrnDeviceHandleList::Add(std::unique_ptr<TyrnDeviceHandle> aHandle) {
  if (!aHandle) {
    return;
  }
  // The reference is taken before the move so the callback receives the handle as it is stored in
  // the list; a null handle is dropped without a callback.
  TyrnDeviceHandle& added = *aHandle;
  fItems.push_back(std::move(aHandle));
  HandleAdded(added);
}

std::unique_ptr<TyrnDeviceHandle> TyrnDeviceHandleList::Extract(std::int32_t aIndex) {
  // The range check raises EyrnListRange; a place already extracted yields null.
  Items(aIndex);  // range check
  return std::move(fItems[static_cast<std::size_t>(aIndex)]);
}

void TyrnDeviceHandleList::HandleAdded(TyrnDeviceHandle& aHandle) {
  if (fOnChanged) {
    fOnChanged(aHandle);
  }
}

// ---------------------------------------------------------------------------
// TyrnDeviceController

class TyrnDeviceController::TCThread {
 public:
  // The latch starts at 1 and the thread counts it down in Started; the thread is created in the
  // body, after fRunning has been constructed.
  explicit TCThread(TyrnDeviceController& aController) : fRunning(1) {
    fThread = std::thread([this, &aController] {
      aController.ThreadBody(*this);
    });
  }
  ~TCThread() {
    if (fThread.joinable()) {
      fThread.join();
    }
  }
  void WaitRunning() { fRunning.wait(); }
  void Started() { fRunning.count_down(); }
  void WaitFor() {
    if (fThread.joinable()) {
      fThread.join();
    }
  }

 private:
  std::latch fRunning;
  std::thread fThread;
};

TyrnDeviceController::TyrnDeviceController(TyrnDeviceHandle& aHandle) : fHandle(aHandle) {}

// Runs after a descendant's members are gone, which is why a descendant whose Execute uses them
// must stop the thread itself.
TyrnDeviceController::~TyrnDeviceController() { StopThread(); }

// Wakes every 100 ms, or at once when the stop flag is set.
void TyrnDeviceController::Execute() {
  while (!Stopping()) {
    PauseOrStop(100);
  }
}

bool TyrnDeviceController::OpenDevice() { return fHandle.Open(); }
void TyrnDeviceController::CloseDevice() { fHandle.Close(); }

std::int32_t TyrnDeviceController::ReadDevice(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) {
  return fHandle.Read(aBuffer, aTimeoutMs);
}

std::int32_t TyrnDeviceController::WriteDevice(std::span<const std::uint8_t> aBuffer, std::int32_t aTimeoutMs) {
  return fHandle.Write(aBuffer, aTimeoutMs);
}

// The running flag is stored before Started, so StartThread's wait also covers it. An exception
// escaping a std::thread would terminate the process, so Execute's exceptions are caught and
// reported here.
void TyrnDeviceController::ThreadBody(TCThread& aThread) {
  fHandle.fControllerRunning.store(1, std::memory_order_release);
  aThread.Started();
  try {
    Execute();
  } catch (...) {
    // The loop ends; the device is still closed below.
    yrnReportEventError("TyrnDeviceController.Execute", std::current_exception());
  }
  // Terminated turns true before CloseDevice runs, so it means the loop has ended, not that the
  // device is closed.
  fTerminated.store(true, std::memory_order_release);
  try {
    CloseDevice();
  } catch (...) {
    yrnReportEventError("TyrnDeviceController.CloseDevice", std::current_exception());
  }
}

void TyrnDeviceController::StartThread() {
  if (fThread) {
    return;
  }
  // The flags are reset so a controller whose thread was stopped and reset can be started again.
  fStop.store(false, std::memory_order_release);
  fTerminated.store(false, std::memory_order_release);
  fThread = std::make_unique<TCThread>(*this);
  fThread->WaitRunning();
}

void TyrnDeviceController::StopThread() {
  if (!fThread) {
    return;
  }
  {
    // Storing the flag under fPauseLock means a PauseOrStop cannot check the predicate, miss the
    // store and then sleep through the notify.
    std::lock_guard lock(fPauseLock);
    fStop.store(true, std::memory_order_release);
  }
  fPauseWake.notify_all();
  fThread->WaitFor();
  fThread.reset();
}

void TyrnDeviceController::PauseOrStop(std::uint32_t aMilliseconds) {
  std::unique_lock lock(fPauseLock);
  // The predicate makes the wait return at once when the stop flag is already set and absorbs
  // spurious wakeups.
  fPauseWake.wait_for(lock, std::chrono::milliseconds(aMilliseconds), [this] { return Stopping(); });
}

}  // namespace yrn
