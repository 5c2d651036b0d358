// Name resolution for the race client: host and port text to one socket
// address, on the comm thread, outside every lock, and abandoned within
// about 10 ms when the caller asks (Stop never waits out a slow resolver).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qtn {

// One address a UDP socket can be connected to.
struct TqtnRideAddress {
  sockaddr_storage Address{};
  socklen_t Length = 0;
  int Family = AF_UNSPEC;
};

class IqtnRideResolver {
 public:
  virtual ~IqtnRideResolver() = default;
  // The addresses of aHost (a name or a numeric address) for UDP at the
  // decimal port aPort, best first; empty when the name does not resolve
  // or aCancel was set while resolving (the resolver then returns within
  // about 10 ms). Called on the comm thread.
  virtual std::vector<TqtnRideAddress> Resolve(const std::string& aHost, const std::string& aPort,
                                               const std::atomic<bool>& aCancel) = 0;
};

// The system's resolver: a numeric address (IPv4 or IPv6) is converted at
// once; a name goes to qtnRideAsyncResolver.
std::shared_ptr<IqtnRideResolver> qtnRideSystemResolver();

// glibc's asynchronous getaddrinfo (getaddrinfo_a), waited for in 10 ms
// slices; a cancelled request that is already running is left to finish and
// freed by a later resolution. (Its helper threads are not created through
// the C library's public pthread_create, so ThreadSanitizer cannot follow
// them: the sanitized threaded tests use numeric addresses only.)
std::shared_ptr<IqtnRideResolver> qtnRideAsyncResolver();

}  // namespace qtn
