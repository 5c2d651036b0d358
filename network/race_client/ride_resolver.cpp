/*
 * Resolves host and port text to UDP socket addresses. A numeric host is converted at once by
 * getaddrinfo; a name goes to getaddrinfo_a and is polled in 10 ms slices, so a set cancel flag
 * ends the wait quickly. A request glibc cannot cancel moves to a process-wide graveyard, because
 * its block, hints and strings must outlive glibc's use of them; a later Resolve frees it once
 * glibc reports it finished. Both resolvers are shared, lazily built singletons.
 */
#include "network/race_client/ride_resolver.h"

#include <netdb.h>

#include <cstring>
#include <ctime>
#include <mutex>

namespace qtn {
namespace {

// One getaddrinfo_a request with the texts and hints it points into; it
// must stay in place until glibc has finished with it.
struct TRequest {
  gaicb Block{};
  addrinfo Hints{};
  std::string Host;
  std::string Port;

  // ar_result is set only after glibc succeeded, so this frees the list of both normal and
  // graveyard requests.
  ~TRequest() {
    if (Block.ar_result != nullptr) freeaddrinfo(Block.ar_result);
  }
};

// Requests abandoned while glibc was still working on them: freed once
// finished, at a later resolution (a static root, so never reported as a
// leak).
struct TGraveyard {
  std::mutex fLock;
  std::vector<std::unique_ptr<TRequest>> fRequests;

  void Bury(std::unique_ptr<TRequest> aRequest) {
    std::lock_guard guard(fLock);
    fRequests.push_back(std::move(aRequest));
  }
  void Sweep() {
    std::lock_guard guard(fLock);
    // Keeps only requests still in progress; destroying a finished one also frees its result list.
    std::erase_if(fRequests, [](const std::unique_ptr<TRequest>& r) { return gai_error(&r->Block) != EAI_INPROGRESS; });
  }
};

TGraveyard& Graveyard() {
  static TGraveyard graveyard;
  return graveyard;
}

void AppendAddresses(const addrinfo* aList, std::vector<TqtnRideAddress>& aOut) {
  for (const addrinfo* ai = aList; ai != nullptr; ai = ai->ai_next) {
    // Entries too large for sockaddr_storage, or neither IPv4 nor IPv6, are dropped, so every copy
    // fits TqtnRideAddress.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    TqtnRideAddress address;
    std::memcpy(&address.Address, ai->ai_addr, ai->ai_addrlen);
    address.Length = ai->ai_addrlen;
    address.Family = ai->ai_family;
    aOut.push_back(address);
  }
}

addrinfo UdpHints(int aFlags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  // AI_NUMERICSERV: the port must be decimal text, with no service-name lookup.
  hints.ai_flags = AI_NUMERICSERV | aFlags;
  return hints;
}

// getaddrinfo_a, waited for in 10 ms slices.
class TAsyncResolver : public IqtnRideResolver {
 public:
  std::vector<TqtnRideAddress> Resolve(const std::string& aHost, const std::string& aPort,
                                       const std::atomic<bool>& aCancel) override {
    Graveyard().Sweep();
    std::vector<TqtnRideAddress> result;
    if (aHost.empty() || aCancel.load()) return result;
    auto request = std::make_unique<TRequest>();
    request->Host = aHost;
    request->Port = aPort;
    request->Hints = UdpHints(0);
    // The block points into the request's own strings and hints, so the request lives on the heap
    // and is never moved while glibc holds it.
    request->Block.ar_name = request->Host.c_str();
    request->Block.ar_service = request->Port.c_str();
    request->Block.ar_request = &request->Hints;
    gaicb* list[1] = {&request->Block};
    // A submission error gives an empty list, the same result as a name that does not resolve.
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) return result;
    for (;;) {
      const int state = gai_error(&request->Block);
      if (state != EAI_INPROGRESS) {
        if (state == 0) AppendAddresses(request->Block.ar_result, result);
        return result;
      }
      if (aCancel.load()) {
        // If cancelling fails, glibc still owns the request, so it goes to the graveyard;
        // otherwise the unique_ptr frees it on return. The caller gets an empty list either way.
        if (gai_cancel(&request->Block) == EAI_NOTCANCELED) Graveyard().Bury(std::move(request));
        return {};
      }
      const timespec slice{0, 10'000'000};
      // Returns after at most 10 ms or on completion; the loop then rechecks the state and the
      // cancel flag.
      gai_suspend(list, 1, &slice);
    }
  }
};

// A numeric address is converted at once, without the resolver threads;
// names go to getaddrinfo_a.
class TSystemResolver final : public TAsyncResolver {
 public:
  std::vector<TqtnRideAddress> Resolve(const std::string& aHost, const std::string& aPort,
                                       const std::atomic<bool>& aCancel) override {
    std::vector<TqtnRideAddress> result;
    if (aHost.empty() || aCancel.load()) return result;
    const addrinfo hints = UdpHints(AI_NUMERICHOST);
    addrinfo* list = nullptr;
    // AI_NUMERICHOST makes getaddrinfo fail on a name without any lookup; that failure falls
    // through to the asynchronous path.
    if (getaddrinfo(aHost.c_str(), aPort.c_str(), &hints, &list) == 0) {
      AppendAddresses(list, result);
      freeaddrinfo(list);
      return result;
    }
    return TAsyncResolver::Resolve(aHost, aPort, aCancel);
  }
};

}  // namespace

std::shared_ptr<IqtnRideResolver> qtnRideSystemResolver() {
  static const std::shared_ptr<IqtnRideResolver> resolver = std::make_shared<TSystemResolver>();
  return resolver;
}

std::shared_ptr<IqtnRideResolver> qtnRideAsyncResolver() {
  static const std::shared_ptr<IqtnRideResolver> resolver = std::make_shared<TAsyncResolver>();
  return resolver;
}

}  // namespace qtn
