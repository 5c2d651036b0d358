// A name lookup that never answers, for tests (as on a laptop whose DNS
// server cannot be reached): while a TqtnHangingNameLookup lives, and until
// it is told to let go, every lookup of its host name in this program
// waits; then those lookups end, failed (EAI_AGAIN), and so does every
// later lookup of that name, for the rest of the program: no name a test
// made hang is ever looked up for real. Lookups of other names go to the
// C library as ever.
//
// The hook: this unit defines getaddrinfo for the test program that links
// it (an executable's definition comes before the C library's, for
// libcurl's resolver threads too) and forwards every lookup it does not
// hold to the C library's. It is linked in with the first use of what is
// declared here. One hanging host at a time; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>

namespace qtn::test {

class TqtnHangingNameLookup {
 public:
  explicit TqtnHangingNameLookup(std::string aHost);
  // Lets go (LetGo) and waits until the lookups that waited have ended.
  ~TqtnHangingNameLookup();
  TqtnHangingNameLookup(const TqtnHangingNameLookup&) = delete;
  TqtnHangingNameLookup& operator=(const TqtnHangingNameLookup&) = delete;

  // From any thread: the lookups waiting now fail, and later ones fail at
  // once.
  void LetGo();
  // Lookups of the host waiting now.
  int Waiting() const;
  // Waits until at least aCount lookups wait, at most aWatchdog; true
  // when they do.
  bool WaitForLookups(int aCount, std::chrono::milliseconds aWatchdog) const;
  // Runs aStep on this thread (closing a window, freeing what looks a name
  // up) while the lookups hang. Should it not have returned after
  // aWatchdog, they are let go (LetGo), so that a step that waits for them
  // ends all the same. True when aStep returned within aWatchdog, the
  // lookups still held.
  bool ReturnsWhileHanging(const std::function<void()>& aStep, std::chrono::milliseconds aWatchdog);
};

// The threads, by id as /proc/self/task names them, that libcurl started
// and that wait now in a hanging lookup: the resolver threads a transfer
// made with CURLOPT_QUICK_EXIT leaves to end by themselves once the
// lookup ends. A test that names the threads left behind passes over
// these, and over no other thread.
std::set<std::string> qtnLibcurlThreadsInHangingLookups();

}  // namespace qtn::test
