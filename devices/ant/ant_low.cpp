/*
 * Moves ANT messages between the program and the USB stick. Outgoing commands are packed as sync,
 * length, id and payload in a small local array; yrnAntSend appends the XOR checksum and writes
 * them in one transfer. Incoming transfers pass through ResultOf, which maps the transport status
 * to the read-result convention, then through the stick's framer, which cuts them into messages
 * for the stick's callback or for a list. The framer keeps unfinished bytes between reads, so
 * Attach and Detach clear it whenever the transport changes. The waits loop over reads on the
 * stick's clock and pass non-matching traffic on to the callback.
 */
#include "devices/ant/ant_low.h"

#include <algorithm>

namespace yrn {

// When the tick frequency is already 1000 the count is returned as is; otherwise it is scaled,
// e.g. count 25,000,000 at 10,000,000 Hz gives 2500 ms.
std::uint64_t yrnAntNowMs(const IyrnClock& aClock) {
  const std::uint64_t lCount = aClock.ReadCounter(yrnModeTickCount);
  const std::uint64_t lFrequency = aClock.Frequency(yrnModeTickCount);
  return lFrequency == 1000 ? lCount : lCount * 1000 / lFrequency;
}

namespace {

// Size of the receive buffer of one read.
constexpr std::size_t kReadBufferSize = 4096;

// Ok gives the byte count, Timeout 0, Gone yrnAntErrorGone, and Error or any other status falls
// through to yrnAntErrorUsb.
std::int32_t ResultOf(const TyrnUsbResult& aResult) {
  switch (aResult.fStatus) {
    case TyrnUsbStatus::Ok:
      return aResult.fBytes;
    case TyrnUsbStatus::Timeout:
      return 0;
    case TyrnUsbStatus::Gone:
      return yrnAntErrorGone;
    case TyrnUsbStatus::Error:
      break;
  }
  return yrnAntErrorUsb;
}

// Builds the message without its checksum, which yrnAntSend appends; e.g. opening channel 3 gives
// A4 01 4B 03 and then the checksum byte.
bool SendMessage(TyrnAntStick& aStick, std::uint8_t aId, std::initializer_list<std::uint8_t> aPayload) {
  std::array<std::uint8_t, 16> lBytes{};
  lBytes[0] = yrnAntSync;
  lBytes[1] = static_cast<std::uint8_t>(aPayload.size());
  lBytes[2] = aId;
  std::copy(aPayload.begin(), aPayload.end(), lBytes.begin() + 3);
  return yrnAntSend(aStick, std::span<const std::uint8_t>(lBytes.data(), aPayload.size() + 3));
}

// The length byte counts aFirst plus the data: 8 data bytes give length 9, 12 bytes passed to
// yrnAntSend and 13 on the wire.
bool SendWithData(TyrnAntStick& aStick, std::uint8_t aId, std::uint8_t aFirst,
                  std::span<const std::uint8_t> aData) {
  std::array<std::uint8_t, 12> lBytes{};
  lBytes[0] = yrnAntSync;
  lBytes[1] = static_cast<std::uint8_t>(1 + aData.size());
  lBytes[2] = aId;
  lBytes[3] = aFirst;
  std::copy(aData.begin(), aData.end(), lBytes.begin() + 4);
  return yrnAntSend(aStick, std::span<const std::uint8_t>(lBytes.data(), aData.size() + 4));
}

// Splits a 16-bit value for little-endian sending: 0x1F86 gives Lo 0x86, then Hi 0x1F.
std::uint8_t Lo(std::uint16_t aValue) { return static_cast<std::uint8_t>(aValue & 0xFF); }
std::uint8_t Hi(std::uint16_t aValue) { return static_cast<std::uint8_t>(aValue >> 8); }

}  // namespace

// lPos is the first byte not yet consumed; the scan stops at the end of the buffered bytes or at
// an incomplete message, and only the consumed prefix is erased afterwards.
bool TyrnAntFramer::Feed(std::span<const std::uint8_t> aData, const TyrnAntMessageCallback& aSink) {
  fPending.insert(fPending.end(), aData.begin(), aData.end());
  bool lClean = true;
  std::size_t lPos = 0;
  const std::size_t lSize = fPending.size();
  while (lPos < lSize) {
    const auto lFirst = fPending.begin() + static_cast<std::ptrdiff_t>(lPos);
    const auto lSync = std::find(lFirst, fPending.end(), yrnAntSync);
    // Without a sync byte none of the remaining bytes can start a message, so all of them are
    // treated as consumed and discarded.
    if (lSync == fPending.end()) {
      // Nothing but junk left.
      lClean = false;
      lPos = lSize;
      break;
    }
    lPos = static_cast<std::size_t>(lSync - fPending.begin());
    const std::size_t lLeft = lSize - lPos;
    if (lLeft < 2) break;  // the length byte comes with the next transfer
    const std::size_t lLength = fPending[lPos + 1];
    if (lLength > yrnAntMaxPayload) {
      // No stick sends a message this long: a stray sync byte. Waiting for
      // the bytes its length claims would hold back the real messages.
      lClean = false;
      ++lPos;
      continue;
    }
    // Four bytes besides the payload: sync, length, id and checksum; a length of 9 gives a 13-byte
    // message.
    const std::size_t lTotal = lLength + 4;
    if (lLeft < lTotal) break;  // the rest comes with the next transfer
    // The checksum covers every byte from the sync up to, but not including, the checksum byte
    // itself.
    const std::span<const std::uint8_t> lBody(fPending.data() + lPos, lTotal - 1);
    if (yrnAntChecksum(lBody) != fPending[lPos + lTotal - 1]) {
      // Not a message after all: look for the next sync after this one.
      lClean = false;
      ++lPos;
      continue;
    }
    TyrnAntMessage lMessage;
    lMessage.fId = fPending[lPos + 2];
    lMessage.fLength = static_cast<std::uint8_t>(lLength);
    std::copy_n(fPending.begin() + static_cast<std::ptrdiff_t>(lPos + 3), lLength,
                lMessage.fPayload.begin());
    lPos += lTotal;
    // A refusal discards everything still buffered, including bytes after this message, and
    // reports the feed as not clean.
    if (aSink && !aSink(lMessage)) {
      fPending.clear();
      return false;
    }
  }
  // What stays is empty or begins with the sync of a message whose remaining bytes have not
  // arrived yet.
  fPending.erase(fPending.begin(), fPending.begin() + static_cast<std::ptrdiff_t>(std::min(lPos, lSize)));
  return lClean;
}

// Detaching first closes any open transport before the callback and strings are replaced.
void TyrnAntStick::Init(TyrnAntMessageCallback aCallback) {
  Detach();
  fCallback = std::move(aCallback);
  fManufacturer.clear();
  fProduct.clear();
  fSerial.clear();
  fVendorId = 0;
  fProductId = 0;
}

// Clearing the framer keeps leftover bytes from an earlier transport from being joined to the new
// stream.
void TyrnAntStick::Attach(std::shared_ptr<IyrnAntTransport> aTransport) {
  fFramer.Clear();
  fTransport = std::move(aTransport);
}

void TyrnAntStick::Detach() {
  if (fTransport) fTransport->Close();
  fTransport.reset();
  fFramer.Clear();
}

// Modular difference: stored 250 and new 4 give (4 - 250) mod 256 = 10 steps.
std::uint8_t yrnAntDelta8(std::uint8_t& aStored, std::uint8_t aNew) {
  const auto lDelta = static_cast<std::uint8_t>(aNew - aStored);
  aStored = aNew;
  return lDelta;
}

std::uint16_t yrnAntDelta16(std::uint16_t& aStored, std::uint16_t aNew) {
  const auto lDelta = static_cast<std::uint16_t>(aNew - aStored);
  aStored = aNew;
  return lDelta;
}

// Because the sum is XOR, a whole message including its checksum byte XORs to 0.
std::uint8_t yrnAntChecksum(std::span<const std::uint8_t> aBytes) {
  std::uint8_t lSum = 0;
  for (const std::uint8_t lByte : aBytes) lSum ^= lByte;
  return lSum;
}

// The checksum is taken over everything pushed so far: sync, length, id and payload.
std::vector<std::uint8_t> yrnAntFrame(std::uint8_t aId, std::span<const std::uint8_t> aPayload) {
  std::vector<std::uint8_t> lBytes;
  lBytes.reserve(aPayload.size() + 4);
  lBytes.push_back(yrnAntSync);
  lBytes.push_back(static_cast<std::uint8_t>(aPayload.size()));
  lBytes.push_back(aId);
  lBytes.insert(lBytes.end(), aPayload.begin(), aPayload.end());
  lBytes.push_back(yrnAntChecksum(lBytes));
  return lBytes;
}

void yrnAntInitHandle(TyrnAntStick& aStick, TyrnAntMessageCallback aCallback) {
  aStick.Init(std::move(aCallback));
}

// The first product id whose Open succeeds is kept and true is returned, even if the reset write
// fails; the strings are read only when it succeeded, each cut to 255 characters.
bool yrnAntOpenStick(TyrnAntStick& aStick, IyrnAntStickProvider& aProvider) {
  aStick.Detach();
  for (const std::uint16_t lProduct : {yrnAntStickProduct1, yrnAntStickProduct2}) {
    std::shared_ptr<IyrnAntTransport> lTransport = aProvider.Open(yrnAntStickVendor, lProduct);
    if (!lTransport) continue;
    aStick.Attach(std::move(lTransport));
    aStick.fVendorId = yrnAntStickVendor;
    aStick.fProductId = lProduct;
    if (yrnAntSystemReset(aStick)) {
      TyrnUsbStrings lStrings = aStick.Transport()->Strings();
      aStick.fManufacturer = lStrings.fManufacturer.substr(0, 255);
      aStick.fProduct = lStrings.fProduct.substr(0, 255);
      aStick.fSerial = lStrings.fSerial.substr(0, 255);
    }
    return true;
  }
  return false;
}

// Up to three reads of 30 ms empty what the stick still has queued before detaching; a stick that
// is gone stops the draining early.
void yrnAntCloseStick(TyrnAntStick& aStick) {
  if (!aStick.IsOpen()) return;
  std::array<std::uint8_t, 2048> lDiscard;
  for (int i = 0; i < 3; ++i) {
    const TyrnUsbResult lResult = aStick.Transport()->Read(lDiscard, 30);
    if (lResult.fStatus == TyrnUsbStatus::Gone) break;
  }
  aStick.Detach();
}

// The message plus its checksum must fit the 264-byte buffer; success needs the transport to
// report every byte written.
bool yrnAntSend(TyrnAntStick& aStick, std::span<const std::uint8_t> aMessage) {
  if (!aStick.IsOpen() || aMessage.empty()) return false;
  std::array<std::uint8_t, 264> lBuffer;
  if (aMessage.size() + 1 > lBuffer.size()) return false;
  std::copy(aMessage.begin(), aMessage.end(), lBuffer.begin());
  lBuffer[aMessage.size()] = yrnAntChecksum(aMessage);
  const std::span<const std::uint8_t> lWire(lBuffer.data(), aMessage.size() + 1);
  const TyrnUsbResult lResult = aStick.Transport()->Write(lWire, yrnAntSendTimeoutMs);
  return lResult.fStatus == TyrnUsbStatus::Ok && lResult.fBytes == static_cast<int>(lWire.size());
}

// The time-out is raised to at least 1 ms. A read result of 0 or below is returned unchanged;
// otherwise the framer hands each message to the stick's callback and the result reflects whether
// the feed was clean.
std::int32_t yrnAntReadAndDispatch(TyrnAntStick& aStick, unsigned aTimeoutMs) {
  if (!aStick.IsOpen()) return yrnAntErrorUsb;
  std::array<std::uint8_t, kReadBufferSize> lBuffer;
  const std::int32_t lRead = ResultOf(aStick.Transport()->Read(lBuffer, std::max(aTimeoutMs, 1u)));
  if (lRead <= 0) return lRead;
  const bool lClean = aStick.Framer().Feed(
      std::span<const std::uint8_t>(lBuffer.data(), static_cast<std::size_t>(lRead)),
      [&aStick](const TyrnAntMessage& aMessage) { return aStick.Deliver(aMessage); });
  return lClean ? 1 : 0;
}

// Same path as yrnAntReadAndDispatch, but messages are only collected in aList and never refused,
// so only junk or bad checksums make the result 0.
std::int32_t yrnAntReadMessages(TyrnAntStick& aStick, TyrnAntMessageList& aList, unsigned aTimeoutMs) {
  aList.clear();
  if (!aStick.IsOpen()) return yrnAntErrorUsb;
  std::array<std::uint8_t, kReadBufferSize - 1> lBuffer;
  const std::int32_t lRead = ResultOf(aStick.Transport()->Read(lBuffer, std::max(aTimeoutMs, 1u)));
  if (lRead <= 0) return lRead;
  const bool lClean = aStick.Framer().Feed(
      std::span<const std::uint8_t>(lBuffer.data(), static_cast<std::size_t>(lRead)),
      [&aList](const TyrnAntMessage& aMessage) {
        aList.push_back(aMessage);
        return true;
      });
  return lClean ? 1 : 0;
}

// Elapsed time is measured from the first call, so the whole wait is bounded by aTimeoutMs; e.g.
// with 500 ms and 320 ms gone, the next read waits at most 180 ms.
std::int32_t yrnAntWaitFor(TyrnAntStick& aStick, const TyrnAntReplyMatch& aMatch,
                           TyrnAntMessage& aReply, unsigned aTimeoutMs) {
  const IyrnClock& lClock = aStick.Clock();
  const std::uint64_t lStart = yrnAntNowMs(lClock);
  TyrnAntMessageList lList;
  for (;;) {
    const std::uint64_t lElapsed = yrnAntNowMs(lClock) - lStart;
    // Only an elapsed time strictly above the limit ends the wait; at exactly the limit one more 1
    // ms read is made.
    if (lElapsed > aTimeoutMs) return 0;
    // Each pass waits only for the time that is left.
    const auto lLeft = static_cast<unsigned>(aTimeoutMs - lElapsed);
    const std::int32_t lRead = yrnAntReadMessages(aStick, lList, std::max(lLeft, 1u));
    if (lRead < 0) return lRead;
    bool lMatched = false;
    // Non-matching messages are delivered in their arrival order; matches are not delivered, and a
    // later match in the same transfer overwrites aReply.
    for (const TyrnAntMessage& lMessage : lList) {
      if (aMatch(lMessage)) {
        aReply = lMessage;
        lMatched = true;
      } else {
        aStick.Deliver(lMessage);
      }
    }
    // The count is of every message in the transfer, not of the matches.
    if (lMatched) return static_cast<std::int32_t>(lList.size());
  }
}

std::int32_t yrnAntWaitReply(TyrnAntStick& aStick, std::uint8_t aWantedId, TyrnAntMessage& aReply,
                             unsigned aTimeoutMs) {
  return yrnAntWaitFor(
      aStick,
      [aWantedId](const TyrnAntMessage& aMessage) {
        // For the start-up id any message matches, so the wait ends with the first transfer that
        // holds a message.
        if (aWantedId == yrnAntIdStartup) return true;
        return aMessage.fId == aWantedId ||
               (aMessage.fId == yrnAntIdChannelEvent && aMessage.Payload(1) == aWantedId);
      },
      aReply, aTimeoutMs);
}

std::int32_t yrnAntWaitReplyId(TyrnAntStick& aStick, std::uint8_t aWantedId, unsigned aTimeoutMs) {
  TyrnAntMessage lReply;
  return yrnAntWaitReply(aStick, aWantedId, lReply, aTimeoutMs);
}

bool yrnAntAssignChannel(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint8_t aChannelType,
                         std::uint8_t aNetwork) {
  return SendMessage(aStick, yrnAntIdAssignChannel, {aChannel, aChannelType, aNetwork});
}

bool yrnAntUnassignChannel(TyrnAntStick& aStick, std::uint8_t aChannel) {
  return SendMessage(aStick, yrnAntIdUnassignChannel, {aChannel});
}

bool yrnAntSetChannelPeriod(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint16_t aPeriod) {
  return SendMessage(aStick, yrnAntIdChannelPeriod, {aChannel, Lo(aPeriod), Hi(aPeriod)});
}

bool yrnAntSetSearchTimeout(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint8_t aTimeout) {
  return SendMessage(aStick, yrnAntIdSearchTimeout, {aChannel, aTimeout});
}

bool yrnAntSetRfFrequency(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint8_t aRfChannel) {
  return SendMessage(aStick, yrnAntIdRfFrequency, {aChannel, aRfChannel});
}

bool yrnAntSetNetworkKey(TyrnAntStick& aStick, std::uint8_t aNetwork,
                         std::span<const std::uint8_t, 8> aKey) {
  return SendWithData(aStick, yrnAntIdNetworkKey, aNetwork, aKey);
}

bool yrnAntSystemReset(TyrnAntStick& aStick) {
  return SendMessage(aStick, yrnAntIdSystemReset, {0});
}

bool yrnAntSetSearchWaveform(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint16_t aWaveform) {
  return SendMessage(aStick, yrnAntIdSearchWaveform, {aChannel, Lo(aWaveform), Hi(aWaveform)});
}

bool yrnAntOpenChannel(TyrnAntStick& aStick, std::uint8_t aChannel) {
  return SendMessage(aStick, yrnAntIdOpenChannel, {aChannel});
}

bool yrnAntCloseChannel(TyrnAntStick& aStick, std::uint8_t aChannel) {
  return SendMessage(aStick, yrnAntIdCloseChannel, {aChannel});
}

bool yrnAntRequestMessage(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint8_t aMessageId) {
  return SendMessage(aStick, yrnAntIdRequestMessage, {aChannel, aMessageId});
}

bool yrnAntSendAcknowledged(TyrnAntStick& aStick, std::uint8_t aChannel,
                            std::span<const std::uint8_t, 8> aData) {
  return SendWithData(aStick, yrnAntIdAcknowledgedData, aChannel, aData);
}

bool yrnAntSendBurstPacket(TyrnAntStick& aStick, std::uint8_t aSequenceAndChannel,
                           std::span<const std::uint8_t, 8> aData) {
  return SendWithData(aStick, yrnAntIdBurstData, aSequenceAndChannel, aData);
}

bool yrnAntSetChannelId(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint16_t aDeviceNumber,
                        std::uint8_t aDeviceType, std::uint8_t aTransmissionType) {
  return SendMessage(aStick, yrnAntIdChannelId,
                     {aChannel, Lo(aDeviceNumber), Hi(aDeviceNumber), aDeviceType, aTransmissionType});
}

// The number of packets is limited by the data as well: with 20 data bytes only 2 packets go out,
// and the last one sent gets bit 7 only if it is packet aPacketCount. With no packet sent the
// result is false.
bool yrnAntSendBurst(TyrnAntStick& aStick, std::uint8_t aChannel, std::size_t aPacketCount,
                     std::span<const std::uint8_t> aData) {
  bool lResult = false;
  for (std::size_t i = 0; i < aPacketCount && (i + 1) * 8 <= aData.size(); ++i) {
    // e.g. channel 2: packet 0 gives 0x02, packet 1 gives 0x22, and packet 4 wraps back to 0x02; a
    // final packet 1 becomes 0xA2.
    auto lByte = static_cast<std::uint8_t>(((i % 4) << 5) | (aChannel & 0x1F));
    if (i + 1 == aPacketCount) lByte |= 0x80;
    lResult = yrnAntSendBurstPacket(aStick, lByte, aData.subspan(i * 8).first<8>());
    if (!lResult) break;
  }
  return lResult;
}

}  // namespace yrn
