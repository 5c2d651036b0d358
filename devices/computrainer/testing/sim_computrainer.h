// A simulated CompuTrainer for tests: the trainer's side of the serial
// protocol (answers "RacerMate" with "LinkUp", streams 7-byte frames of
// types 1, 2, 3, 6 and 11, decodes the 56-byte commands it receives), and
// two ways to reach it:
// - TqtnSimComputrainerPty: a pseudo-terminal (openpty) whose far end a
//   thread serves in real time; the controller opens the slave path with
//   the real termios port.
// - TqtnSimSerialBus: in-memory ports in virtual time; every frame read
//   moves a manual clock on by one frame period.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devices/computrainer/computrainer_frames.h"
#include "devices/computrainer/serial_port.h"
#include "support/platform/clock.h"

namespace qtn {

// One command as the trainer decoded it.
struct TqtnSimComputrainerCommandRec {
  std::uint8_t Mode = 0;      // 0x0A ERG, 0x16 slope
  std::int32_t Value = 0;     // watts (ERG) or tenths of a per cent (slope)
  bool CheckOk = false;       // check byte as computed by the program, other frames as the template
  std::uint64_t AtFrame = 0;  // frames sent when it arrived
};

// The trainer's protocol. Thread-safe.
class TqtnSimComputrainer {
 public:
  // One frame as the trainer sends it; aFiller goes into the unused b0..b2.
  static TqtnComputrainerFrameBytes Frame(std::uint8_t aType, std::uint16_t aValue, std::uint8_t aK = 0,
                                          std::array<std::uint8_t, 3> aFiller = {0, 0, 0});

  void SetSpeedCounts(std::uint16_t aCounts);
  void SetPower(std::uint16_t aWatts);
  void SetHeartRate(std::uint8_t aBpm);
  void SetCadence(std::uint8_t aRpm);
  void SetCadenceFlag(bool aFlag);
  // The answer to the handshake ("LinkUp").
  void SetAnswer(std::string aAnswer);
  // The frame types sent in turn (1, 2, 3, 6, 11).
  void SetFrameTypes(std::vector<std::uint8_t> aTypes);
  // Bytes b0..b2 of every frame (unused by the program; 0 0 0).
  void SetFiller(std::array<std::uint8_t, 3> aFiller);
  // Bytes sent once after the first handshake, ahead of the first frame
  // (the tail of a frame: the stream then starts in the middle of one).
  void SetLeadingBytes(std::vector<std::uint8_t> aBytes);

  // Takes bytes from the program; returns what the trainer answers.
  std::vector<std::uint8_t> Receive(std::span<const std::uint8_t> aBytes);
  // True once a handshake was answered with "LinkUp".
  bool Linked() const;
  // The next bytes of the stream (leading bytes, then one frame).
  std::vector<std::uint8_t> NextBytes();

  int Handshakes() const;
  std::uint64_t BytesReceived() const;
  std::uint64_t FramesSent() const;
  int BadCommands() const;
  std::vector<TqtnSimComputrainerCommandRec> Commands() const;

 private:
  void ParseCommands();
  TqtnSimComputrainerCommandRec Decode(std::span<const std::uint8_t, qtnComputrainerCommandSize> aBytes) const;

  mutable std::mutex fLock;
  std::uint16_t fSpeedCounts = 0;
  std::uint16_t fPower = 0;
  std::uint8_t fHeartRate = 0;
  std::uint8_t fCadence = 0;
  bool fCadenceFlag = false;
  std::string fAnswer = qtnCtHandshakeAnswer;
  std::vector<std::uint8_t> fTypes = {qtnCtFrameSpeed, qtnCtFramePower, qtnCtFrameHeartRate, qtnCtFrameCadence,
                                      qtnCtFrameCadenceFlag};
  std::array<std::uint8_t, 3> fFiller{};
  std::vector<std::uint8_t> fLeading;
  bool fLeadingSent = false;
  std::size_t fNextType = 0;
  bool fLinked = false;
  std::string fLastBytes;  // the last 9 bytes received, for the handshake
  std::vector<std::uint8_t> fCommandBuffer;
  int fHandshakes = 0;
  std::uint64_t fBytesReceived = 0;
  std::uint64_t fFramesSent = 0;
  int fBadCommands = 0;
  std::vector<TqtnSimComputrainerCommandRec> fCommands;
};

// The trainer behind a pseudo-terminal, served by a thread in real time.
class TqtnSimComputrainerPty {
 public:
  explicit TqtnSimComputrainerPty(std::shared_ptr<TqtnSimComputrainer> aTrainer, double aFramesPerSecond = 100.0);
  ~TqtnSimComputrainerPty();
  TqtnSimComputrainerPty(const TqtnSimComputrainerPty&) = delete;
  TqtnSimComputrainerPty& operator=(const TqtnSimComputrainerPty&) = delete;

  // The path the program opens (/dev/pts/N).
  const std::string& SlavePath() const { return fSlavePath; }
  void Start();
  // Stops serving and closes the far end: the program's side hangs up.
  void Unplug();

 private:
  void Run();

  std::shared_ptr<TqtnSimComputrainer> fTrainer;
  double fPeriod;
  int fMaster = -1;
  int fSlave = -1;  // kept open, so the far end never sees the program's closes as a hang-up
  std::string fSlavePath;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// In-memory serial ports in virtual time. Each path has a trainer; a port
// reads the trainer's stream and moves the manual clock on by one frame
// period per frame (or by the time-out when nothing comes). Thread-safe.
class TqtnSimSerialBus final : public IqtnSerialPortLister {
 public:
  explicit TqtnSimSerialBus(yrn::TyrnManualClock& aClock, double aFramePeriod = 0.02);

  // A port; without a trainer it is silent (reads time out).
  void Add(const std::string& aPath, std::shared_ptr<TqtnSimComputrainer> aTrainer);
  // Unplugged: listed no more, open ports fail as disconnected.
  void SetPlugged(const std::string& aPath, bool aPlugged);
  // Held by another program: Connect fails.
  void SetBusy(const std::string& aPath, bool aBusy);
  void SetFramePeriod(double aSeconds);
  // Ports whose Connect succeeded so far.
  int Connects(const std::string& aPath) const;

  TComNamesArray Ports() override;
  std::unique_ptr<IqtnSerialPort> NewPort();

 private:
  class TPort;
  struct TEntry {
    std::shared_ptr<TqtnSimComputrainer> fTrainer;
    bool fPlugged = true;
    bool fBusy = false;
    int fConnects = 0;
    std::uint64_t fGeneration = 0;  // bumped by an unplug
  };

  yrn::TyrnManualClock& fClock;
  mutable std::mutex fLock;
  double fFramePeriod;
  std::vector<std::string> fOrder;
  std::map<std::string, TEntry> fEntries;
};

}  // namespace qtn
