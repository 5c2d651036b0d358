// Bases of the trainer controllers that run on a device controller thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "devices/usb/device.h"

namespace qtn {

class TqtnBikeController : public yrn::TyrnDeviceController {
 public:
  using yrn::TyrnDeviceController::TyrnDeviceController;

  // The device's serial string; a trainer controller parses it here.
  virtual void SetSerialNumber(const std::string& /*aSerial*/) {}

  // The shared session this controller writes (any thread; the loop reads
  // it once per cycle).
  std::int32_t SessionIndex() const { return fSessionIndex.load(std::memory_order_acquire); }
  void SetSessionIndex(std::int32_t aIndex) { fSessionIndex.store(aIndex, std::memory_order_release); }

 protected:
  std::atomic<std::int32_t> fSessionIndex{0};
};

class TqtnBikeControllerUSB : public TqtnBikeController {
 public:
  using TqtnBikeController::TqtnBikeController;
};

}  // namespace qtn
