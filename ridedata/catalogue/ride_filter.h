// The ride browser's filter: a search text, the kinds of ride to show, the
// difficulty classes, one country, live rides only, and the order. It is
// stored as one line of XML in the rider's settings.
//
// The filter reads rides through IqtnRlvFilterRide, which the catalogue's
// rides implement.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ridedata/routes/route_analysis.h"
#include "support/uitypes/country.h"

namespace qtn {

// What the filter asks of a ride.
class IqtnRlvFilterRide {
 public:
  virtual ~IqtnRlvFilterRide() = default;
  virtual const std::string& Name() const = 0;          // UTF-8
  virtual const std::string& FriendlyName() const = 0;
  virtual const std::string& Description() const = 0;
  virtual bool IsSingleVideo() const = 0;     // one catalogue video's own ride
  virtual bool IsCatalogueRide() const = 0;   // read from the maker's rides file
  virtual bool IsGrandTour() const = 0;       // its IS_GRAND_TOUR flag
  virtual std::int32_t PartCount() const = 0;
  // Some part's video lies in that country.
  virtual bool HasCountry(const yrn::TyrnCountryRec* aCountry) const = 0;
  // Every part's video is in the video folder (false without parts).
  virtual bool AllVideosLocal() const = 0;
  // Analysis of the whole ride (difficulty class and points).
  virtual const TqtnRlvRouteAnalysisRec& Analysis() const = 0;
  // Refreshes the snapshot of other riders on the ride's videos.
  virtual void UpdateNetPeers(std::int64_t aTimeMs) = 0;
  virtual std::int32_t NetPeerCount() const = 0;
  // Country of the first part's video, or null (the catalogue lists the
  // countries of its single-video rides from it).
  virtual const yrn::TyrnCountryRec* FirstPartCountry() const = 0;
};

// Upper-cases UTF-8 text character by character (Unicode simple case
// mapping, whatever the process locale). Names and search texts are
// compared in this form.
std::string qtnUpperText(std::string_view aText);

// 0 single-video ride, 1 grand tour (flag), 2 catalogue ride, 3 any other.
std::int32_t qtnRideTypeRank(const IqtnRlvFilterRide& aRide);

class TqtnRlvRideFilterRec {
 public:
  TqtnRlvRideFilterRec() = default;  // the defaults

  void SetDefaults();
  bool IsDefault() const;

  // Empty for the default filter, else
  // <?xml version='1.0' encoding='UTF-8'?><RIDE_FILTER>...</RIDE_FILTER>
  // with one <NAME VAL="..."/> element per set Boolean, non-empty search
  // text (escaped) and country (three-letter code).
  std::string ToXml() const;
  // Sets the filter from its stored form; the defaults for an empty text,
  // a wrong root element, malformed XML or a VAL that is no Boolean.
  // Missing Boolean elements read as false; the search text is taken as
  // written.
  void FromXml(std::string_view aText);

  // True when the ride passes; aNowMs is the tick time for the live test.
  bool Matches(IqtnRlvFilterRide& aRide, std::int64_t aNowMs) const;
  bool Matches(IqtnRlvFilterRide& aRide) const;
  // Order of two rides: negative, 0 or positive.
  std::int32_t Compare(const IqtnRlvFilterRide& aA, const IqtnRlvFilterRide& aB) const;

  const std::string& SearchText() const { return fSearchText; }
  bool ShowSingleVideos() const { return fShowSingleVideos; }
  bool ShowGrandTours() const { return fShowGrandTours; }
  bool ShowUserRides() const { return fShowUserRides; }
  bool DiffClass1() const { return fDiffClass1; }  // class 0, the hardest
  bool DiffClass2() const { return fDiffClass2; }
  bool DiffClass3() const { return fDiffClass3; }
  bool DiffClass4() const { return fDiffClass4; }  // class 3, the easiest
  const yrn::TyrnCountryRec* Country() const { return fCountry; }
  bool SortTypeAsc() const { return fSortTypeAsc; }
  bool SortTypeDesc() const { return fSortTypeDesc; }
  bool SortDifficultyAsc() const { return fSortDifficultyAsc; }
  bool SortDifficultyDesc() const { return fSortDifficultyDesc; }
  bool Live() const { return fLive; }
  bool LocalFirst() const { return fLocalFirst; }

  // Stores the text upper-cased.
  void SetSearchText(std::string_view aText) { fSearchText = qtnUpperText(aText); }
  void SetShowSingleVideos(bool aValue) { fShowSingleVideos = aValue; }
  void SetShowGrandTours(bool aValue) { fShowGrandTours = aValue; }
  void SetShowUserRides(bool aValue) { fShowUserRides = aValue; }
  void SetDiffClass1(bool aValue) { fDiffClass1 = aValue; }
  void SetDiffClass2(bool aValue) { fDiffClass2 = aValue; }
  void SetDiffClass3(bool aValue) { fDiffClass3 = aValue; }
  void SetDiffClass4(bool aValue) { fDiffClass4 = aValue; }
  void SetCountry(const yrn::TyrnCountryRec* aCountry) { fCountry = aCountry; }
  void SetSortTypeAsc(bool aValue) { fSortTypeAsc = aValue; }
  void SetSortTypeDesc(bool aValue) { fSortTypeDesc = aValue; }
  void SetSortDifficultyAsc(bool aValue) { fSortDifficultyAsc = aValue; }
  void SetSortDifficultyDesc(bool aValue) { fSortDifficultyDesc = aValue; }
  void SetLive(bool aValue) { fLive = aValue; }
  void SetLocalFirst(bool aValue) { fLocalFirst = aValue; }

  friend bool operator==(const TqtnRlvRideFilterRec&, const TqtnRlvRideFilterRec&) = default;

 private:
  friend struct TqtnRideFilterSorter;
  std::int32_t CompareWithNames(const IqtnRlvFilterRide& aA, const std::string& aUpperA,
                                const IqtnRlvFilterRide& aB, const std::string& aUpperB) const;

  std::string fSearchText;
  bool fShowSingleVideos = true;
  bool fShowGrandTours = true;
  bool fShowUserRides = true;
  bool fDiffClass4 = true;
  bool fDiffClass3 = true;
  bool fDiffClass2 = true;
  bool fDiffClass1 = true;
  const yrn::TyrnCountryRec* fCountry = nullptr;
  bool fSortTypeAsc = true;
  bool fSortDifficultyDesc = false;
  bool fSortDifficultyAsc = false;
  bool fSortTypeDesc = false;
  bool fLive = false;
  bool fLocalFirst = true;
};

// What the catalogue shows through a filter.
struct TqtnRlvFilterResult {
  // Countries of the single-video rides' first parts, in two-letter order.
  yrn::TyrnCountryArray Countries;
  // The rides that pass, in the filter's order (rides that compare equal
  // keep their list order).
  std::vector<IqtnRlvFilterRide*> Rides;
};

// Applies a filter to the catalogue's ride list (in list order): the
// country list and the filtered, sorted rides.
TqtnRlvFilterResult qtnApplyRideFilter(const TqtnRlvRideFilterRec& aFilter, std::span<IqtnRlvFilterRide* const> aRides,
                                       std::int64_t aNowMs);

}  // namespace qtn
