/*
 * Tests the keep-awake rules twice. First, in process, FakeInhibitor counts Inhibit calls, gives
 * cookies starting at 41 and can be made to refuse. Second, over D-Bus, PrivateBus starts its own
 * session daemon and FakeScreenSaverService owns the screen saver name on it, answering Inhibit
 * and UnInhibit from a thread while recording the requests under a mutex. Both fakes let the tests
 * check call counts, released cookies and the application name; the bus tests skip when the daemon
 * binary is absent.
 */
#include "support/platform/power_state.h"

#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yrn {
namespace {

// --- The keep-awake rules, on a fake screen saver service. ---

class FakeInhibitor final : public IyrnScreenSaverInhibitor {
 public:
  // Fields are public so the tests read and set them directly.
  int fInhibits = 0;
  std::vector<std::uint32_t> fReleased;
  bool fRefuse = false;
  // The first cookie handed out is 41, the next 42.
  std::uint32_t fNextCookie = 41;

  bool Inhibit(const std::string& aApplication, const std::string&, std::uint32_t& aCookie,
               std::string& aError) override {
    if (fRefuse) {
      // The status text carries this message after the failure prefix.
      aError = "service unknown";
      return false;
    }
    EXPECT_EQ(aApplication, "zelvo");
    ++fInhibits;
    // Post-increment: the current cookie goes out, then the next one is prepared.
    aCookie = fNextCookie++;
    return true;
  }
  bool UnInhibit(std::uint32_t aCookie, std::string&) override {
    fReleased.push_back(aCookie);
    return true;
  }
};

// A second request while one is held succeeds without another Inhibit; Restore releases cookie 41
// once, and a second Restore releases nothing and still succeeds.
TEST(KeepAwake, SecondRequestKeepsTheFirst) {
  auto fake = std::make_shared<FakeInhibitor>();
  TyrnKeepAwake keepAwake(fake);
  EXPECT_EQ(keepAwake.Status(), yrnKeepAwakeIdle);
  EXPECT_TRUE(keepAwake.KeepAwake(true));
  EXPECT_TRUE(keepAwake.KeepAwake(false));
  EXPECT_EQ(fake->fInhibits, 1);
  EXPECT_EQ(keepAwake.Status(), yrnKeepAwakeActive);
  EXPECT_TRUE(keepAwake.Restore());
  EXPECT_EQ(fake->fReleased, std::vector<std::uint32_t>{41}) << "the first request is released";
  EXPECT_FALSE(keepAwake.Active());
  EXPECT_TRUE(keepAwake.Restore()) << "nothing held: nothing to do";
  EXPECT_EQ(fake->fReleased.size(), 1u);
  EXPECT_EQ(keepAwake.Status(), yrnKeepAwakeIdle);
}

TEST(KeepAwake, WithoutSessionBusDoesNothingAndSaysSo) {
  // A null inhibitor stands for no session bus: requests fail and Restore succeeds with nothing to
  // release.
  TyrnKeepAwake keepAwake(nullptr);
  EXPECT_EQ(keepAwake.Status(), yrnKeepAwakeNoSessionBus);
  EXPECT_FALSE(keepAwake.KeepAwake(true));
  EXPECT_FALSE(keepAwake.Active());
  EXPECT_TRUE(keepAwake.Restore());
  EXPECT_EQ(keepAwake.Status(), yrnKeepAwakeNoSessionBus);
}

TEST(KeepAwake, RefusalIsReportedAndALaterRequestCanSucceed) {
  auto fake = std::make_shared<FakeInhibitor>();
  fake->fRefuse = true;
  TyrnKeepAwake keepAwake(fake);
  // A refused request counts nothing, so after the later success fInhibits is 1, not 2.
  EXPECT_FALSE(keepAwake.KeepAwake(true));
  EXPECT_EQ(keepAwake.Status(), std::string(yrnKeepAwakeFailedPrefix) + "service unknown");
  fake->fRefuse = false;
  EXPECT_TRUE(keepAwake.KeepAwake(true));
  EXPECT_EQ(fake->fInhibits, 1);
}

TEST(KeepAwake, DestroyingReleasesTheRequest) {
  // The temporary dies at the end of its statement, and its destructor releases the held request.
  auto fake = std::make_shared<FakeInhibitor>();
  { TyrnKeepAwake(fake).KeepAwake(true); }
  EXPECT_EQ(fake->fReleased.size(), 1u);
}

TEST(KeepAwake, NoSessionBusAddressGivesNoInhibitor) {
  // Changes the environment for the rest of the test process; with no address, the factory gives
  // null and the global helpers report no session bus.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(yrnMakeScreenSaverInhibitor(), nullptr);
  EXPECT_FALSE(yrnKeepAwake(true));
  EXPECT_EQ(yrnKeepAwakeStatus(), yrnKeepAwakeNoSessionBus);
  EXPECT_TRUE(yrnRestoreExecutionState());
}

// --- The real D-Bus path: a private session bus with a fake service. ---

class PrivateBus {
 public:
  PrivateBus() {
    // Without the binary, the address and pid stay empty and Running is false, so the bus tests
    // skip.
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    // --fork detaches the daemon so pclose returns; the address and then the pid are both printed
    // on standard output, one per line.
    FILE* out = popen("/usr/bin/dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (out == nullptr) return;
    char line[512];
    // fgets keeps the line end, which Trim strips so the address can be passed on.
    if (fgets(line, sizeof line, out)) fAddress = Trim(line);
    if (fgets(line, sizeof line, out)) fPid = std::atoi(line);
    pclose(out);
  }
  ~PrivateBus() {
    // Ends only a daemon this object started and read the pid of.
    if (fPid > 0) kill(fPid, SIGTERM);
  }
  bool Running() const { return !fAddress.empty() && fPid > 0; }
  const std::string& Address() const { return fAddress; }

 private:
  static std::string Trim(std::string aText) {
    while (!aText.empty() && (aText.back() == '\n' || aText.back() == '\r')) aText.pop_back();
    return aText;
  }
  std::string fAddress;
  pid_t fPid = 0;
};

// Serves org.freedesktop.ScreenSaver on the bus from a thread of its own.
class FakeScreenSaverService {
 public:
  explicit FakeScreenSaverService(const std::string& aAddress) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection is owned by this object alone, so the destructor can close it.
    fConnection = dbus_connection_open_private(aAddress.c_str(), &error);
    // Registering on the bus must come before a name can be requested.
    if (fConnection == nullptr || !dbus_bus_register(fConnection, &error)) {
      ADD_FAILURE() << "service connection: " << (error.message ? error.message : "?");
      dbus_error_free(&error);
      return;
    }
    // Keeps libdbus from ending the test process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(fConnection, FALSE);
    // DO_NOT_QUEUE fails at once rather than waiting if the name already has an owner.
    const int result = dbus_bus_request_name(fConnection, "org.freedesktop.ScreenSaver",
                                             DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    EXPECT_EQ(result, DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    dbus_error_free(&error);
    // Serving starts only after the name is requested, so a client call reaches this thread.
    fThread = std::thread([this] { Serve(); });
  }
  ~FakeScreenSaverService() {
    // Serve checks the flag after each wait of at most 10 ms, so the join returns soon.
    fStop = true;
    if (fThread.joinable()) fThread.join();
    if (fConnection != nullptr) {
      dbus_connection_close(fConnection);
      dbus_connection_unref(fConnection);
    }
  }
  int Inhibits() {
    std::lock_guard<std::mutex> lock(fLock);
    return fInhibits;
  }
  std::vector<std::uint32_t> Released() {
    std::lock_guard<std::mutex> lock(fLock);
    return fReleased;
  }
  std::string LastApplication() {
    std::lock_guard<std::mutex> lock(fLock);
    return fApplication;
  }

 private:
  void Serve() {
    while (!fStop) {
      dbus_connection_read_write(fConnection, 10);
      // Drains every queued message before waiting again.
      while (DBusMessage* message = dbus_connection_pop_message(fConnection)) {
        Handle(message);
        dbus_message_unref(message);
      }
    }
  }
  void Handle(DBusMessage* aMessage) {
    const char* iface = "org.freedesktop.ScreenSaver";
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(aMessage, iface, "Inhibit")) {
      const char* app = nullptr;
      const char* reason = nullptr;
      // With no error object, unparsable arguments leave app null, which is stored as empty.
      dbus_message_get_args(aMessage, nullptr, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason,
                            DBUS_TYPE_INVALID);
      dbus_uint32_t cookie = 0;
      {
        std::lock_guard<std::mutex> lock(fLock);
        ++fInhibits;
        fApplication = app ? app : "";
        // Cookies count up from 1001, so the first Inhibit answers 1001.
        cookie = 1000 + fInhibits;
      }
      reply = dbus_message_new_method_return(aMessage);
      dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
    } else if (dbus_message_is_method_call(aMessage, iface, "UnInhibit")) {
      dbus_uint32_t cookie = 0;
      dbus_message_get_args(aMessage, nullptr, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
      {
        std::lock_guard<std::mutex> lock(fLock);
        fReleased.push_back(cookie);
      }
      reply = dbus_message_new_method_return(aMessage);
    }
    if (reply != nullptr) {
      dbus_connection_send(fConnection, reply, nullptr);
      // Flushing sends the reply now instead of at the next wait.
      dbus_connection_flush(fConnection);
      dbus_message_unref(reply);
    }
  }

  DBusConnection* fConnection = nullptr;
  std::thread fThread;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  int fInhibits = 0;
  std::vector<std::uint32_t> fReleased;
  std::string fApplication;
};

TEST(KeepAwakeDbus, InhibitsOnceAndReleasesOverTheSessionBus) {
  PrivateBus bus;
  if (!bus.Running()) GTEST_SKIP() << "dbus-daemon not available";
  FakeScreenSaverService service(bus.Address());
  // Two requests give one Inhibit; the released 1001 shows the client passed back the service's
  // own cookie.
  TyrnKeepAwake keepAwake(yrnMakeScreenSaverInhibitor(bus.Address()));
  EXPECT_TRUE(keepAwake.KeepAwake(true)) << keepAwake.Status();
  EXPECT_TRUE(keepAwake.KeepAwake(true));
  EXPECT_EQ(service.Inhibits(), 1);
  EXPECT_EQ(service.LastApplication(), "zelvo");
  EXPECT_TRUE(keepAwake.Restore()) << keepAwake.Status();
  EXPECT_EQ(service.Released(), std::vector<std::uint32_t>{1001});
}

TEST(KeepAwakeDbus, BusWithoutScreenSaverGivesAClearStatus) {
  PrivateBus bus;
  if (!bus.Running()) GTEST_SKIP() << "dbus-daemon not available";
  // No one owns the screen saver name on this bus, so the call fails and Status begins with the
  // failure prefix.
  TyrnKeepAwake keepAwake(yrnMakeScreenSaverInhibitor(bus.Address()));
  EXPECT_FALSE(keepAwake.KeepAwake(true));
  EXPECT_EQ(keepAwake.Status().rfind(yrnKeepAwakeFailedPrefix, 0), 0u) << keepAwake.Status();
  EXPECT_FALSE(keepAwake.Active());
}

TEST(KeepAwakeDbus, UnreachableBusGivesAClearStatus) {
  // A bus path that does not exist fails on connect and still gives a prefixed status.
  TyrnKeepAwake keepAwake(yrnMakeScreenSaverInhibitor("unix:path=/nonexistent/zelvo-bus"));
  EXPECT_FALSE(keepAwake.KeepAwake(true));
  EXPECT_EQ(keepAwake.Status().rfind(yrnKeepAwakeFailedPrefix, 0), 0u) << keepAwake.Status();
}

}  // namespace
}  // namespace yrn
