// The versions of "version.ini": the service's (downloaded into "temp") and
// the installed ones ("updates/version.ini"), and the rule that versions
// only go up, item by item.
//
// version.ini is INI text with the section [VER] and eight keys: the
// bridge and the program as version text "a.b.c.d" (default "0.0.0.0"),
// the catalogue, the four video packages and the packet-server list as
// integers (default -1; a value that is no whole number reads as -1).
//
// An item offered at a version may be fetched and installed when no record
// was installed yet (signatures carry no time, so a first installation
// takes any signed version), when it is newer than the installed one, or
// when it is equal and the item's own file is missing (fetched again at its
// recorded version). An older one never is, whatever is missing.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/platform/version_rec.h"

namespace qtn {

// The items of version.ini, in the order of its keys.
enum class TqtnUpdateItem : std::uint8_t { Bridge, Software, Rides, Video, Video1, Video2, Video3, NetConfig };
inline constexpr std::size_t qtnUpdateItemCount = 8;

// The key of aItem in version.ini ("zelvo_bridge", "software", "ridesdb",
// "video" to "video3", "netconfig").
std::string_view qtnUpdateItemKey(TqtnUpdateItem aItem);

// Video package k (0 to 3) as an item.
TqtnUpdateItem qtnVideoItem(int aIndex);

class TqtnUpdateVersions {
 public:
  // A record that is not there: every value its default.
  TqtnUpdateVersions() = default;
  // The record in aFile; not present (defaults) when the file is missing.
  static TqtnUpdateVersions Read(const std::filesystem::path& aFile);

  bool Present() const { return fPresent; }
  // 1 when this record's aItem is greater than aOther's, 0 when equal, -1
  // when smaller.
  int Compare(TqtnUpdateItem aItem, const TqtnUpdateVersions& aOther) const;
  // aItem's value as it is written ("1.2.0.0", "7", "-1").
  std::string Text(TqtnUpdateItem aItem) const;
  // aItem takes aFrom's value when that is greater.
  void Raise(TqtnUpdateItem aItem, const TqtnUpdateVersions& aFrom);

  // Writes the record as aFile afresh: [VER] and the eight keys in order, one
  // "key=value" line each, through a temporary file renamed over aFile.
  // Raises yrn::EyrnIo.
  void Write(const std::filesystem::path& aFile) const;

  const yrn::TyrnVersionRec& Software() const { return fSoftware; }
  const yrn::TyrnVersionRec& Bridge() const { return fBridge; }

 private:
  bool fPresent = false;
  yrn::TyrnVersionRec fBridge;
  yrn::TyrnVersionRec fSoftware;
  // ridesdb, video, video1, video2, video3, netconfig
  std::array<std::int32_t, 6> fNumbers = {-1, -1, -1, -1, -1, -1};
};

// True when aItem, offered at aOffered's version, may be fetched and
// installed over aInstalled (the rule above); aFilePresent: the item's own
// file is there.
bool qtnUpdateGoesUp(const TqtnUpdateVersions& aInstalled, const TqtnUpdateVersions& aOffered, TqtnUpdateItem aItem,
                     bool aFilePresent);

}  // namespace qtn
