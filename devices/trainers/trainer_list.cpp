#include "devices/trainers/trainer_list.h"

#include <typeinfo>

namespace qtn {

// ---------------------------------------------------------------------------
// TqtnBikeTrainerHandleUSB

TqtnBikeTrainerHandleUSB::TqtnBikeTrainerHandleUSB(std::shared_ptr<yrn::IyrnHidBackend> aBackend,
                                                   TqtnDorvControllerContext aContext)
    : TyrnRawHidHandleKestovar(std::move(aBackend)), fContext(std::move(aContext)) {}

TqtnBikeTrainerHandleUSB::~TqtnBikeTrainerHandleUSB() {
  // The controller uses this handle's I/O: stop it while all of it exists.
  StopController();
}

std::unique_ptr<yrn::TyrnDeviceHandle> TqtnBikeTrainerHandleUSB::Create() const {
  return std::make_unique<TqtnBikeTrainerHandleUSB>(fBackend, fContext);
}

std::unique_ptr<yrn::TyrnDeviceController> TqtnBikeTrainerHandleUSB::CreateController() {
  if (fSessionIndex < 0) {
    return nullptr;  // never a controller that would write someone else's session
  }
  std::unique_ptr<TqtnDorvControllerUSB> controller;
  switch (fModel) {
    case 1:
      controller = std::make_unique<TqtnDorvControllerUSB_V1>(*this, fContext);
      break;
    case 2:
      controller = std::make_unique<TqtnDorvControllerUSB_V2>(*this, fContext);
      break;
    default:
      return nullptr;
  }
  controller->SetSerialNumber(fSerialNumber);
  controller->SetSessionIndex(fSessionIndex);
  return controller;
}

void TqtnBikeTrainerHandleUSB::SetSessionIndex(std::int32_t aIndex) {
  fSessionIndex = aIndex;
  if (auto* controller = dynamic_cast<TqtnBikeController*>(Controller())) {
    controller->SetSessionIndex(aIndex);
  }
}

// ---------------------------------------------------------------------------
// TQtnBikeTrainers

TQtnBikeTrainers::TQtnBikeTrainers(std::shared_ptr<yrn::IyrnHidBackend> aBackend,
                                   TqtnDorvControllerContext aContext)
    : fBackend(aBackend ? std::move(aBackend) : yrn::yrnHidApiBackend()),
      fContext(std::move(aContext)),
      fSessions(fContext.Sessions != nullptr ? *fContext.Sessions : TqtnSharedSession::Process()),
      fTrainerList({}, fBackend) {}

TQtnBikeTrainers::~TQtnBikeTrainers() { fTrainerList.StopControllers(); }

TqtnBikeTrainerHandleUSB* TQtnBikeTrainers::Items(std::int32_t aIndex) const {
  return dynamic_cast<TqtnBikeTrainerHandleUSB*>(fTrainerList.Items(aIndex));
}

void TQtnBikeTrainers::SetOnChanged(yrn::TyrnDeviceHandleList::TOnChanged aOnChanged) {
  fTrainerList.SetOnChanged(std::move(aOnChanged));
}

void TQtnBikeTrainers::EnumerateUSB() {
  TqtnDorvControllerContext context = fContext;
  context.Sessions = &fSessions;
  auto backend = fBackend;
  yrn::TyrnRawHidHandleList scan(
      [backend, context]() -> std::unique_ptr<yrn::TyrnDeviceHandle> {
        return std::make_unique<TqtnBikeTrainerHandleUSB>(backend, context);
      },
      fBackend);
  // The first trainer of model 1 or 2 that the list does not hold yet; a
  // trainer already listed is passed over, so a second trainer is found by
  // the next scan.
  scan.Enumerate([this](yrn::TyrnDeviceHandle& aCandidate) {
    if (typeid(aCandidate) != typeid(TqtnBikeTrainerHandleUSB)) {
      return yrn::dfSkip;
    }
    auto& trainer = static_cast<TqtnBikeTrainerHandleUSB&>(aCandidate);
    if (!trainer.ParseSerialNumber() || trainer.DeviceClass() != 1 || (trainer.Model() != 1 && trainer.Model() != 2)) {
      return yrn::dfSkip;
    }
    std::int32_t index = 0;
    if (fTrainerList.Find(aCandidate, index)) {
      return yrn::dfSkip;
    }
    return yrn::dfTakeAndStop;
  });
  // The session first: should the table be full, the exception leaves the
  // trainer out of the list (the scan list frees it).
  for (std::int32_t i = 0; i < scan.Count(); ++i) {
    auto* trainer = dynamic_cast<TqtnBikeTrainerHandleUSB*>(scan.Items(i));
    std::int32_t index = 0;
    if (trainer != nullptr && !fTrainerList.Find(*trainer, index)) {
      trainer->SetSessionIndex(fSessions.NewSession());
    }
  }
  fTrainerList.Merge(scan);
}

std::int32_t TQtnBikeTrainers::StartControllers() {
  std::int32_t started = 0;
  for (std::int32_t i = 0; i < fTrainerList.Count(); ++i) {
    yrn::TyrnDeviceHandle* handle = fTrainerList.Items(i);
    // A handle without a controller of its model is left as it is.
    if (handle != nullptr && handle->StartController()) {
      ++started;
    }
  }
  return started;
}

bool TQtnBikeTrainers::RescanIfRequested() {
  if (!fRescanRequested.exchange(false, std::memory_order_acq_rel)) {
    return false;
  }
  EnumerateUSB();
  return true;
}

}  // namespace qtn
