/*
 * Runs the race client's UDP link on a thread of its own. TqtnRideComm owns that thread and its
 * state (stopped, starting, running, failed, stopping). Start launches Execute, and Stop
 * terminates the thread and joins it. In TqtnRideCommClient, Execute resolves and connects a
 * non-blocking datagram socket, then repeats RunStep. Each step lets the subclass queue one packet
 * through DoSendTimer under fLock and sends it when the socket is writable. It reads at most one
 * datagram, validates it and hands it to DoPacket and the reply callback. Host, port, client id,
 * resolver and callback sit under fLock and are copied out by the thread.
 */
#include "network/race_client/ride_comm.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qtn {

// ---- TqtnRideComm ----

TqtnRideComm::~TqtnRideComm() { Stop(); }

void TqtnRideComm::Start() {
  // A run that failed to connect stays in qtnCommFailed, so it needs a Stop before Start can run
  // again; Connect always stops first.
  if (CommState() != qtnCommStopped) return;
  fCommState.store(qtnCommStarting, std::memory_order_release);
  // Resetting this before the thread exists keeps an earlier Terminate from ending the new loop at
  // once.
  fTerminated.store(false, std::memory_order_release);
  fThread = std::thread([this] {
    // The id lets Stop notice that it is being called on the comm thread itself.
    fThreadId.store(std::this_thread::get_id(), std::memory_order_release);
    Execute();
  });
}

void TqtnRideComm::Stop() {
  if (CommState() == qtnCommStopped) return;
  // A thread cannot join itself, so from inside the loop Stop only asks it to end; a later Stop
  // from another thread does the join.
  if (std::this_thread::get_id() == fThreadId.load(std::memory_order_acquire)) {
    Terminate();
    return;
  }
  fCommState.store(qtnCommStopping, std::memory_order_release);
  Terminate();
  if (fThread.joinable()) fThread.join();
  fThreadId.store(std::thread::id(), std::memory_order_release);
  fCommState.store(qtnCommStopped, std::memory_order_release);
}

// ---- TqtnRideCommClient ----

TqtnRideCommClient::TqtnRideCommClient(const yrn::IyrnClock& aClock)
    : fClock(aClock), fResolver(qtnRideSystemResolver()) {}

// Stop joins the thread first, so the socket is closed only once the loop no longer uses it.
TqtnRideCommClient::~TqtnRideCommClient() {
  Stop();
  CloseSocket();
}

void TqtnRideCommClient::SetHost(const std::string& aHost) {
  std::lock_guard guard(fLock);
  fHost = aHost;
}
std::string TqtnRideCommClient::Host() const {
  std::lock_guard guard(fLock);
  return fHost;
}
void TqtnRideCommClient::SetPort(std::int32_t aPort) {
  std::lock_guard guard(fLock);
  fPort = aPort;
  // The text form is what the resolver is given as the service.
  fPortText = std::to_string(aPort);
}
std::int32_t TqtnRideCommClient::Port() const {
  std::lock_guard guard(fLock);
  return fPort;
}
std::string TqtnRideCommClient::PortText() const {
  std::lock_guard guard(fLock);
  return fPortText;
}
void TqtnRideCommClient::SetResolver(std::shared_ptr<IqtnRideResolver> aResolver) {
  std::lock_guard guard(fLock);
  // A null resolver brings back the system one.
  fResolver = aResolver ? std::move(aResolver) : qtnRideSystemResolver();
}
void TqtnRideCommClient::SetOnReply(TOnReply aOnReply) {
  // The shared_ptr is built outside the lock. HandleDatagram copies the pointer under the lock and
  // calls it outside, so replacing the callback never destroys one still running.
  auto callback = aOnReply ? std::make_shared<const TOnReply>(std::move(aOnReply)) : nullptr;
  std::lock_guard guard(fLock);
  fOnReply = std::move(callback);
}
TqtnRideCommClient::TOnReply TqtnRideCommClient::GetOnReply() const {
  std::lock_guard guard(fLock);
  return fOnReply ? *fOnReply : TOnReply();
}
void TqtnRideCommClient::SetClientId(std::int32_t aClientId) {
  std::lock_guard guard(fLock);
  fClientId = aClientId;
}
std::int32_t TqtnRideCommClient::ClientId() const {
  std::lock_guard guard(fLock);
  return fClientId;
}
std::uint32_t TqtnRideCommClient::SendCounter() const {
  std::lock_guard guard(fLock);
  return fSendCounter;
}

std::int64_t TqtnRideCommClient::NowMs() const {
  // Every time in the loop comes from this counter and is compared with millisecond constants.
  return static_cast<std::int64_t>(fClock.ReadCounter(yrn::yrnModeTickCount));
}

// On true, fLock stays locked for the caller. On false, it is released: the previous packet is
// still queued.
bool TqtnRideCommClient::TryBeginQueue() {
  fLock.lock();
  if (!fQueued) return true;
  fLock.unlock();
  return false;
}

void TqtnRideCommClient::QueueBytes(const TqtnNetBytes& aBytes) {
  // Our own packets are at most 32 bytes; the check keeps the slot safe.
  if (aBytes.size() > fOutgoing.size()) return;
  std::memcpy(fOutgoing.data(), aBytes.data(), aBytes.size());
  fOutgoingSize = aBytes.size();
  fQueued = true;
}

// DoSendTimer runs every pass. The queued bytes are copied to fSendSlot so that send runs outside
// the lock; fQueued stays set until a send succeeds.
bool TqtnRideCommClient::TakeOutgoing(std::int64_t aNow) {
  std::lock_guard guard(fLock);
  DoSendTimer(aNow);
  if (!fQueued) return false;
  std::memcpy(fSendSlot.data(), fOutgoing.data(), fOutgoingSize);
  fSendSize = fOutgoingSize;
  return true;
}

// A pass with no activity waits up to 10 ms for a datagram, so the loop does not spin; a negative
// result ends it.
void TqtnRideCommClient::Execute() {
  try {
    if (RunBegin()) {
      while (!Terminated()) {
        const int activity = RunStep();
        if (activity < 0) break;
        if (activity == 0) WaitReadable(10);
      }
    }
  } catch (...) {
    // An exception ends the loop; RunEnd reports "Off line".
  }
  // RunEnd sits in its own try, so its cleanup runs even after the loop raised.
  try {
    RunEnd();
  } catch (...) {
  }
}

bool TqtnRideCommClient::RunBegin() {
  fStatus.store(qtnRideStatusConnecting, std::memory_order_release);
  {
    // A packet an earlier run left unsent is stale: this run builds its own.
    std::lock_guard guard(fLock);
    fQueued = false;
  }
  // DoLoopStart runs before any connect, so the first pass sends at once.
  DoLoopStart();
  CloseSocket();
  // Copy the server under the lock; resolve and connect outside it, so that
  // the UI thread never waits for a resolver.
  std::string host;
  std::string port;
  std::shared_ptr<IqtnRideResolver> resolver;
  {
    std::lock_guard guard(fLock);
    host = fHost;
    port = fPortText;
    resolver = fResolver;
  }
  if (!host.empty() && !port.empty() && resolver) {
    // Addresses are tried in order and the first one connect accepts is kept. For UDP, connect
    // only fixes the peer, so success does not show that the server is up.
    for (const TqtnRideAddress& address : resolver->Resolve(host, port, fTerminated)) {
      if (Terminated()) break;
      const int fd = ::socket(address.Family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.Address), address.Length) == 0) {
        fSocket = fd;
        break;
      }
      ::close(fd);
    }
  }
  // With no socket, the loop is skipped; RunEnd still runs and reports "Off line".
  if (fSocket < 0) {
    SwapCommState(qtnCommStarting, qtnCommFailed);
    Terminate();
    return false;
  }
  SwapCommState(qtnCommStarting, qtnCommRunning);
  // The timeout is counted from the connect, not from zero.
  fLastReceiveTime.store(NowMs(), std::memory_order_release);
  fStatus.store(qtnRideStatusConnecting, std::memory_order_release);
  return true;
}

int TqtnRideCommClient::RunStep() {
  if (fSocket < 0 || Terminated()) return -1;
  const std::int64_t now = NowMs();
  // Timeout lasts until a newly accepted packet sets Connected again.
  if (now - LastReceiveTime() > qtnRideTimeoutMs) fStatus.store(qtnRideStatusTimeout, std::memory_order_release);
  DoBeforeIo();
  int activity = 0;

  pollfd ready{fSocket, POLLIN | POLLOUT, 0};
  // A failed poll counts as no readiness.
  if (::poll(&ready, 1, 0) < 0) ready.revents = 0;

  if (TakeOutgoing(now) && (ready.revents & POLLOUT) != 0) {
    const ssize_t sent = ::send(fSocket, fSendSlot.data(), fSendSize, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(fSendSize)) {
      ++activity;
      std::lock_guard guard(fLock);
      fQueued = false;
    }
    // Otherwise nothing went out (a pending ICMP error such as ECONNREFUSED
    // was reported instead, or the buffer is full): the packet stays queued
    // and goes out on a later pass.
  }

  // POLLERR is included so that recv collects a pending socket error.
  if ((ready.revents & (POLLIN | POLLERR)) != 0) {
    const ssize_t received = ::recv(fSocket, fReceiveBuffer.data(), fReceiveBuffer.size(), 0);
    // received < 0: no datagram (EAGAIN, or ECONNREFUSED after an ICMP
    // "port unreachable" while the server is not up).
    if (received >= static_cast<ssize_t>(qtnNetHeaderSize)) {
      ++activity;
      HandleDatagram(std::span<const std::uint8_t>(fReceiveBuffer.data(), static_cast<std::size_t>(received)), now);
    }
  }

  DoAfterIo();
  if (Status() == qtnRideStatusWrongVersion) return -1;
  return activity;
}

void TqtnRideCommClient::RunEnd() {
  std::uint8_t status = Status();
  // compare_exchange_weak reloads status when it fails, so a WrongVersion stored meanwhile is
  // kept; any other status becomes "Off line".
  while (status != qtnRideStatusWrongVersion &&
         !fStatus.compare_exchange_weak(status, qtnRideStatusOffLine, std::memory_order_acq_rel)) {
  }
  CloseSocket();
  DoLoopEnd();
}

bool TqtnRideCommClient::WaitReadable(int aMilliseconds) {
  if (fSocket < 0) return false;
  pollfd ready{fSocket, POLLIN, 0};
  return ::poll(&ready, 1, aMilliseconds) > 0;
}

void TqtnRideCommClient::CloseSocket() {
  if (fSocket >= 0) ::close(fSocket);
  fSocket = -1;
}

void TqtnRideCommClient::HandleDatagram(std::span<const std::uint8_t> aData, std::int64_t aNow) {
  const std::optional<TqtnNetPacketHeader> header = TqtnNetPacketHeader::Read(aData);
  // Invalid headers leave the receive time alone, so they do not hold off a timeout.
  if (!header || !header->IsValid()) return;
  if (!header->VersionOk()) {
    fStatus.store(qtnRideStatusWrongVersion, std::memory_order_release);
    Terminate();
    return;
  }
  // Shorter than its type's size, or a list with more entries than its
  // type holds: dropped, changing nothing.
  if (!ReadPacket(aData, *header)) return;
  // Duplicates still refresh the receive time, keeping off a timeout without changing the status.
  fLastReceiveTime.store(aNow, std::memory_order_release);
  // Take the last accepted sequence as 100: 90..100 give -10..0 and are dropped, 101 is accepted,
  // and 89 (-11) is accepted too.
  const std::int32_t behind = static_cast<std::int32_t>(header->fSequence - LastAcceptedSequence());
  if (behind >= -10 && behind <= 0) return;
  fLastAccepted.store(header->fSequence, std::memory_order_release);
  fStatus.store(qtnRideStatusConnected, std::memory_order_release);
  // fReceived.Bytes points into fReceiveBuffer, which the next recv overwrites.
  DoPacket(fReceived);
  std::shared_ptr<const TOnReply> callback;
  {
    std::lock_guard guard(fLock);
    callback = fOnReply;
  }
  if (callback) (*callback)(header->fType);
}

// Resetting all three optionals here means DoPacket sees only this packet's contents.
bool TqtnRideCommClient::ReadPacket(std::span<const std::uint8_t> aData, const TqtnNetPacketHeader& aHeader) {
  fReceived.Header = aHeader;
  fReceived.Bytes = aData;
  fReceived.JoinAck.reset();
  fReceived.SkuRiders.reset();
  fReceived.AllRiders.reset();
  if (!qtnNetCheckDatagram(aData)) return false;
  switch (aHeader.fType) {
    case qtnNetTypeJoinAck:
      fReceived.JoinAck = TqtnNetJoinAckPacket::Parse(aData);
      return fReceived.JoinAck.has_value();
    case qtnNetTypeSkuRidersShort:
    case qtnNetTypeSkuRidersLong:
      fReceived.SkuRiders = TqtnNetSkuRidersPacket::Parse(aData);
      return fReceived.SkuRiders.has_value();
    case qtnNetTypeAllRidersShort:
    case qtnNetTypeAllRidersLong:
      fReceived.AllRiders = TqtnNetAllRidersPacket::Parse(aData);
      return fReceived.AllRiders.has_value();
    // Unknown types pass: they refresh the sequence and status and reach the callback with no list
    // set.
    default:
      return true;
  }
}

}  // namespace qtn
