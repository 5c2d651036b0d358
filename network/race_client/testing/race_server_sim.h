// Loopback race-server simulator for tests and benchmarks: a UDP socket on
// 127.0.0.1 that records every datagram a client sends and, on demand,
// answers the client that sent last with join acknowledgements, rider
// lists and deliberately bad datagrams. A second socket on another port
// plays a stranger whose datagrams the client must ignore.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "ridedata/race/race_packets.h"

namespace qtn {

// One datagram the simulator received.
struct TqtnSimDatagram {
  std::size_t Size = 0;
  std::uint8_t Type = 0xFF;      // 0xFF when shorter than a header
  std::uint32_t Sequence = 0;
  TqtnNetBytes Bytes;
};

class TqtnRaceServerSim {
 public:
  // Listens on 127.0.0.1 at aPort (0: an ephemeral port).
  explicit TqtnRaceServerSim(std::uint16_t aPort = 0);
  ~TqtnRaceServerSim();
  TqtnRaceServerSim(const TqtnRaceServerSim&) = delete;
  TqtnRaceServerSim& operator=(const TqtnRaceServerSim&) = delete;

  // A loopback UDP port that is free right now (for a server started later).
  static std::uint16_t FreePort();

  std::uint16_t Port() const { return fPort; }
  std::uint16_t OtherPort() const { return fOtherPort; }

  // Every datagram received so far, in arrival order.
  std::vector<TqtnSimDatagram> Received() const;
  std::size_t ReceivedCount() const;
  // Waits (a wall-clock watchdog) until at least aCount datagrams arrived.
  bool WaitForReceived(std::size_t aCount, std::chrono::milliseconds aWatchdog = std::chrono::seconds(5)) const;
  void ClearReceived();
  // A client has sent at least one datagram, so replies have an address.
  bool HasClient() const;

  // Sequence number of the next packet sent by the builders below (1 at
  // start); each builder returns the number it used.
  void SetNextSequence(std::uint32_t aSequence);
  std::uint32_t NextSequence() const;

  std::uint32_t SendBare();
  std::uint32_t SendJoinAck(std::uint32_t aClientId);
  // Types 4 (short) and 5 (long).
  std::uint32_t SendSkuRiders(bool aLong, std::uint32_t aClientId, std::int16_t aSkuIndex,
                              const std::vector<TqtnNetSkuRidersPacket::TEntry>& aEntries);
  // Types 7 (short) and 8 (long).
  std::uint32_t SendAllRiders(bool aLong, std::uint32_t aClientId,
                              const std::vector<TqtnNetAllRidersPacket::TEntry>& aEntries);
  // A bare header with the right magic and another version.
  std::uint32_t SendWrongVersion(std::uint16_t aVersion);
  // A list at capacity whose count byte says one entry more than fits.
  std::uint32_t SendOverfullList(std::uint8_t aType, std::uint32_t aClientId);
  // A list packet cut to aSize bytes (its count byte still says aCount).
  std::uint32_t SendTruncatedList(std::uint8_t aType, std::uint32_t aClientId, std::uint8_t aCount,
                                  std::size_t aSize);
  // Bytes as they stand, from the server's port or from the stranger's.
  void SendRaw(std::span<const std::uint8_t> aBytes);
  void SendFromOther(std::span<const std::uint8_t> aBytes);

  // A packet built with the next sequence number (for SendRaw variants).
  TqtnNetBytes BuildBare();

 private:
  void ReceiveLoop();
  void SendTo(int aSocket, std::span<const std::uint8_t> aBytes);
  std::uint32_t TakeSequence();

  int fSocket = -1;
  int fOtherSocket = -1;
  std::uint16_t fPort = 0;
  std::uint16_t fOtherPort = 0;

  mutable std::mutex fLock;
  mutable std::condition_variable fArrived;
  std::vector<TqtnSimDatagram> fReceived;
  sockaddr_in fClient{};
  bool fHasClient = false;
  std::uint32_t fNextSequence = 1;

  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// Entries for n riders with ids aFirstId.., spread over the SKU indexes
// 1..aSkuCount, at distances and speeds that differ per rider.
std::vector<TqtnNetAllRidersPacket::TEntry> qtnSimAllRiders(std::int32_t aFirstId, std::size_t aCount,
                                                            std::int16_t aSkuCount = 1);

}  // namespace qtn
