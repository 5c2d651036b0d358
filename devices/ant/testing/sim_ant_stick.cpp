/*
 * Simulates a USB ANT stick on a manual clock. Host writes are split into framed messages, which
 * Handle applies to the channels and network keys; every reply and broadcast is framed by
 * EmitBytes into one output buffer that reads drain. Simulated time moves only inside Read, which
 * advances the clock to the next due channel slot or to the read's deadline. RunChannels then lets
 * each searching channel find a matching attached device, and lets each tracking channel emit that
 * device's page for each elapsed period. Sessions are numbered: opening, unplugging and replugging
 * bump the number so that older TSession handles read as gone. The public methods take fLock, and
 * the helpers they call expect it held.
 */
#include "devices/ant/testing/sim_ant_stick.h"

#include <algorithm>
#include <cmath>

namespace yrn {

namespace {

// Every message, written or emitted, is this byte, the payload length, the message id, the payload
// and an XOR checksum.
constexpr std::uint8_t kSync = 0xA4;
constexpr std::uint8_t kNoError = 0x00;
// Codes carried in the third byte of a 0x40 channel response.
constexpr std::uint8_t kWrongState = 0x15;
constexpr std::uint8_t kNotOpened = 0x16;
constexpr std::uint8_t kInvalidMessage = 0x28;
constexpr std::uint8_t kInvalidNetwork = 0x29;
// Put in the message-id position of a 0x40 reply, marking it as a channel event rather than an
// answer to a command.
constexpr std::uint8_t kEvent = 0x01;
// FindDevice matches devices only on this RF channel.
constexpr std::uint8_t kAntPlusRf = 57;

// ChannelStatus keeps only the low two bits of the state, which is enough for these four values.
enum : std::uint8_t { kUnassigned = 0, kAssigned = 1, kSearching = 2, kTracking = 3 };

// Over sync, length, id and payload this yields the checksum byte, so over a whole valid message
// it yields 0.
std::uint8_t Xor(std::span<const std::uint8_t> aBytes) {
  std::uint8_t lSum = 0;
  for (const std::uint8_t lByte : aBytes) lSum ^= lByte;
  return lSum;
}

}  // namespace

// One opening of the stick; transfers fail once it is closed.
class TyrnSimAntStick::TSession final : public IyrnAntTransport {
 public:
  // Holding the stick by shared_ptr keeps it alive as long as any handle; aSession is the stick's
  // session number at opening.
  TSession(std::shared_ptr<TyrnSimAntStick> aStick, std::uint32_t aSession)
      : fStick(std::move(aStick)), fSession(aSession) {}
  // Closing from the destructor affects the stick only while this is still its current session,
  // since CloseSession compares numbers.
  ~TSession() override { Close(); }
  TyrnUsbResult Read(std::span<std::uint8_t> aBuffer, unsigned aTimeoutMs) override {
    return fStick->Read(fSession, aBuffer, aTimeoutMs);
  }
  // The timeout is ignored because writes complete at once.
  TyrnUsbResult Write(std::span<const std::uint8_t> aData, unsigned) override {
    return fStick->Write(fSession, aData);
  }
  TyrnUsbStrings Strings() override { return fStick->Strings(fSession); }
  void Close() override { fStick->CloseSession(fSession); }

 private:
  std::shared_ptr<TyrnSimAntStick> fStick;
  std::uint32_t fSession;
};

// Recording the clock at construction makes the stick's time start at 0 seconds.
TyrnSimAntStick::TyrnSimAntStick(TyrnManualClock& aClock, std::array<std::uint8_t, 8> aDeviceKey)
    : fClock(aClock), fStartNs(aClock.Nanoseconds()), fDeviceKey(aDeviceKey) {
  PowerOn();
}

void TyrnSimAntStick::Attach(std::shared_ptr<TyrnSimAntDevice> aDevice) {
  std::lock_guard lGuard(fLock);
  fDevices.push_back(std::move(aDevice));
}

void TyrnSimAntStick::Detach(const std::shared_ptr<TyrnSimAntDevice>& aDevice) {
  std::lock_guard lGuard(fLock);
  // A channel still tracking the removed device loses it at its next due slot, because Reachable
  // checks fDevices.
  fDevices.erase(std::remove(fDevices.begin(), fDevices.end(), aDevice), fDevices.end());
}

void TyrnSimAntStick::SetCapabilities(std::uint8_t aChannels, std::uint8_t aNetworks) {
  std::lock_guard lGuard(fLock);
  // Clamping to the array sizes keeps RunChannels and Handle from indexing past fChannels or
  // fKeys.
  fChannelCount = std::min<std::uint8_t>(aChannels, static_cast<std::uint8_t>(fChannels.size()));
  fNetworkCount = std::min<std::uint8_t>(aNetworks, static_cast<std::uint8_t>(fKeys.size()));
}

void TyrnSimAntStick::SetStrings(TyrnUsbStrings aStrings) {
  std::lock_guard lGuard(fLock);
  fStrings = std::move(aStrings);
}

void TyrnSimAntStick::SetMaxTransferBytes(std::size_t aBytes) {
  std::lock_guard lGuard(fLock);
  fMaxTransfer = aBytes;
}

void TyrnSimAntStick::CorruptNextRead(std::size_t aIndex, std::uint8_t aMask) {
  std::lock_guard lGuard(fLock);
  // Only one corruption is pending, so a second call replaces the first. The next successful Read
  // applies it, and drops it without effect when the index is past the bytes that read returned.
  fCorrupt = std::make_pair(aIndex, aMask);
}

// Going silent drops the pending output, and EmitBytes discards everything new until the silence
// ends. The until-reset flag lets a system reset (0x4A) end it.
void TyrnSimAntStick::SetSilent(bool aSilent, bool aUntilReset) {
  std::lock_guard lGuard(fLock);
  fSilent = aSilent;
  fSilentUntilReset = aSilent && aUntilReset;
  if (aSilent) fOutput.clear();
}

// The bytes are appended unframed, so a test can feed the host malformed data.
void TyrnSimAntStick::InjectBytes(std::span<const std::uint8_t> aBytes) {
  std::lock_guard lGuard(fLock);
  fOutput.insert(fOutput.end(), aBytes.begin(), aBytes.end());
}

void TyrnSimAntStick::Unplug() {
  std::lock_guard lGuard(fLock);
  fPlugged = false;
  fSessionOpen = false;
  ++fSession;  // handles of the old plug-in read as gone
  fOutput.clear();
}

// The next Read then moves the clock on by half its timeout, unplugs and returns Gone.
void TyrnSimAntStick::UnplugDuringNextRead() {
  std::lock_guard lGuard(fLock);
  fUnplugDuringRead = true;
}

void TyrnSimAntStick::Replug() {
  std::lock_guard lGuard(fLock);
  fPlugged = true;
  fSessionOpen = false;
  ++fSession;
  fSilent = false;
  // The channels and keys start over as at power-on, but fResets is not counted.
  PowerOn();
}

bool TyrnSimAntStick::Plugged() const {
  std::lock_guard lGuard(fLock);
  return fPlugged;
}

std::vector<std::vector<std::uint8_t>> TyrnSimAntStick::Written() const {
  std::lock_guard lGuard(fLock);
  return fWritten;
}

void TyrnSimAntStick::ClearWritten() {
  std::lock_guard lGuard(fLock);
  fWritten.clear();
}

std::size_t TyrnSimAntStick::BadWrites() const {
  std::lock_guard lGuard(fLock);
  return fBadWrites;
}

std::size_t TyrnSimAntStick::Resets() const {
  std::lock_guard lGuard(fLock);
  return fResets;
}

std::uint8_t TyrnSimAntStick::ChannelState(std::uint8_t aChannel) const {
  std::lock_guard lGuard(fLock);
  // A channel number out of range reads as 0, the same as unassigned.
  return aChannel < fChannels.size() ? fChannels[aChannel].fState : 0;
}

std::uint16_t TyrnSimAntStick::TrackedDevice(std::uint8_t aChannel) const {
  std::lock_guard lGuard(fLock);
  // Returns 0 when nothing is tracked, which cannot be told apart from a device numbered 0.
  if (aChannel >= fChannels.size() || !fChannels[aChannel].fTracked) return 0;
  return fChannels[aChannel].fTracked->DeviceNumber();
}

bool TyrnSimAntStick::DataWaiting() {
  std::lock_guard lGuard(fLock);
  if (!fPlugged || !fSessionOpen) return false;
  // Runs the channels up to the current time without moving the clock, so pages that fell due
  // after an outside clock advance are queued.
  RunChannels(NowLocked());
  return !fOutput.empty();
}

double TyrnSimAntStick::Time() const {
  std::lock_guard lGuard(fLock);
  return NowLocked();
}

std::shared_ptr<IyrnAntTransport> TyrnSimAntStick::OpenSession() {
  std::lock_guard lGuard(fLock);
  if (!fPlugged) return nullptr;
  // Each opening gets a fresh number, so a handle from an earlier opening reads Gone.
  ++fSession;
  fSessionOpen = true;
  return std::make_shared<TSession>(shared_from_this(), fSession);
}

void TyrnSimAntStick::CloseSession(std::uint32_t aSession) {
  std::lock_guard lGuard(fLock);
  // A stale session's close leaves the current one open.
  if (aSession == fSession) fSessionOpen = false;
}

double TyrnSimAntStick::NowLocked() const {
  // Seconds since construction on the manual clock.
  return static_cast<double>(fClock.Nanoseconds() - fStartNs) / 1e9;
}

void TyrnSimAntStick::AdvanceTo(double aTime) {
  const double lNow = NowLocked();
  // Rounding up makes NowLocked reach at least aTime, so RunChannels sees a slot at aTime as due.
  // The clock never moves backwards.
  if (aTime > lNow) fClock.AdvanceNanoseconds(static_cast<std::uint64_t>(std::ceil((aTime - lNow) * 1e9)));
}

void TyrnSimAntStick::PowerOn() {
  // The host must assign channels and set network keys again after this.
  for (TChannel& lChannel : fChannels) lChannel = TChannel{};
  for (auto& lKey : fKeys) lKey.fill(0);
  fOutput.clear();
}

// Example: Respond(0, 0x42, 0) frames A4 03 40 00 42 00 followed by checksum A5, the XOR of the
// six bytes before it.
void TyrnSimAntStick::EmitBytes(std::uint8_t aId, std::span<const std::uint8_t> aPayload) {
  if (fSilent) return;
  std::vector<std::uint8_t> lMessage{kSync, static_cast<std::uint8_t>(aPayload.size()), aId};
  lMessage.insert(lMessage.end(), aPayload.begin(), aPayload.end());
  lMessage.push_back(Xor(lMessage));
  fOutput.insert(fOutput.end(), lMessage.begin(), lMessage.end());
}

void TyrnSimAntStick::Emit(std::uint8_t aId, std::initializer_list<std::uint8_t> aPayload) {
  EmitBytes(aId, std::span<const std::uint8_t>(aPayload.begin(), aPayload.size()));
}

void TyrnSimAntStick::Respond(std::uint8_t aChannel, std::uint8_t aId, std::uint8_t aCode) {
  Emit(0x40, {aChannel, aId, aCode});
}

// Packs type, network and state. Example: type 0, network 1, tracking (3) gives 0<<4 | 1<<2 | 3 =
// 0x07.
std::uint8_t TyrnSimAntStick::ChannelStatus(const TChannel& aChannel) const {
  return static_cast<std::uint8_t>((aChannel.fType << 4) | ((aChannel.fNetwork & 0x03) << 2) |
                                   (aChannel.fState & 0x03));
}

// A device counts as reachable only while it is in range and still attached.
bool TyrnSimAntStick::Reachable(const std::shared_ptr<TyrnSimAntDevice>& aDevice) const {
  return aDevice && aDevice->InRange() &&
         std::find(fDevices.begin(), fDevices.end(), aDevice) != fDevices.end();
}

std::shared_ptr<TyrnSimAntDevice> TyrnSimAntStick::FindDevice(const TChannel& aChannel) const {
  // Zero search fields act as wildcards, and the first match in attach order wins. The network's
  // key must equal the stick's device key.
  if (aChannel.fRfChannel != kAntPlusRf || fKeys[aChannel.fNetwork] != fDeviceKey) return nullptr;
  for (const auto& lDevice : fDevices) {
    if (!lDevice->InRange()) continue;
    if (aChannel.fDeviceType != 0 && lDevice->DeviceType() != aChannel.fDeviceType) continue;
    if (aChannel.fDeviceNumber != 0 && lDevice->DeviceNumber() != aChannel.fDeviceNumber) continue;
    if (aChannel.fTransmissionType != 0 && lDevice->TransmissionType() != aChannel.fTransmissionType) continue;
    return lDevice;
  }
  return nullptr;
}

// Each loop pass handles one slot at fNextTime rather than at aNow. After a long gap, every missed
// slot is therefore replayed, and each page is computed with its own time.
void TyrnSimAntStick::RunChannels(double aNow) {
  for (std::size_t i = 0; i < fChannelCount; ++i) {
    TChannel& lChannel = fChannels[i];
    const auto lNumber = static_cast<std::uint8_t>(i);
    const double lPeriod = lChannel.fPeriod / 32768.0;
    while ((lChannel.fState == kSearching || lChannel.fState == kTracking) && lChannel.fNextTime <= aNow) {
      if (lChannel.fState == kTracking) {
        if (!Reachable(lChannel.fTracked)) {
          // Lost the device: back to searching.
          lChannel.fTracked.reset();
          lChannel.fState = kSearching;
          lChannel.fSearchStart = lChannel.fNextTime;
          Emit(0x40, {lNumber, kEvent, 0x08});
          continue;
        }
        // The page is taken at the slot's time, not at aNow.
        const TyrnSimAntPage lPage = lChannel.fTracked->NextPage(lChannel.fNextTime);
        std::array<std::uint8_t, 9> lPayload{lNumber};
        std::copy(lPage.begin(), lPage.end(), lPayload.begin() + 1);
        EmitBytes(0x4E, lPayload);
        lChannel.fNextTime += lPeriod;
        continue;
      }
      if (std::shared_ptr<TyrnSimAntDevice> lFound = FindDevice(lChannel)) {
        lChannel.fTracked = std::move(lFound);
        lChannel.fState = kTracking;
        // fNextTime is not advanced here, so the next pass takes the tracking branch and sends the
        // first page at this same time.
        continue;  // its first page goes out at this time
      }
      // Search timeouts count in units of 2.5 s, so 12 ends the search 30 s after it started. 0xFF
      // never times out.
      if (lChannel.fSearchTimeout != 0xFF &&
          lChannel.fNextTime - lChannel.fSearchStart >= lChannel.fSearchTimeout * 2.5) {
        Emit(0x40, {lNumber, kEvent, 0x01});  // search timed out
        Emit(0x40, {lNumber, kEvent, 0x07});  // channel closed
        lChannel.fState = kAssigned;
        // The channel is now assigned, which would end the while loop anyway.
        break;
      }
      lChannel.fNextTime += lPeriod;
    }
  }
}

double TyrnSimAntStick::NextDue() const {
  // This stays INFINITY when no channel is open, and a Read then waits out its whole timeout.
  double lNext = INFINITY;
  for (std::size_t i = 0; i < fChannelCount; ++i) {
    const TChannel& lChannel = fChannels[i];
    if (lChannel.fState == kSearching || lChannel.fState == kTracking) lNext = std::min(lNext, lChannel.fNextTime);
  }
  return lNext;
}

TyrnUsbResult TyrnSimAntStick::Read(std::uint32_t aSession, std::span<std::uint8_t> aBuffer,
                                    unsigned aTimeoutMs) {
  std::lock_guard lGuard(fLock);
  // Gone means unplugged or a stale handle; Error means the current session was closed.
  if (!fPlugged || aSession != fSession) return {TyrnUsbStatus::Gone, 0};
  if (!fSessionOpen) return {TyrnUsbStatus::Error, 0};
  // The timeout is at least 1 ms, so a zero-timeout read still advances the clock.
  const double lTimeout = std::max(aTimeoutMs, 1u) / 1000.0;
  if (fUnplugDuringRead) {
    fUnplugDuringRead = false;
    AdvanceTo(NowLocked() + lTimeout / 2);
    fPlugged = false;
    fSessionOpen = false;
    ++fSession;
    fOutput.clear();
    return {TyrnUsbStatus::Gone, 0};
  }
  const double lDeadline = NowLocked() + lTimeout;
  // Pending bytes are returned at once. Otherwise the clock jumps to the next due slot and the
  // channels run again. When that slot lies past the deadline, the clock stops at the deadline and
  // the read times out.
  for (;;) {
    RunChannels(NowLocked());
    if (!fOutput.empty() && !aBuffer.empty()) {
      std::size_t lCount = std::min(fOutput.size(), aBuffer.size());
      // A non-zero fMaxTransfer splits the output into short transfers.
      if (fMaxTransfer != 0) lCount = std::min(lCount, fMaxTransfer);
      std::copy_n(fOutput.begin(), lCount, aBuffer.begin());
      fOutput.erase(fOutput.begin(), fOutput.begin() + static_cast<std::ptrdiff_t>(lCount));
      if (fCorrupt) {
        if (fCorrupt->first < lCount) aBuffer[fCorrupt->first] ^= fCorrupt->second;
        fCorrupt.reset();
      }
      return {TyrnUsbStatus::Ok, static_cast<int>(lCount)};
    }
    const double lNext = NextDue();
    if (lNext > lDeadline) {
      AdvanceTo(lDeadline);
      return {TyrnUsbStatus::Timeout, 0};
    }
    AdvanceTo(lNext);
  }
}

// Consecutive messages in one write are parsed in turn. The first bad one stops parsing, yet the
// write still reports every byte as written.
TyrnUsbResult TyrnSimAntStick::Write(std::uint32_t aSession, std::span<const std::uint8_t> aData) {
  std::lock_guard lGuard(fLock);
  if (!fPlugged || aSession != fSession) return {TyrnUsbStatus::Gone, 0};
  if (!fSessionOpen) return {TyrnUsbStatus::Error, 0};
  std::size_t lPos = 0;
  while (lPos < aData.size()) {
    const std::span<const std::uint8_t> lRest = aData.subspan(lPos);
    std::uint8_t lError = 0xFF;
    if (lRest[0] != kSync) {
      lError = 0x00;  // sync byte incorrect
    } else if (lRest.size() < 4 || lRest.size() < static_cast<std::size_t>(lRest[1]) + 4) {
      lError = 0x03;  // message too short or too large
    } else if (Xor(lRest.first(lRest[1] + 3u)) != lRest[lRest[1] + 3u]) {
      lError = 0x02;  // checksum incorrect
    }
    if (lError != 0xFF) {
      ++fBadWrites;
      // The serial error reply carries the error code and the first byte of the rejected data.
      Emit(0xAE, {lError, lRest[0]});
      break;
    }
    const std::size_t lLength = lRest[1];
    // Well-formed messages are recorded even while the stick is silent.
    fWritten.emplace_back(lRest.begin(), lRest.begin() + static_cast<std::ptrdiff_t>(lLength + 4));
    // A stuck stick ignores everything; one that a reset revives takes that.
    if (!fSilent || (fSilentUntilReset && lRest[2] == 0x4A)) Handle(lRest[2], lRest.subspan(3, lLength));
    lPos += lLength + 4;
  }
  return {TyrnUsbStatus::Ok, static_cast<int>(aData.size())};
}

TyrnUsbStrings TyrnSimAntStick::Strings(std::uint32_t) const {
  std::lock_guard lGuard(fLock);
  return fStrings;
}

void TyrnSimAntStick::Handle(std::uint8_t aId, std::span<const std::uint8_t> aPayload) {
  // Payload bytes past the end read as 0.
  const auto lByte = [&aPayload](std::size_t aIndex) -> std::uint8_t {
    return aIndex < aPayload.size() ? aPayload[aIndex] : 0;
  };
  const std::uint8_t lChannelNumber = lByte(0);
  const bool lValidChannel = lChannelNumber < fChannelCount;
  TChannel* lChannel = lValidChannel ? &fChannels[lChannelNumber] : nullptr;
  const double lNow = NowLocked();
  // Configuration of an assigned channel.
  const auto lConfigure = [&](auto aApply) {
    if (lChannel == nullptr) return Respond(lChannelNumber, aId, kInvalidMessage);
    if (lChannel->fState == kUnassigned) return Respond(lChannelNumber, aId, kWrongState);
    aApply(*lChannel);
    Respond(lChannelNumber, aId, kNoError);
  };
  switch (aId) {
    case 0x4A:  // system reset
      PowerOn();
      ++fResets;
      if (fSilentUntilReset) fSilent = fSilentUntilReset = false;
      // The startup message is emitted after the silence is cleared because EmitBytes drops output
      // while silent.
      Emit(0x6F, {0x20});  // after the silence ended, so that it is heard
      break;
    case 0x46:  // network key
      // Here byte 0 is the network number, and the payload must be that byte plus 8 key bytes.
      if (lChannelNumber >= fNetworkCount || aPayload.size() < 9) {
        Respond(lChannelNumber, aId, kInvalidNetwork);
        break;
      }
      std::copy_n(aPayload.begin() + 1, 8, fKeys[lChannelNumber].begin());
      Respond(lChannelNumber, aId, kNoError);
      break;
    case 0x42:  // assign
      if (lChannel == nullptr) return Respond(lChannelNumber, aId, kInvalidMessage);
      if (lChannel->fState != kUnassigned) return Respond(lChannelNumber, aId, kWrongState);
      if (lByte(2) >= fNetworkCount) return Respond(lChannelNumber, aId, kInvalidNetwork);
      *lChannel = TChannel{};
      lChannel->fState = kAssigned;
      lChannel->fType = lByte(1);
      lChannel->fNetwork = lByte(2);
      Respond(lChannelNumber, aId, kNoError);
      break;
    case 0x41:  // unassign
      if (lChannel == nullptr) return Respond(lChannelNumber, aId, kInvalidMessage);
      if (lChannel->fState != kAssigned) return Respond(lChannelNumber, aId, kWrongState);
      *lChannel = TChannel{};
      Respond(lChannelNumber, aId, kNoError);
      break;
    case 0x43:
      // Little-endian period in 1/32768 s; for example 0x1F86 = 8070 gives about 4.06 pages per
      // second.
      lConfigure([&](TChannel& aChannel) { aChannel.fPeriod = static_cast<std::uint16_t>(lByte(1) | (lByte(2) << 8)); });
      break;
    case 0x44:
      lConfigure([&](TChannel& aChannel) { aChannel.fSearchTimeout = lByte(1); });
      break;
    case 0x45:
      lConfigure([&](TChannel& aChannel) { aChannel.fRfChannel = lByte(1); });
      break;
    case 0x49:
      // The value is only stored.
      lConfigure([&](TChannel& aChannel) { aChannel.fWaveform = static_cast<std::uint16_t>(lByte(1) | (lByte(2) << 8)); });
      break;
    case 0x51:
      lConfigure([&](TChannel& aChannel) {
        aChannel.fDeviceNumber = static_cast<std::uint16_t>(lByte(1) | (lByte(2) << 8));
        aChannel.fDeviceType = lByte(3);
        aChannel.fTransmissionType = lByte(4);
      });
      break;
    case 0x4B:  // open
      if (lChannel == nullptr) return Respond(lChannelNumber, aId, kInvalidMessage);
      if (lChannel->fState != kAssigned) return Respond(lChannelNumber, aId, kWrongState);
      lChannel->fState = kSearching;
      lChannel->fSearchStart = lNow;
      // The first slot falls one period after opening.
      lChannel->fNextTime = lNow + lChannel->fPeriod / 32768.0;
      Respond(lChannelNumber, aId, kNoError);
      break;
    case 0x4C:  // close
      if (lChannel == nullptr) return Respond(lChannelNumber, aId, kInvalidMessage);
      // kNotOpened covers both unassigned and assigned channels.
      if (lChannel->fState < kSearching) return Respond(lChannelNumber, aId, kNotOpened);
      // The response goes out before the channel-closed event.
      Respond(lChannelNumber, aId, kNoError);
      lChannel->fState = kAssigned;
      lChannel->fTracked.reset();
      Emit(0x40, {lChannelNumber, kEvent, 0x07});
      break;
    case 0x4D: {  // request message
      const std::uint8_t lWanted = lByte(1);
      if (lWanted == 0x54) {
        // Reports the configured channel and network counts; the remaining bytes are fixed.
        Emit(0x54, {fChannelCount, fNetworkCount, 0x00, 0xBA, 0x36, 0x00});
      } else if (lWanted == 0x52 && lChannel != nullptr) {
        Emit(0x52, {lChannelNumber, ChannelStatus(*lChannel)});
      } else if (lWanted == 0x51 && lChannel != nullptr) {
        std::uint16_t lNumber = lChannel->fDeviceNumber;
        std::uint8_t lType = lChannel->fDeviceType;
        std::uint8_t lTransmission = lChannel->fTransmissionType;
        // While tracking, the reply gives the found device's real identity in place of the
        // search's wildcards.
        if (lChannel->fState == kTracking && lChannel->fTracked) {
          lNumber = lChannel->fTracked->DeviceNumber();
          lType = lChannel->fTracked->DeviceType();
          lTransmission = lChannel->fTracked->TransmissionType();
        }
        Emit(0x51, {lChannelNumber, static_cast<std::uint8_t>(lNumber & 0xFF),
                    static_cast<std::uint8_t>(lNumber >> 8), lType, lTransmission});
      } else {
        Respond(lChannelNumber, aId, kInvalidMessage);
      }
      break;
    }
    case 0x4F: {  // acknowledged data to the tracked device
      if (lChannel == nullptr) return Respond(lChannelNumber, aId, kInvalidMessage);
      TyrnSimAntPage lPage{};
      for (std::size_t i = 0; i < lPage.size(); ++i) lPage[i] = lByte(1 + i);
      const bool lDelivered = lChannel->fState == kTracking && Reachable(lChannel->fTracked) &&
                              lChannel->fTracked->OnAcknowledged(lPage, lNow);
      // Event 0x05 when the device took the page, 0x06 otherwise.
      Emit(0x40, {lChannelNumber, kEvent, static_cast<std::uint8_t>(lDelivered ? 0x05 : 0x06)});
      break;
    }
    case 0x50: {  // burst packet
      // The low five bits give the channel, bits 5 and 6 the sequence, and bit 7 marks the last
      // packet. Sequence 0 starts a new burst and discards any partial one.
      const std::uint8_t lSequence = lByte(0);
      const std::uint8_t lNumber = lSequence & 0x1F;
      if (lNumber >= fChannelCount) return Respond(lNumber, aId, kInvalidMessage);
      TChannel& lBurstChannel = fChannels[lNumber];
      if ((lSequence & 0x60) == 0) lBurstChannel.fBurst.clear();
      lBurstChannel.fBurst.insert(lBurstChannel.fBurst.end(), aPayload.begin() + 1, aPayload.end());
      if ((lSequence & 0x80) != 0) {
        const bool lDelivered = lBurstChannel.fState == kTracking && Reachable(lBurstChannel.fTracked);
        // The device gets the whole burst only with the last packet, and only if it is still
        // reachable.
        if (lDelivered) lBurstChannel.fTracked->OnBurst(lBurstChannel.fBurst, lNow);
        lBurstChannel.fBurst.clear();
        Emit(0x40, {lNumber, kEvent, static_cast<std::uint8_t>(lDelivered ? 0x05 : 0x06)});
      }
      break;
    }
    default:
      // Unknown ids are answered with kInvalidMessage.
      Respond(lChannelNumber, aId, kInvalidMessage);
      break;
  }
}

void TyrnSimAntStickProvider::SetDriverAvailable(bool aValue) {
  std::lock_guard lGuard(fLock);
  fDriverAvailable = aValue;
}

bool TyrnSimAntStickProvider::DriverAvailable() {
  std::lock_guard lGuard(fLock);
  return fDriverAvailable;
}

std::shared_ptr<IyrnAntTransport> TyrnSimAntStickProvider::Open(std::uint16_t aVendor, std::uint16_t aProduct) {
  std::lock_guard lGuard(fLock);
  // Every attempt is recorded, even one that fails. A transport is opened only when the driver is
  // available and the vendor and product match the configured stick.
  fTries.push_back(aProduct);
  if (!fDriverAvailable || !fStick || aVendor != yrnAntStickVendor || aProduct != fProduct) return nullptr;
  std::shared_ptr<IyrnAntTransport> lTransport = fStick->OpenSession();
  // fOpens counts only successful openings.
  if (lTransport) ++fOpens;
  return lTransport;
}

std::vector<std::uint16_t> TyrnSimAntStickProvider::Tries() const {
  std::lock_guard lGuard(fLock);
  return fTries;
}

std::size_t TyrnSimAntStickProvider::Opens() const {
  std::lock_guard lGuard(fLock);
  return fOpens;
}

}  // namespace yrn
