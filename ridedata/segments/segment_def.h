// Route segments: named stretches of one video's route over which the best
// performances are kept, replayed as pacers and drawn as bands in the
// segment strip of the ride screen.
//
// Definitions come from the SEG_LIST element of a video in the catalogue:
//   <SEG_LIST>
//     <SEG_STD LEN="29800" SHF="100"/>         standard time trials
//     <SEG_DIV NAME="Climb" POWER_LEVEL="3" COUNT="3" START="1000" STOP="4000"/>
//     <SEG_GRP><SEG NAME="Sprint" POWER_LEVEL="6" FIX_LEVEL="2" START="5000" STOP="5400"/></SEG_GRP>
//   </SEG_LIST>
// Only the first element of each name counts. The catalogue is outside
// input: every count and length is checked with 64-bit arithmetic, and an
// element that fails its checks adds nothing and raises nothing.
//
// A definition stores its start 1 m after the given start and its stop 1 m
// before the given stop (swapped when they cross).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/containers/list.h"

namespace pugi {
class xml_node;
}

namespace qtn {

class TqtnRlvSegmentDef;

// An owning list of definitions.
class TqtnRlvSegmentDefList : public yrn::TyrnList<TqtnRlvSegmentDef> {
 public:
  TqtnRlvSegmentDefList() : yrn::TyrnList<TqtnRlvSegmentDef>(yrn::TyrnListItemKind::yrnItemObject, true) {}
};

// Kinds of segment.
inline constexpr std::uint8_t qtnSegKindDivision = 5;  // pieces of an equal division
inline constexpr std::uint8_t qtnSegKindStandard = 6;  // time trials and listed segments

// Bounds of the catalogue's segment elements. SEG_STD: LEN defaults to the
// route length - 200, SHF to 100; nothing is added when SHF < 0, SHF > LEN,
// LEN > route length + 100 or LEN < qtnSegStdMinLength. SEG_DIV: 1 <= COUNT
// <= qtnSegDivMaxCount.
inline constexpr std::int64_t qtnSegStdMinLength = 300;   // LEN: "Full distance" at least 100 m
inline constexpr std::int64_t qtnSegDivMaxCount = 1000;   // COUNT of an equal division

class TqtnRlvSegmentDef {
 public:
  // An attribute's text; nullopt when the attribute is missing.
  using TAttr = std::optional<std::string_view>;
  struct TSegStdAttrs {
    TAttr Len;
    TAttr Shf;
  };
  struct TSegDivAttrs {
    TAttr Name;
    TAttr PowerLevel;
    TAttr Count;
    TAttr Start;
    TAttr Stop;
  };
  struct TSegAttrs {
    TAttr Name;
    TAttr PowerLevel;
    TAttr FixLevel;
    TAttr Start;
    TAttr Stop;
  };

  // A new definition appended to aList (which owns it): standard and fixed
  // level -1, level 0, ride offset 0, not partial.
  static TqtnRlvSegmentDef* Create(TqtnRlvSegmentDefList& aList, std::uint8_t aPowerLevel,
                                   std::uint8_t aKind, std::string_view aSkuText,
                                   std::string_view aName, std::int32_t aStart, std::int32_t aStop);
  static TqtnRlvSegmentDef* CreateStandard(TqtnRlvSegmentDefList& aList, std::uint8_t aPowerLevel,
                                           std::uint8_t aKind, std::string_view aSkuText,
                                           std::string_view aName, std::int32_t aStart,
                                           std::int32_t aStop, std::int32_t aStandardLevel);
  static TqtnRlvSegmentDef* CreateFixed(TqtnRlvSegmentDefList& aList, std::uint8_t aPowerLevel,
                                        std::uint8_t aKind, std::string_view aSkuText,
                                        std::string_view aName, std::int32_t aStart,
                                        std::int32_t aStop, std::int32_t aFixedLevel);
  // A bare definition with only the SKU text, in no list (a search key).
  static std::unique_ptr<TqtnRlvSegmentDef> CreateKey(std::string_view aSkuText);

  // Ordinal order of the SKU texts (the catalogue list's order).
  static std::int32_t CompareSku(const TqtnRlvSegmentDef* aA, const TqtnRlvSegmentDef* aB);
  // Length (stop - start) ascending, then power level ascending: the order a
  // ride part sorts its copies in before AssignStripLevels.
  static std::int32_t CompareLengthPower(const TqtnRlvSegmentDef* aA, const TqtnRlvSegmentDef* aB);

  // A copy in no list with the given ride offset.
  std::unique_ptr<TqtnRlvSegmentDef> Copy(float aRideOffset) const;

  // The standard level when it is 0 or more, else the computed level.
  std::int32_t GetLevel() const { return fStandardLevel >= 0 ? fStandardLevel : fLevel; }
  // The strip row the overlay draws the segment in: the fixed level when one
  // is set, else the computed level.
  std::int32_t GetPowerLevel() const { return HasFixedLevel() ? fFixedLevel : fLevel; }
  // aA <= start and aB >= stop.
  bool LiesWithin(std::int64_t aA, std::int64_t aB) const { return aA <= fStart && aB >= fStop; }
  // This start or this stop lies in [other start, other stop].
  bool Overlaps(const TqtnRlvSegmentDef& aOther) const;

  static void ClearList(TqtnRlvSegmentDefList& aList) { aList.Clear(); }

  // Reads the SEG_LIST child of a video's element, when present: SEG_STD,
  // then SEG_DIV, then SEG_GRP (the first of each name). aRouteLength is the
  // video's route length in whole metres.
  static void ReadSegList(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                          const pugi::xml_node& aVideoNode, std::int32_t aRouteLength);
  // One element each; the attribute forms serve readers of other sources.
  // Each returns the number of definitions added.
  static std::int32_t ReadSegStd(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                 const pugi::xml_node& aNode, std::int32_t aRouteLength);
  static std::int32_t ReadSegStd(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                 const TSegStdAttrs& aAttrs, std::int32_t aRouteLength);
  static std::int32_t ReadSegDiv(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                 const pugi::xml_node& aNode, std::int32_t aRouteLength);
  static std::int32_t ReadSegDiv(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                 const TSegDivAttrs& aAttrs, std::int32_t aRouteLength);
  // Every SEG child of a SEG_GRP.
  static std::int32_t ReadSegGrp(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                 const pugi::xml_node& aNode, std::int32_t aRouteLength);
  // One SEG.
  static std::int32_t ReadSeg(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                              const TSegAttrs& aAttrs, std::int32_t aRouteLength);

  // The four standard series and "Full distance" over aLen (metres), the
  // series shifted by aShf. Returns the number added.
  static std::int32_t AddStandardTimeTrials(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                            std::int64_t aLen, std::int64_t aShf);
  // Pieces of aDistance m with 100 m gaps from aBaseOffset + aShf up to 100 m
  // before aLen, and a shortened last piece when the rest exceeds 1200 m. A
  // series in which no whole piece fits adds nothing.
  static std::int32_t AddStandardSeries(TqtnRlvSegmentDefList& aList, std::string_view aSkuText,
                                        std::string_view aName, std::int64_t aDistance,
                                        std::uint8_t aPowerLevel, std::int64_t aBaseOffset,
                                        std::int32_t aStandardLevel, std::int64_t aLen,
                                        std::int64_t aShf);

  // Strip levels of one ride part's copies, given in CompareLengthPower
  // order: overlapping copies of one level move to new levels, fixed levels
  // are taken as they are. Returns the part's highest level.
  static std::int32_t AssignStripLevels(std::span<TqtnRlvSegmentDef* const> aCopies);
  // AssignStripLevels over the list's items in CompareLengthPower order
  // (a stable sort of their pointers; the list keeps its own order).
  static std::int32_t AssignStripLevels(TqtnRlvSegmentDefList& aList);

  // A decimal integer (blanks around it allowed) in the 32-bit range.
  static std::optional<std::int32_t> ParseInt(TAttr aText);

  std::uint8_t Kind() const { return fKind; }
  std::uint8_t PowerLevel() const { return fPowerLevel; }
  const std::string& SkuText() const { return fSkuText; }
  const std::string& Name() const { return fName; }
  std::int32_t Start() const { return fStart; }
  std::int32_t Stop() const { return fStop; }
  float RideOffset() const { return fRideOffset; }
  std::int32_t Level() const { return fLevel; }
  std::int32_t StandardLevel() const { return fStandardLevel; }
  bool Partial() const { return fPartial; }
  std::int32_t FixedLevel() const { return fFixedLevel; }
  bool HasFixedLevel() const { return fFixedLevel >= 0; }

  void SetRideOffset(float aValue) { fRideOffset = aValue; }
  void SetLevel(std::int32_t aValue) { fLevel = aValue; }
  void SetPartial(bool aValue) { fPartial = aValue; }

 private:
  TqtnRlvSegmentDef() = default;

  std::uint8_t fKind = 0;
  std::uint8_t fPowerLevel = 0;
  std::string fSkuText;
  std::string fName;
  std::int32_t fStart = 0;
  std::int32_t fStop = 0;
  float fRideOffset = 0;
  std::int32_t fLevel = 0;
  std::int32_t fStandardLevel = -1;
  bool fPartial = false;
  std::int32_t fFixedLevel = -1;
};

}  // namespace qtn
