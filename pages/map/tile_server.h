// The map's tile server: a URL template with {z}, {x} and {y} (and {app_id},
// {app_code}) from the setting "map_tile_url" of service.ini, and the
// account's application id and code from keys.ini ("map_tile_app_id",
// "map_tile_app_code", the hex of the texts' bytes). Empty template: no
// server, nothing is ever requested. The keys never reach a log or a path:
// the disk cache folder is named by the SHA-1 of the template before the
// keys are put in.
#pragma once

#include <cstdint>
#include <string>

#include "pages/map/map_math.h"

namespace qtn {

struct TqtnTileServer {
  std::string fTemplate;  // "https://host/path/{z}/{x}/{y}.png?app_id={app_id}&app_code={app_code}"
  std::string fAppId;
  std::string fAppCode;

  // True when the template is an http:// or https:// address with a host.
  bool Usable() const;
  // The address of one tile: {z}, {x}, {y} as decimal integers, {app_id}
  // and {app_code} percent-encoded (letters, digits and "-._~" as they are).
  // "" when the server is not usable.
  std::string TileUrl(const TqtnTileKey& aKey) const;
  // The disk cache subfolder of this server: 40 lower-case hex digits of the
  // SHA-1 of the template as written (keys not put in).
  std::string CacheFolderName() const;
};

// The server the settings name: "map_tile_url" of service.ini, the keys of
// keys.ini (a missing or unreadable key is empty). Never raises.
TqtnTileServer qtnTileServerFromSettings();

// The bound in bytes of a map's tile memory cache: "map_tile_memory_bytes"
// of service.ini, from 1 MiB to 1 TiB; 1 GiB when it is missing, out of
// range or unreadable. Never raises.
std::int64_t qtnTileMemoryBytesFromSettings();

// The bound in bytes of the tile disk cache: "map_tile_disk_bytes" of
// service.ini, from 1 MiB to 1 TiB; 512 MiB when it is missing, out of range
// or unreadable. Never raises.
std::int64_t qtnTileDiskBytesFromSettings();

// The disk cache file name of a tile: "<z>_<x>_<y>.tile".
std::string qtnTileFileName(const TqtnTileKey& aKey);

}  // namespace qtn
