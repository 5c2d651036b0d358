/*
 * Implements the loopback server simulator. A background thread polls the server socket, appends
 * every datagram to a list under the lock, records its sender as the reply address and wakes
 * waiters. The send helpers take numbers from one shared sequence counter and build packets with
 * the race packet types. They send from either socket to the last recorded sender, and some
 * corrupt the bytes first (version, count byte, length). The destructor stops and joins the thread
 * before closing the sockets it polls.
 */
#include "network/race_client/testing/race_server_sim.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "support/io/byte_order.h"

namespace qtn {
namespace {

// A UDP socket bound to 127.0.0.1:aPort; returns it and its port.
int BindLoopback(std::uint16_t aPort, std::uint16_t& aBoundPort) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Errors throw std::runtime_error; on a bind failure the descriptor is closed before throwing.
  if (fd < 0) throw std::runtime_error("TqtnRaceServerSim: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(aPort);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    throw std::runtime_error("TqtnRaceServerSim: cannot bind 127.0.0.1:" + std::to_string(aPort));
  }
  // With aPort 0 the kernel picks an ephemeral port; getsockname reads back the port actually
  // bound.
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  aBoundPort = ntohs(address.sin_port);
  // Room for bursts of rider lists.
  const int buffer = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  return fd;
}

}  // namespace

TqtnRaceServerSim::TqtnRaceServerSim(std::uint16_t aPort) {
  fSocket = BindLoopback(aPort, fPort);
  try {
    // If the stranger's socket cannot be bound, the server socket is closed before rethrowing. The
    // thread starts only after both sockets exist, so a throw leaves no thread to join.
    fOtherSocket = BindLoopback(0, fOtherPort);
  } catch (...) {
    ::close(fSocket);
    throw;
  }
  fThread = std::thread([this] { ReceiveLoop(); });
}

TqtnRaceServerSim::~TqtnRaceServerSim() {
  // The receive loop checks fStop after each poll, which times out after 5 ms, so join returns
  // promptly.
  fStop.store(true);
  fThread.join();
  ::close(fSocket);
  ::close(fOtherSocket);
}

std::uint16_t TqtnRaceServerSim::FreePort() {
  // Closing releases the port without reserving it, so another process may bind it before the
  // later server does.
  std::uint16_t port = 0;
  ::close(BindLoopback(0, port));
  return port;
}

void TqtnRaceServerSim::ReceiveLoop() {
  std::vector<std::uint8_t> buffer(2048);
  while (!fStop.load()) {
    pollfd ready{fSocket, POLLIN, 0};
    // A 5 ms timeout instead of a blocking wait lets the loop see fStop; a timeout or an error
    // just starts the next pass.
    if (::poll(&ready, 1, 5) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    // recvfrom truncates a datagram longer than the 2048-byte buffer to that length.
    const ssize_t size = ::recvfrom(fSocket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &length);
    if (size < 0) continue;
    TqtnSimDatagram datagram;
    datagram.Size = static_cast<std::size_t>(size);
    datagram.Bytes.assign(buffer.begin(), buffer.begin() + size);
    // Type and sequence keep their defaults (0xFF and 0) when no header can be read.
    if (const auto header = TqtnNetPacketHeader::Read(datagram.Bytes)) {
      datagram.Type = header->fType;
      datagram.Sequence = header->fSequence;
    }
    {
      std::lock_guard guard(fLock);
      fReceived.push_back(std::move(datagram));
      // The reply address is always the most recent sender, so replies follow a client whose port
      // changes.
      fClient = from;
      fHasClient = true;
    }
    fArrived.notify_all();
  }
}

std::vector<TqtnSimDatagram> TqtnRaceServerSim::Received() const {
  std::lock_guard guard(fLock);
  return fReceived;
}
std::size_t TqtnRaceServerSim::ReceivedCount() const {
  std::lock_guard guard(fLock);
  return fReceived.size();
}
bool TqtnRaceServerSim::WaitForReceived(std::size_t aCount, std::chrono::milliseconds aWatchdog) const {
  std::unique_lock guard(fLock);
  // The predicate form returns at once if enough datagrams already arrived and ignores spurious
  // wakeups. It returns false when the watchdog expires first.
  return fArrived.wait_for(guard, aWatchdog, [&] { return fReceived.size() >= aCount; });
}
void TqtnRaceServerSim::ClearReceived() {
  std::lock_guard guard(fLock);
  fReceived.clear();
}
bool TqtnRaceServerSim::HasClient() const {
  std::lock_guard guard(fLock);
  return fHasClient;
}

void TqtnRaceServerSim::SetNextSequence(std::uint32_t aSequence) {
  std::lock_guard guard(fLock);
  fNextSequence = aSequence;
}
std::uint32_t TqtnRaceServerSim::NextSequence() const {
  std::lock_guard guard(fLock);
  return fNextSequence;
}
std::uint32_t TqtnRaceServerSim::TakeSequence() {
  std::lock_guard guard(fLock);
  // Post-increment returns the number to use and then advances, so from the default the builders
  // get 1, 2, 3, ...
  return fNextSequence++;
}

void TqtnRaceServerSim::SendTo(int aSocket, std::span<const std::uint8_t> aBytes) {
  sockaddr_in client{};
  {
    std::lock_guard guard(fLock);
    // The address is copied under the lock and sendto runs without it, so the receive thread is
    // never held up by a send.
    if (!fHasClient) throw std::runtime_error("TqtnRaceServerSim: no client has sent yet");
    client = fClient;
  }
  const ssize_t sent = ::sendto(aSocket, aBytes.data(), aBytes.size(), 0,
                                reinterpret_cast<const sockaddr*>(&client), sizeof(client));
  // A failed or short send also throws.
  if (sent != static_cast<ssize_t>(aBytes.size())) throw std::runtime_error("TqtnRaceServerSim: sendto failed");
}

void TqtnRaceServerSim::SendRaw(std::span<const std::uint8_t> aBytes) { SendTo(fSocket, aBytes); }
// Same client address, but sent from the stranger's port, which the client's connected socket does
// not accept.
void TqtnRaceServerSim::SendFromOther(std::span<const std::uint8_t> aBytes) { SendTo(fOtherSocket, aBytes); }

TqtnNetBytes TqtnRaceServerSim::BuildBare() {
  TqtnNetBarePacket packet;
  packet.Init();
  packet.fHeader.fSequence = TakeSequence();
  return packet.ToBytes();
}

std::uint32_t TqtnRaceServerSim::SendBare() {
  const TqtnNetBytes bytes = BuildBare();
  SendRaw(bytes);
  // Reads back the sequence number that BuildBare wrote into the bytes.
  return TqtnNetPacketHeader::Read(bytes)->fSequence;
}

std::uint32_t TqtnRaceServerSim::SendJoinAck(std::uint32_t aClientId) {
  TqtnNetJoinAckPacket packet;
  packet.Init(aClientId);
  packet.fHeader.fSequence = TakeSequence();
  SendRaw(packet.ToBytes());
  return packet.fHeader.fSequence;
}

std::uint32_t TqtnRaceServerSim::SendSkuRiders(bool aLong, std::uint32_t aClientId, std::int16_t aSkuIndex,
                                               const std::vector<TqtnNetSkuRidersPacket::TEntry>& aEntries) {
  TqtnNetSkuRidersPacket packet;
  packet.Init(aLong, aClientId, aSkuIndex);
  packet.fEntries = aEntries;
  packet.fHeader.fSequence = TakeSequence();
  SendRaw(packet.ToBytes());
  return packet.fHeader.fSequence;
}

std::uint32_t TqtnRaceServerSim::SendAllRiders(bool aLong, std::uint32_t aClientId,
                                               const std::vector<TqtnNetAllRidersPacket::TEntry>& aEntries) {
  TqtnNetAllRidersPacket packet;
  packet.Init(aLong, aClientId);
  packet.fEntries = aEntries;
  packet.fHeader.fSequence = TakeSequence();
  SendRaw(packet.ToBytes());
  return packet.fHeader.fSequence;
}

std::uint32_t TqtnRaceServerSim::SendWrongVersion(std::uint16_t aVersion) {
  TqtnNetBytes bytes = BuildBare();
  // Overwrites the first two bytes, little-endian, with aVersion; the sequence number was already
  // taken, so this packet still uses one up.
  yrn::yrnPutLe<std::uint16_t>(bytes.data(), aVersion);
  SendRaw(bytes);
  return TqtnNetPacketHeader::Read(bytes)->fSequence;
}

namespace {

// A list packet of the type with aCount entries (up to capacity) for client
// aClientId, sequence aSequence; the count byte as given.
TqtnNetBytes BuildList(std::uint8_t aType, std::uint32_t aClientId, std::uint32_t aSequence, std::size_t aEntries) {
  TqtnNetBytes bytes;
  if (aType == qtnNetTypeSkuRidersShort || aType == qtnNetTypeSkuRidersLong) {
    TqtnNetSkuRidersPacket packet;
    packet.Init(aType == qtnNetTypeSkuRidersLong, aClientId, 1);
    // Entries stop at the packet's capacity. Ids run 100, 101, ..., only the second Pack value
    // varies with i, and the SKU index is fixed at 1.
    for (std::size_t i = 0; i < aEntries && i < packet.Capacity(); ++i)
      packet.fEntries.push_back({static_cast<std::int32_t>(100 + i), TqtnNetRiderDataLong::Pack(5.0, 10.0 + i, 100.0)});
    packet.fHeader.fSequence = aSequence;
    bytes = packet.ToBytes();
  } else if (aType == qtnNetTypeAllRidersShort || aType == qtnNetTypeAllRidersLong) {
    TqtnNetAllRidersPacket packet;
    packet.Init(aType == qtnNetTypeAllRidersLong, aClientId);
    for (std::size_t i = 0; i < aEntries && i < packet.Capacity(); ++i)
      packet.fEntries.push_back(
          {static_cast<std::int32_t>(100 + i), 1, TqtnNetRiderDataLong::Pack(5.0, 10.0 + i, 100.0)});
    packet.fHeader.fSequence = aSequence;
    bytes = packet.ToBytes();
  } else {
    throw std::invalid_argument("TqtnRaceServerSim: not a list type");
  }
  return bytes;
}

std::size_t CountOffset(std::uint8_t aType) {
  // The count byte's offset in the serialised list: 21 for the SKU rider types, 19 for every other
  // type.
  return (aType == qtnNetTypeSkuRidersShort || aType == qtnNetTypeSkuRidersLong) ? 21 : 19;
}

std::size_t Capacity(std::uint8_t aType) {
  switch (aType) {
    case qtnNetTypeSkuRidersShort: return TqtnNetSkuRidersPacket::ShortCapacity;
    case qtnNetTypeSkuRidersLong: return TqtnNetSkuRidersPacket::LongCapacity;
    case qtnNetTypeAllRidersShort: return TqtnNetAllRidersPacket::ShortCapacity;
    // Every type other than the three named, not only the long all-riders type, gets this
    // capacity; BuildList throws for non-list types.
    default: return TqtnNetAllRidersPacket::LongCapacity;
  }
}

}  // namespace

std::uint32_t TqtnRaceServerSim::SendOverfullList(std::uint8_t aType, std::uint32_t aClientId) {
  const std::uint32_t sequence = TakeSequence();
  TqtnNetBytes bytes = BuildList(aType, aClientId, sequence, Capacity(aType));
  // A list at capacity N gets N + 1 in its count byte, one entry more than the packet can hold.
  bytes[CountOffset(aType)] = static_cast<std::uint8_t>(Capacity(aType) + 1);
  SendRaw(bytes);
  return sequence;
}

std::uint32_t TqtnRaceServerSim::SendTruncatedList(std::uint8_t aType, std::uint32_t aClientId, std::uint8_t aCount,
                                                   std::size_t aSize) {
  const std::uint32_t sequence = TakeSequence();
  TqtnNetBytes bytes = BuildList(aType, aClientId, sequence, aCount);
  // An aSize larger than the built packet leaves it whole; a smaller one cuts it, while the count
  // byte still describes the uncut list.
  bytes.resize(std::min(aSize, bytes.size()));
  SendRaw(bytes);
  return sequence;
}

std::vector<TqtnNetAllRidersPacket::TEntry> qtnSimAllRiders(std::int32_t aFirstId, std::size_t aCount,
                                                            std::int16_t aSkuCount) {
  std::vector<TqtnNetAllRidersPacket::TEntry> entries;
  entries.reserve(aCount);
  for (std::size_t i = 0; i < aCount; ++i) {
    const auto sku = static_cast<std::int16_t>(1 + static_cast<std::int16_t>(i % static_cast<std::size_t>(aSkuCount)));
    // The SKU index cycles through 1..aSkuCount: with aSkuCount 3, riders get 1, 2, 3, 1, 2, ....
    // The first and third Pack values repeat every 500 and 200 riders, while the second grows with
    // i.
    entries.push_back({aFirstId + static_cast<std::int32_t>(i), sku,
                       TqtnNetRiderDataLong::Pack(4.0 + 0.01 * static_cast<double>(i % 500),
                                                  100.0 + static_cast<double>(i), 150.0 + static_cast<double>(i % 200))});
  }
  return entries;
}

}  // namespace qtn
