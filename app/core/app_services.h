// The services the application object holds through small interfaces of
// its own: the renderer, the packet-server list, the race client and the
// update session (with the nick-table file). The packet-server list and the
// race client have their real implementations in race_services.h, the
// render engine its adapter in render_services.h (made when the context
// gives a graphics device); the renderer without a device and the update
// session have only null implementations here, which do nothing, until
// theirs join the program. Tests give recording fakes.
//
// Threads: the application calls them on the UI thread. The race client's
// reply callback comes from its own thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "ridedata/race/nick_table.h"
#include "ridedata/race/peer_state.h"

namespace qtn {

class TqtnG3dManager;

// The renderer made without a window. Freeing it stops its render and
// player threads.
class IqtnRenderer {
 public:
  virtual ~IqtnRenderer() = default;
  // The ride-idle flag, which the renderer copies into the trainer request.
  virtual void SetRideIdle(bool) {}
  // The render engine; null while the program has no graphics device.
  virtual TqtnG3dManager* Engine() { return nullptr; }
};

class TqtnNetConfig;
class TqtnUpdateOperations;

// The packet-server list (netconfig.xml), with its own lock, held while the
// file is read and while the race client connects.
class IqtnPacketServers {
 public:
  virtual ~IqtnPacketServers() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Loads the list; on any error the built-in server list is used. Caller
  // holds the lock.
  virtual void LoadFromFile(const std::filesystem::path& aFile) = 0;
  // The list itself, for the race client; null for a list without one.
  virtual TqtnNetConfig* NetConfig() { return nullptr; }
};

// Holds a packet-server list's lock for a scope.
class TqtnPacketServersGuard {
 public:
  explicit TqtnPacketServersGuard(IqtnPacketServers& aServers) : fServers(aServers) { fServers.Lock(); }
  ~TqtnPacketServersGuard() { fServers.Unlock(); }
  TqtnPacketServersGuard(const TqtnPacketServersGuard&) = delete;
  TqtnPacketServersGuard& operator=(const TqtnPacketServersGuard&) = delete;

 private:
  IqtnPacketServers& fServers;
};

// The UDP race client. Freeing it stops its communication thread.
class IqtnRaceClient {
 public:
  using TOnReply = std::function<void(std::uint8_t aCode)>;
  virtual ~IqtnRaceClient() = default;
  // The peer state the catalogue reads (lives as long as the client).
  virtual TqtnClientPeerState& PeerState() = 0;
  virtual void SetOnReply(TOnReply aOnReply) = 0;
  // Connects to the configured server with aRaceId; the caller holds the
  // list's lock.
  virtual void Connect(IqtnPacketServers& aServers, std::int32_t aRaceId) = 0;
  // The own state of what this rider reports (the rest of the own-state
  // record kept).
  virtual void SetOwnStateCode(std::uint8_t aState) = 0;
  // Own state, flag and SKU index (the rest of the record kept).
  virtual void SetOwnState(std::uint8_t aState, std::uint8_t aFlag, std::int32_t aSkuIndex) = 0;
  virtual void SetSendInterval(std::uint8_t aTenths) = 0;
  // The ride data of this rider (own state 2): the SKU index of the video
  // under the rider, the distance in that video (m), speed (m/s), power (W)
  // and weight (kg); the rest of the record kept.
  virtual void SetRideData(std::int32_t aSkuIndex, float aDistance, float aSpeed, float aPower, float aWeight) {
    (void)aSkuIndex, (void)aDistance, (void)aSpeed, (void)aPower, (void)aWeight;
  }
  virtual void SetClientId(std::int32_t aClientId) = 0;
  // The connection status (0 off line, 1 connecting, 2 connected, 3 wrong
  // version, 4 time-out) and the stop of the communication thread.
  virtual std::uint8_t Status() const { return 0; }
  virtual void Stop() {}
};

// The update session (its worker starts at once; freeing it stops it) and
// the nick-table file nckt.eav.
class IqtnUpdateSession {
 public:
  virtual ~IqtnUpdateSession() = default;
  // A request is pending.
  virtual bool IsBusy() const = 0;
  // No request is pending and no result waits to be installed (the update
  // operations' rule; the application adds its hold flag).
  virtual bool UpdateCheckAllowed() const { return !IsBusy(); }
  virtual void RequestNicknameList() = 0;
  // False when there is no file; raises for a damaged or foreign one.
  virtual bool LoadNickTable(TqtnNickTable& aTable, const std::filesystem::path& aFile) = 0;
  virtual void SaveNickTable(const TqtnNickTable& aTable, const std::filesystem::path& aFile) = 0;
  // The application's update operations (update_services.h); none for
  // the null and recording sessions.
  virtual TqtnUpdateOperations* Operations() { return nullptr; }
};

// The null implementations.
class TqtnNullRenderer final : public IqtnRenderer {};

class TqtnNullPacketServers final : public IqtnPacketServers {
 public:
  void Lock() override { fLock.lock(); }
  void Unlock() override { fLock.unlock(); }
  void LoadFromFile(const std::filesystem::path&) override {}

 private:
  std::mutex fLock;
};

class TqtnNullRaceClient final : public IqtnRaceClient {
 public:
  TqtnClientPeerState& PeerState() override { return fPeerState; }
  void SetOnReply(TOnReply) override {}
  void Connect(IqtnPacketServers&, std::int32_t) override {}
  void SetOwnStateCode(std::uint8_t) override {}
  void SetOwnState(std::uint8_t, std::uint8_t, std::int32_t) override {}
  void SetSendInterval(std::uint8_t) override {}
  void SetClientId(std::int32_t) override {}

 private:
  TqtnClientPeerState fPeerState;
};

class TqtnNullUpdateSession final : public IqtnUpdateSession {
 public:
  bool IsBusy() const override { return false; }
  void RequestNicknameList() override {}
  bool LoadNickTable(TqtnNickTable&, const std::filesystem::path&) override { return false; }
  void SaveNickTable(const TqtnNickTable&, const std::filesystem::path&) override {}
};

}  // namespace qtn
