// Race client, lower layers: TqtnRideComm owns the comm lock, the comm
// thread and its start/stop state; TqtnRideCommClient owns the UDP socket,
// the packet slots, the send-and-receive loop and the acceptance rules.
// The protocol on top (ride_client_protocol.h) decides what to send and
// handles what arrives.
//
// Threads: the UI thread starts, stops and sets host, port, client id and
// reply callback; the comm thread runs the loop. The comm lock (recursive:
// TakeOutgoing -> DoSendTimer -> TryBeginQueue -> QueuePacket re-enter it)
// guards host, port, callback, outgoing slot, client id and the protocol's
// own state. It is never held while resolving, connecting, sending or
// receiving, nor while the peer state's lock is taken. Status and comm
// state are atomics that other threads read directly.
//
// Socket: one UDP socket connect()ed to the server, so the kernel drops
// datagrams of every other sender; non-blocking; polled without waiting.
// An ICMP "port unreachable" reported by a later recv or send
// (ECONNREFUSED) means "no datagram": the server may still be starting.
//
// Times are milliseconds of an injected clock (IyrnClock mode 0). A test can
// drive the loop one pass at a time (RunBegin, RunStep, RunEnd) in virtual
// time over real sockets, without the thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "network/race_client/ride_resolver.h"
#include "ridedata/race/race_packets.h"
#include "support/platform/clock.h"

namespace qtn {

// Comm states.
enum : std::uint8_t {
  qtnCommStopped = 0,
  qtnCommRunning = 1,  // socket connected, loop running
  qtnCommStarting = 2,
  qtnCommStopping = 3,
  qtnCommFailed = 4,  // resolving or connecting the socket failed
};

// Connection status (qtnRideCommStatusText gives its text).
enum : std::uint8_t {
  qtnRideStatusOffLine = 0,
  qtnRideStatusConnecting = 1,
  qtnRideStatusConnected = 2,
  qtnRideStatusWrongVersion = 3,
  qtnRideStatusTimeout = 4,
};

// Buffers of the client: one datagram of at most this many bytes.
inline constexpr std::size_t qtnRideBufferSize = 513;
// Silence after which the status becomes "Timeout".
inline constexpr std::int64_t qtnRideTimeoutMs = 5000;

class TqtnRideComm {
 public:
  TqtnRideComm() = default;
  // Stops the thread. A subclass whose Execute uses its own members stops
  // it in its own destructor.
  virtual ~TqtnRideComm();
  TqtnRideComm(const TqtnRideComm&) = delete;
  TqtnRideComm& operator=(const TqtnRideComm&) = delete;

  // Nothing unless the comm state is 0; else state 2 and a new comm thread.
  void Start();
  // Nothing when the comm state is 0; else state 3, asks the thread to end,
  // joins it and sets state 0. Called on the comm thread itself (from a
  // reply callback) it only asks the thread to end.
  void Stop();
  // Asks the thread to end without waiting.
  void Terminate() { fTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return fTerminated.load(std::memory_order_acquire); }

  std::uint8_t CommState() const { return fCommState.load(std::memory_order_acquire); }

 protected:
  // The body of the comm thread.
  virtual void Execute() = 0;
  // Moves the comm state from aFrom to aTo unless it has changed meanwhile.
  void SwapCommState(std::uint8_t aFrom, std::uint8_t aTo) {
    fCommState.compare_exchange_strong(aFrom, aTo, std::memory_order_acq_rel);
  }

  mutable std::recursive_mutex fLock;
  std::atomic<bool> fTerminated{false};

 private:
  std::atomic<std::uint8_t> fCommState{qtnCommStopped};
  std::thread fThread;
  std::atomic<std::thread::id> fThreadId{};
};

// A received datagram that passed the checks: a valid version-2 header, at
// least its type's size, and for the lists no more entries than fit. Only
// the bytes that arrived are read.
struct TqtnRideReceived {
  TqtnNetPacketHeader Header;
  std::span<const std::uint8_t> Bytes;
  std::optional<TqtnNetJoinAckPacket> JoinAck;        // type 2
  std::optional<TqtnNetSkuRidersPacket> SkuRiders;    // types 4 and 5
  std::optional<TqtnNetAllRidersPacket> AllRiders;    // types 7 and 8
};

class TqtnRideCommClient : public TqtnRideComm {
 public:
  // Called on the comm thread with the type of every accepted packet.
  using TOnReply = std::function<void(std::uint8_t aPacketType)>;

  explicit TqtnRideCommClient(const yrn::IyrnClock& aClock = yrn::yrnSystemClock());
  ~TqtnRideCommClient() override;

  // Server; taken when the loop starts.
  void SetHost(const std::string& aHost);
  std::string Host() const;
  void SetPort(std::int32_t aPort);
  std::int32_t Port() const;
  std::string PortText() const;
  // The name resolver (the system's getaddrinfo_a by default).
  void SetResolver(std::shared_ptr<IqtnRideResolver> aResolver);

  // Reply callback; runs on the comm thread, without the comm lock, right
  // after the packet's data reached the peer state. It must not touch the
  // user interface; it may call Stop (which then only asks the thread to
  // end). A callback replaced or cleared may still run once for a packet
  // being handled.
  void SetOnReply(TOnReply aOnReply);
  TOnReply GetOnReply() const;

  void SetClientId(std::int32_t aClientId);
  std::int32_t ClientId() const;

  std::uint8_t Status() const { return fStatus.load(std::memory_order_acquire); }
  // Sequence number of the last queued packet (never reset).
  std::uint32_t SendCounter() const;
  std::uint32_t LastAcceptedSequence() const { return fLastAccepted.load(std::memory_order_acquire); }
  std::int64_t LastReceiveTime() const { return fLastReceiveTime.load(std::memory_order_acquire); }

  // Takes the comm lock; true when the outgoing slot is free, and then the
  // lock stays taken until EndQueue. False (lock released) when a packet is
  // still waiting.
  bool TryBeginQueue();
  void EndQueue() { fLock.unlock(); }
  // Numbers the packet with the next sequence number and puts it into the
  // outgoing slot (replacing one still waiting there). Packet types of
  // ridedata/race only.
  template <class TPacket>
  void QueuePacket(TPacket& aPacket) {
    std::lock_guard guard(fLock);
    aPacket.fHeader.fSequence = ++fSendCounter;
    QueueBytes(aPacket.ToBytes());
  }
  // Under the lock: DoSendTimer, then the queued packet into the send slot.
  // True when there is one to send.
  bool TakeOutgoing(std::int64_t aNow);

  // The loop, one pass at a time (the comm thread runs exactly this; tests
  // call it directly, without Start). RunBegin: status "Connecting",
  // resolve and connect; false (comm state 4, loop ends) on failure.
  bool RunBegin();
  // One pass: time-out check, send, receive at most one datagram, after-IO
  // work. The number of datagrams sent and read, or -1 when the loop must
  // end (wrong version, or the thread was asked to end).
  int RunStep();
  // Status 0 unless "Wrong version"; closes the socket.
  void RunEnd();
  // Waits up to aMilliseconds for a datagram (or a pending socket error);
  // the loop's idle wait. True when one is ready.
  bool WaitReadable(int aMilliseconds);

 protected:
  void Execute() override;

  virtual void DoLoopStart() = 0;
  // Under the comm lock, on every pass: may queue one packet.
  virtual void DoSendTimer(std::int64_t aNow) = 0;
  virtual void DoLoopEnd() = 0;
  // An accepted packet, on the comm thread, without the comm lock.
  virtual void DoPacket(const TqtnRideReceived& aPacket) = 0;
  virtual void DoBeforeIo() = 0;
  virtual void DoAfterIo() = 0;

  std::int64_t NowMs() const;

  const yrn::IyrnClock& fClock;

 private:
  void QueueBytes(const TqtnNetBytes& aBytes);
  // Checks a datagram of at least 15 bytes and applies it.
  void HandleDatagram(std::span<const std::uint8_t> aData, std::int64_t aNow);
  bool ReadPacket(std::span<const std::uint8_t> aData, const TqtnNetPacketHeader& aHeader);
  void CloseSocket();

  // Under the lock.
  std::string fHost;
  std::int32_t fPort = 7100;
  std::string fPortText;
  std::shared_ptr<IqtnRideResolver> fResolver;
  std::shared_ptr<const TOnReply> fOnReply;
  std::int32_t fClientId = 0;
  bool fQueued = false;
  std::array<std::uint8_t, qtnRideBufferSize> fOutgoing{};
  std::size_t fOutgoingSize = 0;
  std::uint32_t fSendCounter = 0;

  // Comm thread only.
  int fSocket = -1;
  std::array<std::uint8_t, qtnRideBufferSize> fSendSlot{};
  std::size_t fSendSize = 0;
  std::array<std::uint8_t, qtnRideBufferSize> fReceiveBuffer{};
  TqtnRideReceived fReceived;

  std::atomic<std::uint8_t> fStatus{qtnRideStatusOffLine};
  std::atomic<std::uint32_t> fLastAccepted{0};
  std::atomic<std::int64_t> fLastReceiveTime{0};
};

}  // namespace qtn
