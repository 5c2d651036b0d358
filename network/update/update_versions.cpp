/*
 * Reads, compares, raises and writes the eight version.ini items and decides whether an offered
 * item may replace the installed one. The bridge and program items are version records. The other
 * six are integers held in fNumbers at the item's index minus 2. kKeys ties each enum value to its
 * INI key, and Read and Write both walk it in enum order. Compare underlies both Raise and
 * qtnUpdateGoesUp.
 */
#include "network/update/update_versions.h"

#include <charconv>
#include <system_error>

#include "network/update/service_contract.h"
#include "support/io/safe_file.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

// Indexed by the TqtnUpdateItem value, so the order must follow the enum: Bridge, Software, Rides,
// the four videos, then NetConfig.
constexpr std::string_view kKeys[qtnUpdateItemCount] = {qtnVersionKeyBridge, qtnVersionKeySoftware,
                                                        qtnVersionKeyRides,  qtnVideoKeys[0],
                                                        qtnVideoKeys[1],     qtnVideoKeys[2],
                                                        qtnVideoKeys[3],     qtnVersionKeyNetConfig};

// The place of an integer item in the record's numbers.
std::size_t NumberIndex(TqtnUpdateItem aItem) { return static_cast<std::size_t>(aItem) - 2; }

// An integer key; a missing or malformed value is -1.
std::int32_t ReadIniInteger(const fs::path& aFile, std::string_view aKey) {
  const std::string lText = yrn::yrnReadIniString(aFile, qtnVersionSection, aKey, "");
  std::int32_t lValue = -1;
  const char* lEnd = lText.data() + lText.size();
  const auto [lPtr, lError] = std::from_chars(lText.data(), lEnd, lValue);
  // The whole text must be a number. An empty value, trailing text ("7a", "7 "), a leading '+' or
  // a value beyond int32 all read as -1. A negative value such as "-3" is kept.
  if (lText.empty() || lError != std::errc() || lPtr != lEnd) return -1;
  return lValue;
}

// Uses only operator<, so the same helper orders version records and integers.
int Sign(auto aLeft, auto aRight) { return aLeft < aRight ? -1 : (aRight < aLeft ? 1 : 0); }

}  // namespace

std::string_view qtnUpdateItemKey(TqtnUpdateItem aItem) { return kKeys[static_cast<std::size_t>(aItem)]; }

TqtnUpdateItem qtnVideoItem(int aIndex) {
  // Video1 to Video3 follow Video directly in the enum, so index 2 gives Video2.
  return static_cast<TqtnUpdateItem>(static_cast<int>(TqtnUpdateItem::Video) + aIndex);
}

TqtnUpdateVersions TqtnUpdateVersions::Read(const fs::path& aFile) {
  TqtnUpdateVersions lVersions;
  std::error_code lError;
  // A missing file, or an error while checking for it, yields a record that is not present, with
  // every default.
  if (!fs::exists(aFile, lError)) return lVersions;
  lVersions.fPresent = true;
  lVersions.fBridge = yrn::yrnReadVersionFromIni(aFile, qtnVersionSection, qtnVersionKeyBridge);
  lVersions.fSoftware = yrn::yrnReadVersionFromIni(aFile, qtnVersionSection, qtnVersionKeySoftware);
  // Items from index 2 on are integers: ridesdb lands in fNumbers[0] and netconfig in fNumbers[5].
  for (std::size_t i = 2; i < qtnUpdateItemCount; ++i) lVersions.fNumbers[i - 2] = ReadIniInteger(aFile, kKeys[i]);
  return lVersions;
}

int TqtnUpdateVersions::Compare(TqtnUpdateItem aItem, const TqtnUpdateVersions& aOther) const {
  if (aItem == TqtnUpdateItem::Bridge) return Sign(fBridge, aOther.fBridge);
  if (aItem == TqtnUpdateItem::Software) return Sign(fSoftware, aOther.fSoftware);
  return Sign(fNumbers[NumberIndex(aItem)], aOther.fNumbers[NumberIndex(aItem)]);
}

std::string TqtnUpdateVersions::Text(TqtnUpdateItem aItem) const {
  if (aItem == TqtnUpdateItem::Bridge) return fBridge.ToString();
  if (aItem == TqtnUpdateItem::Software) return fSoftware.ToString();
  return std::to_string(fNumbers[NumberIndex(aItem)]);
}

void TqtnUpdateVersions::Raise(TqtnUpdateItem aItem, const TqtnUpdateVersions& aFrom) {
  // Never lowers a value: raising an installed 5 with an offered 3 leaves 5, and an equal value
  // changes nothing.
  if (aFrom.Compare(aItem, *this) <= 0) return;
  if (aItem == TqtnUpdateItem::Bridge) {
    fBridge = aFrom.fBridge;
  } else if (aItem == TqtnUpdateItem::Software) {
    fSoftware = aFrom.fSoftware;
  } else {
    fNumbers[NumberIndex(aItem)] = aFrom.fNumbers[NumberIndex(aItem)];
  }
}

void TqtnUpdateVersions::Write(const fs::path& aFile) const {
  std::string lText = "[" + std::string(qtnVersionSection) + "]\n";
  for (std::size_t i = 0; i < qtnUpdateItemCount; ++i) {
    const auto lItem = static_cast<TqtnUpdateItem>(i);
    lText += std::string(kKeys[i]) + "=" + Text(lItem) + "\n";
  }
  // The whole text is replaced in one step, so a reader never sees a half-written record.
  yrn::yrnSafeReplaceFile(aFile, std::span(reinterpret_cast<const std::uint8_t*>(lText.data()), lText.size()));
}

bool qtnUpdateGoesUp(const TqtnUpdateVersions& aInstalled, const TqtnUpdateVersions& aOffered, TqtnUpdateItem aItem,
                     bool aFilePresent) {
  // Without an installed record, every offered item may be fetched, at any version.
  if (!aInstalled.Present()) return true;
  const int lOrder = aOffered.Compare(aItem, aInstalled);
  // With 7 installed: an offer of 8 goes up; an offer of 7 goes up only when the item's file is
  // missing; an offer of 6 never goes up.
  return lOrder > 0 || (lOrder == 0 && !aFilePresent);
}

}  // namespace qtn
