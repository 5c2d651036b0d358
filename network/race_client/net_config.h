// Packet-server list: the race servers the race client may use, read from
// "netconfig.xml" (the data folder's "updates" folder). When the file is
// missing or cannot be read, one built-in server takes the list's place; its
// name, description, port and address are settings of service.ini
// (race_server_name, race_server_description, race_server_port,
// race_server_address), which ships without an address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qtn {

// One packet server.
struct TqtnNcfPacketServer {
  std::string Name;
  bool Default = false;
  std::int32_t Port = 0;
  std::string Address;  // host name or IPv4 address; empty: not configured
  std::string Description;
};

class TqtnNetConfig {
 public:
  // An empty list, then the built-in server.
  TqtnNetConfig();
  TqtnNetConfig(const TqtnNetConfig&) = delete;
  TqtnNetConfig& operator=(const TqtnNetConfig&) = delete;

  // The caller holds the lock while it loads the file and while it reads
  // servers (the application loads and connects the race client inside one
  // locked stretch).
  void Lock() { fLock.lock(); }
  void Unlock() { fLock.unlock(); }
  std::unique_lock<std::mutex> Guard() { return std::unique_lock<std::mutex>(fLock); }

  // Replaces the list from the file. True when the file was read; false
  // when the built-in server was put in its place (missing file, malformed
  // XML, no "packetserver" element, an item without one of its five
  // attributes, a "default" that is no Boolean, a "port" that is not a
  // decimal number 1..65535). Never raises.
  bool LoadFromFile(const std::filesystem::path& aPath);
  // Replaces the list with the built-in server.
  void LoadBuiltIn();

  std::int32_t Count() const { return static_cast<std::int32_t>(fServers.size()); }
  // Raises EyrnListRange for an index outside the list.
  const TqtnNcfPacketServer& Server(std::int32_t aIndex) const;
  void Clear() { fServers.clear(); }

 private:
  std::mutex fLock;
  std::vector<TqtnNcfPacketServer> fServers;
};

// The built-in server from service.ini: name and description "Plenquo",
// port 7100 and no address unless the file says otherwise; default set.
TqtnNcfPacketServer qtnBuiltInPacketServer();

}  // namespace qtn
