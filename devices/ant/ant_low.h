// ANT serial messages over the USB stick: framing and checksums, the
// transfer parser with carry-over between reads, waiting for replies, and one
// builder per command message the program sends.
//
// Wire format of a message (both directions):
//   A4 | length N | message id | N payload bytes | XOR of all bytes before it
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "devices/ant/ant_transport.h"
#include "support/platform/clock.h"

namespace yrn {

inline constexpr std::uint8_t yrnAntSync = 0xA4;
// Longest payload (the bytes after the message id) a stick sends: the ANT
// message protocol's maximum, extended data included. A longer declared
// length is a bad frame.
inline constexpr std::size_t yrnAntMaxPayload = 41;

// Message ids used by the program.
inline constexpr std::uint8_t yrnAntIdChannelEvent = 0x40;      // channel response or event
inline constexpr std::uint8_t yrnAntIdUnassignChannel = 0x41;
inline constexpr std::uint8_t yrnAntIdAssignChannel = 0x42;
inline constexpr std::uint8_t yrnAntIdChannelPeriod = 0x43;
inline constexpr std::uint8_t yrnAntIdSearchTimeout = 0x44;
inline constexpr std::uint8_t yrnAntIdRfFrequency = 0x45;
inline constexpr std::uint8_t yrnAntIdNetworkKey = 0x46;
inline constexpr std::uint8_t yrnAntIdSearchWaveform = 0x49;
inline constexpr std::uint8_t yrnAntIdSystemReset = 0x4A;
inline constexpr std::uint8_t yrnAntIdOpenChannel = 0x4B;
inline constexpr std::uint8_t yrnAntIdCloseChannel = 0x4C;
inline constexpr std::uint8_t yrnAntIdRequestMessage = 0x4D;
inline constexpr std::uint8_t yrnAntIdBroadcastData = 0x4E;
inline constexpr std::uint8_t yrnAntIdAcknowledgedData = 0x4F;
inline constexpr std::uint8_t yrnAntIdBurstData = 0x50;
inline constexpr std::uint8_t yrnAntIdChannelId = 0x51;
inline constexpr std::uint8_t yrnAntIdChannelStatus = 0x52;
inline constexpr std::uint8_t yrnAntIdCapabilities = 0x54;
inline constexpr std::uint8_t yrnAntIdStartup = 0x6F;
inline constexpr std::uint8_t yrnAntIdSerialError = 0xAE;

// Channel events (payload byte 1 = 0x01, byte 2 = the code).
inline constexpr std::uint8_t yrnAntEventRxSearchTimeout = 0x01;
inline constexpr std::uint8_t yrnAntEventRxFail = 0x02;
inline constexpr std::uint8_t yrnAntEventTransferTxCompleted = 0x05;
inline constexpr std::uint8_t yrnAntEventTransferTxFailed = 0x06;
inline constexpr std::uint8_t yrnAntEventChannelClosed = 0x07;
inline constexpr std::uint8_t yrnAntEventRxFailGoToSearch = 0x08;

// Results of reads and waits: > 0 success, 0 time-out or framing fault,
// negative a USB failure; yrnAntErrorGone means the stick went away.
inline constexpr std::int32_t yrnAntErrorGone = -5;
inline constexpr std::int32_t yrnAntErrorUsb = -1;

// Time-out of every outgoing message.
inline constexpr unsigned yrnAntSendTimeoutMs = 2000;

// One received message, owning its payload (at most 255 bytes).
struct TyrnAntMessage {
  std::uint8_t fId = 0;
  std::uint8_t fLength = 0;
  std::array<std::uint8_t, 255> fPayload{};

  std::uint8_t Payload(std::size_t aIndex) const {
    return aIndex < fLength ? fPayload[aIndex] : 0;
  }
  // Data messages: the eight page bytes follow the channel byte.
  std::uint8_t PageByte(std::size_t aIndex) const { return Payload(1 + aIndex); }
  std::uint8_t PageByte1() const { return PageByte(1); }
  // Little-endian 16-bit value at page bytes 4 and 5.
  std::uint16_t PageWord4() const {
    return static_cast<std::uint16_t>(PageByte(4) | (PageByte(5) << 8));
  }
};

using TyrnAntMessageList = std::vector<TyrnAntMessage>;
// Receives every message a read dispatches; false refuses it (the read
// stops and drops the rest of that transfer).
using TyrnAntMessageCallback = std::function<bool(const TyrnAntMessage&)>;

// Splits a byte stream into messages. Bytes of a message that a transfer
// cut short are kept for the next transfer; after a bad checksum or a
// declared length above yrnAntMaxPayload the parser resynchronises on the
// next 0xA4 and keeps the rest.
class TyrnAntFramer {
 public:
  // Appends aData and hands every complete message to aSink in order.
  // Returns false when bytes had to be dropped (junk without a sync, a bad
  // checksum) or aSink refused a message (the rest is then dropped too).
  bool Feed(std::span<const std::uint8_t> aData, const TyrnAntMessageCallback& aSink);
  // Drops the kept bytes (the stick was closed).
  void Clear() { fPending.clear(); }
  std::size_t PendingBytes() const { return fPending.size(); }

 private:
  std::vector<std::uint8_t> fPending;
};

// The open stick as the ANT stack sees it: the transport, the message
// callback and the stick's strings. The FE-C and KICKR controllers hold a
// shared reference, so a stick that is closed reads as closed for them too.
class TyrnAntStick {
 public:
  explicit TyrnAntStick(const IyrnClock& aClock = yrnSystemClock()) : fClock(&aClock) {}

  // Closed, with aCallback as the message callback and empty strings.
  void Init(TyrnAntMessageCallback aCallback);
  bool IsOpen() const { return fTransport != nullptr; }
  void Attach(std::shared_ptr<IyrnAntTransport> aTransport);
  // Closes the transport (when open) and forgets it.
  void Detach();

  const IyrnClock& Clock() const { return *fClock; }
  IyrnAntTransport* Transport() const { return fTransport.get(); }
  TyrnAntFramer& Framer() { return fFramer; }
  const TyrnAntMessageCallback& Callback() const { return fCallback; }
  // Hands aMessage to the callback; true when there is none.
  bool Deliver(const TyrnAntMessage& aMessage) const { return !fCallback || fCallback(aMessage); }

  std::string fManufacturer;
  std::string fProduct;
  std::string fSerial;
  std::uint16_t fVendorId = 0;
  std::uint16_t fProductId = 0;

 private:
  const IyrnClock* fClock;
  std::shared_ptr<IyrnAntTransport> fTransport;
  TyrnAntFramer fFramer;
  TyrnAntMessageCallback fCallback;
};

// Milliseconds on aClock's tick counter.
std::uint64_t yrnAntNowMs(const IyrnClock& aClock);

// Counter steps that survive a roll-over: (new - stored) modulo 2^8 or 2^16;
// aStored becomes aNew.
std::uint8_t yrnAntDelta8(std::uint8_t& aStored, std::uint8_t aNew);
std::uint16_t yrnAntDelta16(std::uint16_t& aStored, std::uint16_t aNew);

// XOR checksum of aBytes.
std::uint8_t yrnAntChecksum(std::span<const std::uint8_t> aBytes);
// The whole wire message: sync, length, id, payload and checksum.
std::vector<std::uint8_t> yrnAntFrame(std::uint8_t aId, std::span<const std::uint8_t> aPayload);

void yrnAntInitHandle(TyrnAntStick& aStick, TyrnAntMessageCallback aCallback);
// Opens the first stick (product 0x1008, then 0x1009), sends the system
// reset and reads the stick's strings. False when there is no stick.
bool yrnAntOpenStick(TyrnAntStick& aStick, IyrnAntStickProvider& aProvider);
// Drains the stick briefly, then releases and closes it.
void yrnAntCloseStick(TyrnAntStick& aStick);

// Sends sync, length, id and payload (aMessage, without checksum; the last
// index is aMessage.size() - 1); the checksum is added here. True when the
// whole message was written.
bool yrnAntSend(TyrnAntStick& aStick, std::span<const std::uint8_t> aMessage);

// Reads one transfer and dispatches its messages to the stick's callback:
// 1 when all went well, 0 on time-out, a framing fault or a refused message,
// negative on a USB failure.
std::int32_t yrnAntReadAndDispatch(TyrnAntStick& aStick, unsigned aTimeoutMs);
// The same, collecting the messages in aList (cleared first).
std::int32_t yrnAntReadMessages(TyrnAntStick& aStick, TyrnAntMessageList& aList, unsigned aTimeoutMs);

// Which messages end a wait.
using TyrnAntReplyMatch = std::function<bool(const TyrnAntMessage&)>;
// Reads until a message matching aMatch arrives or aTimeoutMs (in total, on
// the stick's clock) has passed. Messages that do not match go to the
// stick's callback as normal traffic. Returns the number of messages in the
// transfer that carried the match (> 0; the last match of that transfer is
// in aReply), 0 on time-out, negative on a USB failure.
std::int32_t yrnAntWaitFor(TyrnAntStick& aStick, const TyrnAntReplyMatch& aMatch,
                           TyrnAntMessage& aReply, unsigned aTimeoutMs);
// Waits for message aWantedId, or a channel response (0x40) whose payload
// byte 1 is aWantedId. Waiting for the start-up message (0x6F) accepts the
// first message of any id.
std::int32_t yrnAntWaitReply(TyrnAntStick& aStick, std::uint8_t aWantedId, TyrnAntMessage& aReply,
                             unsigned aTimeoutMs);
std::int32_t yrnAntWaitReplyId(TyrnAntStick& aStick, std::uint8_t aWantedId, unsigned aTimeoutMs);

// Command builders: each builds its message, sends it and returns the send
// result.
bool yrnAntAssignChannel(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint8_t aChannelType,
                         std::uint8_t aNetwork);
bool yrnAntUnassignChannel(TyrnAntStick& aStick, std::uint8_t aChannel);
bool yrnAntSetChannelPeriod(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint16_t aPeriod);
bool yrnAntSetSearchTimeout(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint8_t aTimeout);
bool yrnAntSetRfFrequency(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint8_t aRfChannel);
bool yrnAntSetNetworkKey(TyrnAntStick& aStick, std::uint8_t aNetwork,
                         std::span<const std::uint8_t, 8> aKey);
bool yrnAntSystemReset(TyrnAntStick& aStick);
bool yrnAntSetSearchWaveform(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint16_t aWaveform);
bool yrnAntOpenChannel(TyrnAntStick& aStick, std::uint8_t aChannel);
bool yrnAntCloseChannel(TyrnAntStick& aStick, std::uint8_t aChannel);
bool yrnAntRequestMessage(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint8_t aMessageId);
bool yrnAntSendAcknowledged(TyrnAntStick& aStick, std::uint8_t aChannel,
                            std::span<const std::uint8_t, 8> aData);
bool yrnAntSendBurstPacket(TyrnAntStick& aStick, std::uint8_t aSequenceAndChannel,
                           std::span<const std::uint8_t, 8> aData);
bool yrnAntSetChannelId(TyrnAntStick& aStick, std::uint8_t aChannel, std::uint16_t aDeviceNumber,
                        std::uint8_t aDeviceType, std::uint8_t aTransmissionType);
// Sends aPacketCount packets of 8 bytes from aData; sequence and channel
// byte (s << 5) | (channel & 0x1F), s counting 0, 1, 2, 3, 0, ..., bit 7 set
// on the last packet. Stops at the first failed send.
bool yrnAntSendBurst(TyrnAntStick& aStick, std::uint8_t aChannel, std::size_t aPacketCount,
                     std::span<const std::uint8_t> aData);

}  // namespace yrn
