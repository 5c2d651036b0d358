/*
 * Holds a desktop-session keep-awake request through the ScreenSaver Inhibit and UnInhibit calls
 * on a private D-Bus connection. TyrnKeepAwake keeps one cookie at a time and hands the bus work
 * to an IyrnScreenSaverInhibitor. The real inhibitor opens its connection lazily in Inhibit and
 * keeps it from a successful Inhibit until UnInhibit or a failed call. Both classes guard their
 * state with their own mutex. The free functions use one process-wide holder, built on first use
 * from the environment's bus address.
 */
#include "support/platform/power_state.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <utility>

namespace yrn {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
constexpr int kCallTimeoutMs = 2000;

// Takes the library's message when the call set one, else the fallback. It frees the error so that
// the DBusError is released on every failure path.
std::string TakeError(DBusError& aError, const char* aFallback) {
  std::string text = dbus_error_is_set(&aError) && aError.message != nullptr
                         ? std::string(aError.message)
                         : std::string(aFallback);
  dbus_error_free(&aError);
  return text;
}

// A private connection per inhibition: some sessions drop an inhibition when
// its connection closes, so the connection stays open while it is held.
class TyrnDbusScreenSaverInhibitor final : public IyrnScreenSaverInhibitor {
 public:
  explicit TyrnDbusScreenSaverInhibitor(std::string aAddress) : fAddress(std::move(aAddress)) {}
  ~TyrnDbusScreenSaverInhibitor() override { Close(); }

  bool Inhibit(const std::string& aApplication, const std::string& aReason,
               std::uint32_t& aCookie, std::string& aError) override {
    std::lock_guard<std::mutex> lock(fLock);
    // An open connection is reused, so a second Inhibit on the same object goes over the
    // connection the first one opened.
    if (!Open(aError)) return false;
    DBusMessage* call = dbus_message_new_method_call(kService, kPath, kInterface, "Inhibit");
    if (call == nullptr) {
      aError = "out of memory";
      return false;
    }
    const char* app = aApplication.c_str();
    const char* reason = aReason.c_str();
    // The argument list takes the address of each value, hence the local pointers to the strings'
    // characters.
    dbus_message_append_args(call, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason,
                             DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(fConnection, call, kCallTimeoutMs, &error);
    // The call message is ours to release whatever the send returned. The reply, when there is
    // one, is a separate reference.
    dbus_message_unref(call);
    if (reply == nullptr) {
      aError = TakeError(error, "no reply");
      // Dropping the connection after a failed call makes the next Inhibit open a fresh one
      // through Open.
      Close();
      return false;
    }
    dbus_uint32_t cookie = 0;
    const bool ok =
        dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    if (!ok) {
      aError = TakeError(error, "unexpected reply");
      Close();
      return false;
    }
    aCookie = cookie;
    return true;
  }

  bool UnInhibit(std::uint32_t aCookie, std::string& aError) override {
    std::lock_guard<std::mutex> lock(fLock);
    // A successful Inhibit leaves the connection open and every other path closes it, so without
    // one no inhibition from this object is in force.
    if (fConnection == nullptr) {
      aError = "not connected";
      return false;
    }
    DBusMessage* call = dbus_message_new_method_call(kService, kPath, kInterface, "UnInhibit");
    if (call == nullptr) {
      aError = "out of memory";
      return false;
    }
    dbus_uint32_t cookie = aCookie;
    dbus_message_append_args(call, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(fConnection, call, kCallTimeoutMs, &error);
    dbus_message_unref(call);
    bool ok = reply != nullptr;
    if (reply != nullptr) {
      dbus_message_unref(reply);
    } else {
      aError = TakeError(error, "no reply");
    }
    // Closing the connection also ends the inhibition on services that
    // track their callers.
    Close();
    return ok;
  }

 private:
  bool Open(std::string& aError) {
    if (fConnection != nullptr) return true;
    // Lets libdbus be used from several threads; repeated calls are harmless.
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(fAddress.c_str(), &error);
    if (connection == nullptr) {
      aError = TakeError(error, "cannot connect to the session bus");
      return false;
    }
    // Keeps a lost bus from ending the whole process.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // A bus connection must say Hello before it sends method calls. On failure the private
    // connection has to be closed before its last reference goes.
    if (!dbus_bus_register(connection, &error)) {
      aError = TakeError(error, "cannot register on the session bus");
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
      return false;
    }
    fConnection = connection;
    return true;
  }

  void Close() {
    if (fConnection == nullptr) return;
    dbus_connection_close(fConnection);
    dbus_connection_unref(fConnection);
    fConnection = nullptr;
  }

  std::mutex fLock;
  std::string fAddress;
  DBusConnection* fConnection = nullptr;
};

}  // namespace

// An explicit address wins, else the environment's. Without either there is no inhibitor, and the
// holder reports no session bus.
std::shared_ptr<IyrnScreenSaverInhibitor> yrnMakeScreenSaverInhibitor(
    const std::string& aBusAddress) {
  std::string address = aBusAddress;
  if (address.empty()) {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env != nullptr) address = env;
  }
  if (address.empty()) return nullptr;
  return std::make_shared<TyrnDbusScreenSaverInhibitor>(address);
}

TyrnKeepAwake::TyrnKeepAwake(std::shared_ptr<IyrnScreenSaverInhibitor> aInhibitor)
    : fInhibitor(std::move(aInhibitor)),
      fStatus(fInhibitor ? yrnKeepAwakeIdle : yrnKeepAwakeNoSessionBus) {}

TyrnKeepAwake::~TyrnKeepAwake() { Restore(); }

bool TyrnKeepAwake::KeepAwake(bool aDisplay) {
  std::lock_guard<std::mutex> lock(fLock);
  if (fActive) return true;  // keep the first request and its cookie
  if (!fInhibitor) {
    fStatus = yrnKeepAwakeNoSessionBus;
    return false;
  }
  std::string error;
  std::uint32_t cookie = 0;
  // aDisplay only chooses the reason text sent to the session; the Inhibit call is otherwise the
  // same.
  const char* reason = aDisplay ? "Riding: keep the display on" : "Riding: keep the system awake";
  if (!fInhibitor->Inhibit("zelvo", reason, cookie, error)) {
    fStatus = std::string(yrnKeepAwakeFailedPrefix) + error;
    return false;
  }
  fCookie = cookie;
  fActive = true;
  fStatus = yrnKeepAwakeActive;
  return true;
}

bool TyrnKeepAwake::Restore() {
  std::lock_guard<std::mutex> lock(fLock);
  // Nothing held counts as success, so Restore may be called any number of times, the destructor
  // included.
  if (!fActive) return true;
  std::string error;
  const bool ok = fInhibitor->UnInhibit(fCookie, error);
  // The request is gone either way: a failed release means the session
  // already dropped it (its connection is closed now).
  fActive = false;
  fCookie = 0;
  fStatus = ok ? std::string(yrnKeepAwakeIdle) : std::string(yrnKeepAwakeFailedPrefix) + error;
  return ok;
}

bool TyrnKeepAwake::Active() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fActive;
}

std::string TyrnKeepAwake::Status() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fStatus;
}

namespace {

TyrnKeepAwake& ProcessKeepAwake() {
  // Never destroyed: the session ends the inhibition when the process exits.
  static TyrnKeepAwake* const keepAwake = new TyrnKeepAwake(yrnMakeScreenSaverInhibitor());
  return *keepAwake;
}

}  // namespace

// All three functions share the one holder, so a request made from one thread can be released from
// another.
bool yrnKeepAwake(bool aDisplay) { return ProcessKeepAwake().KeepAwake(aDisplay); }
bool yrnRestoreExecutionState() { return ProcessKeepAwake().Restore(); }
std::string yrnKeepAwakeStatus() { return ProcessKeepAwake().Status(); }

}  // namespace yrn
