// The serial seam of the CompuTrainer: a port that is opened for this
// program alone, set to the trainer's line settings and read with time-outs,
// and the list of the system's serial ports. The real implementation is
// termios over the device nodes; tests use a pseudo-terminal or an
// in-memory port.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace qtn {

enum class TqtnSerialStatus : std::uint8_t {
  Ok = 0,
  Timeout = 1,       // fewer bytes than asked for within the time-out
  Disconnected = 2,  // the line hung up or the device went away
  Error = 3,         // any other failure, or the port is not connected
  Stopped = 4,       // the owner's stop request ended the wait
};

class IqtnSerialPort {
 public:
  virtual ~IqtnSerialPort() = default;
  // Opens the port for this program alone. False when the device does not
  // exist, cannot be opened or another program uses it; nothing is then
  // written to it.
  virtual bool Connect(const std::string& aPath) = 0;
  // Raw bytes at 2400 baud, 8 data bits, no parity, 1 stop bit, no flow
  // control, DTR and RTS raised (a line without modem lines skips that).
  virtual bool Configure() = 0;
  // Drops whatever waits in both directions.
  virtual void Purge() = 0;
  // Writes all bytes within the time-out: the bytes written, or -1.
  virtual std::int32_t Write(std::span<const std::uint8_t> aBytes, std::int32_t aTimeoutMs) = 0;
  // Waits until written bytes have left.
  virtual bool Flush() = 0;
  // Reads until the buffer is full or the time-out ends: the bytes read
  // (fewer on a time-out), or -1 when the line failed or hung up.
  virtual std::int32_t Read(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) = 0;
  virtual TqtnSerialStatus LastStatus() const = 0;
  virtual void Close() = 0;
  // From now on a request on aStop ends a waiting Read or Write at once
  // (status Stopped, -1), and every later wait too, so that the owner's
  // worker ends without sleeping out a time-out. A port that never waits
  // may ignore it.
  virtual void WakeOnStop(std::stop_token /*aStop*/) {}
};

// Port names, in probing order.
using TComNamesArray = std::vector<std::string>;

class IqtnSerialPortLister {
 public:
  virtual ~IqtnSerialPortLister() = default;
  virtual TComNamesArray Ports() = 0;
};

// The termios port. Connect refuses a path that is not a character device,
// a port another program holds (an exclusive open, an flock or a live UUCP
// lock file) and keeps the port exclusive (TIOCEXCL and flock) while open.
class TqtnSerialPort final : public IqtnSerialPort {
 public:
  // aLockDirs: where UUCP lock files ("LCK..<name>") are looked for.
  explicit TqtnSerialPort(std::vector<std::filesystem::path> aLockDirs = {"/run/lock", "/var/lock"});
  ~TqtnSerialPort() override;
  TqtnSerialPort(const TqtnSerialPort&) = delete;
  TqtnSerialPort& operator=(const TqtnSerialPort&) = delete;

  bool Connect(const std::string& aPath) override;
  bool Configure() override;
  void Purge() override;
  std::int32_t Write(std::span<const std::uint8_t> aBytes, std::int32_t aTimeoutMs) override;
  bool Flush() override;
  std::int32_t Read(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) override;
  TqtnSerialStatus LastStatus() const override { return fStatus; }
  void Close() override;
  void WakeOnStop(std::stop_token aStop) override;

  bool IsOpen() const { return fFd >= 0; }

 private:
  bool LockFileHeld(const std::string& aPath) const;
  // Waits for aEvents on the port or a stop request: poll's answer, or
  // cStopped (status Stopped) after a stop request.
  int WaitFor(short aEvents, int aTimeoutMs, short& aRevents);

  std::vector<std::filesystem::path> fLockDirs;
  int fFd = -1;
  TqtnSerialStatus fStatus = TqtnSerialStatus::Error;
  // An eventfd that the stop request makes readable (-1: none).
  int fWakeFd = -1;
  std::optional<std::stop_callback<std::function<void()>>> fOnStop;
};

// True when the path names a character device (after links).
bool qtnSerialDeviceExists(const std::filesystem::path& aPath);

// The system's serial ports from /sys/class/tty: USB serial adapters
// (ttyUSB*), USB modems and ACM devices (ttyACM*) and built-in ports
// (ttyS*) whose driver reports a real UART, each only when its device node
// exists. A configured port comes first when it exists. Names sort in
// natural order (ttyUSB2 before ttyUSB10).
class TqtnSerialPortList final : public IqtnSerialPortLister {
 public:
  explicit TqtnSerialPortList(std::string aConfiguredPort = {},
                              std::filesystem::path aSysClassTty = "/sys/class/tty",
                              std::filesystem::path aDevDir = "/dev");
  TComNamesArray Ports() override;

 private:
  std::string fConfiguredPort;
  std::filesystem::path fSysClassTty;
  std::filesystem::path fDevDir;
};

// A new termios port (the controller's default factory).
std::unique_ptr<IqtnSerialPort> qtnNewSerialPort();

}  // namespace qtn
