// Catalogue rides: what the rider picks and rides. A ride is an ordered
// list of parts, each a stretch of one catalogue video's route. The ride
// turns a distance along the whole ride into a video and a distance in that
// video's route, follows the rider with laps, joins the parts' elevations
// into one profile, gathers the parts' route segments, holds the pacers that
// replay stored performances and the snapshot of the other riders on its
// videos, and gives the geo points and GPX track the exports need.
//
// Threads: a ride object is used by one thread only. The catalogue's rides
// live on the UI thread; the ride screen and the render thread each work on
// their own Clone. A clone shares only immutable things with its source:
// the catalogue entries (std::shared_ptr<const TqtnRlvDirEntry>) and their
// route data (std::shared_ptr<const TqtnRlvDataEq>), which a reload of the
// catalogue never changes or frees while a clone holds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "ridedata/catalogue/ride_filter.h"
#include "ridedata/model/data_types.h"
#include "ridedata/race/peer_state.h"
#include "ridedata/ridelog/ride_log_def.h"
#include "ridedata/routes/rlv_data_eq.h"
#include "ridedata/routes/route_analysis.h"
#include "ridedata/segments/segment_def.h"
#include "ridedata/segments/segment_performance.h"
#include "support/math/douglas_peucker.h"
#include "support/math/numeric.h"
#include "support/text/date_time.h"
#include "support/uitypes/country.h"

namespace qtn {

class TqtnRlvDir;
class TqtnRlvDirEntry;
class TqtnRlvRide;
class TqtnRideLog;
class TqtnSegmentPerformanceData;

using TqtnRlvDirEntryPtr = std::shared_ptr<const TqtnRlvDirEntry>;

// One part of a ride: the stretch Start..Stop (metres of the video's
// route) of one catalogue video.
class TqtnRlvRidePart_1 {
 public:
  TqtnRlvRidePart_1(TqtnRlvRide* aRide, TqtnRlvDirEntryPtr aEntry);
  TqtnRlvRidePart_1(const TqtnRlvRidePart_1&) = delete;
  TqtnRlvRidePart_1& operator=(const TqtnRlvRidePart_1&) = delete;

  // Start and stop as given, length = stop - start; then the ride is
  // recalculated and marked modified.
  void SetRange(float aStart, float aStop);
  // The part's analysis and segment copies (called by the ride).
  void Recalculate();

  TqtnProfileRec GetProfile(float aFrom, float aTo, std::int32_t aCount) const;
  // Ride distance 2 m into this part, and ride distance where it ends.
  float GetRideStartDistance() const;
  float GetRideEndDistance() const;

  std::int32_t SegmentCount() const { return static_cast<std::int32_t>(fSegments.size()); }
  const TqtnRlvSegmentDef& GetSegment(std::int32_t aIndex) const;

  TqtnRlvRide* Ride() const { return fRide; }
  const TqtnRlvDirEntry& Entry() const { return *fEntry; }
  const TqtnRlvDirEntryPtr& EntryPtr() const { return fEntry; }
  // Never null; without records when the route file could not be read.
  const TqtnRlvDataEq& RouteData() const { return *fRouteData; }
  const std::shared_ptr<const TqtnRlvDataEq>& RouteDataPtr() const { return fRouteData; }
  // False when the video's route could not be read (the part then has
  // length 0 and the ride cannot be ridden).
  bool Playable() const { return fRouteData->Count() > 0; }

  float Length() const { return fLength; }
  float Start() const { return fStart; }
  float Stop() const { return fStop; }
  float AltitudeOffset() const { return fAltitudeOffset; }
  float RideOffset() const { return fRideOffset; }
  const TqtnRlvRouteAnalysisRec& Analysis() const { return fAnalysis; }
  std::int32_t HighestStripLevel() const { return fHighestStripLevel; }

 private:
  friend class TqtnRlvRide;

  TqtnRlvRide* fRide;
  float fLength = 0;
  float fStop = 0;
  float fStart = 0;
  TqtnRlvDirEntryPtr fEntry;
  std::shared_ptr<const TqtnRlvDataEq> fRouteData;
  std::vector<std::unique_ptr<TqtnRlvSegmentDef>> fSegments;
  float fAltitudeOffset = 0;
  float fRideOffset = 0;
  TqtnRlvRouteAnalysisRec fAnalysis;
  std::int32_t fHighestStripLevel = 0;
};

// A ghost rider that replays something recorded.
class TqtnPacer {
 public:
  explicit TqtnPacer(TqtnRlvRide* aRide) : fRide(aRide) {}
  virtual ~TqtnPacer() = default;
  TqtnPacer(const TqtnPacer&) = delete;
  TqtnPacer& operator=(const TqtnPacer&) = delete;

  // Advances the pacer; aTime running seconds, aStep the frame's seconds.
  virtual void Update(double aTime, double aStep) = 0;
  virtual void Reset() {}
  virtual std::int32_t Kind() const = 0;
  // A new pacer of the same class on aRide, appended to its pacer list.
  virtual TqtnPacer& CreateOn(TqtnRlvRide& aRide) const = 0;
  // Ride stays, position and name copied, not active.
  virtual void Assign(const TqtnPacer& aSource);

  TqtnRlvRide* Ride() const { return fRide; }
  float Speed() const { return fSpeed; }
  const std::string& Name() const { return fName; }
  bool Active() const { return fActive; }
  float Position() const { return fPosition; }
  void SetName(std::string aName) { fName = std::move(aName); }

 protected:
  TqtnRlvRide* fRide;
  float fSpeed = 0;
  std::string fName;
  bool fActive = false;
  float fPosition = 0;
};

// Replays one stored segment performance from where the rider enters it.
class TqtnSegmentPerfPacer : public TqtnPacer {
 public:
  explicit TqtnSegmentPerfPacer(TqtnRlvRide* aRide) : TqtnPacer(aRide) {}

  void Update(double aTime, double aStep) override;
  void Reset() override;
  std::int32_t Kind() const override { return 0; }
  TqtnPacer& CreateOn(TqtnRlvRide& aRide) const override;
  void Assign(const TqtnPacer& aSource) override;

  // The performance and the index of its segment in the ride's list.
  void SetPerformance(const TqtnSegmentPerformance& aPerformance, std::int32_t aSegmentIndex);
  const TqtnSegmentPerformance& Performance() const { return fPerformance; }
  std::int32_t SegmentIndex() const { return fSegmentIndex; }
  // The segment in the owning ride's list, or null.
  const TqtnRlvSegmentDef* Segment() const;
  std::int32_t PointIndex() const { return fPointIndex; }
  double ActivationTime() const { return fActivationTime; }
  double ActivationIndex() const { return fActivationIndex; }

 private:
  TqtnSegmentPerformance fPerformance;
  std::int32_t fSegmentIndex = -1;
  std::int32_t fPointIndex = 0;
  double fActivationTime = 0;
  double fActivationIndex = 0;
};

// A part and where it lies in the ride, as fractions of the ride length.
struct TqtnRlvRidePartSpan {
  TqtnRlvRidePart_1* Part = nullptr;
  float StartFraction = 0;
  float EndFraction = 0;
};

// A ride distance located in a part: its index (-1 when none) and the
// distance along that part's video.
struct TqtnRlvRidePartLocation {
  std::int32_t PartIndex = -1;
  float VideoDistance = 0;
};

struct TqtnRlvVideoLocation {
  std::int32_t SkuIndex = 0xFFFF;
  float VideoDistance = 0;
};

// The first tolerance of the geo-point thinning: 0.001 degree of latitude
// in metres (about 111 m); each further try doubles it.
inline constexpr double qtnGeoFirstTolerance = 0.001 * yrn::yrnEarthRadius * std::numbers::pi / 180.0;

// Geo points of a ride: X longitude, Y latitude, Z elevation.
struct TqtnRlvRideGeoPointArray {
  yrn::TyrnFloatPeucker3DPointAr Points;
  std::int32_t Count = 0;

  // Douglas-Peucker thinning (first and last point kept), every axis
  // measured in metres: longitude and latitude by a local equirectangular
  // projection around the first point, elevation as it is.
  void Simplify(double aToleranceMetres);
  // A GPX 1.1 document (UTF-8, CR LF line ends): the name escaped, one
  // track point per geo point, times aStartUtc + i x 10 s in UTC.
  std::string WriteGpx(std::string_view aName, yrn::TDateTime aStartUtc) const;
  // WriteGpx with the current time, saved through the safe replace.
  void SaveGpx(const std::filesystem::path& aFileName, std::string_view aName) const;
  void SaveGpx(const std::filesystem::path& aFileName, std::string_view aName,
               yrn::TDateTime aStartUtc) const;
};

// One part as a rides file lists it.
struct TqtnRlvStoredPart {
  std::string Name;
  float Start = 0;
  float Stop = 0;
};

// The SKU text of a ride whose name has no SKU.
inline constexpr const char* qtnRlvNoSkuText = "XXXX";

class TqtnRlvRide : public IqtnRlvFilterRide {
 public:
  // aDir may be null (a ride outside any catalogue). The SKU text starts
  // as qtnRlvNoSkuText, as the empty name has no SKU.
  explicit TqtnRlvRide(TqtnRlvDir* aDir);
  ~TqtnRlvRide() override;
  TqtnRlvRide(const TqtnRlvRide&) = delete;
  TqtnRlvRide& operator=(const TqtnRlvRide&) = delete;

  // Structure.
  // A part over the entry's whole route (0 .. its last record's distance);
  // a route that could not be read gives a part of length 0.
  TqtnRlvRidePart_1& AddPart(TqtnRlvDirEntryPtr aEntry);
  TqtnRlvRidePart_1& InsertPart(std::int32_t aIndex, TqtnRlvDirEntryPtr aEntry);
  void DeletePart(std::int32_t aIndex);
  void RemovePart(const TqtnRlvRidePart_1* aPart);
  std::int32_t IndexOfPart(const TqtnRlvRidePart_1* aPart) const;
  TqtnRlvRidePart_1& GetPart(std::int32_t aIndex) const;
  std::int32_t PartCount() const override { return static_cast<std::int32_t>(fParts.size()); }
  const TqtnRlvSegmentDef& GetSegment(std::int32_t aIndex) const;
  std::int32_t SegmentCount() const { return static_cast<std::int32_t>(fSegments.size()); }
  TqtnPacer& GetPacer(std::int32_t aIndex) const;
  std::int32_t PacerCount() const { return static_cast<std::int32_t>(fPacers.size()); }
  const TqtnNetPeerStateRec& GetNetPeer(std::int32_t aIndex) const;
  std::int32_t NetPeerCount() const override { return static_cast<std::int32_t>(fPeers.size()); }
  TqtnRlvRidePartSpan GetPartSpan(std::int32_t aIndex) const;
  // A changed name marks the ride modified. A user ride (neither single
  // video nor catalogue ride) takes its SKU text, friendly name and
  // description from the name, as reading it back from the rider's rides
  // file gives them.
  void SetName(std::string_view aName);
  // The four-character SKU a name begins with, else qtnRlvNoSkuText.
  static std::string SkuTextOfName(std::string_view aName);
  void SetUser(const TqtnDataUser& aUser);
  void MarkModified();
  void BeginBuild() { fBuilding = true; }
  void EndBuild() { fBuilding = false; }
  void Recalculate();
  // A deep copy on the same catalogue: own parts, segment copies, pacers
  // and peer snapshot; shares only the immutable entries and route data.
  std::unique_ptr<TqtnRlvRide> Clone() const;
  // Points each part, and the current entry, at the fresh copy aFresh holds
  // for its entry (the catalogue looked at the video folder again); an
  // entry aFresh does not hold stays. Only which videos are at hand
  // changes: the ride is not marked modified.
  void RenewEntries(const std::map<const TqtnRlvDirEntry*, TqtnRlvDirEntryPtr>& aFresh);
  TqtnRideLogDefPartArray GetLogDefParts() const;

  // Queries.
  bool IsUserRide() const { return !fCatalogueRide; }
  bool IsDemoRide() const;
  bool IsStockRide() const { return (fSingleVideo || fCatalogueRide) && !fParts.empty(); }
  bool HasLocalVideos(std::uint8_t aQuality) const;
  bool AllVideosLocal() const override;
  yrn::TyrnCountryArray GetCountries() const;
  bool HasCountry(const yrn::TyrnCountryRec* aCountry) const override;
  const yrn::TyrnCountryRec* FirstPartCountry() const override;
  std::vector<std::string> GetSkuList() const;
  // 2 when a part's video is missing or its route could not be read, else 1.
  std::uint8_t GetPlayState() const;
  float GetRideDistanceOfVideo(std::int32_t aSkuIndex, float aVideoDistance) const;

  // Position.
  TqtnRlvRidePartLocation FindPart(float aDistance) const;
  TqtnRlvRecord GetPartRecord(std::int32_t aIndex, float aVideoDistance) const;
  TqtnRlvRecord GetRecordAt(float aDistance) const;
  void LocatePosition(float aDistance);
  TqtnRlvVideoLocation LocateVideoPosition(float aDistance);
  void SetPosition(float aDistance);
  void UpdateDistance(float aRiderDistance);
  void ResetLapStart() { fLapStart = 0; }
  TqtnProfileRec GetProfile(float aFrom, float aTo, std::int32_t aCount) const;
  // aTime: tick count in milliseconds.
  void UpdateNetPeers(std::int64_t aTime) override;

  // Geo and export.
  TqtnRlvRideGeoPointArray GetGeoPoints() const;
  // Thinned until at most max(aMaxCount, 2) points are left.
  TqtnRlvRideGeoPointArray GetSimplifiedGeoPoints(std::int32_t aMaxCount) const;
  // "<SKU text>.gpx" in aFolder; nothing for a user ride of two or more
  // parts. Returns the file written, empty when none.
  std::filesystem::path ExportGpx(const std::filesystem::path& aFolder) const;

  // Pacers and performances.
  void CreateSegmentPacers(TqtnSegmentPerformanceData& aStore);
  void UpdatePacers(double aTime, double aStep);
  void ResetPacers();
  void ClearPacers() { fPacers.clear(); }
  // Appends aPacer (the ride owns it).
  TqtnPacer& AddPacer(std::unique_ptr<TqtnPacer> aPacer);
  // One performance per segment covered completely by an activity.
  TqtnSegmentPerformanceArray GetSegmentPerformances(TqtnRideLog& aLog, const TqtnDataUser& aUser) const;
  void FillLogPositions(TqtnRideLog& aLog) const;
  // Ride the ride at a constant power into aLog (kept in memory). aStartLocal
  // is the local time of the first second.
  void SimulateRideLog(float aPower, TqtnRideLog& aLog, const TqtnDataUser& aUser);
  void SimulateRideLog(float aPower, TqtnRideLog& aLog, const TqtnDataUser& aUser,
                       yrn::TDateTime aStartLocal);
  void SimulateRideLogLaps(float aPower, TqtnRideLog& aLog, const TqtnDataUser& aUser,
                           std::int32_t aLaps);
  void SimulateRideLogLaps(float aPower, TqtnRideLog& aLog, const TqtnDataUser& aUser,
                           std::int32_t aLaps, yrn::TDateTime aStartLocal);

  // Fields.
  TqtnRlvDir* Dir() const { return fDir; }
  bool Building() const { return fBuilding; }
  bool IsClone() const { return fIsClone; }
  float Length() const { return fLength; }
  std::int32_t HighestStripLevel() const { return fHighestStripLevel; }
  const TqtnRlvRouteAnalysisRec& Analysis() const override { return fAnalysis; }
  const TqtnSkuIdxArray& SkuIndexes() const { return fSkuIndexes; }
  const TqtnRideIdentity& Identity() const { return fIdentity; }
  // The identity of the ride's definition as its line of a rides file and
  // its route files give it, whether its videos are at hand or not (which
  // row owns which unfinished ride, TqtnLiveStateFiles): Identity, unless
  // the rides file listed parts whose videos are not at hand; then the
  // identity of the parts as listed (StoredParts), each over its route
  // file (SetStoredIdentity); nullopt where a route file of them is
  // missing too.
  std::optional<TqtnRideIdentity> RowIdentity() const;
  void SetStoredIdentity(std::optional<TqtnRideIdentity> aIdentity);
  // What the digest of the rider's rows takes of this one
  // (TqtnLiveStateSave::RowsDigest): the bytes of RowIdentity, or, where
  // that is not known, the parts as the rides file listed them.
  std::string RowDigestBytes() const;
  bool SingleVideo() const { return fSingleVideo; }
  bool CatalogueRide() const { return fCatalogueRide; }
  bool GrandTour() const { return fGrandTour; }
  bool IsSingleVideo() const override { return fSingleVideo; }
  bool IsCatalogueRide() const override { return fCatalogueRide; }
  bool IsGrandTour() const override { return fGrandTour; }
  void SetSingleVideo(bool aValue) { fSingleVideo = aValue; }
  void SetCatalogueRide(bool aValue) { fCatalogueRide = aValue; }
  void SetGrandTour(bool aValue) { fGrandTour = aValue; }
  const std::string& Name() const override { return fName; }
  const std::string& FriendlyName() const override { return fFriendlyName; }
  const std::string& Description() const override { return fDescription; }
  const std::string& SkuText() const { return fSkuText; }
  void SetFriendlyName(std::string aText) { fFriendlyName = std::move(aText); }
  void SetDescription(std::string aText) { fDescription = std::move(aText); }
  void SetSkuText(std::string aText) { fSkuText = std::move(aText); }
  // Names of parts whose videos are not at hand.
  const std::vector<std::string>& MissingPartNames() const { return fMissingPartNames; }
  std::int32_t MissingPartCount() const { return fMissingPartCount; }
  void AddMissingPartName(std::string aName);
  // The parts as the rides file listed them (kept for rides with missing
  // parts, so that a save writes them back unchanged).
  const std::vector<TqtnRlvStoredPart>& StoredParts() const { return fStoredParts; }
  void SetStoredParts(std::vector<TqtnRlvStoredPart> aParts) { fStoredParts = std::move(aParts); }
  float LapDistance() const { return fLapDistance; }
  float LapStart() const { return fLapStart; }
  const TqtnRlvDirEntry* CurrentEntry() const { return fCurrentEntry.get(); }
  TqtnRlvRidePart_1* CurrentPart() const { return fCurrentPart; }
  std::int32_t LastPartIndex() const { return fLastPartIndex; }
  std::int32_t CurrentPartIndex() const { return fCurrentPartIndex; }
  std::int32_t LapCount() const { return fLapCount; }
  float StartOffset() const { return fStartOffset; }
  const TqtnRlvRecord& RouteRecord() const { return fRouteRecord; }
  float Position() const { return fPosition; }
  const TqtnNetPeerStatePtrDynArray& SortedPeers() const { return fSortedPeers; }
  std::int32_t NearestPeerIndex() const { return fNearestPeer; }
  const TqtnDataUser& User() const { return fUser; }
  bool UserSet() const { return fUserSet; }
  bool Resumed() const { return fResumed; }
  void SetResumed(bool aValue) { fResumed = aValue; }
  bool GpsOff() const { return fGpsOff; }
  void SetGpsOff(bool aValue) { fGpsOff = aValue; }

  // The live file of an unfinished ride. A row whose name no other row of
  // the catalogue has, and of rows that share a name the one the catalogue
  // picks (TqtnRlvDir::BuildRides), has the file of its name; every other
  // row of the name has a place (0, 1, ...) among the rows of that name and
  // source, set by the catalogue and kept by clones; a rename gives the
  // ride its name's file again (a rename to another row's name is refused).
  std::int32_t LiveStatePlace() const { return fLiveStatePlace; }
  void SetLiveStatePlace(std::int32_t aPlace) { fLiveStatePlace = aPlace < 0 ? -1 : aPlace; }
  // Where the ride comes from: "video" (a single-video ride), "catalogue"
  // or "own" (the rider's rides file).
  std::string_view SourceTag() const;
  // What names the live file (TqtnRideLog::LiveFilePath): the name, or for
  // a ride with a place the name, NUL, the source tag, NUL and the place in
  // decimal. No name read from a rides file holds a NUL, and a rename to a
  // key is refused, as another row's file, so a key is never a name; as it
  // is not a plain file name, its file name is made (ends in '.').
  std::string LiveStateKey() const;
  // The key of a row of aName with aTag and aPlace (>= 0).
  static std::string LiveStateKeyOf(std::string_view aName, std::string_view aTag, std::int32_t aPlace);
  // The ride's live file in aFolder: the file of its key, where its own
  // unfinished ride is looked for first (TqtnLiveStateFiles says which file
  // it resumes and which one it starts).
  std::filesystem::path LiveStateFile(const std::filesystem::path& aFolder) const;
  // The number the catalogue gave the row when it was added (0 for a ride
  // never added), kept by clones: tells which row a clone was made from.
  std::uint64_t RowSerial() const { return fRowSerial; }
  void SetRowSerial(std::uint64_t aSerial) { fRowSerial = aSerial; }

 private:
  float LengthBefore(std::int32_t aIndex) const;
  void SimulateSteps(float aPower, TqtnRideLog& aLog, const TqtnDataUser& aUser,
                     std::int32_t aLaps, yrn::TDateTime aStartLocal);

  bool fBuilding = false;
  bool fIsClone = false;
  std::vector<std::unique_ptr<TqtnRlvSegmentDef>> fSegments;
  float fLength = 0;
  std::int32_t fHighestStripLevel = 0;
  TqtnRlvRouteAnalysisRec fAnalysis;
  TqtnSkuIdxArray fSkuIndexes;
  TqtnRideIdentity fIdentity{};
  std::vector<std::unique_ptr<TqtnRlvRidePart_1>> fParts;
  TqtnRlvDir* fDir;
  bool fSingleVideo = false;
  bool fCatalogueRide = false;
  bool fGrandTour = false;
  std::string fName;
  std::int32_t fLiveStatePlace = -1;
  std::uint64_t fRowSerial = 0;
  std::string fFriendlyName;
  std::string fDescription;
  std::string fSkuText;
  std::vector<std::string> fMissingPartNames;
  std::int32_t fMissingPartCount = 0;
  std::vector<TqtnRlvStoredPart> fStoredParts;
  bool fHasStoredIdentity = false;
  std::optional<TqtnRideIdentity> fStoredIdentity;
  float fLapDistance = 0;
  float fLapStart = 0;
  TqtnRlvDirEntryPtr fCurrentEntry;
  TqtnRlvRidePart_1* fCurrentPart = nullptr;
  std::int32_t fLastPartIndex = -1;
  std::int32_t fCurrentPartIndex = -1;
  std::int32_t fLapCount = 0;
  float fStartOffset = 0;
  TqtnRlvRecord fRouteRecord;
  float fPosition = 0;
  TqtnNetPeerStateDynArray fPeers;
  TqtnNetPeerStatePtrDynArray fSortedPeers;
  std::int32_t fNearestPeer = -1;
  TqtnDataUser fUser;
  bool fUserSet = false;
  std::vector<std::unique_ptr<TqtnPacer>> fPacers;
  bool fResumed = false;
  bool fGpsOff = false;
};

}  // namespace qtn
