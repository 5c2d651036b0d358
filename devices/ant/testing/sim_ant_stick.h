// A simulated ANT USB stick for tests, in virtual time.
//
// It checks every message written to it (sync, length, checksum; a bad one
// is answered with a serial error message 0xAE), answers reset, capability,
// configuration, channel status and channel id requests as a real stick
// does, and while a channel tracks one of its attached devices it sends that
// device's broadcast pages at the channel period. Reads advance the manual
// clock to the next thing the stick has to say (or by the whole time-out),
// so a worker driven pass by pass runs in virtual time.
//
// Knobs: split transfers, a corrupted byte, silence, unplug (also in the
// middle of a read) and replug.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "devices/ant/ant_transport.h"
#include "devices/ant/testing/sim_ant_devices.h"
#include "support/platform/clock.h"

namespace yrn {

class TyrnSimAntStick : public std::enable_shared_from_this<TyrnSimAntStick> {
 public:
  // aDeviceKey: the network key the attached devices use (a channel finds
  // them only on a network that was given this key).
  TyrnSimAntStick(TyrnManualClock& aClock, std::array<std::uint8_t, 8> aDeviceKey);

  // Devices within reach of the stick, in the order a search finds them.
  void Attach(std::shared_ptr<TyrnSimAntDevice> aDevice);
  void Detach(const std::shared_ptr<TyrnSimAntDevice>& aDevice);

  // Knobs.
  void SetCapabilities(std::uint8_t aChannels, std::uint8_t aNetworks);
  void SetStrings(TyrnUsbStrings aStrings);
  // Every read returns at most aBytes bytes (0: whole messages as queued).
  void SetMaxTransferBytes(std::size_t aBytes);
  // Flips aMask in byte aIndex of the bytes the next read returns.
  void CorruptNextRead(std::size_t aIndex, std::uint8_t aMask = 0x01);
  // A silent stick takes messages but answers nothing and sends no data;
  // with aUntilReset a system reset brings it back.
  void SetSilent(bool aSilent, bool aUntilReset = false);
  // Bytes the next reads return, before anything else (framing tests).
  void InjectBytes(std::span<const std::uint8_t> aBytes);
  void Unplug();
  // The next read waits half its time-out, then the stick is gone.
  void UnplugDuringNextRead();
  // Plugged in again, in its power-on state.
  void Replug();

  // Inspection.
  bool Plugged() const;
  // Every message written, whole (sync to checksum), in order.
  std::vector<std::vector<std::uint8_t>> Written() const;
  void ClearWritten();
  std::size_t BadWrites() const;
  std::size_t Resets() const;
  // 0 unassigned, 1 assigned, 2 searching, 3 tracking.
  std::uint8_t ChannelState(std::uint8_t aChannel) const;
  // Device number the channel tracks (0 when none).
  std::uint16_t TrackedDevice(std::uint8_t aChannel) const;
  // True when the stick has something to say now (a read would return at
  // once without moving the clock).
  bool DataWaiting();
  // Seconds since the stick was made, on its clock.
  double Time() const;

  // Used by the provider.
  std::shared_ptr<IyrnAntTransport> OpenSession();

 private:
  class TSession;
  struct TChannel {
    std::uint8_t fState = 0;
    std::uint8_t fType = 0;
    std::uint8_t fNetwork = 0;
    std::uint16_t fDeviceNumber = 0;
    std::uint8_t fDeviceType = 0;
    std::uint8_t fTransmissionType = 0;
    std::uint16_t fPeriod = 8192;
    std::uint8_t fRfChannel = 66;
    std::uint8_t fSearchTimeout = 10;
    std::uint16_t fWaveform = 0;
    double fNextTime = 0;
    double fSearchStart = 0;
    std::shared_ptr<TyrnSimAntDevice> fTracked;
    std::vector<std::uint8_t> fBurst;
  };

  TyrnUsbResult Read(std::uint32_t aSession, std::span<std::uint8_t> aBuffer, unsigned aTimeoutMs);
  TyrnUsbResult Write(std::uint32_t aSession, std::span<const std::uint8_t> aData);
  TyrnUsbStrings Strings(std::uint32_t aSession) const;
  void CloseSession(std::uint32_t aSession);

  double NowLocked() const;
  void AdvanceTo(double aTime);
  void PowerOn();
  void Emit(std::uint8_t aId, std::initializer_list<std::uint8_t> aPayload);
  void EmitBytes(std::uint8_t aId, std::span<const std::uint8_t> aPayload);
  void Respond(std::uint8_t aChannel, std::uint8_t aId, std::uint8_t aCode);
  void Handle(std::uint8_t aId, std::span<const std::uint8_t> aPayload);
  void RunChannels(double aNow);
  double NextDue() const;
  std::shared_ptr<TyrnSimAntDevice> FindDevice(const TChannel& aChannel) const;
  bool Reachable(const std::shared_ptr<TyrnSimAntDevice>& aDevice) const;
  std::uint8_t ChannelStatus(const TChannel& aChannel) const;

  mutable std::mutex fLock;
  TyrnManualClock& fClock;
  const std::uint64_t fStartNs;
  const std::array<std::uint8_t, 8> fDeviceKey;
  std::vector<std::shared_ptr<TyrnSimAntDevice>> fDevices;
  std::array<TChannel, 16> fChannels{};
  std::array<std::array<std::uint8_t, 8>, 8> fKeys{};
  std::uint8_t fChannelCount = 8;
  std::uint8_t fNetworkCount = 8;
  TyrnUsbStrings fStrings{"Dynastream Innovations", "ANT USBStick2", "123"};
  std::deque<std::uint8_t> fOutput;
  std::size_t fMaxTransfer = 0;
  std::optional<std::pair<std::size_t, std::uint8_t>> fCorrupt;
  bool fSilent = false;
  bool fSilentUntilReset = false;
  bool fPlugged = true;
  bool fUnplugDuringRead = false;
  std::uint32_t fSession = 0;
  bool fSessionOpen = false;
  std::vector<std::vector<std::uint8_t>> fWritten;
  std::size_t fBadWrites = 0;
  std::size_t fResets = 0;
};

// Finds the simulated stick under one USB product number.
class TyrnSimAntStickProvider final : public IyrnAntStickProvider {
 public:
  explicit TyrnSimAntStickProvider(std::shared_ptr<TyrnSimAntStick> aStick,
                                   std::uint16_t aProduct = yrnAntStickProduct1)
      : fStick(std::move(aStick)), fProduct(aProduct) {}

  void SetDriverAvailable(bool aValue);
  bool DriverAvailable() override;
  std::shared_ptr<IyrnAntTransport> Open(std::uint16_t aVendor, std::uint16_t aProduct) override;

  // Product numbers asked for, in order.
  std::vector<std::uint16_t> Tries() const;
  std::size_t Opens() const;

 private:
  mutable std::mutex fLock;
  std::shared_ptr<TyrnSimAntStick> fStick;
  const std::uint16_t fProduct;
  bool fDriverAvailable = true;
  std::vector<std::uint16_t> fTries;
  std::size_t fOpens = 0;
};

}  // namespace yrn
