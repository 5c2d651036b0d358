// Devices that a dedicated thread drives: a handle per physical device, a
// list of handles filled by enumeration and merged into a long-lived list,
// and a controller that runs the device's protocol loop on its own thread.
//
// The handle creates its controller, so the class of the handle decides
// which protocol runs a device. Lifecycle:
//
//   handle.StartController();  // creates the controller, starts its thread,
//                              // returns once the thread runs
//   handle.StopController();   // sets the stop flag, waits for the loop to
//                              // end and the device to be closed, frees it
//
// Threads: StartController, StopController, StopControllers and Merge run on
// the thread that owns the list (the UI thread). The controller's Execute
// and the handle's Open, Read, Write and the final Close run only on the
// controller thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace yrn {

class TyrnDeviceController;

class TyrnDeviceHandle {
 public:
  TyrnDeviceHandle() = default;
  TyrnDeviceHandle(const TyrnDeviceHandle&) = delete;
  TyrnDeviceHandle& operator=(const TyrnDeviceHandle&) = delete;
  // Stops the controller. A class that implements the I/O operations must
  // stop it in its own destructor too, before its part of the object goes.
  virtual ~TyrnDeviceHandle();

  virtual bool IsOpen() const = 0;
  // The identity: handles are the same device exactly when their ids match.
  virtual std::string Id() const { return fId; }
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // Bytes read (at most aBuffer.size()) or -1.
  virtual std::int32_t Read(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) = 0;
  // Bytes written or -1.
  virtual std::int32_t Write(std::span<const std::uint8_t> aBuffer, std::int32_t aTimeoutMs) = 0;
  // A new controller for this handle; null when this device has none.
  virtual std::unique_ptr<TyrnDeviceController> CreateController();
  // A new handle of this handle's own class (the class's factory).
  virtual std::unique_ptr<TyrnDeviceHandle> Create() const = 0;

  // Creates and starts the controller and waits until its thread runs.
  // Does nothing (returns true) when a controller exists; returns false
  // when the handle could not create one.
  bool StartController();
  // Stops and frees the controller; nothing without one.
  void StopController();

  TyrnDeviceController* Controller() const { return fController.get(); }
  bool ControllerRunning() const { return fControllerRunning.load(std::memory_order_acquire) != 0; }

 protected:
  std::string fId;

 private:
  friend class TyrnDeviceController;
  std::unique_ptr<TyrnDeviceController> fController;
  std::atomic<std::uint8_t> fControllerRunning{0};
};

// Answer of an enumeration filter about one candidate.
enum TyrnDeviceFilterAnswer : std::uint8_t {
  dfTake = 0,         // add it and go on
  dfTakeAndStop = 1,  // add it and end the enumeration
  dfSkip = 2,         // drop it and go on
};

using TyrnDeviceFilter = std::function<TyrnDeviceFilterAnswer(TyrnDeviceHandle& aCandidate)>;

// The class of the handles a list makes: a factory of new handles.
using TyrnDeviceHandleClass = std::function<std::unique_ptr<TyrnDeviceHandle>()>;

// An ordered list that owns its handles. Merge leaves empty places (null)
// in the list it takes handles from.
class TyrnDeviceHandleList {
 public:
  using TOnChanged = std::function<void(TyrnDeviceHandle& aAdded)>;

  // aHandleClass may be empty for a list that only receives merged handles.
  explicit TyrnDeviceHandleList(TyrnDeviceHandleClass aHandleClass = {});
  TyrnDeviceHandleList(const TyrnDeviceHandleList&) = delete;
  TyrnDeviceHandleList& operator=(const TyrnDeviceHandleList&) = delete;
  virtual ~TyrnDeviceHandleList();

  virtual bool SameDevice(const TyrnDeviceHandle& aA, const TyrnDeviceHandle& aB) const;
  // A new handle of the list's class; null for a list without a class.
  virtual std::unique_ptr<TyrnDeviceHandle> NewHandle() const;

  // Frees every handle (their controllers stop first).
  void Clear();
  void StopControllers();
  // Clear, then add the present devices the filter takes. A list without a
  // handle class cannot enumerate: it stays as it is.
  void Enumerate(const TyrnDeviceFilter& aFilter = {});
  std::int32_t Count() const { return static_cast<std::int32_t>(fItems.size()); }
  // Raises EyrnListRange outside 0..Count-1; null at a place Merge emptied.
  TyrnDeviceHandle* Items(std::int32_t aIndex) const;
  // The first index whose handle is the same device; false when none.
  bool Find(const TyrnDeviceHandle& aHandle, std::int32_t& aIndex) const;
  // From the other list's last handle to its first: a device not found
  // here is taken over and added. Handles of known devices stay there.
  void Merge(TyrnDeviceHandleList& aOther);
  void Add(std::unique_ptr<TyrnDeviceHandle> aHandle);
  // Takes a handle out, leaving its place empty.
  std::unique_ptr<TyrnDeviceHandle> Extract(std::int32_t aIndex);

  void SetOnChanged(TOnChanged aOnChanged) { fOnChanged = std::move(aOnChanged); }
  bool HasHandleClass() const { return static_cast<bool>(fHandleClass); }

 protected:
  // Adds the present devices that the filter takes.
  virtual void DoEnumerate(const TyrnDeviceFilter& aFilter) = 0;
  virtual void HandleAdded(TyrnDeviceHandle& aHandle);

  TyrnDeviceHandleClass fHandleClass;

 private:
  std::vector<std::unique_ptr<TyrnDeviceHandle>> fItems;
  TOnChanged fOnChanged;
};

// The protocol loop of one device on its own thread.
class TyrnDeviceController {
 public:
  explicit TyrnDeviceController(TyrnDeviceHandle& aHandle);
  TyrnDeviceController(const TyrnDeviceController&) = delete;
  TyrnDeviceController& operator=(const TyrnDeviceController&) = delete;
  // Stops the thread. A descendant whose Execute uses its own members must
  // call StopThread in its own destructor.
  virtual ~TyrnDeviceController();

  // The protocol loop, on the controller thread. Must look at Stopping()
  // at least once per bounded step. The base waits until stopped.
  virtual void Execute();

  bool OpenDevice();
  void CloseDevice();
  std::int32_t ReadDevice(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs);
  std::int32_t WriteDevice(std::span<const std::uint8_t> aBuffer, std::int32_t aTimeoutMs);

  // Starts the thread; returns once the thread runs (its first act sets the
  // handle's running flag).
  void StartThread();
  // Sets the stop flag, wakes a pause, waits for the thread to end.
  void StopThread();

  bool Stopping() const { return fStop.load(std::memory_order_acquire); }
  // True once the thread's loop has ended (set before the device is closed).
  bool Terminated() const { return fTerminated.load(std::memory_order_acquire); }
  // Waits up to aMilliseconds of real time, less when the stop flag is set.
  void PauseOrStop(std::uint32_t aMilliseconds);

  TyrnDeviceHandle& Handle() const { return fHandle; }

 private:
  class TCThread;
  void ThreadBody(TCThread& aThread);

  TyrnDeviceHandle& fHandle;
  std::unique_ptr<TCThread> fThread;
  std::atomic<bool> fStop{false};
  std::atomic<bool> fTerminated{false};
  std::mutex fPauseLock;
  std::condition_variable fPauseWake;
};

}  // namespace yrn
