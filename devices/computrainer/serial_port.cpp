/*
 * Implements the termios serial port and the port list. Connect refuses missing devices and ports
 * held by others (UUCP lock file, flock, exclusive open) before anything is written. Configure
 * sets raw 2400 baud. Read and Write run on a non-blocking descriptor, waiting through poll
 * against one deadline per call. An eventfd, written by a stop_token callback, ends those waits
 * with status Stopped. The port list scans sysfs for USB and built-in ports, sorts them naturally
 * and puts the configured port first.
 */
#include "devices/computrainer/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

namespace qtn {

namespace {

using TSteady = std::chrono::steady_clock;

// Clamped at 0 because poll treats a negative timeout as waiting forever; a passed deadline polls
// once without waiting.
int RemainingMs(TSteady::time_point aDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TSteady::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// WaitFor's answer when the owner asked to stop.
constexpr int cStopped = -2;

// These errno values mean the device is gone, so callers report Disconnected rather than Error.
bool IsDisconnectError(int aErrno) { return aErrno == EIO || aErrno == ENXIO || aErrno == ENODEV || aErrno == EBADF; }

}  // namespace

// stat follows links, so a link to a terminal counts; an empty path is refused before stat is
// called.
bool qtnSerialDeviceExists(const std::filesystem::path& aPath) {
  struct stat st {};
  return !aPath.empty() && ::stat(aPath.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// ---------------------------------------------------------------------------
// TqtnSerialPort

TqtnSerialPort::TqtnSerialPort(std::vector<std::filesystem::path> aLockDirs) : fLockDirs(std::move(aLockDirs)) {}

TqtnSerialPort::~TqtnSerialPort() {
  Close();
  // The callback first: a stop request running it must not find the
  // descriptor closed.
  fOnStop.reset();
  if (fWakeFd >= 0) ::close(fWakeFd);
}

// The eventfd is created once and never drained, so once the stop request fires, every later wait
// also returns at once. If the eventfd cannot be created, waits simply run without the stop wake.
// The callback captures only the descriptor number.
void TqtnSerialPort::WakeOnStop(std::stop_token aStop) {
  fOnStop.reset();
  if (fWakeFd < 0) fWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fWakeFd < 0) return;
  const int lWake = fWakeFd;
  fOnStop.emplace(std::move(aStop), std::function<void()>([lWake] {
                    const std::uint64_t lOne = 1;
                    [[maybe_unused]] const auto lWritten = ::write(lWake, &lOne, sizeof lOne);
                  }));
}

int TqtnSerialPort::WaitFor(short aEvents, int aTimeoutMs, short& aRevents) {
  pollfd lFds[2] = {{fFd, aEvents, 0}, {fWakeFd, POLLIN, 0}};
  // The wake descriptor is polled only when it exists, so an unset stop leaves plain poll
  // behaviour.
  const int r = ::poll(lFds, fWakeFd >= 0 ? 2 : 1, aTimeoutMs);
  aRevents = lFds[0].revents;
  // A stop wins even when the port is ready in the same poll.
  if (r > 0 && fWakeFd >= 0 && (lFds[1].revents & POLLIN) != 0) {
    fStatus = TqtnSerialStatus::Stopped;
    return cStopped;
  }
  return r;
}

bool TqtnSerialPort::LockFileHeld(const std::string& aPath) const {
  // Example: "/dev/ttyUSB0" looks for "LCK..ttyUSB0" in each lock directory, in order.
  const std::string name = "LCK.." + std::filesystem::path(aPath).filename().string();
  for (const auto& dir : fLockDirs) {
    std::ifstream file(dir / name);
    if (!file) {
      continue;
    }
    // The owner's process id, as text (or as a binary int by old programs:
    // then the text read fails and the lock counts as held).
    long pid = 0;
    if (!(file >> pid) || pid <= 0) {
      return true;
    }
    // kill with signal 0 only probes: success or EPERM means the process exists. A lock naming
    // this very process does not count as held.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
      return pid != static_cast<long>(::getpid());
    }
    // A stale lock of a process that has gone.
  }
  return false;
}

bool TqtnSerialPort::Connect(const std::string& aPath) {
  // Status is Error until every check passes, so each early return leaves the port reported as not
  // connected.
  Close();
  fStatus = TqtnSerialStatus::Error;
  if (!qtnSerialDeviceExists(aPath) || LockFileHeld(aPath)) {
    return false;
  }
  // Another program's exclusive open makes this fail with EBUSY.
  const int fd = ::open(aPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // flock fails at once if another holder has it. TIOCEXCL makes later opens of the terminal fail
  // until Close clears it.
  if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return false;
  }
  fFd = fd;
  fStatus = TqtnSerialStatus::Ok;
  return true;
}

bool TqtnSerialPort::Configure() {
  if (fFd < 0) {
    fStatus = TqtnSerialStatus::Error;
    return false;
  }
  termios tio{};
  if (::tcgetattr(fFd, &tio) != 0) {
    fStatus = TqtnSerialStatus::Error;
    return false;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VSTART] = 0x0B;
  tio.c_cc[VSTOP] = 0x0D;
  // With VMIN and VTIME zero, read returns whatever is buffered; all timing comes from poll in
  // Read.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B2400) != 0 || ::cfsetospeed(&tio, B2400) != 0 || ::tcsetattr(fFd, TCSANOW, &tio) != 0) {
    fStatus = TqtnSerialStatus::Error;
    return false;
  }
  // Raising DTR and RTS follows the line settings so the adapter's control lines are on.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fFd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
    // A line without modem control lines (a pseudo-terminal) refuses the
    // request; anything else is a failure.
    fStatus = TqtnSerialStatus::Error;
    return false;
  }
  fStatus = TqtnSerialStatus::Ok;
  return true;
}

void TqtnSerialPort::Purge() {
  if (fFd >= 0) {
    ::tcflush(fFd, TCIOFLUSH);
  }
}

std::int32_t TqtnSerialPort::Write(std::span<const std::uint8_t> aBytes, std::int32_t aTimeoutMs) {
  if (fFd < 0) {
    fStatus = TqtnSerialStatus::Error;
    return -1;
  }
  // The deadline covers the whole call, not each chunk; a negative time-out counts as zero.
  const auto deadline = TSteady::now() + std::chrono::milliseconds(std::max(aTimeoutMs, 0));
  std::size_t done = 0;
  while (done < aBytes.size()) {
    const ssize_t n = ::write(fFd, aBytes.data() + done, aBytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // EAGAIN falls through to wait for POLLOUT; any other errno ends the write.
    if (n < 0 && errno != EAGAIN) {
      fStatus = IsDisconnectError(errno) ? TqtnSerialStatus::Disconnected : TqtnSerialStatus::Error;
      return -1;
    }
    short revents = 0;
    const int r = WaitFor(POLLOUT, RemainingMs(deadline), revents);
    if (r == cStopped) {
      return -1;
    }
    if (r < 0 && errno == EINTR) {
      continue;
    }
    // A failed poll or a hang-up on the port counts as Disconnected here, whereas Read reports a
    // failed poll as Error.
    if (r < 0 || (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      fStatus = TqtnSerialStatus::Disconnected;
      return -1;
    }
    // On a time-out, Write returns -1 even when some bytes already left.
    if (r == 0) {
      fStatus = TqtnSerialStatus::Timeout;
      return -1;
    }
  }
  fStatus = TqtnSerialStatus::Ok;
  return static_cast<std::int32_t>(done);
}

bool TqtnSerialPort::Flush() {
  if (fFd < 0) {
    fStatus = TqtnSerialStatus::Error;
    return false;
  }
  // tcdrain blocks until the output is sent and is not ended by the stop request; success leaves
  // the status as it was.
  if (::tcdrain(fFd) != 0) {
    fStatus = IsDisconnectError(errno) ? TqtnSerialStatus::Disconnected : TqtnSerialStatus::Error;
    return false;
  }
  return true;
}

std::int32_t TqtnSerialPort::Read(std::span<std::uint8_t> aBuffer, std::int32_t aTimeoutMs) {
  if (fFd < 0) {
    fStatus = TqtnSerialStatus::Error;
    return -1;
  }
  const auto deadline = TSteady::now() + std::chrono::milliseconds(std::max(aTimeoutMs, 0));
  std::size_t done = 0;
  while (done < aBuffer.size()) {
    short revents = 0;
    const int r = WaitFor(POLLIN, RemainingMs(deadline), revents);
    if (r == cStopped) {
      return -1;
    }
    if (r < 0) {
      if (errno == EINTR) {
        continue;
      }
      fStatus = TqtnSerialStatus::Error;
      return -1;
    }
    // Unlike Write, a time-out returns the partial count. Example: 3 of 7 bytes arrive, so 3 is
    // returned with status Timeout.
    if (r == 0) {
      fStatus = TqtnSerialStatus::Timeout;
      return static_cast<std::int32_t>(done);
    }
    // poll answered but without POLLIN, so only POLLHUP, POLLERR or POLLNVAL are set.
    if ((revents & POLLIN) == 0) {
      // Hang-up or error without data left to read.
      fStatus = TqtnSerialStatus::Disconnected;
      return -1;
    }
    const ssize_t n = ::read(fFd, aBuffer.data() + done, aBuffer.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // EAGAIN after POLLIN loops back to poll rather than failing.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    // End of file on a terminal: the line hung up.
    fStatus = (n == 0 || IsDisconnectError(errno)) ? TqtnSerialStatus::Disconnected : TqtnSerialStatus::Error;
    return -1;
  }
  fStatus = TqtnSerialStatus::Ok;
  return static_cast<std::int32_t>(done);
}

void TqtnSerialPort::Close() {
  if (fFd >= 0) {
    // The exclusive flag belongs to the terminal, not to this descriptor:
    // clear it, or the next program could not open the port.
    ::ioctl(fFd, TIOCNXCL);
    ::close(fFd);  // drops the flock as well
    fFd = -1;
  }
  // Status is Error after every Close, even when nothing was open, matching the not-connected
  // state.
  fStatus = TqtnSerialStatus::Error;
}

// Uses the default lock directories.
std::unique_ptr<IqtnSerialPort> qtnNewSerialPort() { return std::make_unique<TqtnSerialPort>(); }

// ---------------------------------------------------------------------------
// TqtnSerialPortList

namespace {

// "ttyUSB10" → ("ttyUSB", 10); names without a number keep -1.
std::pair<std::string, long> SplitName(const std::string& aName) {
  // The number is the run of trailing digits. Example: "ttyUSB10" splits into ("ttyUSB", 10).
  std::size_t end = aName.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(aName[end - 1])) != 0) {
    --end;
  }
  // A name with no trailing digits, or more than nine, keeps the whole name with -1, which also
  // keeps stol within range.
  if (end == aName.size() || aName.size() - end > 9) {
    return {aName, -1};
  }
  return {aName.substr(0, end), std::stol(aName.substr(end))};
}

// Pairs compare the prefix first, then the number, so ttyACM0 < ttyS0 < ttyUSB2 < ttyUSB10.
bool NaturalLess(const std::string& aA, const std::string& aB) { return SplitName(aA) < SplitName(aB); }

// The serial core's port type ("type" in sysfs): 0 is an unknown port, one
// the driver reserved without finding a UART.
bool RealUart(const std::filesystem::path& aSysEntry) {
  // A missing or unreadable type file counts as no real UART.
  std::ifstream file(aSysEntry / "type");
  long type = 0;
  return file && (file >> type) && type != 0;
}

}  // namespace

TqtnSerialPortList::TqtnSerialPortList(std::string aConfiguredPort, std::filesystem::path aSysClassTty,
                                       std::filesystem::path aDevDir)
    : fConfiguredPort(std::move(aConfiguredPort)),
      fSysClassTty(std::move(aSysClassTty)),
      fDevDir(std::move(aDevDir)) {}

TComNamesArray TqtnSerialPortList::Ports() {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory error ends the scan quietly and keeps the names found so far.
  for (std::filesystem::directory_iterator it(fSysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool usb = name.starts_with("ttyUSB") || name.starts_with("ttyACM");
    const bool builtin = name.starts_with("ttyS");
    if (!usb && !builtin) {
      continue;
    }
    std::error_code e2;
    // Virtual terminals have no device behind them.
    if (!std::filesystem::exists(it->path() / "device", e2)) {
      continue;
    }
    // The UART type check applies only to ttyS ports.
    if (builtin && !RealUart(it->path())) {
      continue;
    }
    if (qtnSerialDeviceExists(fDevDir / name)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  TComNamesArray ports;
  if (!fConfiguredPort.empty()) {
    // A bare name is joined to the device directory; a name with a slash is used as given.
    const std::filesystem::path configured = fConfiguredPort.find('/') == std::string::npos
                                                 ? fDevDir / fConfiguredPort
                                                 : std::filesystem::path(fConfiguredPort);
    if (qtnSerialDeviceExists(configured)) {
      ports.push_back(configured.string());
    }
  }
  for (const auto& name : names) {
    const std::string path = (fDevDir / name).string();
    // The full paths are compared, so the configured port is not listed twice when it also appears
    // in the scan.
    if (std::find(ports.begin(), ports.end(), path) == ports.end()) {
      ports.push_back(path);
    }
  }
  return ports;
}

}  // namespace qtn
