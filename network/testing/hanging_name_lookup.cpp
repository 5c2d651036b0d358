#include "network/testing/hanging_name_lookup.h"

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace qtn::test {

namespace {

struct TState {
  std::mutex fLock;
  std::condition_variable fChanged;
  std::string fHost;  // the name whose lookups wait; empty: none
  bool fLetGo = false;  // they fail at once
  std::set<std::string> fHeld;  // every name made to hang so far
  // The threads waiting in a lookup of fHost: whether libcurl called.
  std::map<pid_t, bool> fWaiting;
};

// Never freed: a lookup may still run while the program ends.
TState& State() {
  static TState* const sState = new TState;
  return *sState;
}

// True when aAddress lies in libcurl's code.
bool InLibcurl(void* aAddress) {
  Dl_info lInfo{};
  return ::dladdr(aAddress, &lInfo) != 0 && lInfo.dli_fname != nullptr &&
         std::strstr(lInfo.dli_fname, "libcurl") != nullptr;
}

// True when the lookup of aName must fail: a name made to hang (after
// waiting while it hangs); false for any other name.
bool HoldLookup(const char* aName, bool aFromLibcurl) {
  TState& s = State();
  std::unique_lock lGuard(s.fLock);
  if (aName == nullptr || s.fHeld.count(aName) == 0) return false;
  if (s.fHost != aName || s.fLetGo) return true;
  s.fWaiting[::gettid()] = aFromLibcurl;
  s.fChanged.notify_all();
  s.fChanged.wait(lGuard, [&] { return s.fLetGo; });
  s.fWaiting.erase(::gettid());
  s.fChanged.notify_all();
  return true;
}

}  // namespace

TqtnHangingNameLookup::TqtnHangingNameLookup(std::string aHost) {
  TState& s = State();
  std::lock_guard lGuard(s.fLock);
  s.fHeld.insert(aHost);
  s.fHost = std::move(aHost);
  s.fLetGo = false;
}

TqtnHangingNameLookup::~TqtnHangingNameLookup() {
  LetGo();
  TState& s = State();
  std::unique_lock lGuard(s.fLock);
  s.fChanged.wait(lGuard, [&] { return s.fWaiting.empty(); });
  s.fHost.clear();
}

void TqtnHangingNameLookup::LetGo() {
  TState& s = State();
  std::lock_guard lGuard(s.fLock);
  s.fLetGo = true;
  s.fChanged.notify_all();
}

int TqtnHangingNameLookup::Waiting() const {
  TState& s = State();
  std::lock_guard lGuard(s.fLock);
  return static_cast<int>(s.fWaiting.size());
}

bool TqtnHangingNameLookup::WaitForLookups(int aCount, std::chrono::milliseconds aWatchdog) const {
  TState& s = State();
  std::unique_lock lGuard(s.fLock);
  return s.fChanged.wait_for(lGuard, aWatchdog, [&] { return static_cast<int>(s.fWaiting.size()) >= aCount; });
}

bool TqtnHangingNameLookup::ReturnsWhileHanging(const std::function<void()>& aStep,
                                                std::chrono::milliseconds aWatchdog) {
  bool lLetGo = false;
  {
    std::jthread lWatchdog([&](std::stop_token aReturned) {
      std::mutex lLock;
      std::condition_variable_any lStopped;
      std::unique_lock lGuard(lLock);
      lStopped.wait_for(lGuard, aReturned, aWatchdog, [] { return false; });
      if (aReturned.stop_requested()) return;
      lLetGo = true;
      LetGo();
    });
    aStep();
  }  // the watchdog is told to stop and joined here, also when aStep raises
  return !lLetGo;
}

std::set<std::string> qtnLibcurlThreadsInHangingLookups() {
  TState& s = State();
  std::lock_guard lGuard(s.fLock);
  std::set<std::string> lThreads;
  for (const auto& [lThread, lFromLibcurl] : s.fWaiting) {
    if (lFromLibcurl) lThreads.insert(std::to_string(lThread));
  }
  return lThreads;
}

}  // namespace qtn::test

// The C library's lookup, for every name but the hanging host's.
extern "C" int getaddrinfo(const char* aName, const char* aService, const struct addrinfo* aHints,
                           struct addrinfo** aResult) {
  using TLookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto sLibrary = reinterpret_cast<TLookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (qtn::test::HoldLookup(aName, qtn::test::InLibcurl(__builtin_return_address(0)))) return EAI_AGAIN;
  return sLibrary(aName, aService, aHints, aResult);
}
