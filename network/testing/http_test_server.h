// A small HTTP/1.1 server on 127.0.0.1 for tests: it serves folders under
// URL prefixes (the update service's "//yrn_zelvo/" folder, map tiles, ...),
// answers form posts to one path and chosen GETs from scripted replies,
// records every request and can misbehave on purpose (status 404 or 500, a
// stall in the middle of the body, a connection closed in the middle of the
// body, a body trickled a few bytes at a time, a reply held back until
// released).
//
// Each connection is served on a thread of its own and closed after one
// reply ("Connection: close"). Nothing here is used by the product.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qtn::test {

class TqtnHttpTestServer {
 public:
  struct TRequest {
    std::string fRequestLine;  // "GET //yrn_zelvo/version.ini HTTP/1.1"
    std::string fMethod;
    std::string fTarget;       // "//yrn_zelvo/version.ini"
    std::vector<std::pair<std::string, std::string>> fHeaders;  // in order, as sent
    std::string fBody;         // raw
    // The body of a form post, split at "&" and "=" and percent-decoded
    // (the bytes as sent, in order).
    std::vector<std::pair<std::string, std::string>> fForm;

    // The first header of that name (case ignored), or "" .
    std::string Header(const std::string& aName) const;
    bool HasHeader(const std::string& aName) const;
    // The first form field of that name, or "".
    std::string Field(const std::string& aName) const;
  };

  enum class TFault {
    None,
    Status404,
    Status500,
    Stall,         // headers and the body's first byte, then nothing until released
    CloseMidBody,  // headers announcing the whole body, half of it, then the connection closes
    Trickle,       // headers announcing SetTrickle's length, then its bytes a second until released
    Hold,          // nothing until released (counted as a stall), then the whole reply
  };

  // Listens on 127.0.0.1 at an ephemeral port.
  TqtnHttpTestServer();
  ~TqtnHttpTestServer();
  TqtnHttpTestServer(const TqtnHttpTestServer&) = delete;
  TqtnHttpTestServer& operator=(const TqtnHttpTestServer&) = delete;

  std::uint16_t Port() const { return fPort; }
  // "127.0.0.1:<port>", the host part of URLs for this server.
  std::string Host() const;

  // GETs of aPrefix + name are answered with the file aFolder / name.
  void ServeFolder(const std::string& aPrefix, const std::filesystem::path& aFolder);
  // POSTs to aPath are answered with the scripted replies, one each, in order;
  // with none left the answer is 500.
  void SetApiPath(const std::string& aPath) { fApiPath = aPath; }
  void AddApiReply(std::string aBody, int aStatus = 200);
  // The fault for requests of aTarget (until changed).
  void SetFault(const std::string& aTarget, TFault aFault);
  // Trickle for aTarget at aBytesPerSecond (sent in four parts a second),
  // announcing a body of aAnnouncedBytes.
  void SetTrickle(const std::string& aTarget, std::size_t aBytesPerSecond, std::size_t aAnnouncedBytes = 64u << 20);
  // GETs of aTarget are answered with aStatus and aBody; without
  // aAnnounceLength the reply has no Content-Length and ends when the
  // connection closes.
  void ServeReply(const std::string& aTarget, int aStatus, std::string aBody, bool aAnnounceLength = true);

  std::vector<TRequest> Requests() const;
  std::vector<std::string> RequestedTargets() const;
  void ClearRequests();
  // Stalls that have begun so far; ReleaseStalls ends every stall (the
  // connection then closes).
  int StallsStarted() const { return fStallsStarted.load(); }
  void ReleaseStalls();
  // Connections accepted so far.
  int Connections() const { return fConnections.load(); }
  // Replies sent whole so far (the connection's sending side then shut).
  int RepliesSent() const { return fRepliesSent.load(); }

 private:
  void AcceptLoop();
  void Serve(int aSocket);
  bool ReadRequest(int aSocket, TRequest& aRequest);
  void Reply(int aSocket, const TRequest& aRequest);

  int fListen = -1;
  std::uint16_t fPort = 0;
  std::string fApiPath = "/zelvo_api/index.php";
  std::atomic<bool> fStop{false};
  std::atomic<int> fStallsStarted{0};
  std::atomic<int> fConnections{0};
  std::atomic<int> fRepliesSent{0};
  mutable std::mutex fLock;
  std::condition_variable fChanged;
  std::uint64_t fReleases = 0;  // ReleaseStalls calls so far
  std::vector<std::pair<std::string, std::filesystem::path>> fFolders;
  std::deque<std::pair<int, std::string>> fApiReplies;
  std::map<std::string, TFault> fFaults;
  std::map<std::string, std::pair<std::size_t, std::size_t>> fTrickleRates;  // rate, announced length
  struct TScripted {
    int fStatus = 200;
    std::string fBody;
    bool fAnnounceLength = true;
  };
  std::map<std::string, TScripted> fScripted;
  std::vector<TRequest> fRequests;
  std::vector<std::thread> fThreads;
  std::thread fAcceptor;
};

}  // namespace qtn::test
