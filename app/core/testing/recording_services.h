// Fakes for the application object's tests: services that record what the
// application asks of them (in one shared log), a notifier whose notices
// the test raises, and an ANT stick provider without a stick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/app_services.h"
#include "devices/ant/ant_transport.h"
#include "support/platform/sys_events_notifier.h"

namespace qtn::test {

// A log that several threads may append to.
class TqtnCallLog {
 public:
  // Takes the entry by value and moves it into the vector under the lock, so entries from several
  // threads keep the order in which each thread got the lock.
  void Add(std::string aEntry) {
    std::lock_guard lGuard(fLock);
    fEntries.push_back(std::move(aEntry));
  }
  // Returns a copy made under the lock, so a test can go through it while other threads keep
  // adding; fLock is mutable so that this const method can lock it.
  std::vector<std::string> Entries() const {
    std::lock_guard lGuard(fLock);
    return fEntries;
  }
  void Clear() {
    std::lock_guard lGuard(fLock);
    fEntries.clear();
  }

 private:
  mutable std::mutex fLock;
  std::vector<std::string> fEntries;
};

class TqtnRecordingRenderer final : public IqtnRenderer {
 public:
  // The constructor and destructor each add one entry, so the log shows when the application
  // builds and frees the renderer relative to the other recording services.
  explicit TqtnRecordingRenderer(TqtnCallLog& aLog) : fLog(aLog) { fLog.Add("renderer started"); }
  ~TqtnRecordingRenderer() override { fLog.Add("renderer threads stopped"); }

 private:
  TqtnCallLog& fLog;
};

class TqtnRecordingPacketServers final : public IqtnPacketServers {
 public:
  explicit TqtnRecordingPacketServers(TqtnCallLog& aLog) : fLog(aLog) {}
  // fHeld is set only after the mutex is taken and cleared before it is released, so it is true
  // only while the lock is held.
  void Lock() override {
    fLock.lock();
    fHeld = true;
  }
  void Unlock() override {
    fHeld = false;
    fLock.unlock();
  }
  // Reads the plain bool without locking; the field is meant for the UI thread only.
  bool Held() const { return fHeld; }
  // Logs only the file name, so the entry does not depend on the folder, and adds " locked" while
  // Lock is held, e.g. "netconfig netconfig.xml locked".
  void LoadFromFile(const std::filesystem::path& aFile) override {
    fLog.Add(std::string("netconfig ") + aFile.filename().string() + (fHeld ? " locked" : ""));
  }

 private:
  TqtnCallLog& fLog;
  std::mutex fLock;
  bool fHeld = false;  // UI thread only
};

class TqtnRecordingRaceClient final : public IqtnRaceClient {
 public:
  explicit TqtnRecordingRaceClient(TqtnCallLog& aLog) : fLog(aLog) { fLog.Add("race client started"); }
  ~TqtnRecordingRaceClient() override { fLog.Add("race client stopped"); }
  TqtnClientPeerState& PeerState() override { return fPeerState; }
  void SetOnReply(TOnReply aOnReply) override { fOnReply = std::move(aOnReply); }
  void Connect(IqtnPacketServers& aServers, std::int32_t aRaceId) override {
    // For any IqtnPacketServers other than the recording one the cast gives null and no " locked"
    // is added; Connect(servers, 4711) while Held gives "connect 4711 locked".
    auto* lRecording = dynamic_cast<TqtnRecordingPacketServers*>(&aServers);
    fLog.Add("connect " + std::to_string(aRaceId) + (lRecording != nullptr && lRecording->Held() ? " locked" : ""));
  }
  // std::to_string takes the uint8_t as an integer, so state 0 is logged as "own state 0", not as
  // a character.
  void SetOwnStateCode(std::uint8_t aState) override { fLog.Add("own state " + std::to_string(aState)); }
  void SetOwnState(std::uint8_t aState, std::uint8_t aFlag, std::int32_t aSku) override {
    fLog.Add("own state " + std::to_string(aState) + " flag " + std::to_string(aFlag) + " sku " +
             std::to_string(aSku));
  }
  void SetSendInterval(std::uint8_t aTenths) override { fLog.Add("interval " + std::to_string(aTenths)); }
  void SetClientId(std::int32_t aId) override { fLog.Add("client id " + std::to_string(aId)); }
  // The comm thread's reply.
  void Reply(std::uint8_t aCode) {
    // A reply before SetOnReply is dropped; the handler runs on the thread that calls Reply.
    if (fOnReply) fOnReply(aCode);
  }

 private:
  TqtnCallLog& fLog;
  TqtnClientPeerState fPeerState;
  TOnReply fOnReply;
};

class TqtnRecordingUpdateSession final : public IqtnUpdateSession {
 public:
  explicit TqtnRecordingUpdateSession(TqtnCallLog& aLog) : fLog(aLog) { fLog.Add("update session started"); }
  ~TqtnRecordingUpdateSession() override { fLog.Add("update session stopped"); }
  bool IsBusy() const override { return fBusy; }
  void RequestNicknameList() override { fLog.Add("nickname list requested"); }
  // The entry is logged first, and fForeignFile raises before fStored is looked at, so a foreign
  // file raises even when a table is stored; without a stored table it returns false and leaves
  // aTable as it was.
  bool LoadNickTable(TqtnNickTable& aTable, const std::filesystem::path& aFile) override {
    fLog.Add("load " + aFile.filename().string());
    if (fForeignFile) throw std::runtime_error("nckt.eav: not a nick table");
    if (!fStored) return false;
    aTable = *fStored;
    return true;
  }
  // The entry, with the table's size, is added before a possible raise, so a failed save still
  // shows as e.g. "save nckt.eav 1".
  void SaveNickTable(const TqtnNickTable& aTable, const std::filesystem::path& aFile) override {
    fLog.Add("save " + aFile.filename().string() + " " + std::to_string(aTable.size()));
    if (fSaveRaises) throw std::runtime_error("disk full");
  }

  // Public switches the test sets on the session it got back, before or after the application uses
  // it.
  bool fBusy = false;
  bool fForeignFile = false;
  bool fSaveRaises = false;
  std::optional<TqtnNickTable> fStored;

 private:
  TqtnCallLog& fLog;
};

// A notifier whose notices the test raises (DoEvent, from any thread).
class TqtnFakeNotifier final : public yrn::TyrnSysEventsNotifier {
 public:
  // Only Start and the destructor log; Stop logs nothing, so the log shows the start and the
  // destruction.
  explicit TqtnFakeNotifier(TqtnCallLog& aLog) : fLog(aLog) {}
  ~TqtnFakeNotifier() override { fLog.Add("notifier stopped"); }
  void Start() override { fLog.Add("notifier started"); }
  void Stop() override {}

 private:
  TqtnCallLog& fLog;
};

// An ANT stick provider that finds no stick: the ANT worker keeps looking.
class TqtnNoAntStick final : public yrn::IyrnAntStickProvider {
 public:
  // The driver is reported present, but every Open gives null, so each attempt finds no stick.
  bool DriverAvailable() override { return true; }
  std::shared_ptr<yrn::IyrnAntTransport> Open(std::uint16_t, std::uint16_t) override { return nullptr; }
};

}  // namespace qtn::test
