/*
 * Simulates the trainer's end of a CompuTrainer serial link and offers it two ways.
 * TqtnSimComputrainer keeps all its state under one mutex. Receive watches incoming bytes for the
 * handshake and answers it. Once linked, it buffers later bytes and decodes each aligned
 * eight-frame command into a record, while NextBytes builds outgoing frames in turn from the
 * values set. TqtnSimComputrainerPty runs a thread on the master side of a pseudo-terminal that
 * feeds what it reads to Receive and, once linked, writes one NextBytes batch per period.
 * TqtnSimSerialBus hands out in-memory ports that call Receive on Write and pull NextBytes on
 * Read, moving a manual clock on by a frame period per batch or by the time-out when nothing
 * comes.
 */
#include "devices/computrainer/testing/sim_computrainer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace qtn {

// ---------------------------------------------------------------------------
// TqtnSimComputrainer

TqtnComputrainerFrameBytes TqtnSimComputrainer::Frame(std::uint8_t aType, std::uint16_t aValue, std::uint8_t aK,
                                                      std::array<std::uint8_t, 3> aFiller) {
  // Only the low 12 value bits are kept: bits 9-11 go into b4 under the type, bits 1-7 into b5,
  // and bits 8 and 0 into b6 beside K's bit 0, while K's other bits fill b3. Only b6 gets 0x80,
  // which marks the frame's end. Example: type 2, value 100 gives b4 0x10, b5 0x32 and b6 0x80.
  const unsigned v = aValue & 0x0FFFu;
  return {static_cast<std::uint8_t>(aFiller[0] & 0x7F),
          static_cast<std::uint8_t>(aFiller[1] & 0x7F),
          static_cast<std::uint8_t>(aFiller[2] & 0x7F),
          static_cast<std::uint8_t>((aK >> 1) & 0x7F),
          static_cast<std::uint8_t>(((aType & 0x0Fu) << 3) | ((v >> 9) & 0x07u)),
          static_cast<std::uint8_t>((v >> 1) & 0x7Fu),
          static_cast<std::uint8_t>(0x80u | ((aK & 1u) << 2) | (((v >> 8) & 1u) << 1) | (v & 1u))};
}

void TqtnSimComputrainer::SetSpeedCounts(std::uint16_t aCounts) {
  std::lock_guard lock(fLock);
  fSpeedCounts = aCounts;
}
void TqtnSimComputrainer::SetPower(std::uint16_t aWatts) {
  std::lock_guard lock(fLock);
  fPower = aWatts;
}
void TqtnSimComputrainer::SetHeartRate(std::uint8_t aBpm) {
  std::lock_guard lock(fLock);
  fHeartRate = aBpm;
}
void TqtnSimComputrainer::SetCadence(std::uint8_t aRpm) {
  std::lock_guard lock(fLock);
  fCadence = aRpm;
}
void TqtnSimComputrainer::SetCadenceFlag(bool aFlag) {
  std::lock_guard lock(fLock);
  fCadenceFlag = aFlag;
}
void TqtnSimComputrainer::SetAnswer(std::string aAnswer) {
  std::lock_guard lock(fLock);
  fAnswer = std::move(aAnswer);
}
void TqtnSimComputrainer::SetFrameTypes(std::vector<std::uint8_t> aTypes) {
  std::lock_guard lock(fLock);
  fTypes = std::move(aTypes);
  // The new list restarts at its first type.
  fNextType = 0;
}
void TqtnSimComputrainer::SetFiller(std::array<std::uint8_t, 3> aFiller) {
  std::lock_guard lock(fLock);
  fFiller = aFiller;
}
void TqtnSimComputrainer::SetLeadingBytes(std::vector<std::uint8_t> aBytes) {
  std::lock_guard lock(fLock);
  fLeading = std::move(aBytes);
  // Re-arms the leading bytes, so the next NextBytes sends them again.
  fLeadingSent = false;
}

std::vector<std::uint8_t> TqtnSimComputrainer::Receive(std::span<const std::uint8_t> aBytes) {
  std::lock_guard lock(fLock);
  std::vector<std::uint8_t> answer;
  for (const std::uint8_t b : aBytes) {
    ++fBytesReceived;
    fLastBytes.push_back(static_cast<char>(b));
    // The window keeps at most sizeof(qtnCtHandshake) - 1 bytes, dropping the oldest. The
    // comparison below therefore matches whenever the latest bytes spell the handshake, even when
    // it is split across several calls.
    if (fLastBytes.size() > sizeof(qtnCtHandshake) - 1) {
      fLastBytes.erase(fLastBytes.begin());
    }
    if (fLastBytes == qtnCtHandshake) {
      ++fHandshakes;
      fLastBytes.clear();
      // Handshake bytes already queued while linked are dropped with the buffer, so they are never
      // parsed as part of a command.
      fCommandBuffer.clear();
      answer.insert(answer.end(), fAnswer.begin(), fAnswer.end());
      // Any other answer leaves the trainer unlinked, and each later handshake sets the link state
      // again.
      fLinked = fAnswer == qtnCtHandshakeAnswer;
      continue;
    }
    // Before a link, bytes other than the handshake are discarded.
    if (fLinked) {
      fCommandBuffer.push_back(b);
    }
  }
  // Runs once per chunk, with fLock still held from above.
  ParseCommands();
  return answer;
}

bool TqtnSimComputrainer::Linked() const {
  std::lock_guard lock(fLock);
  return fLinked;
}

std::vector<std::uint8_t> TqtnSimComputrainer::NextBytes() {
  std::lock_guard lock(fLock);
  std::vector<std::uint8_t> bytes;
  // The leading bytes go out only on the first call after SetLeadingBytes, ahead of the frame,
  // even when no frame types are set.
  if (!fLeadingSent) {
    bytes = fLeading;
    fLeadingSent = true;
  }
  if (fTypes.empty()) {
    return bytes;
  }
  // Round-robin over fTypes. An empty list returned above, so the modulo never divides by zero.
  const std::uint8_t type = fTypes[fNextType % fTypes.size()];
  fNextType = (fNextType + 1) % fTypes.size();
  std::uint16_t value = 0;
  switch (type) {
    case qtnCtFrameSpeed:
      value = fSpeedCounts;
      break;
    case qtnCtFramePower:
      value = fPower;
      break;
    case qtnCtFrameHeartRate:
      value = fHeartRate;
      break;
    case qtnCtFrameCadence:
      value = fCadence;
      break;
    case qtnCtFrameCadenceFlag:
      // The flag travels as bit 11, the top bit of the 12-bit value. Types not listed send value
      // 0.
      value = fCadenceFlag ? 0x800 : 0;
      break;
    default:
      break;
  }
  const TqtnComputrainerFrameBytes frame = Frame(type, value, 0, fFiller);
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  ++fFramesSent;
  return bytes;
}

void TqtnSimComputrainer::ParseCommands() {
  // A command frame has bytes 0-5 below 0x80 and both top bits set in byte 6.
  const auto isCommandFrame = [](const std::uint8_t* aFrame) {
    for (int i = 0; i < 6; ++i) {
      if ((aFrame[i] & 0x80) != 0) return false;
    }
    return (aFrame[6] & 0xC0) == 0xC0;
  };
  // All eight frames must pass. Otherwise one byte is dropped and the check is repeated, so three
  // stray bytes ahead of a command cost three passes before it decodes.
  while (fCommandBuffer.size() >= qtnComputrainerCommandSize) {
    bool aligned = true;
    for (std::size_t f = 0; f < 8 && aligned; ++f) {
      aligned = isCommandFrame(fCommandBuffer.data() + f * qtnComputrainerFrameSize);
    }
    if (!aligned) {
      fCommandBuffer.erase(fCommandBuffer.begin());
      continue;
    }
    TqtnSimComputrainerCommandRec rec =
        Decode(std::span<const std::uint8_t, qtnComputrainerCommandSize>(fCommandBuffer.data(),
                                                                         qtnComputrainerCommandSize));
    // Stamped with the frames sent so far, so a test can count frames between a request and its
    // command.
    rec.AtFrame = fFramesSent;
    if (!rec.CheckOk) {
      ++fBadCommands;
    }
    // Failed commands are recorded as well as counted.
    fCommands.push_back(rec);
    fCommandBuffer.erase(fCommandBuffer.begin(), fCommandBuffer.begin() + qtnComputrainerCommandSize);
  }
}

// An unknown mode in byte 3 returns Value 0 with CheckOk false, which ParseCommands counts as bad.
TqtnSimComputrainerCommandRec TqtnSimComputrainer::Decode(
    std::span<const std::uint8_t, qtnComputrainerCommandSize> aBytes) const {
  TqtnSimComputrainerCommandRec rec;
  rec.Mode = aBytes[3];
  const bool erg = rec.Mode == qtnCtModeErg;
  const TqtnComputrainerCommand& tmpl = erg ? qtnComputrainerErgTemplate() : qtnComputrainerSlopeTemplate();
  if (!erg && rec.Mode != qtnCtModeSlope) {
    return rec;
  }
  // ERG carries its value in the eighth frame, slope in the first.
  const std::size_t valueFrame = erg ? 7 : 0;
  const std::uint8_t* f = aBytes.data() + valueFrame * qtnComputrainerFrameSize;
  const std::uint32_t v12 =
      ((f[4] & 0x07u) << 9) | ((f[5] & 0x7Fu) << 1) | (((f[6] >> 1) & 1u) << 8) | (f[6] & 1u);
  std::uint32_t v32 = v12;
  rec.Value = static_cast<std::int32_t>(v12);
  // A slope with bit 11 set is negative, stored as a complement. For example, v12 0xFCD gives
  // magnitude 0x32, so Value is -50 and v32 is ~50u.
  if (!erg && (v12 & 0x800u) != 0) {
    const std::uint32_t magnitude = ~v12 & 0x7FFu;
    rec.Value = -static_cast<std::int32_t>(magnitude);
    v32 = ~magnitude;
  }
  // The check byte is f[0] shifted left, with bit 5 of f[6] as its low bit. For ERG 100 W, 0x03 <<
  // 1 | 1 = 7, which equals qtnComputrainerCheckByte(100).
  const std::uint8_t check = static_cast<std::uint8_t>((f[0] << 1) | ((f[6] >> 5) & 1u));
  const std::uint8_t code = erg ? qtnCtCodeErgValue : qtnCtCodeSlopeValue;
  // Also required: b4's top five bits hold the mode's code, and byte 3 repeats the mode. Then
  // every byte outside the value frame must equal the template, and the loop stops at the first
  // mismatch.
  bool ok = check == qtnComputrainerCheckByte(v32) && (f[4] & 0xF8u) == code && f[3] == rec.Mode;
  for (std::size_t i = 0; i < qtnComputrainerCommandSize && ok; ++i) {
    if (i / qtnComputrainerFrameSize != valueFrame) {
      ok = aBytes[i] == tmpl[i];
    }
  }
  rec.CheckOk = ok;
  return rec;
}

int TqtnSimComputrainer::Handshakes() const {
  std::lock_guard lock(fLock);
  return fHandshakes;
}
std::uint64_t TqtnSimComputrainer::BytesReceived() const {
  std::lock_guard lock(fLock);
  return fBytesReceived;
}
std::uint64_t TqtnSimComputrainer::FramesSent() const {
  std::lock_guard lock(fLock);
  return fFramesSent;
}
int TqtnSimComputrainer::BadCommands() const {
  std::lock_guard lock(fLock);
  return fBadCommands;
}
std::vector<TqtnSimComputrainerCommandRec> TqtnSimComputrainer::Commands() const {
  std::lock_guard lock(fLock);
  return fCommands;
}

// ---------------------------------------------------------------------------
// TqtnSimComputrainerPty

TqtnSimComputrainerPty::TqtnSimComputrainerPty(std::shared_ptr<TqtnSimComputrainer> aTrainer,
                                               double aFramesPerSecond)
    : fTrainer(std::move(aTrainer)), fPeriod(1.0 / aFramesPerSecond) {
  termios raw{};
  ::cfmakeraw(&raw);
  // Raw 8-bit mode that ignores modem lines and enables the receiver.
  raw.c_cflag |= CS8 | CLOCAL | CREAD;
  char name[256] = {};
  // openpty fills name with the slave path. A failure throws with the errno text.
  if (::openpty(&fMaster, &fSlave, name, &raw, nullptr) != 0) {
    throw std::runtime_error(std::string("TqtnSimComputrainerPty: openpty failed: ") + std::strerror(errno));
  }
  fSlavePath = name;
  ::fcntl(fMaster, F_SETFL, ::fcntl(fMaster, F_GETFL) | O_NONBLOCK);
  ::fcntl(fMaster, F_SETFD, FD_CLOEXEC);
  ::fcntl(fSlave, F_SETFD, FD_CLOEXEC);
}

TqtnSimComputrainerPty::~TqtnSimComputrainerPty() { Unplug(); }

void TqtnSimComputrainerPty::Start() {
  // Starts at most one thread. After Unplug the master is closed, so Start does nothing.
  if (fThread.joinable() || fMaster < 0) {
    return;
  }
  fStop.store(false);
  fThread = std::thread([this] { Run(); });
}

// Joins before closing, so the thread never touches a closed descriptor. Repeated calls are
// harmless.
void TqtnSimComputrainerPty::Unplug() {
  fStop.store(true);
  if (fThread.joinable()) {
    fThread.join();
  }
  if (fMaster >= 0) {
    ::close(fMaster);
    fMaster = -1;
  }
  if (fSlave >= 0) {
    ::close(fSlave);
    fSlave = -1;
  }
}

void TqtnSimComputrainerPty::Run() {
  using TClock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(fPeriod));
  auto nextFrame = TClock::now() + period;
  const auto writeAll = [this](const std::vector<std::uint8_t>& aBytes) {
    // The master never blocks: what the line cannot take is lost, as on a
    // real wire without a listener.
    if (!aBytes.empty()) {
      [[maybe_unused]] const ssize_t n = ::write(fMaster, aBytes.data(), aBytes.size());
    }
  };
  while (!fStop.load()) {
    const auto now = TClock::now();
    int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - now).count());
    // Caps the wait at 5 ms, so the stop flag and incoming bytes are checked often. At 100 frames
    // per second (10 ms), that is at least two polls per frame.
    waitMs = std::clamp(waitMs, 0, 5);
    pollfd p{fMaster, POLLIN, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r > 0 && (p.revents & POLLIN) != 0) {
      std::uint8_t buffer[256];
      const ssize_t n = ::read(fMaster, buffer, sizeof buffer);
      if (n > 0) {
        // Whatever Receive answers, such as the handshake reply, is written straight back.
        writeAll(fTrainer->Receive(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n))));
      }
    }
    if (TClock::now() >= nextFrame) {
      if (fTrainer->Linked()) {
        writeAll(fTrainer->NextBytes());
      }
      // Adding the period keeps a steady cadence. If the loop has fallen a whole period behind, it
      // restarts from now instead of sending a burst of catch-up frames.
      nextFrame += period;
      if (nextFrame < TClock::now()) {
        nextFrame = TClock::now() + period;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// TqtnSimSerialBus

class TqtnSimSerialBus::TPort final : public IqtnSerialPort {
 public:
  explicit TPort(TqtnSimSerialBus& aBus) : fBus(aBus) {}

  // Fails with Error for an unknown, unplugged or busy path. On success it counts the connect and
  // snapshots the entry's generation and trainer.
  bool Connect(const std::string& aPath) override {
    std::lock_guard lock(fBus.fLock);
    const auto it = fBus.fEntries.find(aPath);
    if (it == fBus.fEntries.end() || !it->second.fPlugged || it->second.fBusy) {
      fStatus = TqtnSerialStatus::Error;
      return false;
    }
    ++it->second.fConnects;
    fPath = aPath;
    fGeneration = it->second.fGeneration;
    fTrainer = it->second.fTrainer;
    fOpen = true;
    fStatus = TqtnSerialStatus::Ok;
    return true;
  }
  bool Configure() override { return Alive(); }
  // Drops queued answers and frame bytes not yet read.
  void Purge() override { fPending.clear(); }
  // Without a trainer the bytes are swallowed but still reported as written. Answers queue for
  // Read.
  std::int32_t Write(std::span<const std::uint8_t> aBytes, std::int32_t) override {
    if (!Alive()) {
      return -1;
    }
    if (fTrainer) {
      const std::vector<std::uint8_t> answer = fTrainer->Receive(aBytes);
      fPending.insert(fPending.end(), answer.begin(), answer.end());
    }
    fStatus = TqtnSerialStatus::Ok;
    return static_cast<std::int32_t>(aBytes.size());
  }
  bool Flush() override { return Alive(); }
  // Serves queued bytes first, then pulls one NextBytes batch at a time, advancing the clock one
  // period per batch. With period 0.02, a 7-byte read on an empty queue advances 20 ms and a
  // 14-byte read 40 ms. When nothing comes, it advances by the time-out and returns the partial
  // count with Timeout.
  std::int32_t Read(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) override {
    std::size_t done = 0;
    while (done < aBuffer.size()) {
      if (!Alive()) {
        return -1;
      }
      if (!fPending.empty()) {
        aBuffer[done++] = fPending.front();
        fPending.pop_front();
        continue;
      }
      if (fTrainer && fTrainer->Linked()) {
        double period = 0;
        {
          // The bus lock is held only to read the period and is released before the trainer is
          // called.
          std::lock_guard lock(fBus.fLock);
          period = fBus.fFramePeriod;
        }
        const std::vector<std::uint8_t> bytes = fTrainer->NextBytes();
        if (!bytes.empty()) {
          fBus.fClock.AdvanceSeconds(period);
          fPending.insert(fPending.end(), bytes.begin(), bytes.end());
          continue;
        }
      }
      fBus.fClock.AdvanceMilliseconds(aTimeoutMs);
      fStatus = TqtnSerialStatus::Timeout;
      return static_cast<std::int32_t>(done);
    }
    fStatus = TqtnSerialStatus::Ok;
    return static_cast<std::int32_t>(done);
  }
  TqtnSerialStatus LastStatus() const override { return fStatus; }
  void Close() override {
    fOpen = false;
    fPending.clear();
  }

 private:
  // Because of the generation check, a port opened before an unplug stays disconnected even after
  // the path is plugged in again. Only a new Connect revives it.
  bool Alive() {
    if (!fOpen) {
      fStatus = TqtnSerialStatus::Error;
      return false;
    }
    std::lock_guard lock(fBus.fLock);
    const auto it = fBus.fEntries.find(fPath);
    if (it == fBus.fEntries.end() || !it->second.fPlugged || it->second.fGeneration != fGeneration) {
      fStatus = TqtnSerialStatus::Disconnected;
      return false;
    }
    return true;
  }

  TqtnSimSerialBus& fBus;
  std::string fPath;
  std::uint64_t fGeneration = 0;
  std::shared_ptr<TqtnSimComputrainer> fTrainer;
  std::deque<std::uint8_t> fPending;
  bool fOpen = false;
  TqtnSerialStatus fStatus = TqtnSerialStatus::Error;
};

TqtnSimSerialBus::TqtnSimSerialBus(yrn::TyrnManualClock& aClock, double aFramePeriod)
    : fClock(aClock), fFramePeriod(aFramePeriod) {}

// The path's place in the listing is fixed by its first Add. Re-adding replaces the trainer but
// keeps the plug, busy and generation state.
void TqtnSimSerialBus::Add(const std::string& aPath, std::shared_ptr<TqtnSimComputrainer> aTrainer) {
  std::lock_guard lock(fLock);
  if (fEntries.find(aPath) == fEntries.end()) {
    fOrder.push_back(aPath);
  }
  fEntries[aPath].fTrainer = std::move(aTrainer);
}

void TqtnSimSerialBus::SetPlugged(const std::string& aPath, bool aPlugged) {
  std::lock_guard lock(fLock);
  // at() throws std::out_of_range for a path never added.
  TEntry& entry = fEntries.at(aPath);
  if (entry.fPlugged && !aPlugged) {
    // The generation changes only on a plugged-to-unplugged transition.
    ++entry.fGeneration;
  }
  entry.fPlugged = aPlugged;
}

void TqtnSimSerialBus::SetBusy(const std::string& aPath, bool aBusy) {
  std::lock_guard lock(fLock);
  fEntries.at(aPath).fBusy = aBusy;
}

void TqtnSimSerialBus::SetFramePeriod(double aSeconds) {
  std::lock_guard lock(fLock);
  fFramePeriod = aSeconds;
}

int TqtnSimSerialBus::Connects(const std::string& aPath) const {
  std::lock_guard lock(fLock);
  const auto it = fEntries.find(aPath);
  return it == fEntries.end() ? 0 : it->second.fConnects;
}

TComNamesArray TqtnSimSerialBus::Ports() {
  std::lock_guard lock(fLock);
  TComNamesArray ports;
  // Lists paths in first-Add order, skipping unplugged ones.
  for (const auto& path : fOrder) {
    if (fEntries.at(path).fPlugged) {
      ports.push_back(path);
    }
  }
  return ports;
}

// Each port holds a reference to the bus, so the bus must outlive every port.
std::unique_ptr<IqtnSerialPort> TqtnSimSerialBus::NewPort() { return std::make_unique<TPort>(*this); }

}  // namespace qtn
