// The termios port on a pseudo-terminal (open for this program alone, line
// settings, timed reads, hang-up) and the list of the system's serial ports
// from a sysfs tree built in a temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>

#include "devices/computrainer/serial_port.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zelvo-serial-XXXXXX";
    fPath = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(fPath, ec);
  }
  const fs::path& Path() const { return fPath; }

 private:
  fs::path fPath;
};

class TPty {
 public:
  TPty() {
    char name[256] = {};
    if (::openpty(&fMaster, &fSlave, name, nullptr, nullptr) == 0) {
      fPath = name;
    }
  }
  ~TPty() { CloseMaster(); if (fSlave >= 0) ::close(fSlave); }
  void CloseMaster() {
    if (fMaster >= 0) ::close(fMaster);
    fMaster = -1;
  }
  int fMaster = -1;
  int fSlave = -1;
  std::string fPath;
};

TEST(SerialPortTest, OpensAPseudoTerminalAndSetsTheTrainersLine) {
  TPty pty;
  ASSERT_FALSE(pty.fPath.empty());
  TqtnSerialPort port(std::vector<fs::path>{});
  ASSERT_TRUE(port.Connect(pty.fPath));
  // DTR and RTS are refused quietly by a pseudo-terminal.
  ASSERT_TRUE(port.Configure());
  termios tio{};
  ASSERT_EQ(::tcgetattr(pty.fSlave, &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B2400));
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B2400));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);

  const std::uint8_t hello[] = {'R', 'a', 'c', 'e', 'r', 'M', 'a', 't', 'e'};
  ASSERT_EQ(port.Write(hello, 100), 9);
  std::uint8_t got[9] = {};
  ASSERT_EQ(::read(pty.fMaster, got, sizeof got), 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 9), "RacerMate");

  ASSERT_EQ(::write(pty.fMaster, "Link", 4), 4);
  std::uint8_t answer[6] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Read(answer, 50), 4);  // the rest does not come: a time-out
  EXPECT_EQ(port.LastStatus(), TqtnSerialStatus::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 4), "Link");

  // Purge drops what waits.
  ASSERT_EQ(::write(pty.fMaster, "xyz", 3), 3);
  ::usleep(2000);
  port.Purge();
  EXPECT_EQ(port.Read(std::span<std::uint8_t>(answer, 1), 10), 0);
}

TEST(SerialPortTest, AHangUpReadsAsDisconnected) {
  TPty pty;
  TqtnSerialPort port(std::vector<fs::path>{});
  ASSERT_TRUE(port.Connect(pty.fPath));
  ASSERT_TRUE(port.Configure());
  ::close(pty.fSlave);
  pty.fSlave = -1;
  pty.CloseMaster();
  std::uint8_t buffer[7] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Read(buffer, 1000), -1);
  EXPECT_EQ(port.LastStatus(), TqtnSerialStatus::Disconnected);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// A worker asked to stop while it waits for a silent trainer: the read ends
// at once (it would otherwise wait out its whole minute), and so does every
// later wait of the port.
TEST(SerialPortTest, AStopRequestEndsAWaitingRead) {
  TPty pty;
  ASSERT_FALSE(pty.fPath.empty());
  TqtnSerialPort port(std::vector<fs::path>{});
  std::stop_source stop;
  port.WakeOnStop(stop.get_token());
  ASSERT_TRUE(port.Connect(pty.fPath));
  ASSERT_TRUE(port.Configure());
  std::int32_t got = 0;
  std::thread reader([&] {
    std::uint8_t answer[6] = {};
    got = port.Read(answer, 60000);
  });
  ::usleep(20000);
  stop.request_stop();
  reader.join();
  EXPECT_EQ(got, -1);
  EXPECT_EQ(port.LastStatus(), TqtnSerialStatus::Stopped);
  std::uint8_t more[1] = {};
  EXPECT_EQ(port.Read(more, 60000), -1);
  EXPECT_EQ(port.LastStatus(), TqtnSerialStatus::Stopped);
}

TEST(SerialPortTest, RefusesPortsThatAreMissingNotDevicesOrHeldByAnotherProgram) {
  TempDir dir;
  TqtnSerialPort port(std::vector<fs::path>{dir.Path()});
  EXPECT_FALSE(port.Connect((dir.Path() / "ttyUSB7").string()));
  {
    std::ofstream(dir.Path() / "plain") << "x";
  }
  EXPECT_FALSE(port.Connect((dir.Path() / "plain").string()));
  EXPECT_FALSE(port.Connect("/dev/null"));  // a character device, but no terminal

  TPty pty;
  // Another program holds an flock on it.
  const int other = ::open(pty.fPath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(port.Connect(pty.fPath));
  ::close(other);
  EXPECT_TRUE(port.Connect(pty.fPath));
  port.Close();

  // A UUCP lock file of a live process (our parent), then a stale one.
  const fs::path lock = dir.Path() / ("LCK.." + fs::path(pty.fPath).filename().string());
  std::ofstream(lock) << "      " << ::getppid() << "\n";
  EXPECT_FALSE(port.Connect(pty.fPath));
  std::ofstream(lock, std::ios::trunc) << "      999999999\n";
  EXPECT_TRUE(port.Connect(pty.fPath));

  // While open, the port is ours alone: a second port is refused.
  TqtnSerialPort second(std::vector<fs::path>{});
  EXPECT_FALSE(second.Connect(pty.fPath));
  port.Close();
  EXPECT_TRUE(second.Connect(pty.fPath));
}

TEST(SerialPortListTest, ListsRealSerialDevicesInNaturalOrderWithTheConfiguredPortFirst) {
  TempDir sys;
  TempDir dev;
  const auto addTty = [&](const std::string& aName, bool aDevice, bool aNode, const char* aType = nullptr) {
    fs::create_directories(sys.Path() / aName);
    if (aDevice) fs::create_directories(sys.Path() / aName / "device");
    if (aType != nullptr) std::ofstream(sys.Path() / aName / "type") << aType << "\n";
    if (aNode) fs::create_symlink("/dev/null", dev.Path() / aName);  // a character device
  };
  addTty("ttyUSB10", true, true);
  addTty("ttyUSB2", true, true);
  addTty("ttyACM0", true, true);
  addTty("ttyUSB3", true, false);       // no device node: gone
  addTty("tty1", false, true);          // a virtual terminal
  addTty("ttyS0", true, true, "4");     // a 16550A
  addTty("ttyS1", true, true, "0");     // reserved, no UART
  addTty("ttyS2", true, true);          // no type reported
  addTty("ttyAMA0", true, true);        // another driver: not probed
  addTty("ttyUSB9", false, true);       // no device behind it
  fs::create_symlink("/dev/null", dev.Path() / "myport");
  const std::string d = dev.Path().string() + "/";

  TqtnSerialPortList plain({}, sys.Path(), dev.Path());
  EXPECT_EQ(plain.Ports(), (TComNamesArray{d + "ttyACM0", d + "ttyS0", d + "ttyUSB2", d + "ttyUSB10"}));

  TqtnSerialPortList configured("myport", sys.Path(), dev.Path());
  EXPECT_EQ(configured.Ports(), (TComNamesArray{d + "myport", d + "ttyACM0", d + "ttyS0", d + "ttyUSB2", d + "ttyUSB10"}));
  TqtnSerialPortList twice(d + "ttyUSB2", sys.Path(), dev.Path());
  EXPECT_EQ(twice.Ports(), (TComNamesArray{d + "ttyUSB2", d + "ttyACM0", d + "ttyS0", d + "ttyUSB10"}));
  TqtnSerialPortList missing("ttyUSB3", sys.Path(), dev.Path());
  EXPECT_EQ(missing.Ports().size(), 4u);

  TqtnSerialPortList none({}, sys.Path() / "absent", dev.Path());
  EXPECT_TRUE(none.Ports().empty());
}

}  // namespace
}  // namespace qtn
