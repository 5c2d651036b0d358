/*
 * Runs a loopback HTTP server whose constructor binds an ephemeral port and starts AcceptLoop,
 * which gives each accepted socket its own thread. On that thread Serve calls ReadRequest to parse
 * one request, records it under fLock, and then Reply picks a body from scripted replies, the API
 * reply queue or the served folders before applying the target's fault. Configuration, recorded
 * requests, the thread list and fReleases are all guarded by fLock. fChanged wakes waiting replies
 * when ReleaseStalls bumps fReleases or the destructor sets fStop, so the destructor must do both
 * before joining.
 */
#include "network/testing/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <tuple>

namespace qtn::test {

namespace {

// Poll timeout for accept and recv, so each loop rechecks fStop at least every 20 ms instead of
// blocking and hanging the destructor's joins.
constexpr int kPollMs = 20;

// Case folding covers only A-Z; strings of different lengths never match.
bool SameTextAscii(const std::string& aLeft, const std::string& aRight) {
  if (aLeft.size() != aRight.size()) return false;
  for (std::size_t i = 0; i < aLeft.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(aLeft[i]) != lower(aRight[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Form decoding: "a+b%41" becomes "a bA"; a '%' without two hex digits after it, as in "%zz" or a
// trailing "%4", is copied as is.
std::string PercentDecode(const std::string& aText) {
  std::string lOut;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '+') {
      lOut.push_back(' ');
    } else if (aText[i] == '%' && i + 2 < aText.size() && HexValue(aText[i + 1]) >= 0 && HexValue(aText[i + 2]) >= 0) {
      lOut.push_back(static_cast<char>(HexValue(aText[i + 1]) * 16 + HexValue(aText[i + 2])));
      i += 2;
    } else {
      lOut.push_back(aText[i]);
    }
  }
  return lOut;
}

// Sends everything unless the peer has gone; false then.
bool SendAll(int aSocket, const std::string& aData) {
  std::size_t lDone = 0;
  while (lDone < aData.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE killing
    // the test program; partial sends advance lDone and are retried.
    const ssize_t lSent = ::send(aSocket, aData.data() + lDone, aData.size() - lDone, MSG_NOSIGNAL);
    if (lSent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    lDone += static_cast<std::size_t>(lSent);
  }
  return true;
}

const char* StatusText(int aStatus) {
  switch (aStatus) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// For example Head(200, 5) gives "HTTP/1.1 200 OK", the content type, "Content-Length: 5",
// "Connection: close" and the blank line; with aAnnounceLength false the body's end is only the
// connection closing.
std::string Head(int aStatus, std::size_t aLength, bool aAnnounceLength = true) {
  return "HTTP/1.1 " + std::to_string(aStatus) + " " + StatusText(aStatus) +
         "\r\nContent-Type: application/octet-stream\r\n" +
         (aAnnounceLength ? "Content-Length: " + std::to_string(aLength) + "\r\n" : std::string()) +
         "Connection: close\r\n\r\n";
}

}  // namespace

// Returns "" both for a missing and an empty header; HasHeader tells them apart.
std::string TqtnHttpTestServer::TRequest::Header(const std::string& aName) const {
  for (const auto& [lName, lValue] : fHeaders) {
    if (SameTextAscii(lName, aName)) return lValue;
  }
  return {};
}

bool TqtnHttpTestServer::TRequest::HasHeader(const std::string& aName) const {
  for (const auto& lHeader : fHeaders) {
    if (SameTextAscii(lHeader.first, aName)) return true;
  }
  return false;
}

// Unlike Header, the name must match exactly, case included, after decoding.
std::string TqtnHttpTestServer::TRequest::Field(const std::string& aName) const {
  for (const auto& [lName, lValue] : fForm) {
    if (lName == aName) return lValue;
  }
  return {};
}

// Binding port 0 lets the kernel choose, and getsockname reads the chosen port back; on failure
// the socket is closed and no acceptor thread exists.
TqtnHttpTestServer::TqtnHttpTestServer() {
  fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fListen < 0) throw std::runtime_error("TqtnHttpTestServer: no socket");
  sockaddr_in lAddress{};
  lAddress.sin_family = AF_INET;
  lAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  lAddress.sin_port = 0;
  socklen_t lSize = sizeof(lAddress);
  if (::bind(fListen, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0 || ::listen(fListen, 16) != 0 ||
      ::getsockname(fListen, reinterpret_cast<sockaddr*>(&lAddress), &lSize) != 0) {
    ::close(fListen);
    throw std::runtime_error("TqtnHttpTestServer: cannot listen on 127.0.0.1");
  }
  fPort = ntohs(lAddress.sin_port);
  fAcceptor = std::thread([this] { AcceptLoop(); });
}

TqtnHttpTestServer::~TqtnHttpTestServer() {
  fStop.store(true);
  ReleaseStalls();
  // The acceptor is joined first so that no thread is added to fThreads after the swap below.
  fAcceptor.join();
  std::vector<std::thread> lThreads;
  {
    std::lock_guard lGuard(fLock);
    // Joined outside the lock because serving threads still need fLock to record requests and
    // leave their waits.
    lThreads.swap(fThreads);
  }
  for (std::thread& lThread : lThreads) lThread.join();
  ::close(fListen);
}

std::string TqtnHttpTestServer::Host() const { return "127.0.0.1:" + std::to_string(fPort); }

void TqtnHttpTestServer::ServeFolder(const std::string& aPrefix, const std::filesystem::path& aFolder) {
  std::lock_guard lGuard(fLock);
  fFolders.emplace_back(aPrefix, aFolder);
}

// Queued replies are consumed first in, first out by POSTs to fApiPath.
void TqtnHttpTestServer::AddApiReply(std::string aBody, int aStatus) {
  std::lock_guard lGuard(fLock);
  fApiReplies.emplace_back(aStatus, std::move(aBody));
}

void TqtnHttpTestServer::SetFault(const std::string& aTarget, TFault aFault) {
  std::lock_guard lGuard(fLock);
  fFaults[aTarget] = aFault;
}

// Sets the fault too, so one call suffices; a later SetFault on the target replaces the fault but
// leaves the stored rate.
void TqtnHttpTestServer::SetTrickle(const std::string& aTarget, std::size_t aBytesPerSecond,
                                    std::size_t aAnnouncedBytes) {
  std::lock_guard lGuard(fLock);
  fFaults[aTarget] = TFault::Trickle;
  fTrickleRates[aTarget] = {aBytesPerSecond, aAnnouncedBytes};
}

void TqtnHttpTestServer::ServeReply(const std::string& aTarget, int aStatus, std::string aBody, bool aAnnounceLength) {
  std::lock_guard lGuard(fLock);
  fScripted[aTarget] = TScripted{aStatus, std::move(aBody), aAnnounceLength};
}

std::vector<TqtnHttpTestServer::TRequest> TqtnHttpTestServer::Requests() const {
  std::lock_guard lGuard(fLock);
  return fRequests;
}

std::vector<std::string> TqtnHttpTestServer::RequestedTargets() const {
  std::lock_guard lGuard(fLock);
  std::vector<std::string> lTargets;
  for (const TRequest& lRequest : fRequests) lTargets.push_back(lRequest.fTarget);
  return lTargets;
}

void TqtnHttpTestServer::ClearRequests() {
  std::lock_guard lGuard(fLock);
  fRequests.clear();
}

// A counter rather than a flag: every waiter that saved the old value wakes, while stalls that
// begin afterwards wait for the next release.
void TqtnHttpTestServer::ReleaseStalls() {
  {
    std::lock_guard lGuard(fLock);
    ++fReleases;
  }
  fChanged.notify_all();
}

void TqtnHttpTestServer::AcceptLoop() {
  while (!fStop.load()) {
    pollfd lPoll{fListen, POLLIN, 0};
    if (::poll(&lPoll, 1, kPollMs) <= 0) continue;
    const int lSocket = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (lSocket < 0) continue;
    // Counted even when the request later fails to parse; the serving thread closes its own
    // socket.
    fConnections.fetch_add(1);
    std::lock_guard lGuard(fLock);
    fThreads.emplace_back([this, lSocket] {
      Serve(lSocket);
      ::close(lSocket);
    });
  }
}

// Recorded before replying, so a test sees a request whose reply is stalled or held; an unparsable
// request is neither recorded nor answered.
void TqtnHttpTestServer::Serve(int aSocket) {
  TRequest lRequest;
  if (!ReadRequest(aSocket, lRequest)) return;
  {
    std::lock_guard lGuard(fLock);
    fRequests.push_back(lRequest);
  }
  Reply(aSocket, lRequest);
}

bool TqtnHttpTestServer::ReadRequest(int aSocket, TRequest& aRequest) {
  std::string lData;
  std::size_t lHeadEnd = std::string::npos;
  std::size_t lLength = 0;
  // A client that never finishes its request is dropped after 10 seconds, or at once when the
  // server stops.
  const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (lHeadEnd == std::string::npos) {
      lHeadEnd = lData.find("\r\n\r\n");
      if (lHeadEnd != std::string::npos) {
        std::size_t lLineEnd = lData.find("\r\n");
        aRequest.fRequestLine = lData.substr(0, lLineEnd);
        const std::size_t lSpace1 = aRequest.fRequestLine.find(' ');
        const std::size_t lSpace2 = aRequest.fRequestLine.rfind(' ');
        // The method runs up to the first space and the target up to the last, so "GET /a b
        // HTTP/1.1" gives target "/a b"; a line with a single space is rejected.
        if (lSpace1 == std::string::npos || lSpace2 <= lSpace1) return false;
        aRequest.fMethod = aRequest.fRequestLine.substr(0, lSpace1);
        aRequest.fTarget = aRequest.fRequestLine.substr(lSpace1 + 1, lSpace2 - lSpace1 - 1);
        std::size_t lPos = lLineEnd + 2;
        while (lPos < lHeadEnd) {
          lLineEnd = lData.find("\r\n", lPos);
          const std::string lLine = lData.substr(lPos, lLineEnd - lPos);
          const std::size_t lColon = lLine.find(':');
          if (lColon != std::string::npos) {
            std::string lValue = lLine.substr(lColon + 1);
            while (!lValue.empty() && lValue.front() == ' ') lValue.erase(0, 1);
            aRequest.fHeaders.emplace_back(lLine.substr(0, lColon), lValue);
          }
          lPos = lLineEnd + 2;
        }
        const std::string lLengthText = aRequest.Header("Content-Length");
        try {
          // A non-numeric Content-Length makes stoul throw, and the connection is dropped without
          // a reply.
          lLength = lLengthText.empty() ? 0 : std::stoul(lLengthText);
        } catch (const std::exception&) {
          return false;
        }
      }
    }
    // For example, a head ending at offset 100 with length 10 needs 114 bytes; any bytes beyond
    // are ignored.
    if (lHeadEnd != std::string::npos && lData.size() >= lHeadEnd + 4 + lLength) break;
    if (fStop.load() || std::chrono::steady_clock::now() > lDeadline) return false;
    pollfd lPoll{aSocket, POLLIN, 0};
    if (::poll(&lPoll, 1, kPollMs) <= 0) continue;
    char lBuffer[4096];
    const ssize_t lRead = ::recv(aSocket, lBuffer, sizeof(lBuffer), 0);
    if (lRead <= 0) return false;
    lData.append(lBuffer, static_cast<std::size_t>(lRead));
  }
  aRequest.fBody = lData.substr(lHeadEnd + 4, lLength);
  if (aRequest.fMethod == "POST") {
    std::size_t lPos = 0;
    // "a=1&b" gives ("a","1") and ("b",""); a trailing "&" adds an empty pair, and an empty body
    // adds none.
    while (lPos <= aRequest.fBody.size() && !aRequest.fBody.empty()) {
      std::size_t lAmp = aRequest.fBody.find('&', lPos);
      if (lAmp == std::string::npos) lAmp = aRequest.fBody.size();
      const std::string lPair = aRequest.fBody.substr(lPos, lAmp - lPos);
      const std::size_t lEquals = lPair.find('=');
      aRequest.fForm.emplace_back(PercentDecode(lPair.substr(0, lEquals)),
                                  lEquals == std::string::npos ? std::string() : PercentDecode(lPair.substr(lEquals + 1)));
      lPos = lAmp + 1;
    }
  }
  return true;
}

void TqtnHttpTestServer::Reply(int aSocket, const TRequest& aRequest) {
  TFault lFault = TFault::None;
  int lStatus = 404;
  std::string lBody;
  bool lAnnounceLength = true;
  std::size_t lTrickleRate = 4;
  // Defaults are 404 with an empty body; a Trickle target without SetTrickle sends 4 bytes a
  // second against 64 MiB announced.
  std::size_t lTrickleLength = 64u << 20;
  {
    std::lock_guard lGuard(fLock);
    if (auto lFound = fFaults.find(aRequest.fTarget); lFound != fFaults.end()) lFault = lFound->second;
    if (auto lFound = fTrickleRates.find(aRequest.fTarget); lFound != fTrickleRates.end()) {
      std::tie(lTrickleRate, lTrickleLength) = lFound->second;
    }
    // Scripted replies answer only GETs; a POST to a scripted target falls through to the API
    // check.
    if (auto lFound = fScripted.find(aRequest.fTarget); aRequest.fMethod == "GET" && lFound != fScripted.end()) {
      lStatus = lFound->second.fStatus;
      lBody = lFound->second.fBody;
      lAnnounceLength = lFound->second.fAnnounceLength;
    } else if (aRequest.fMethod == "POST" && aRequest.fTarget == fApiPath) {
      if (fApiReplies.empty()) {
        lStatus = 500;
        lBody = "no scripted reply";
      } else {
        lStatus = fApiReplies.front().first;
        lBody = std::move(fApiReplies.front().second);
        fApiReplies.pop_front();
      }
    } else if (aRequest.fMethod == "GET") {
      for (const auto& [lPrefix, lFolder] : fFolders) {
        if (aRequest.fTarget.rfind(lPrefix, 0) != 0) continue;
        const std::string lName = aRequest.fTarget.substr(lPrefix.size());
        // The first matching prefix decides: an empty name, "..", an unreadable file or a failed
        // read ends the search with 404, and later prefixes are not tried.
        if (lName.empty() || lName.find("..") != std::string::npos) break;
        std::ifstream lIn(lFolder / lName, std::ios::binary | std::ios::ate);
        if (!lIn) break;
        lBody.resize(static_cast<std::size_t>(lIn.tellg()));
        lIn.seekg(0);
        if (!lIn.read(lBody.data(), static_cast<std::streamsize>(lBody.size()))) break;
        lStatus = 200;
        break;
      }
    }
  }
  switch (lFault) {
    case TFault::None:
      break;
    case TFault::Status404:
      lStatus = 404;
      lBody = "not found";
      break;
    case TFault::Status500:
      lStatus = 500;
      lBody = "server error";
      break;
    case TFault::CloseMidBody:
      // Bodies under 2 bytes become 4096 'x' so that half is non-empty: 4096 is announced, 2048
      // bytes are sent, and the thread then closes the socket.
      if (lBody.size() < 2) lBody.assign(4096, 'x');
      SendAll(aSocket, Head(200, lBody.size()) + lBody.substr(0, lBody.size() / 2));
      return;
    case TFault::Stall: {
      if (lBody.size() < 2) lBody.assign(4096, 'x');
      SendAll(aSocket, Head(200, lBody.size()) + lBody.substr(0, 1));
      std::unique_lock lGuard(fLock);
      // The saved count means only a release after this point ends the wait; the wait unlocks
      // fLock while blocked.
      const std::uint64_t lReleases = fReleases;
      fStallsStarted.fetch_add(1);
      fChanged.wait(lGuard, [&] { return fReleases != lReleases || fStop.load(); });
      return;
    }
    case TFault::Hold: {
      std::unique_lock lGuard(fLock);
      const std::uint64_t lReleases = fReleases;
      fStallsStarted.fetch_add(1);
      fChanged.wait(lGuard, [&] { return fReleases != lReleases || fStop.load(); });
      // After a release the full reply is sent below; on shutdown nothing is sent.
      if (fStop.load()) return;
      break;
    }
    case TFault::Trickle: {
      if (!SendAll(aSocket, Head(200, lTrickleLength))) return;
      // Four parts a second: 100 B/s gives 25-byte parts, and rates under 4 give 1-byte parts.
      const std::string lPart(std::max<std::size_t>(1, lTrickleRate / 4), 't');
      std::unique_lock lGuard(fLock);
      const std::uint64_t lReleases = fReleases;
      for (;;) {
        // The lock is dropped while sending so a slow peer does not block other connections.
        lGuard.unlock();
        const bool lSent = SendAll(aSocket, lPart);
        lGuard.lock();
        // wait_for is true on release or stop, which ends the trickle; false after 250 ms sends
        // the next part.
        if (!lSent || fChanged.wait_for(lGuard, std::chrono::milliseconds(250),
                                        [&] { return fReleases != lReleases || fStop.load(); })) {
          return;
        }
      }
    }
  }
  const bool lSent = SendAll(aSocket, Head(lStatus, lBody.size(), lAnnounceLength) + lBody);
  ::shutdown(aSocket, SHUT_WR);
  if (lSent) fRepliesSent.fetch_add(1);
}

}  // namespace qtn::test
