#include "network/race_client/net_config.h"

#include <charconv>
#include <optional>
#include <string_view>

#include <pugixml.hpp>

#include "support/containers/list_range_error.h"
#include "support/platform/service_settings.h"
#include "support/text/ascii_text.h"
#include "support/text/number_text.h"

namespace qtn {
namespace {

// Any reason to drop the file and use the built-in server.
struct TBadFile {};

std::string Attribute(const pugi::xml_node& aItem, const char* aName) {
  const pugi::xml_attribute attribute = aItem.attribute(aName);
  if (!attribute) throw TBadFile{};
  return attribute.value();
}

// "true" or "false" in any case, or a number (non-zero is true), as the
// ride filter reads its Booleans.
bool ReadBool(std::string_view aText) {
  if (yrn::yrnSameTextAscii(aText, "true")) return true;
  if (yrn::yrnSameTextAscii(aText, "false")) return false;
  double number = 0.0;
  if (yrn::yrnTryStrToFloat(aText, number)) return number != 0.0;
  throw TBadFile{};
}

// A decimal port 1..65535 (blanks around it allowed).
std::int32_t ReadPort(std::string_view aText) {
  const std::string_view text = yrn::yrnTrimBlanks(aText);
  std::int32_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    throw TBadFile{};
  return port;
}

}  // namespace

TqtnNcfPacketServer qtnBuiltInPacketServer() {
  TqtnNcfPacketServer server;
  server.Name = yrn::yrnServiceSetting("race_server_name", "Plenquo");
  server.Description = yrn::yrnServiceSetting("race_server_description", "Plenquo");
  server.Default = true;
  server.Port = static_cast<std::int32_t>(yrn::yrnServiceSettingInt("race_server_port", 7100, 1, 65535));
  server.Address = yrn::yrnServiceSetting("race_server_address");
  return server;
}

TqtnNetConfig::TqtnNetConfig() { LoadBuiltIn(); }

void TqtnNetConfig::LoadBuiltIn() {
  fServers.clear();
  try {
    fServers.push_back(qtnBuiltInPacketServer());
  } catch (const std::exception&) {
    // An unreadable service.ini: the server keeps the built-in texts and
    // no address, so nothing is contacted.
    TqtnNcfPacketServer server;
    server.Name = "Plenquo";
    server.Description = "Plenquo";
    server.Default = true;
    server.Port = 7100;
    fServers.push_back(server);
  }
}

bool TqtnNetConfig::LoadFromFile(const std::filesystem::path& aPath) {
  fServers.clear();
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(aPath, ec)) throw TBadFile{};
    pugi::xml_document document;
    // Default options: a document type is skipped, entities other than the
    // five predefined ones stay text.
    if (!document.load_file(aPath.c_str(), pugi::parse_default, pugi::encoding_utf8)) throw TBadFile{};
    const pugi::xml_node list = document.document_element().child("packetserver");
    if (!list) throw TBadFile{};
    bool defaultTaken = false;
    for (const pugi::xml_node item : list.children("item")) {
      TqtnNcfPacketServer server;
      server.Name = Attribute(item, "name");
      server.Description = Attribute(item, "description");
      const bool isDefault = ReadBool(Attribute(item, "default"));
      server.Address = Attribute(item, "address");
      server.Port = ReadPort(Attribute(item, "port"));
      server.Default = isDefault && !defaultTaken;
      defaultTaken = defaultTaken || isDefault;
      fServers.push_back(std::move(server));
    }
    return true;
  } catch (...) {
    // TBadFile, and anything the file system or the allocator raises:
    // reading never raises to the caller.
  }
  LoadBuiltIn();
  return false;
}

const TqtnNcfPacketServer& TqtnNetConfig::Server(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) throw yrn::EyrnListRange("TyrnList: range error");
  return fServers[static_cast<std::size_t>(aIndex)];
}

}  // namespace qtn
