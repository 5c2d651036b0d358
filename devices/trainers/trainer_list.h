// The list of the maker's USB roller trainers attached to the computer.
//
// A scan enumerates the maker's raw HID devices, takes the first trainer
// (class 1, model 1 or 2) the system lists that is not in the list yet,
// reserves a shared session for it and only then adds its handle, so that
// a failed reservation leaves the list unchanged and no controller can
// write a session that is not its own. The list only grows: an unplugged
// trainer keeps its handle, controller and session, and plugging it in
// again adds nothing.
//
// Threads: every operation runs on the owner's thread (the UI thread);
// RequestRescan may be called from any thread (an arrival monitor's).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/dorv/dorv_controller.h"
#include "devices/usb/hid_device.h"
#include "devices/usb/raw_hid.h"

namespace qtn {

class TqtnBikeTrainerHandleUSB : public yrn::TyrnRawHidHandleKestovar {
 public:
  // aBackend null: the hidapi backend. The context goes to the controllers.
  explicit TqtnBikeTrainerHandleUSB(std::shared_ptr<yrn::IyrnHidBackend> aBackend = nullptr,
                                    TqtnDorvControllerContext aContext = {});
  ~TqtnBikeTrainerHandleUSB() override;

  // Model 1: a TqtnDorvControllerUSB_V1, model 2: a TqtnDorvControllerUSB_V2,
  // given the serial string and this handle's session. None for any other
  // model, and none while the handle has no session.
  std::unique_ptr<yrn::TyrnDeviceController> CreateController() override;
  std::unique_ptr<yrn::TyrnDeviceHandle> Create() const override;

  // Stores the session and hands it to a running controller too.
  void SetSessionIndex(std::int32_t aIndex);
  std::int32_t SessionIndex() const { return fSessionIndex; }

 private:
  TqtnDorvControllerContext fContext;
  std::int32_t fSessionIndex = -1;  // -1: no session yet
};

class TQtnBikeTrainers {
 public:
  // aBackend null: the hidapi backend; aContext.Sessions null: the
  // process's session table.
  explicit TQtnBikeTrainers(std::shared_ptr<yrn::IyrnHidBackend> aBackend = nullptr,
                            TqtnDorvControllerContext aContext = {});
  // Stops every controller, then frees the handles.
  ~TQtnBikeTrainers();
  TQtnBikeTrainers(const TQtnBikeTrainers&) = delete;
  TQtnBikeTrainers& operator=(const TQtnBikeTrainers&) = delete;

  std::int32_t Count() const { return fTrainerList.Count(); }
  // Raises EyrnListRange outside 0..Count-1.
  TqtnBikeTrainerHandleUSB* Items(std::int32_t aIndex) const;
  // Runs for every trainer added, after it has its session.
  void SetOnChanged(yrn::TyrnDeviceHandleList::TOnChanged aOnChanged);

  // The scan. Raises EyrnRawHidException when the HID library cannot be
  // used and "TqtnSharedSession.NewSession: too many sessions" when no
  // session is left for a new trainer; the list is then unchanged.
  void EnumerateUSB();
  void Rescan() { EnumerateUSB(); }
  // Starts the controller of every trainer that has none running; the
  // number of trainers with a controller afterwards.
  std::int32_t StartControllers();

  // Any thread: asks for a rescan (a device arrived).
  void RequestRescan() { fRescanRequested.store(true, std::memory_order_release); }
  // Owner thread: rescans when asked to; true when it did.
  bool RescanIfRequested();

 private:
  std::shared_ptr<yrn::IyrnHidBackend> fBackend;
  TqtnDorvControllerContext fContext;
  TqtnSharedSession& fSessions;
  yrn::TyrnRawHidHandleList fTrainerList;
  std::atomic<bool> fRescanRequested{false};
};

}  // namespace qtn
