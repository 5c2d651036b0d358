/*
 * A ride chains one or more parts, each a range of a catalogue entry's route, into one distance
 * line. Editing calls end in Recalculate, which lays out part offsets, joins part altitudes,
 * gathers segments, analyses the route and lists SKU indexes; it does nothing while Clone is
 * building the ride. Position calls map a ride distance to a part and a video distance, and they
 * keep the current part, lap count and route record. Pacers and net peers are read against that
 * position, and MarkModified reports edits to the owning catalogue.
 */
#include "ridedata/rides/rlv_ride.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ridedata/race/sku_rec.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_dir.h"

namespace qtn {

namespace {

// The message reads, for example, "TqtnRlvRide.GetPart: range error (5/3)".
[[noreturn]] void RangeError(const char* aWhat, std::int32_t aIndex, std::size_t aCount) {
  throw std::out_of_range(std::string(aWhat) + ": range error (" + std::to_string(aIndex) + "/" +
                          std::to_string(aCount) + ")");
}

// Bounds-checked access to an owned element: an index below 0 or at or past the size throws
// std::out_of_range. The element itself is returned as non-const even from a const list.
template <typename T>
T& At(const std::vector<std::unique_ptr<T>>& aList, std::int32_t aIndex, const char* aWhat) {
  if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= aList.size()) RangeError(aWhat, aIndex, aList.size());
  return *aList[static_cast<std::size_t>(aIndex)];
}

// An empty route for entries whose route could not be read.
const std::shared_ptr<const TqtnRlvDataEq>& EmptyRoute() {
  // One shared static instance, so after construction every part has route data, possibly empty.
  static const std::shared_ptr<const TqtnRlvDataEq> empty = std::make_shared<const TqtnRlvDataEq>();
  return empty;
}

}  // namespace

// --- ride parts ------------------------------------------------------------

TqtnRlvRidePart_1::TqtnRlvRidePart_1(TqtnRlvRide* aRide, TqtnRlvDirEntryPtr aEntry)
    : fRide(aRide), fEntry(std::move(aEntry)) {
  // A part cannot exist without an entry. The route is read once here, and unreadable routes fall
  // back to the shared empty one.
  if (!fEntry) throw std::invalid_argument("TqtnRlvRidePart_1: no catalogue entry");
  fRouteData = fEntry->GetRouteData();
  if (!fRouteData) fRouteData = EmptyRoute();
}

// The whole ride is recalculated, because the offsets of later parts and the ride length depend on
// this part's length.
void TqtnRlvRidePart_1::SetRange(float aStart, float aStop) {
  fStart = aStart;
  fStop = aStop;
  fLength = aStop - aStart;
  fRide->Recalculate();
  fRide->MarkModified();
}

// Analyses this part's own range of its route and copies the entry's segments that lie within it,
// with offset 0. The copies are sorted stably by CompareLengthPower, strip levels are assigned in
// that order, and the highest level is kept.
void TqtnRlvRidePart_1::Recalculate() {
  const TqtnRlvDataEq& route = *fRouteData;
  qtnAnalyzeRoute(fAnalysis, fStart, fLength,
                  [&route](float aDistance) { return route.GetRecordAt(aDistance); });
  fSegments.clear();
  for (std::int32_t i = 0; i < fEntry->SegmentCount(); ++i) {
    const TqtnRlvSegmentDef& def = fEntry->GetSegment(i);
    if (def.LiesWithin(static_cast<std::int64_t>(fStart), static_cast<std::int64_t>(fStop)))
      fSegments.push_back(def.Copy(0));
  }
  fHighestStripLevel = 0;
  std::stable_sort(fSegments.begin(), fSegments.end(), [](const auto& aA, const auto& aB) {
    return TqtnRlvSegmentDef::CompareLengthPower(aA.get(), aB.get()) < 0;
  });
  std::vector<TqtnRlvSegmentDef*> copies;
  copies.reserve(fSegments.size());
  for (auto& s : fSegments) copies.push_back(s.get());
  fHighestStripLevel = TqtnRlvSegmentDef::AssignStripLevels(std::span<TqtnRlvSegmentDef* const>(copies));
}

TqtnProfileRec TqtnRlvRidePart_1::GetProfile(float aFrom, float aTo, std::int32_t aCount) const {
  TqtnProfileRec profile;
  fRouteData->GetProfile(profile, aFrom, aTo, aCount);
  return profile;
}

// The sum of the lengths of the parts before this one, plus 2 m. With parts of 1000 and 2000 m,
// the second part starts at 1002.
float TqtnRlvRidePart_1::GetRideStartDistance() const {
  float sum = 0;
  for (std::int32_t i = 0; i < fRide->PartCount(); ++i) {
    const TqtnRlvRidePart_1& p = fRide->GetPart(i);
    if (&p == this) break;
    sum += p.fLength;
  }
  return sum + 2.0f;
}

// Includes this part's own length, so the second part above ends at 3000. For a part not in the
// ride, the result is the total length.
float TqtnRlvRidePart_1::GetRideEndDistance() const {
  float sum = 0;
  for (std::int32_t i = 0; i < fRide->PartCount(); ++i) {
    const TqtnRlvRidePart_1& p = fRide->GetPart(i);
    sum += p.fLength;
    if (&p == this) break;
  }
  return sum;
}

const TqtnRlvSegmentDef& TqtnRlvRidePart_1::GetSegment(std::int32_t aIndex) const {
  return At(fSegments, aIndex, "TqtnRlvRidePart_1.GetSegment");
}

// --- pacers ----------------------------------------------------------------

void TqtnPacer::Assign(const TqtnPacer& aSource) {
  fPosition = aSource.fPosition;
  fName = aSource.fName;
  // A copied pacer always starts inactive.
  fActive = false;
}

// --- ride structure ---------------------------------------------------------

TqtnRlvRide::TqtnRlvRide(TqtnRlvDir* aDir) : fDir(aDir), fSkuText(qtnRlvNoSkuText) { fRouteRecord.Init(); }

TqtnRlvRide::~TqtnRlvRide() = default;

// Same as inserting at the end.
TqtnRlvRidePart_1& TqtnRlvRide::AddPart(TqtnRlvDirEntryPtr aEntry) {
  return InsertPart(PartCount(), std::move(aEntry));
}

// A new part covers its route's full range, from 0 to the distance of the last record. An index
// below 0 or at or past the count appends the part.
TqtnRlvRidePart_1& TqtnRlvRide::InsertPart(std::int32_t aIndex, TqtnRlvDirEntryPtr aEntry) {
  auto part = std::make_unique<TqtnRlvRidePart_1>(this, std::move(aEntry));
  const TqtnRlvDataEq& route = part->RouteData();
  // A route that could not be read gives a part of length 0 (the ride then
  // reports that it cannot be played).
  const float stop = route.Count() > 0 ? route.GetRecord(route.Count() - 1).Distance : 0.0f;
  part->fStart = 0;
  part->fStop = stop;
  part->fLength = stop;
  // The reference stays valid after the move, because the part lives behind its unique_ptr.
  TqtnRlvRidePart_1& ref = *part;
  if (aIndex < 0 || aIndex >= PartCount())
    fParts.push_back(std::move(part));
  else
    fParts.insert(fParts.begin() + aIndex, std::move(part));
  Recalculate();
  MarkModified();
  return ref;
}

void TqtnRlvRide::DeletePart(std::int32_t aIndex) {
  // Called only for its range check, which throws on a bad index.
  At(fParts, aIndex, "TqtnRlvRide.DeletePart");
  const TqtnRlvRidePart_1* part = fParts[static_cast<std::size_t>(aIndex)].get();
  if (fCurrentPart == part) {
    fCurrentPart = nullptr;
    fCurrentPartIndex = -1;
  }
  fParts.erase(fParts.begin() + aIndex);
  // The current part either goes away with the deleted part or may shift down one place, so its
  // index is looked up again.
  if (fCurrentPart) fCurrentPartIndex = IndexOfPart(fCurrentPart);
  Recalculate();
}

void TqtnRlvRide::RemovePart(const TqtnRlvRidePart_1* aPart) {
  const std::int32_t i = IndexOfPart(aPart);
  if (i == -1) return;
  DeletePart(i);
  MarkModified();
}

std::int32_t TqtnRlvRide::IndexOfPart(const TqtnRlvRidePart_1* aPart) const {
  for (std::size_t i = 0; i < fParts.size(); ++i)
    if (fParts[i].get() == aPart) return static_cast<std::int32_t>(i);
  return -1;
}

TqtnRlvRidePart_1& TqtnRlvRide::GetPart(std::int32_t aIndex) const {
  return At(fParts, aIndex, "TqtnRlvRide.GetPart");
}

const TqtnRlvSegmentDef& TqtnRlvRide::GetSegment(std::int32_t aIndex) const {
  return At(fSegments, aIndex, "TqtnRlvRide.GetSegment");
}

TqtnPacer& TqtnRlvRide::GetPacer(std::int32_t aIndex) const {
  return At(fPacers, aIndex, "TqtnRlvRide.GetPacer");
}

const TqtnNetPeerStateRec& TqtnRlvRide::GetNetPeer(std::int32_t aIndex) const {
  if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= fPeers.size())
    RangeError("TqtnRlvRide.GetNetPeer", aIndex, fPeers.size());
  return fPeers[static_cast<std::size_t>(aIndex)];
}

// Start and end as fractions of the ride length. The 0.1 floor avoids dividing by zero. With parts
// of 1000 and 3000 m, the second part spans 1002/4000 to 4000/4000.
TqtnRlvRidePartSpan TqtnRlvRide::GetPartSpan(std::int32_t aIndex) const {
  TqtnRlvRidePart_1& part = GetPart(aIndex);
  const float length = std::max(fLength, 0.1f);
  return {&part, part.GetRideStartDistance() / length, part.GetRideEndDistance() / length};
}

// Setting the same name does nothing. Own rides (not a single video and not a catalogue ride) also
// take their SKU text, friendly name and description from the name.
void TqtnRlvRide::SetName(std::string_view aName) {
  if (fName == aName) return;
  fName = std::string(aName);
  fLiveStatePlace = -1;
  if (!fSingleVideo && !fCatalogueRide) {
    fSkuText = SkuTextOfName(fName);
    fFriendlyName = fName;
    fDescription = fName;
  }
  MarkModified();
}

std::string_view TqtnRlvRide::SourceTag() const {
  if (fSingleVideo) return "video";
  return fCatalogueRide ? "catalogue" : "own";
}

std::string TqtnRlvRide::LiveStateKey() const {
  // Without a place the key is the name alone. Otherwise it joins the name, the source tag and the
  // place, separated by NUL bytes.
  if (fLiveStatePlace < 0) return fName;
  return LiveStateKeyOf(fName, SourceTag(), fLiveStatePlace);
}

std::string TqtnRlvRide::LiveStateKeyOf(std::string_view aName, std::string_view aTag, std::int32_t aPlace) {
  std::string key(aName);
  key += '\0';
  key += aTag;
  key += '\0';
  key += std::to_string(aPlace);
  return key;
}

std::filesystem::path TqtnRlvRide::LiveStateFile(const std::filesystem::path& aFolder) const {
  return TqtnRideLog::LiveFilePath(aFolder, LiveStateKey());
}

std::string TqtnRlvRide::SkuTextOfName(std::string_view aName) {
  try {
    return TqtnSkuRec::FromFileName(aName).ToString();
  } catch (const std::exception&) {
    return qtnRlvNoSkuText;
  }
}

void TqtnRlvRide::SetUser(const TqtnDataUser& aUser) {
  fUser = aUser;
  fUserSet = true;
}

void TqtnRlvRide::MarkModified() {
  // Clones, single videos and rides without a catalogue never set the catalogue's modified flag.
  if (fIsClone || fSingleVideo || !fDir) return;
  fDir->SetUserRidesModified(true);
}

std::optional<TqtnRideIdentity> TqtnRlvRide::RowIdentity() const {
  // A stored identity wins once it has been set, even when it is empty, in which case
  // RowDigestBytes falls back to the stored parts.
  if (fHasStoredIdentity) return fStoredIdentity;
  return fIdentity;
}

void TqtnRlvRide::SetStoredIdentity(std::optional<TqtnRideIdentity> aIdentity) {
  fHasStoredIdentity = true;
  fStoredIdentity = aIdentity;
}

std::string TqtnRlvRide::RowDigestBytes() const {
  if (const std::optional<TqtnRideIdentity> identity = RowIdentity())
    return std::string(identity->begin(), identity->end());
  // Without an identity, the digest is "?" followed by, for each stored part, its name, a NUL byte
  // and the raw bytes of its start and stop floats in platform byte order.
  std::string bytes = "?";
  for (const TqtnRlvStoredPart& part : fStoredParts) {
    bytes += part.Name;
    bytes += '\0';
    for (const float value : {part.Start, part.Stop}) {
      char raw[sizeof value];
      std::memcpy(raw, &value, sizeof value);
      bytes.append(raw, sizeof raw);
    }
  }
  return bytes;
}

void TqtnRlvRide::AddMissingPartName(std::string aName) {
  fMissingPartNames.push_back(std::move(aName));
  // The count is kept equal to the list size, and GetPlayState reads it.
  fMissingPartCount = static_cast<std::int32_t>(fMissingPartNames.size());
}

float TqtnRlvRide::LengthBefore(std::int32_t aIndex) const {
  float sum = 0;
  // Parts past the end are ignored, so any large index gives the full length.
  for (std::int32_t i = 0; i < aIndex && i < PartCount(); ++i) sum += fParts[static_cast<std::size_t>(i)]->fLength;
  return sum;
}

void TqtnRlvRide::Recalculate() {
  // Skipped while Clone is adding parts; Clone calls it once at the end.
  if (fBuilding) return;
  fIdentity = TqtnRideLogDef::ComputeIdentity(GetLogDefParts());
  float sum = 0;
  for (auto& p : fParts) {
    // Ride offsets come first, because the analysis below reads records through GetRecordAt, which
    // needs them.
    p->fRideOffset = sum;
    sum += p->fLength;
  }
  fLength = sum;
  for (std::size_t k = 0; k < fParts.size(); ++k) {
    TqtnRlvRidePart_1& p = *fParts[k];
    if (k == 0) {
      p.fAltitudeOffset = 0;
      continue;
    }
    const TqtnRlvRidePart_1& prev = *fParts[k - 1];
    const float endPrev = prev.RouteData().GetRecordAt(prev.fStop).Elevation;
    const float startThis = p.RouteData().GetRecordAt(p.fStart).Elevation;
    // Each part is shifted so that its start meets the previous part's end. If the previous part
    // ends at 500 m with offset 20 and this part starts at 300 m, the offset is 220.
    p.fAltitudeOffset = endPrev - startThis + prev.fAltitudeOffset;
  }
  fSegments.clear();
  fHighestStripLevel = 0;
  float before = 0;
  for (auto& p : fParts) {
    p->Recalculate();
    fHighestStripLevel = std::max(fHighestStripLevel, p->fHighestStripLevel);
    // Segment copies are moved from route distance to ride distance by the distance ridden before
    // the part, minus the part's start.
    for (const auto& s : p->fSegments) fSegments.push_back(s->Copy(before - p->fStart));
    before += p->fLength;
  }
  qtnAnalyzeRoute(fAnalysis, 0, fLength, [this](float aDistance) { return GetRecordAt(aDistance); });
  fSkuIndexes.clear();
  // fSkuIndexes lists one index per part, in part order, and UpdateNetPeers reads it.
  for (auto& p : fParts) fSkuIndexes.push_back(p->Entry().SkuIndex());
}

void TqtnRlvRide::RenewEntries(const std::map<const TqtnRlvDirEntry*, TqtnRlvDirEntryPtr>& aFresh) {
  // Replaces each entry that aFresh maps by its old address. Entries not in the map, and null
  // entries, are kept. Route data read by the parts stays as it was.
  const auto renew = [&aFresh](TqtnRlvDirEntryPtr& aEntry) {
    if (!aEntry) return;
    const auto it = aFresh.find(aEntry.get());
    if (it != aFresh.end()) aEntry = it->second;
  };
  for (auto& p : fParts) renew(p->fEntry);
  renew(fCurrentEntry);
}

std::unique_ptr<TqtnRlvRide> TqtnRlvRide::Clone() const {
  // The clone is marked a clone before anything is added, so it never
  // touches the catalogue's modified flag (clones are made on the render
  // thread as well).
  auto clone = std::make_unique<TqtnRlvRide>(fDir);
  clone->fIsClone = true;
  clone->fBuilding = true;
  clone->fSingleVideo = fSingleVideo;
  clone->fCatalogueRide = fCatalogueRide;
  clone->fGrandTour = fGrandTour;
  clone->fName = fName;
  clone->fLiveStatePlace = fLiveStatePlace;
  clone->fRowSerial = fRowSerial;
  clone->fFriendlyName = fFriendlyName;
  clone->fDescription = fDescription;
  clone->fSkuText = fSkuText;
  clone->fMissingPartNames = fMissingPartNames;
  clone->fMissingPartCount = fMissingPartCount;
  clone->fStoredParts = fStoredParts;
  clone->fHasStoredIdentity = fHasStoredIdentity;
  clone->fStoredIdentity = fStoredIdentity;
  clone->fLapDistance = fLapDistance;
  clone->fLapStart = fLapStart;
  clone->fCurrentEntry = fCurrentEntry;
  clone->fLastPartIndex = fLastPartIndex;
  clone->fCurrentPartIndex = fCurrentPartIndex;
  clone->fLapCount = fLapCount;
  clone->fStartOffset = fStartOffset;
  clone->fRouteRecord = fRouteRecord;
  clone->fPosition = fPosition;
  clone->fResumed = fResumed;
  clone->fPeers = fPeers;
  // fSortedPeers points into fPeers, so each pointer is moved to the same index in the clone's
  // copy.
  clone->fSortedPeers.reserve(fSortedPeers.size());
  for (const TqtnNetPeerStateRec* p : fSortedPeers) {
    const auto offset = p - fPeers.data();
    clone->fSortedPeers.push_back(clone->fPeers.data() + offset);
  }
  clone->fNearestPeer = fNearestPeer;
  clone->fUser = fUser;
  clone->fUserSet = fUserSet;
  clone->fGpsOff = fGpsOff;
  // Pacers are created on the clone, so they point at it and not at this ride.
  for (const auto& pacer : fPacers) pacer->CreateOn(*clone).Assign(*pacer);
  // SetRange calls Recalculate and MarkModified, which both do nothing here because fBuilding and
  // fIsClone are set.
  for (const auto& part : fParts) clone->AddPart(part->fEntry).SetRange(part->fStart, part->fStop);
  clone->fCurrentPart = (fCurrentPartIndex >= 0 && fCurrentPartIndex < clone->PartCount())
                            ? clone->fParts[static_cast<std::size_t>(fCurrentPartIndex)].get()
                            : nullptr;
  clone->fBuilding = false;
  clone->Recalculate();
  // Recalculate computed the identity from the parts; the source's identity is put back so that
  // both report the same one.
  clone->fIdentity = fIdentity;
  return clone;
}

// One log definition part per ride part, holding the entry's SKU, the route length and the part's
// range.
TqtnRideLogDefPartArray TqtnRlvRide::GetLogDefParts() const {
  TqtnRideLogDefPartArray parts;
  parts.reserve(fParts.size());
  for (const auto& p : fParts)
    parts.push_back(TqtnRideLogDefPart::Create(p->Entry().Sku().ToAnsi(), p->RouteData().Length(),
                                               p->fStart, p->fStop));
  return parts;
}

// --- queries ----------------------------------------------------------------

bool TqtnRlvRide::IsDemoRide() const {
  // Only a ride of exactly one part can be a demo.
  return fParts.size() == 1 && TqtnSkuRec::IsDemoIndex(fParts[0]->Entry().SkuIndex());
}

bool TqtnRlvRide::HasLocalVideos(std::uint8_t aQuality) const {
  // A ride with no parts has no local videos.
  if (fParts.empty()) return false;
  for (const auto& p : fParts)
    if (!p->Entry().HasLocalVideo(aQuality)) return false;
  return true;
}

bool TqtnRlvRide::AllVideosLocal() const {
  if (fParts.empty()) return false;
  for (const auto& p : fParts)
    if (!p->Entry().HasAnyLocalVideo()) return false;
  return true;
}

yrn::TyrnCountryArray TqtnRlvRide::GetCountries() const {
  yrn::TyrnCountryArray countries;
  for (const auto& p : fParts)
    if (p->Entry().Country()) yrn::yrnCountryArrayAddSorted(countries, p->Entry().Country(), yrn::yrnCountryKeyName);
  return countries;
}

bool TqtnRlvRide::HasCountry(const yrn::TyrnCountryRec* aCountry) const {
  for (const auto& p : fParts)
    if (p->Entry().Country() == aCountry) return true;
  return false;
}

const yrn::TyrnCountryRec* TqtnRlvRide::FirstPartCountry() const {
  return fParts.empty() ? nullptr : fParts.front()->Entry().Country();
}

std::vector<std::string> TqtnRlvRide::GetSkuList() const {
  std::vector<std::string> list;
  for (const auto& p : fParts) list.push_back(p->Entry().Sku().ToString());
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

std::uint8_t TqtnRlvRide::GetPlayState() const {
  // Returns 2 when any part is missing or unplayable, and 1 otherwise, including for a ride with
  // no parts. Playback calls return early on 2.
  if (fMissingPartCount > 0) return 2;
  for (const auto& p : fParts)
    if (!p->Playable()) return 2;
  return 1;
}

float TqtnRlvRide::GetRideDistanceOfVideo(std::int32_t aSkuIndex, float aVideoDistance) const {
  float before = 0;
  for (const auto& p : fParts) {
    // The first part with that SKU decides. Video distance 700 in a part starting at 200, after
    // 1000 m of earlier parts, gives 1500. No match gives -1.
    if (p->Entry().SkuIndex() == aSkuIndex) return before + aVideoDistance - p->fStart;
    before += p->fLength;
  }
  return -1;
}

// --- position ---------------------------------------------------------------

TqtnRlvRidePartLocation TqtnRlvRide::FindPart(float aDistance) const {
  TqtnRlvRidePartLocation result;
  float x = aDistance;
  if (x > fLength) {
    if (fLength < 0.1f)
      x = fLength / 2;
    else
      x = x - std::trunc(x / fLength) * fLength;
  }
  float accumulated = 0;
  for (std::size_t i = 0; i < fParts.size(); ++i) {
    const float start = accumulated;
    accumulated += fParts[i]->fLength;
    if (accumulated >= x) {
      result.PartIndex = static_cast<std::int32_t>(i);
      // For example, 1500 m lands in the second part at its start plus 500.
      result.VideoDistance = fParts[i]->fStart + x - start;
      return result;
    }
  }
  return result;
}

TqtnRlvRecord TqtnRlvRide::GetPartRecord(std::int32_t aIndex, float aVideoDistance) const {
  const TqtnRlvRidePart_1& part = GetPart(aIndex);
  TqtnRlvRecord r = part.RouteData().GetRecordAt(aVideoDistance);
  r.Index = aIndex;
  // Elevations are moved by the part's altitude offset, so parts join without steps.
  r.Elevation += part.fAltitudeOffset;
  r.SmoothedElevation += part.fAltitudeOffset;
  return r;
}

TqtnRlvRecord TqtnRlvRide::GetRecordAt(float aDistance) const {
  const TqtnRlvRidePartLocation at = FindPart(aDistance);
  // A distance no part covers gives a freshly initialised record.
  if (at.PartIndex < 0) {
    TqtnRlvRecord r;
    r.Init();
    return r;
  }
  const TqtnRlvRidePart_1& part = *fParts[static_cast<std::size_t>(at.PartIndex)];
  TqtnRlvRecord r = part.RouteData().GetRecordAt(at.VideoDistance);
  r.Elevation += part.fAltitudeOffset;
  r.SmoothedElevation += part.fAltitudeOffset;
  return r;
}

void TqtnRlvRide::LocatePosition(float aDistance) {
  const TqtnRlvRidePartLocation at = FindPart(aDistance);
  fCurrentPartIndex = at.PartIndex;
  // When no part covers the distance, the current part, entry, lap distance, offsets and route
  // record are all reset.
  if (at.PartIndex < 0) {
    fCurrentPart = nullptr;
    fCurrentEntry.reset();
    fLapDistance = 0;
    fStartOffset = 0;
    fPosition = 0;
    fRouteRecord.Init();
    return;
  }
  fCurrentPart = fParts[static_cast<std::size_t>(at.PartIndex)].get();
  fCurrentEntry = fCurrentPart->fEntry;
  fRouteRecord = GetPartRecord(at.PartIndex, at.VideoDistance);
}

TqtnRlvVideoLocation TqtnRlvRide::LocateVideoPosition(float aDistance) {
  const TqtnRlvRidePartLocation at = FindPart(aDistance);
  fCurrentPartIndex = at.PartIndex;
  TqtnRlvVideoLocation result;
  // Unlike LocatePosition, a miss updates only the part index and returns the default location.
  if (at.PartIndex < 0) return result;
  fCurrentPart = fParts[static_cast<std::size_t>(at.PartIndex)].get();
  fCurrentEntry = fCurrentPart->fEntry;
  fRouteRecord = GetPartRecord(at.PartIndex, at.VideoDistance);
  result.SkuIndex = fCurrentEntry->SkuIndex();
  result.VideoDistance = at.VideoDistance;
  return result;
}

void TqtnRlvRide::SetPosition(float aDistance) {
  // Ignored for unplayable rides. The distance wraps as in FindPart and becomes the new start
  // offset, with lap distance, last part and lap count reset.
  if (GetPlayState() == 2) return;
  float x = aDistance;
  if (x > fLength) x = fLength < 0.1f ? fLength / 2 : x - std::trunc(x / fLength) * fLength;
  fStartOffset = x;
  fPosition = fStartOffset;
  fLapDistance = 0;
  LocatePosition(fPosition);
  fLastPartIndex = -1;
  fLapCount = 0;
}

void TqtnRlvRide::UpdateDistance(float aRiderDistance) {
  if (GetPlayState() == 2) return;
  // v is the distance ridden since the lap started, and span runs from the start offset to the
  // ride's end. With length 10000 and offset 4000, a rider distance of 3000 gives position 7000.
  // At 7000 the lap count becomes 1, which sets the lap start to 7000 and the offset and position
  // to 0.
  const float v = std::max(aRiderDistance - fLapStart, 0.0f);
  const float span = fLength - fStartOffset;
  if (span < 0.1f) {
    fLapCount = 0;
    fPosition = fStartOffset + span / 2;
  } else {
    fLapCount = static_cast<std::int32_t>(std::trunc(v / span));
    fPosition = fStartOffset + v - static_cast<float>(fLapCount) * span;
  }
  if (fLapCount >= 1) {
    fLapStart = aRiderDistance;
    fStartOffset = 0;
    fPosition = 0;
    // A new lap restarts every pacer from the beginning.
    ResetPacers();
  }
  fLapDistance = fPosition - fStartOffset;
  LocatePosition(fPosition);
  if (fCurrentPartIndex != fLastPartIndex) fLastPartIndex = fCurrentPartIndex;
}

TqtnProfileRec TqtnRlvRide::GetProfile(float aFrom, float aTo, std::int32_t aCount) const {
  TqtnProfileRec profile;
  profile.Clear();
  // A count of 0 or below gives a cleared, empty profile.
  if (aCount <= 0) return profile;
  profile.Count = aCount;
  profile.Length = aTo - aFrom;
  profile.Grades.resize(static_cast<std::size_t>(aCount));
  profile.Altitudes.resize(static_cast<std::size_t>(aCount));
  // Samples start at aFrom and the end is not sampled: 0 to 1000 with 4 samples reads 0, 250, 500
  // and 750.
  const float step = (aTo - aFrom) / static_cast<float>(aCount);
  float x = aFrom;
  for (std::size_t k = 0; k < static_cast<std::size_t>(aCount); ++k) {
    const TqtnRlvRecord r = GetRecordAt(x);
    profile.Grades[k] = r.Grade;
    profile.Altitudes[k] = r.Elevation;
    x += step;
  }
  return profile;
}

void TqtnRlvRide::UpdateNetPeers(std::int64_t aTime) {
  // Rebuilt on every call. Single-video and catalogue rides ask for the peers of every part's SKU,
  // while own rides ask only for the current entry's SKU.
  fPeers.clear();
  fSortedPeers.clear();
  fNearestPeer = -1;
  if (fDir) {
    if ((fSingleVideo || fCatalogueRide) && !fParts.empty())
      fPeers = fDir->PeersOfSkus(aTime, fSkuIndexes);
    else if (fCurrentEntry)
      fPeers = fDir->PeersOfSku(aTime, fCurrentEntry->SkuIndex());
  }
  // Peer distances become ride distances, and a SKU not in the ride gives -1. The peers are then
  // sorted around the current position, and the nearest-peer index stays -1 when there are no
  // peers.
  for (auto& row : fPeers) row.Distance = GetRideDistanceOfVideo(row.SkuIndex, row.Distance);
  if (fPeers.empty()) return;
  fSortedPeers = qtnNetPeersSortByDistance(fPeers, fPosition);
  fNearestPeer = qtnNetPeersSplitIndex(fSortedPeers);
}

}  // namespace qtn
