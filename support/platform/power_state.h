// Keep-awake: asks the desktop session, over the D-Bus session bus
// (org.freedesktop.ScreenSaver Inhibit), to keep the display on and the
// system from idling into sleep. Without a session bus nothing happens and
// the status says so.
//
// A second keep-awake request while one is in force keeps the first one
// (and what it saved); the restore releases it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace yrn {

// The session's screen saver service (seam: tests put a fake behind it).
class IyrnScreenSaverInhibitor {
 public:
  virtual ~IyrnScreenSaverInhibitor() = default;
  // Asks the service to inhibit idling; on success fills aCookie.
  // On failure fills aError with a readable reason.
  virtual bool Inhibit(const std::string& aApplication, const std::string& aReason,
                       std::uint32_t& aCookie, std::string& aError) = 0;
  // Ends the inhibition with that cookie.
  virtual bool UnInhibit(std::uint32_t aCookie, std::string& aError) = 0;
};

// The real service on the session bus at aBusAddress; an empty address
// means the address in DBUS_SESSION_BUS_ADDRESS. Returns nullptr when there
// is no session bus address at all.
std::shared_ptr<IyrnScreenSaverInhibitor> yrnMakeScreenSaverInhibitor(
    const std::string& aBusAddress = std::string());

// Status texts.
inline constexpr const char* yrnKeepAwakeIdle = "Keep-awake: not requested";
inline constexpr const char* yrnKeepAwakeActive = "Keep-awake: display kept on";
inline constexpr const char* yrnKeepAwakeNoSessionBus =
    "Keep-awake: no desktop session bus, the display may sleep";
inline constexpr const char* yrnKeepAwakeFailedPrefix = "Keep-awake: the desktop session refused: ";

// One keep-awake request holder. Thread-safe.
class TyrnKeepAwake {
 public:
  // aInhibitor may be nullptr (no session bus).
  explicit TyrnKeepAwake(std::shared_ptr<IyrnScreenSaverInhibitor> aInhibitor);
  ~TyrnKeepAwake();
  TyrnKeepAwake(const TyrnKeepAwake&) = delete;
  TyrnKeepAwake& operator=(const TyrnKeepAwake&) = delete;

  // True when the display is kept on after the call. A second call while
  // active keeps the first request.
  bool KeepAwake(bool aDisplay);
  // Releases the request (true when nothing is held afterwards).
  bool Restore();
  bool Active() const;
  std::string Status() const;

 private:
  mutable std::mutex fLock;
  std::shared_ptr<IyrnScreenSaverInhibitor> fInhibitor;
  bool fActive = false;
  std::uint32_t fCookie = 0;
  std::string fStatus;
};

// The process-wide request (on the session bus found at first use).
bool yrnKeepAwake(bool aDisplay = true);
bool yrnRestoreExecutionState();
std::string yrnKeepAwakeStatus();

}  // namespace yrn
