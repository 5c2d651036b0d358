/*
 * Builds the addresses of map tiles from a template in service.ini and key texts from the
 * program's keys, and reads the tile cache bounds from service.ini. Usable gates TileUrl, so a
 * template without an http or https host yields no address; CacheFolderName hashes the template as
 * written, so the cache folder does not change with the keys. Every settings reader catches
 * std::exception and falls back to its default.
 */
#include "pages/map/tile_server.h"

#include <string_view>
#include <vector>

#include "pages/map/tile_disk_cache.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/sha1.h"
#include "support/platform/service_settings.h"

namespace qtn {

namespace {

// Unreserved characters stay as they are; any other byte, each byte of a UTF-8 sequence included,
// becomes % and two upper-case hex digits: "a b/" becomes "a%20b%2F".
std::string PercentEncode(std::string_view aText) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string lOut;
  for (const char c : aText) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      lOut += c;
    } else {
      lOut += '%';
      lOut += cHex[b >> 4];
      lOut += cHex[b & 15];
    }
  }
  return lOut;
}

// The search resumes after the inserted value, so a value that contains aName is not replaced
// again.
void ReplaceAll(std::string& aText, std::string_view aName, std::string_view aValue) {
  std::size_t lPos = 0;
  while ((lPos = aText.find(aName, lPos)) != std::string::npos) {
    aText.replace(lPos, aName.size(), aValue);
    lPos += aValue.size();
  }
}

// The key's bytes become the text as they are; any std::exception gives an empty text, so its
// placeholder is replaced by nothing.
std::string KeyText(std::string_view aName) {
  try {
    const std::vector<std::uint8_t> lBytes = yrn::yrnProgramKey(aName);
    return std::string(lBytes.begin(), lBytes.end());
  } catch (const std::exception&) {
    return {};
  }
}

// A number of bytes from service.ini, from 1 MiB to 1 TiB; aDefault when it
// is missing, out of range or unreadable.
std::int64_t SettingBytes(std::string_view aName, std::int64_t aDefault) {
  // The bounds are 2^20 and 2^40 bytes.
  try {
    return yrn::yrnServiceSettingInt(aName, aDefault, std::int64_t{1} << 20, std::int64_t{1} << 40);
  } catch (const std::exception&) {
    return aDefault;
  }
}

}  // namespace

bool TqtnTileServer::Usable() const {
  std::string_view lRest;
  if (fTemplate.rfind("http://", 0) == 0) {
    lRest = std::string_view(fTemplate).substr(7);
  } else if (fTemplate.rfind("https://", 0) == 0) {
    lRest = std::string_view(fTemplate).substr(8);
  } else {
    return false;
  }
  const std::string_view lHost = lRest.substr(0, lRest.find('/'));
  if (lHost.empty()) return false;
  for (const char c : fTemplate) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// z, x and y go in first; the keys go in last and percent-encoded, and since encoding turns '{'
// into %7B, no key text can form a placeholder that a later replacement would expand.
std::string TqtnTileServer::TileUrl(const TqtnTileKey& aKey) const {
  if (!Usable()) return {};
  std::string lUrl = fTemplate;
  ReplaceAll(lUrl, "{z}", std::to_string(aKey.fZoom));
  ReplaceAll(lUrl, "{x}", std::to_string(aKey.fX));
  ReplaceAll(lUrl, "{y}", std::to_string(aKey.fY));
  ReplaceAll(lUrl, "{app_id}", PercentEncode(fAppId));
  ReplaceAll(lUrl, "{app_code}", PercentEncode(fAppCode));
  return lUrl;
}

std::string TqtnTileServer::CacheFolderName() const { return yrn::yrnSha1Hex(fTemplate); }

// A settings error gives a default server and an empty setting a server with an empty template;
// neither is usable, so nothing is requested.
TqtnTileServer qtnTileServerFromSettings() {
  TqtnTileServer lServer;
  try {
    lServer.fTemplate = yrn::yrnServiceSetting("map_tile_url");
  } catch (const std::exception&) {
    return {};
  }
  if (lServer.fTemplate.empty()) return lServer;
  lServer.fAppId = KeyText("map_tile_app_id");
  lServer.fAppCode = KeyText("map_tile_app_code");
  return lServer;
}

std::int64_t qtnTileMemoryBytesFromSettings() { return SettingBytes("map_tile_memory_bytes", std::int64_t{1} << 30); }

std::int64_t qtnTileDiskBytesFromSettings() { return SettingBytes("map_tile_disk_bytes", TqtnTileDiskCache::cDefaultBytes); }

std::string qtnTileFileName(const TqtnTileKey& aKey) {
  return std::to_string(aKey.fZoom) + "_" + std::to_string(aKey.fX) + "_" + std::to_string(aKey.fY) + ".tile";
}

}  // namespace qtn
