/*
 * Holds the ride-list filter settings, stores them as a small XML text and applies them to rides.
 * ToXml writes only what differs from the defaults, and FromXml reads that form back, falling back
 * to the defaults on any bad boolean or a wrong root element. Matches tests one ride against live
 * state, search text, ride type, country and difficulty class. CompareWithNames orders rides by
 * locality, type rank, difficulty and upper-case name. qtnApplyRideFilter gathers the countries of
 * the single videos, keeps the matching rides and sorts them with precomputed upper-case names.
 */
#include "ridedata/catalogue/ride_filter.h"

#include <algorithm>
#include <cwctype>
#include <locale.h>

#include <pugixml.hpp>

#include "support/platform/stopwatch.h"
#include "support/text/number_text.h"
#include "support/text/unicode_text.h"

namespace qtn {

namespace {

// A UTF-8 character-type locale for towupper_l, the same on every machine;
// null when the C library has none (then ASCII only).
locale_t Utf8Ctype() {
  // Initialised once, on the first call, and thread-safe as a function-local static; a second
  // spelling of the locale name is tried because C libraries differ.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

// Upper case of a character past ASCII (qtnUpperText maps ASCII itself).
char32_t UpperChar(char32_t aChar, locale_t aLocale) {
  // Without a UTF-8 locale, characters past ASCII are returned unchanged.
  if (aLocale == static_cast<locale_t>(nullptr)) return aChar;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(aChar), aLocale));
}

// The stored form's element names, in their written order.
constexpr const char* kHeader = "<?xml version='1.0' encoding='UTF-8'?><RIDE_FILTER>";
constexpr const char* kFooter = "</RIDE_FILTER>";

// False values are not written; ReadBool reads a missing element as false, so the round trip
// holds.
void AppendBool(std::string& aOut, const char* aName, bool aValue) {
  if (!aValue) return;
  aOut += '<';
  aOut += aName;
  aOut += " VAL=\"true\"/>";
}

// Attribute text in double quotes. Tab, LF and CR as references so that
// they survive attribute normalisation; other control characters, which
// XML 1.0 cannot carry, are left out.
std::string EscapeAttribute(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (char c : aText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        // Bytes from 0x80 up pass through, so UTF-8 sequences stay whole; only the remaining bytes
        // below 0x20 are dropped.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
        break;
    }
  }
  return out;
}

// Thrown by ReadBool to abandon the whole read in FromXml.
struct TBadBoolean {};

// Folds ASCII letters only, which is enough for "true" and "false".
bool CaseInsensitiveEquals(std::string_view aLeft, std::string_view aRight) {
  if (aLeft.size() != aRight.size()) return false;
  for (std::size_t i = 0; i < aLeft.size(); ++i) {
    char a = aLeft[i];
    char b = aRight[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// VAL of the first child element of that name: "true"/"false" in any case
// or a number (non-zero is true); false when the element or VAL is missing.
bool ReadBool(const pugi::xml_node& aRoot, const char* aName) {
  const pugi::xml_node node = aRoot.child(aName);
  if (!node) return false;
  const pugi::xml_attribute val = node.attribute("VAL");
  if (!val) return false;
  const std::string_view text = val.value();
  if (CaseInsensitiveEquals(text, "true")) return true;
  if (CaseInsensitiveEquals(text, "false")) return false;
  double number = 0.0;
  // "1", "0.5" and "-2" read as true and "0" as false; a text such as "yes" throws TBadBoolean.
  if (yrn::yrnTryStrToFloat(text, number)) return number != 0.0;
  throw TBadBoolean{};
}

bool Contains(const std::string& aHaystack, const std::string& aNeedle) {
  return aHaystack.find(aNeedle) != std::string::npos;
}

}  // namespace

// Byte-wise upper case for ASCII; other characters are decoded (pos moves past each one),
// upper-cased through the UTF-8 locale and encoded again, so "straße" keeps its length in
// characters.
std::string qtnUpperText(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  const locale_t locale = Utf8Ctype();
  std::size_t pos = 0;
  while (pos < aText.size()) {
    const unsigned char c = static_cast<unsigned char>(aText[pos]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      ++pos;
      continue;
    }
    yrn::yrnAppendUtf8(out, UpperChar(yrn::yrnNextUtf8CodePoint(aText, pos), locale));
  }
  return out;
}

// The order used by the type sort: single video 0, grand tour 1, catalogue ride 2, anything else
// 3.
std::int32_t qtnRideTypeRank(const IqtnRlvFilterRide& aRide) {
  if (aRide.IsSingleVideo()) return 0;
  if (aRide.IsGrandTour()) return 1;
  if (aRide.IsCatalogueRide()) return 2;
  return 3;
}

void TqtnRlvRideFilterRec::SetDefaults() { *this = TqtnRlvRideFilterRec(); }

bool TqtnRlvRideFilterRec::IsDefault() const { return *this == TqtnRlvRideFilterRec(); }

std::string TqtnRlvRideFilterRec::ToXml() const {
  // The default filter is stored as an empty text, and FromXml turns an empty text back into the
  // defaults.
  if (IsDefault()) return {};
  std::string out = kHeader;
  AppendBool(out, "LIVE", fLive);
  AppendBool(out, "LOCAL_FIRST", fLocalFirst);
  if (!fSearchText.empty()) {
    out += "<SSTR VAL=\"";
    out += EscapeAttribute(fSearchText);
    out += "\"/>";
  }
  AppendBool(out, "VT_SNG", fShowSingleVideos);
  AppendBool(out, "VT_GTR", fShowGrandTours);
  AppendBool(out, "VT_USR", fShowUserRides);
  AppendBool(out, "DIFF_C4", fDiffClass4);
  AppendBool(out, "DIFF_C3", fDiffClass3);
  AppendBool(out, "DIFF_C2", fDiffClass2);
  AppendBool(out, "DIFF_C1", fDiffClass1);
  if (fCountry != nullptr) {
    out += "<COUNTRY VAL=\"";
    out += EscapeAttribute(fCountry->Abr3);
    out += "\"/>";
  }
  AppendBool(out, "SRT_VTO", fSortTypeAsc);
  AppendBool(out, "SRT_VTD", fSortTypeDesc);
  AppendBool(out, "SRT_DFO", fSortDifficultyAsc);
  AppendBool(out, "SRT_DFD", fSortDifficultyDesc);
  out += kFooter;
  return out;
}

void TqtnRlvRideFilterRec::FromXml(std::string_view aText) {
  // Reset first, so every early return below leaves the defaults.
  SetDefaults();
  if (aText.empty()) return;
  pugi::xml_document doc;
  // No DTD, no entities beyond the predefined ones.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(aText.data(), aText.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return;
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "RIDE_FILTER") return;
  // Read into a separate record so that a bad boolean in the middle leaves the defaults, not a
  // half-read mixture.
  TqtnRlvRideFilterRec read;
  try {
    read.fLive = ReadBool(root, "LIVE");
    read.fLocalFirst = ReadBool(root, "LOCAL_FIRST");
    read.fShowSingleVideos = ReadBool(root, "VT_SNG");
    read.fShowGrandTours = ReadBool(root, "VT_GTR");
    read.fShowUserRides = ReadBool(root, "VT_USR");
    read.fDiffClass4 = ReadBool(root, "DIFF_C4");
    read.fDiffClass3 = ReadBool(root, "DIFF_C3");
    read.fDiffClass2 = ReadBool(root, "DIFF_C2");
    read.fDiffClass1 = ReadBool(root, "DIFF_C1");
    read.fSortTypeAsc = ReadBool(root, "SRT_VTO");
    read.fSortTypeDesc = ReadBool(root, "SRT_VTD");
    read.fSortDifficultyAsc = ReadBool(root, "SRT_DFO");
    read.fSortDifficultyDesc = ReadBool(root, "SRT_DFD");
  } catch (const TBadBoolean&) {
    return;  // the defaults stay
  }
  read.fSearchText = root.child("SSTR").attribute("VAL").value();
  // A missing SSTR or COUNTRY gives an empty value, since pugixml's value() of a missing attribute
  // is "".
  read.fCountry = yrn::TyrnCountryRec::ByAbr3(root.child("COUNTRY").attribute("VAL").value());
  *this = std::move(read);
}

bool TqtnRlvRideFilterRec::Matches(IqtnRlvFilterRide& aRide, std::int64_t aNowMs) const {
  if (fLive) {
    // The live check refreshes the ride's peers at aNowMs before counting them, which is why the
    // ride is not const.
    aRide.UpdateNetPeers(aNowMs);
    if (aRide.NetPeerCount() <= 0) return false;
  }
  if (!fSearchText.empty()) {
    // The search text must occur in at least one of the name, the friendly name or the
    // description, each upper-cased.
    if (!Contains(qtnUpperText(aRide.Name()), fSearchText) &&
        !Contains(qtnUpperText(aRide.FriendlyName()), fSearchText) &&
        !Contains(qtnUpperText(aRide.Description()), fSearchText))
      return false;
  }
  if (aRide.IsSingleVideo()) {
    if (!fShowSingleVideos) return false;
  } else if (aRide.IsCatalogueRide() && aRide.PartCount() > 1) {
    if (!fShowGrandTours) return false;
  } else if (!fShowUserRides) {
    return false;
  }
  if (fCountry != nullptr && !aRide.HasCountry(fCountry)) return false;
  // Difficulty classes 0 to 3 map to the flags DIFF_C1 to DIFF_C4; any other class never matches.
  switch (aRide.Analysis().DifficultyClass) {
    case 0: return fDiffClass1;
    case 1: return fDiffClass2;
    case 2: return fDiffClass3;
    case 3: return fDiffClass4;
    default: return false;
  }
}

bool TqtnRlvRideFilterRec::Matches(IqtnRlvFilterRide& aRide) const {
  return Matches(aRide, static_cast<std::int64_t>(yrn::yrnTickCount64()));
}

std::int32_t TqtnRlvRideFilterRec::CompareWithNames(const IqtnRlvFilterRide& aA, const std::string& aUpperA,
                                                    const IqtnRlvFilterRide& aB, const std::string& aUpperB) const {
  // Rides whose videos are all local sort first, and this outranks every other key.
  if (fLocalFirst) {
    const bool localA = aA.AllVideosLocal();
    const bool localB = aB.AllVideosLocal();
    if (localA != localB) return localA ? -1 : 1;
  }
  std::int32_t result = 0;
  if (fSortTypeAsc) {
    const std::int32_t rankA = qtnRideTypeRank(aA);
    const std::int32_t rankB = qtnRideTypeRank(aB);
    // SRT_VTD only reverses the type order when SRT_VTO is set: with both set, ranks 0 and 2 give
    // 2 - 0 = 2, so the first ride goes after.
    result = fSortTypeDesc ? rankB - rankA : rankA - rankB;
  }
  if (result == 0 && fSortDifficultyAsc) {
    const std::int32_t pointsA = aA.Analysis().DifficultyPoints;
    const std::int32_t pointsB = aB.Analysis().DifficultyPoints;
    // Equal points leave the result at 0. With points 10 and 20 ascending, true != false gives -1;
    // with SRT_DFD also set, true != true gives 1.
    if (pointsA != pointsB) result = (pointsA < pointsB) != fSortDifficultyDesc ? -1 : 1;
  }
  if (result == 0) {
    // A byte-wise comparison of the upper-case UTF-8 names is the last key, so only rides with
    // equal names compare as 0.
    const int c = aUpperA.compare(aUpperB);
    result = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return result;
}

std::int32_t TqtnRlvRideFilterRec::Compare(const IqtnRlvFilterRide& aA, const IqtnRlvFilterRide& aB) const {
  return CompareWithNames(aA, qtnUpperText(aA.Name()), aB, qtnUpperText(aB.Name()));
}

struct TqtnRideFilterSorter {
  // Each name is upper-cased once per ride rather than once per comparison, and the stable sort
  // keeps equal rides in their input order.
  static void Sort(const TqtnRlvRideFilterRec& aFilter, std::vector<IqtnRlvFilterRide*>& aRides) {
    struct TKeyed {
      IqtnRlvFilterRide* Ride;
      std::string UpperName;
    };
    std::vector<TKeyed> keyed;
    keyed.reserve(aRides.size());
    for (IqtnRlvFilterRide* ride : aRides) keyed.push_back({ride, qtnUpperText(ride->Name())});
    std::stable_sort(keyed.begin(), keyed.end(), [&aFilter](const TKeyed& a, const TKeyed& b) {
      return aFilter.CompareWithNames(*a.Ride, a.UpperName, *b.Ride, b.UpperName) < 0;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) aRides[i] = keyed[i].Ride;
  }
};

TqtnRlvFilterResult qtnApplyRideFilter(const TqtnRlvRideFilterRec& aFilter, std::span<IqtnRlvFilterRide* const> aRides,
                                       std::int64_t aNowMs) {
  TqtnRlvFilterResult result;
  yrn::TyrnCountrySelect select;
  // The country list is built from every single video passed in, including those the filter then
  // rejects.
  for (const IqtnRlvFilterRide* ride : aRides) {
    if (!ride->IsSingleVideo()) continue;
    if (const yrn::TyrnCountryRec* country = ride->FirstPartCountry()) select.Add(country->Abr2);
  }
  result.Countries = yrn::TyrnCountryRec::SelectByAbr2(select);
  for (IqtnRlvFilterRide* ride : aRides) {
    if (aFilter.Matches(*ride, aNowMs)) result.Rides.push_back(ride);
  }
  // A result of zero or one ride needs no sorting.
  if (result.Rides.size() > 1) TqtnRideFilterSorter::Sort(aFilter, result.Rides);
  return result;
}

}  // namespace qtn
