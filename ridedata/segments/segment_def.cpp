/*
 * Builds route segment definitions from a video's SEG_LIST element and arranges them into strip
 * rows. ReadSegList passes the first SEG_STD, SEG_DIV and SEG_GRP children to their readers. Each
 * reader parses attributes with ParseInt, checks them in 64-bit arithmetic and appends definitions
 * through the Create family, which hands ownership to the list. SEG_STD generates time-trial
 * series from the cSeries table plus "Full distance". AssignStripLevels then orders pointers to
 * the copies by CompareLengthPower and moves overlapping copies onto new rows.
 */
#include "ridedata/segments/segment_def.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include <pugixml.hpp>

namespace qtn {
namespace {

constexpr std::int64_t cGap = 100;  // metres between pieces and at the ends

// Brings 64-bit results back into the stored 32-bit range, so start + 1 at INT32_MAX stays
// INT32_MAX instead of wrapping.
std::int32_t ClampToInt32(std::int64_t aValue) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      aValue, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Only space, tab, CR and LF are blanks; other control characters survive Trim and then make
// from_chars fail in ParseInt.
bool IsBlank(char aChar) { return aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n'; }

std::string_view Trim(std::string_view aText) {
  while (!aText.empty() && IsBlank(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && IsBlank(aText.back())) aText.remove_suffix(1);
  return aText;
}

// A name counts when it has more than blanks (and control characters).
bool HasName(TqtnRlvSegmentDef::TAttr aName) {
  // A missing attribute has no name; the unsigned byte test below lets bytes above 0x7f count, so
  // non-ASCII names pass.
  if (!aName) return false;
  for (char c : *aName) {
    if (static_cast<unsigned char>(c) > ' ') return true;
  }
  return false;
}

// A missing attribute becomes nullopt, which keeps it apart from one present but empty; the view
// points into the parsed document, and Create copies the text into std::string.
TqtnRlvSegmentDef::TAttr Attr(const pugi::xml_node& aNode, const char* aName) {
  const pugi::xml_attribute attribute = aNode.attribute(aName);
  if (!attribute) return std::nullopt;
  return std::string_view(attribute.value());
}

// One series of standard time trials: its name, piece length in metres, power level of its pieces,
// the first piece's start before SHF is added, and the standard level its pieces get.
struct TSeries {
  const char* Name;
  std::int64_t Distance;
  std::uint8_t PowerLevel;
  std::int64_t BaseOffset;
  std::int32_t StandardLevel;
};

// AddStandardTimeTrials walks these rows in order, so the list holds every piece of one series
// before the next series starts.
constexpr TSeries cSeries[] = {
    {"10km TT", 10000, 6, 200, 1},
    {"10mi TT", 16093, 3, 300, 2},
    {"25mi/40km TT", 40233, 2, 400, 3},
    {"50mi/80km TT", 80467, 1, 500, 4},
};

}  // namespace

// --- creation and comparison ----------------------------------------------

TqtnRlvSegmentDef* TqtnRlvSegmentDef::Create(TqtnRlvSegmentDefList& aList, std::uint8_t aPowerLevel,
                                             std::uint8_t aKind, std::string_view aSkuText,
                                             std::string_view aName, std::int32_t aStart,
                                             std::int32_t aStop) {
  // Held by unique_ptr until AddObject takes it; the raw pointer returned stays owned by aList.
  std::unique_ptr<TqtnRlvSegmentDef> def(new TqtnRlvSegmentDef());
  def->fKind = aKind;
  def->fPowerLevel = aPowerLevel;
  def->fSkuText = std::string(aSkuText);
  def->fName = std::string(aName);
  // The 1 m shrink is done in 64 bits and clamped, e.g. start 1000 and stop 4000 are stored as
  // 1001 and 3999.
  def->fStart = ClampToInt32(static_cast<std::int64_t>(aStart) + 1);
  def->fStop = ClampToInt32(static_cast<std::int64_t>(aStop) - 1);
  // Equal or adjacent bounds cross after the shrink: start 10 and stop 10 become 11 and 9, swapped
  // to 9 and 11.
  if (def->fStart > def->fStop) std::swap(def->fStart, def->fStop);
  TqtnRlvSegmentDef* result = def.get();
  aList.AddObject(def.release());
  return result;
}

TqtnRlvSegmentDef* TqtnRlvSegmentDef::CreateStandard(TqtnRlvSegmentDefList& aList,
                                                     std::uint8_t aPowerLevel, std::uint8_t aKind,
                                                     std::string_view aSkuText,
                                                     std::string_view aName, std::int32_t aStart,
                                                     std::int32_t aStop,
                                                     std::int32_t aStandardLevel) {
  TqtnRlvSegmentDef* def = Create(aList, aPowerLevel, aKind, aSkuText, aName, aStart, aStop);
  // Create leaves this at -1; a value of 0 or more makes GetLevel return it instead of the
  // computed level.
  def->fStandardLevel = aStandardLevel;
  return def;
}

TqtnRlvSegmentDef* TqtnRlvSegmentDef::CreateFixed(TqtnRlvSegmentDefList& aList,
                                                  std::uint8_t aPowerLevel, std::uint8_t aKind,
                                                  std::string_view aSkuText, std::string_view aName,
                                                  std::int32_t aStart, std::int32_t aStop,
                                                  std::int32_t aFixedLevel) {
  TqtnRlvSegmentDef* def = Create(aList, aPowerLevel, aKind, aSkuText, aName, aStart, aStop);
  // A value of 0 or more makes HasFixedLevel true, so AssignStripLevels leaves the copy's row
  // alone and GetPowerLevel returns this value.
  def->fFixedLevel = aFixedLevel;
  return def;
}

std::unique_ptr<TqtnRlvSegmentDef> TqtnRlvSegmentDef::CreateKey(std::string_view aSkuText) {
  std::unique_ptr<TqtnRlvSegmentDef> def(new TqtnRlvSegmentDef());
  // Only the SKU text is set, which is the only field CompareSku reads.
  def->fSkuText = std::string(aSkuText);
  return def;
}

std::int32_t TqtnRlvSegmentDef::CompareSku(const TqtnRlvSegmentDef* aA, const TqtnRlvSegmentDef* aB) {
  // std::string::compare may return any magnitude, so the result is brought down to -1, 0 or 1.
  const int c = aA->fSkuText.compare(aB->fSkuText);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::int32_t TqtnRlvSegmentDef::CompareLengthPower(const TqtnRlvSegmentDef* aA,
                                                   const TqtnRlvSegmentDef* aB) {
  // The lengths are computed in 64 bits so bounds at opposite ends of the int32 range cannot
  // overflow; full ties return 0, which lets stable_sort keep list order.
  const std::int64_t lengthA = static_cast<std::int64_t>(aA->fStop) - aA->fStart;
  const std::int64_t lengthB = static_cast<std::int64_t>(aB->fStop) - aB->fStart;
  if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
  if (aA->fPowerLevel != aB->fPowerLevel) return aA->fPowerLevel < aB->fPowerLevel ? -1 : 1;
  return 0;
}

std::unique_ptr<TqtnRlvSegmentDef> TqtnRlvSegmentDef::Copy(float aRideOffset) const {
  // The implicit copy constructor copies every field, level and partial flag included; only the
  // ride offset is replaced.
  std::unique_ptr<TqtnRlvSegmentDef> copy(new TqtnRlvSegmentDef(*this));
  copy->fRideOffset = aRideOffset;
  return copy;
}

bool TqtnRlvSegmentDef::Overlaps(const TqtnRlvSegmentDef& aOther) const {
  // Ranges are closed, so touching ends count: this 100..200 against other 200..300 overlaps.
  return (fStart >= aOther.fStart && fStart <= aOther.fStop) ||
         (fStop >= aOther.fStart && fStop <= aOther.fStop);
}

// --- reading the catalogue's elements --------------------------------------

std::optional<std::int32_t> TqtnRlvSegmentDef::ParseInt(TAttr aText) {
  // A leading '+' is dropped because from_chars accepts only '-'; trailing text or a value outside
  // int32 (result_out_of_range) gives nullopt, e.g. " 42 " gives 42 and "42m" gives nullopt.
  if (!aText) return std::nullopt;
  std::string_view text = Trim(*aText);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void TqtnRlvSegmentDef::ReadSegList(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                    const pugi::xml_node& aVideoNode, std::int32_t aRouteLength) {
  // child() returns the first element of each name, so repeated elements are ignored; each reader
  // checks its own element, and one that fails does not stop the others.
  const pugi::xml_node segList = aVideoNode.child("SEG_LIST");
  if (!segList) return;
  if (const pugi::xml_node node = segList.child("SEG_STD")) ReadSegStd(aList, aSkuText, node, aRouteLength);
  if (const pugi::xml_node node = segList.child("SEG_DIV")) ReadSegDiv(aList, aSkuText, node, aRouteLength);
  if (const pugi::xml_node node = segList.child("SEG_GRP")) ReadSegGrp(aList, aSkuText, node, aRouteLength);
}

std::int32_t TqtnRlvSegmentDef::ReadSegStd(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                           const pugi::xml_node& aNode, std::int32_t aRouteLength) {
  // Missing attributes are passed on as nullopt so that the attribute form applies its defaults.
  return ReadSegStd(aList, aSkuText, TSegStdAttrs{Attr(aNode, "LEN"), Attr(aNode, "SHF")},
                    aRouteLength);
}

std::int32_t TqtnRlvSegmentDef::ReadSegStd(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                           const TSegStdAttrs& aAttrs, std::int32_t aRouteLength) {
  const std::int64_t routeLength = aRouteLength;
  const std::optional<std::int32_t> len = ParseInt(aAttrs.Len);
  const std::optional<std::int32_t> shf = ParseInt(aAttrs.Shf);
  // Without LEN the range is the route less 200 m, e.g. a 30000 m route gives 29800.
  const std::int64_t length = len ? *len : routeLength - 200;
  const std::int64_t shift = shf ? *shf : 100;
  // LEN may exceed the route by up to 100 m; a negative SHF is rejected.
  if (shift < 0 || length > routeLength + 100) return 0;
  // Shorter ranges would give a reversed "Full distance"; a shift beyond the
  // range places no piece.
  if (length < qtnSegStdMinLength || shift > length) return 0;
  return AddStandardTimeTrials(aList, aSkuText, length, shift);
}

std::int32_t TqtnRlvSegmentDef::AddStandardTimeTrials(TqtnRlvSegmentDefList& aList,
                                                      std::string_view aSkuText, std::int64_t aLen,
                                                      std::int64_t aShf) {
  std::int32_t added = 0;
  for (const TSeries& series : cSeries) {
    added += AddStandardSeries(aList, aSkuText, series.Name, series.Distance, series.PowerLevel,
                               series.BaseOffset, series.StandardLevel, aLen, aShf);
  }
  // "Full distance" is added after all the series with standard level 5 and spans 100 m in from
  // each end, e.g. LEN 29800 gives 100..29700, stored as 101..29699.
  CreateStandard(aList, 1, qtnSegKindStandard, aSkuText, "Full distance", ClampToInt32(cGap),
                 ClampToInt32(aLen - cGap), 5);
  // The 1 counts "Full distance", which is always added once the checks pass.
  return added + 1;
}

std::int32_t TqtnRlvSegmentDef::AddStandardSeries(TqtnRlvSegmentDefList& aList,
                                                  std::string_view aSkuText, std::string_view aName,
                                                  std::int64_t aDistance, std::uint8_t aPowerLevel,
                                                  std::int64_t aBaseOffset,
                                                  std::int32_t aStandardLevel, std::int64_t aLen,
                                                  std::int64_t aShf) {
  // Keeps the stride in the division below positive.
  if (aDistance <= 0) return 0;
  // 700 m is held back before counting strides of piece plus gap, e.g. LEN 29800 and the 10 km
  // series: (29800 - 700) / 10100 = 2 in integer division; for LEN below 700 the quotient is 0 or
  // less.
  const std::int64_t n = (aLen - 700) / (aDistance + cGap);
  // No whole piece fits: the series adds nothing (not even a shortened one).
  if (n <= 0) return 0;
  // E.g. 200 + SHF 100 = 300 for the 10 km series.
  const std::int64_t offset = aBaseOffset + aShf;
  const std::string prefix = std::string(aName) + " - ";
  std::int32_t added = 0;
  std::int64_t lastStop = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    // In the example the pieces span 300..10300 and 10400..20400, leaving lastStop 20400.
    const std::int64_t start = offset + i * (aDistance + cGap);
    const std::int64_t stop = start + aDistance;
    // The series ends here, without a shortened piece.
    if (stop >= aLen - cGap) return added;
    CreateStandard(aList, aPowerLevel, qtnSegKindStandard, aSkuText, prefix + std::to_string(i),
                   ClampToInt32(start), ClampToInt32(stop), aStandardLevel);
    ++added;
    lastStop = stop;
  }
  // The rest after lastStop, less 200, must exceed 1000 m: 29800 - 20400 - 200 = 9200, so "10km TT
  // - 2" spans 20500..29700; a series that returned early inside the loop never gets here.
  if (aLen - lastStop - 200 > 1000) {
    TqtnRlvSegmentDef* piece =
        CreateStandard(aList, aPowerLevel, qtnSegKindStandard, aSkuText, prefix + std::to_string(n),
                       ClampToInt32(lastStop + cGap), ClampToInt32(aLen - cGap), aStandardLevel);
    // The only place a definition is marked partial.
    piece->fPartial = true;
    ++added;
  }
  return added;
}

std::int32_t TqtnRlvSegmentDef::ReadSegDiv(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                           const pugi::xml_node& aNode, std::int32_t aRouteLength) {
  return ReadSegDiv(aList, aSkuText,
                    TSegDivAttrs{Attr(aNode, "NAME"), Attr(aNode, "POWER_LEVEL"),
                                 Attr(aNode, "COUNT"), Attr(aNode, "START"), Attr(aNode, "STOP")},
                    aRouteLength);
}

std::int32_t TqtnRlvSegmentDef::ReadSegDiv(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                           const TSegDivAttrs& aAttrs, std::int32_t aRouteLength) {
  // NAME must hold a visible character, and every number below must be present and parse; any
  // failure adds nothing.
  if (!HasName(aAttrs.Name)) return 0;
  const std::optional<std::int32_t> powerLevel = ParseInt(aAttrs.PowerLevel);
  const std::optional<std::int32_t> countValue = ParseInt(aAttrs.Count);
  const std::optional<std::int32_t> startValue = ParseInt(aAttrs.Start);
  const std::optional<std::int32_t> stopValue = ParseInt(aAttrs.Stop);
  if (!powerLevel || !countValue || !startValue || !stopValue) return 0;
  const std::int64_t routeLength = aRouteLength;
  const std::int64_t count = *countValue;
  const std::int64_t start = *startValue;
  const std::int64_t stop = *stopValue;
  const std::int64_t range = stop - start;
  // COUNT is capped so that the piece loop stays bounded.
  if (count < 1 || count > qtnSegDivMaxCount) return 0;
  if (start < 0 || stop < 0 || start >= stop) return 0;
  if (start > routeLength || stop > routeLength) return 0;
  // Each piece needs at least 200 m: the range must be at least COUNT * 200 + 100 and leave at
  // least 100 m of the route outside it.
  if (range < count * 200 + cGap || range > routeLength - cGap) return 0;
  if (*powerLevel < 0 || *powerLevel > 6) return 0;

  const std::uint8_t level = static_cast<std::uint8_t>(*powerLevel);
  const std::string name(*aAttrs.Name);
  // Gaps take COUNT + 1 times 100 m: START 1000, STOP 4000, COUNT 3 give (3000 - 400) / 3 = 866,
  // so the pieces span 1100..1966, 2066..2932 and 3032..3898, and the integer remainder is left
  // after the last piece.
  const std::int64_t pieceLength = (range - (count + 1) * cGap) / count;
  std::int64_t pieceStart = start + cGap;
  for (std::int64_t i = 0; i < count; ++i) {
    Create(aList, level, qtnSegKindDivision, aSkuText, name + " " + std::to_string(i),
           ClampToInt32(pieceStart), ClampToInt32(pieceStart + pieceLength));
    pieceStart += pieceLength + cGap;
  }
  // The whole range is added last under the bare name, so a success returns COUNT + 1, e.g. 4.
  Create(aList, level, qtnSegKindDivision, aSkuText, name, ClampToInt32(start), ClampToInt32(stop));
  return static_cast<std::int32_t>(count + 1);
}

std::int32_t TqtnRlvSegmentDef::ReadSegGrp(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                           const pugi::xml_node& aNode, std::int32_t aRouteLength) {
  std::int32_t added = 0;
  // The counts of all SEG children are summed; a SEG that fails adds 0 and the loop goes on.
  for (const pugi::xml_node seg : aNode.children("SEG")) {
    added += ReadSeg(aList, aSkuText,
                     TSegAttrs{Attr(seg, "NAME"), Attr(seg, "POWER_LEVEL"), Attr(seg, "FIX_LEVEL"),
                               Attr(seg, "START"), Attr(seg, "STOP")},
                     aRouteLength);
  }
  return added;
}

std::int32_t TqtnRlvSegmentDef::ReadSeg(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                        const TSegAttrs& aAttrs, std::int32_t aRouteLength) {
  if (!HasName(aAttrs.Name)) return 0;
  const std::optional<std::int32_t> powerLevel = ParseInt(aAttrs.PowerLevel);
  const std::optional<std::int32_t> startValue = ParseInt(aAttrs.Start);
  const std::optional<std::int32_t> stopValue = ParseInt(aAttrs.Stop);
  if (!powerLevel || !startValue || !stopValue) return 0;
  std::optional<std::int32_t> fixedLevel;
  // FIX_LEVEL, when present, must parse and be 0 or more; a bad one rejects the whole SEG rather
  // than leaving it without a fixed level.
  if (aAttrs.FixLevel) {
    fixedLevel = ParseInt(aAttrs.FixLevel);
    if (!fixedLevel || *fixedLevel < 0) return 0;
  }
  const std::int64_t routeLength = aRouteLength;
  const std::int64_t start = *startValue;
  const std::int64_t stop = *stopValue;
  if (start < 0 || stop < 0 || start >= stop) return 0;
  // Both ends must lie within the route.
  if (start > routeLength || stop > routeLength || stop - start > routeLength) return 0;
  if (*powerLevel < 0 || *powerLevel > 6) return 0;

  const std::uint8_t level = static_cast<std::uint8_t>(*powerLevel);
  if (fixedLevel) {
    // The parsed int32 values are passed after the checks above; Create applies the 1 m shrink.
    CreateFixed(aList, level, qtnSegKindStandard, aSkuText, *aAttrs.Name, *startValue, *stopValue,
                *fixedLevel);
  } else {
    Create(aList, level, qtnSegKindStandard, aSkuText, *aAttrs.Name, *startValue, *stopValue);
  }
  return 1;
}

// --- strip levels ----------------------------------------------------------

std::int32_t TqtnRlvSegmentDef::AssignStripLevels(std::span<TqtnRlvSegmentDef* const> aCopies) {
  std::int32_t highest = 0;
  // Reset first so that levels left by an earlier call do not affect the comparisons below.
  for (TqtnRlvSegmentDef* copy : aCopies) copy->fLevel = 0;
  for (std::size_t i = 0; i < aCopies.size(); ++i) {
    const TqtnRlvSegmentDef& s = *aCopies[i];
    // Copies with a fixed level neither push others nor are pushed.
    if (s.HasFixedLevel()) continue;
    bool moved = false;
    for (std::size_t j = i + 1; j < aCopies.size(); ++j) {
      TqtnRlvSegmentDef& t = *aCopies[j];
      // A later copy on s's level that s overlaps moves to one above the highest level used so
      // far. E.g. A 0..100, B 50..150, C 120..200 in that order: A's stop lies in B, so B goes to
      // 1, while C is not hit; the result is A 0, B 1, C 0, highest 1.
      if (t.HasFixedLevel() || t.GetLevel() != s.GetLevel() || !s.Overlaps(t)) continue;
      t.fLevel = highest + 1;
      moved = true;
    }
    // All copies pushed by one s share the new level, so highest rises by at most one for each s.
    if (moved) ++highest;
  }
  for (TqtnRlvSegmentDef* copy : aCopies) {
    // The returned value also covers standard and fixed levels, so a part holding "Full distance"
    // returns at least 5.
    highest = std::max({highest, copy->fStandardLevel, copy->fFixedLevel});
    // Fixed copies take their fixed level as their computed level, so Level() also reports it.
    if (copy->HasFixedLevel()) copy->fLevel = copy->fFixedLevel;
  }
  return highest;
}

std::int32_t TqtnRlvSegmentDef::AssignStripLevels(TqtnRlvSegmentDefList& aList) {
  std::vector<TqtnRlvSegmentDef*> copies;
  copies.reserve(static_cast<std::size_t>(aList.Count()));
  for (std::int32_t i = 0; i < aList.Count(); ++i) copies.push_back(aList.GetObject(i));
  // Only the vector of pointers is sorted; stable_sort keeps list order among copies of equal
  // length and power, so the levels come out the same on every call.
  std::stable_sort(copies.begin(), copies.end(), [](const TqtnRlvSegmentDef* aA, const TqtnRlvSegmentDef* aB) {
    return CompareLengthPower(aA, aB) < 0;
  });
  return AssignStripLevels(std::span<TqtnRlvSegmentDef* const>(copies));
}

}  // namespace qtn
