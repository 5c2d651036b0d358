// The route catalogue: every route video the rider can use, which of their
// video files are at hand, and the list of rides the ride browser shows.
//
// One entry per route file ("<SKU>_<name>.qtnd") of the data folder, filled
// from the catalogue file ("rides_local.xml" or "rides.xml" in the data
// folder) with names, country, status, corrections, segment definitions and
// the download source. The rides are one single-video ride per available
// entry, the catalogue's multi-part rides and the rider's own rides
// ("rides.xml" in the video folder).
//
// Sharing: entries are built during a scan and handed out as
// std::shared_ptr<const TqtnRlvDirEntry>. Once a ride refers to an entry it
// is never changed again: a new scan makes new entries, and a new video
// folder gives every entry a fresh copy with its new local-video flags. An
// entry's route data is loaded once, under a once-flag shared by all copies
// of that entry, and is itself immutable; so a ride clone on the render
// thread keeps what it uses alive and unchanged whatever the UI thread does
// to the catalogue.
//
// File names: listings are read once per folder, sorted by name, and file
// names and extensions compare without regard to letter case.
//
// Threads: every catalogue operation runs on the UI thread; entries and
// route data may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ridedata/catalogue/download_sources.h"
#include "ridedata/catalogue/ride_filter.h"
#include "ridedata/race/peer_state.h"
#include "ridedata/race/sku_rec.h"
#include "ridedata/rides/live_state_files.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/routes/rlv_data.h"
#include "ridedata/routes/rlv_data_eq.h"
#include "ridedata/segments/segment_def.h"
#include "support/uitypes/country.h"

namespace pugi {
class xml_document;
class xml_node;
}

namespace qtn {

class TqtnFolders;

inline constexpr std::int32_t qtnRlvQualityCount = 3;    // .720, .1080, .uhd
inline constexpr std::int32_t qtnRlvContainerCount = 4;  // .mp4, .m4v, .wmv, .avi
inline constexpr std::int32_t qtnRlvEntryTableSize = 32768;

// Entry status.
inline constexpr std::uint8_t qtnRlvStatusAvailable = 0;
inline constexpr std::uint8_t qtnRlvStatusListed = 1;
inline constexpr std::uint8_t qtnRlvStatusInProcess = 2;

// Catalogue file names.
inline constexpr const char* qtnRlvLocalCatalogueName = "rides_local.xml";
inline constexpr const char* qtnRlvCatalogueName = "rides.xml";
inline constexpr const char* qtnRlvExportCatalogueName = "rides_export.xml";
inline constexpr const char* qtnRlvUserRidesName = "rides.xml";
inline constexpr const char* qtnRlvDeletedListName = "videos-deleted.txt";

// Saves a catalogue document as the catalogue writes its files (UTF-8,
// indented, CR LF line ends), replacing the file safely.
void qtnSaveCatalogueXml(const std::filesystem::path& aFile, const pugi::xml_document& aDocument);

// A brake section: start and stop in metres of the route.
struct TqtnRlvBrakeSection {
  float Start = 0;
  float Stop = 0;
};

// The files of one folder, read once: upper-cased name -> name on disk.
class TqtnFolderListing {
 public:
  TqtnFolderListing() = default;
  // Regular files directly in aFolder; an unreadable or missing folder
  // gives an empty listing.
  explicit TqtnFolderListing(const std::filesystem::path& aFolder);
  // The name on disk of a file, compared without regard to letter case;
  // empty when there is none.
  std::string Find(std::string_view aName) const;
  // Every name on disk, sorted (ordinal).
  const std::vector<std::string>& Names() const { return fNames; }

 private:
  std::vector<std::string> fNames;
  std::map<std::string, std::string> fByUpper;
};

class TqtnRlvDirEntry {
 public:
  using TqtnLocalVideoFlags = std::array<std::array<bool, qtnRlvContainerCount>, qtnRlvQualityCount>;

  // aDir may be null. Colour scale and power 1, floor 0, HD set, 4K clear,
  // status 0.
  explicit TqtnRlvDirEntry(TqtnRlvDir* aDir);
  // A copy shares the route data (and its once-flag) with its source.
  TqtnRlvDirEntry(const TqtnRlvDirEntry&) = default;
  TqtnRlvDirEntry& operator=(const TqtnRlvDirEntry&) = delete;

  // The comma-separated integers of a text; blanks around them are
  // allowed, empty pieces and pieces that are not integers are skipped.
  static TqtnVideoFixList ParseFixList(std::string_view aText);

  // Data folder / name and video folder / name (no extension).
  std::filesystem::path GetRouteFileBase() const;
  std::filesystem::path GetVideoFileBase() const;
  // The route file this entry was scanned from.
  const std::filesystem::path& RouteFile() const { return fRouteFile; }

  // The route resampled every 10 m: loaded on first use, once for this
  // entry and all its copies, whatever thread asks. A route that cannot be
  // read gives an empty, invalid route (length 0). Never null.
  std::shared_ptr<const TqtnRlvDataEq> GetRouteData() const;
  bool RouteDataLoaded() const;

  void ClearLocalVideos();
  // The 12 flags from a listing of the video folder: a flag is set when
  // "<name><quality suffix><container extension>" is listed, letter case
  // aside.
  void ScanLocalVideos(const TqtnFolderListing& aVideoFolder);
  bool HasLocalVideo(std::uint8_t aQuality) const;
  bool HasAnyLocalVideo() const;
  bool LocalVideo(std::uint8_t aQuality, std::uint8_t aContainer) const;
  // The local video to play (uhd, 1080, 720; mp4, m4v, wmv, avi) under its
  // name on disk, else the streaming address of its 720p video.
  std::string GetVideoFileName() const;

  std::int32_t SegmentCount() const { return static_cast<std::int32_t>(fSegments.size()); }
  const TqtnRlvSegmentDef& GetSegment(std::int32_t aIndex) const;
  // Collects the catalogue's segment definitions of this SKU. Raises
  // "TqtnRlvDirEntry.Recalculate: fDir is not assigned" without catalogue.
  void Recalculate();

  std::int32_t DownloadSourceCount() const { return static_cast<std::int32_t>(fDownloadSources.size()); }
  // Raises "TqtnRlvDirEntry.getDownloadSource: range error (<i>/<count>)".
  const TqtnRlvDirEntryDownloadSource& getDownloadSource(std::int32_t aIndex) const;
  const TqtnRlvDirEntryDownloadSource* FirstDownloadSource() const;

  TqtnRlvDir* Dir() const { return fDir; }
  const std::string& Name() const { return fName; }
  const std::string& FriendlyName() const { return fFriendlyName; }
  const std::string& Description() const { return fDescription; }
  std::uint8_t Status() const { return fStatus; }
  std::int64_t MinVideoPosition() const { return fMinVideoPosition; }
  const TqtnSkuRec& Sku() const { return fSku; }
  std::int16_t SkuIndex() const { return fSkuIndex; }
  const std::vector<TqtnRlvBrakeSection>& BrakeSections() const { return fBrakeSections; }
  const yrn::TyrnCountryRec* Country() const { return fCountry; }
  const TqtnVideoFixList& DistanceFixes() const { return fDistanceFixes; }
  const TqtnVideoFixList& ElevationFixes() const { return fElevationFixes; }
  float ColorScale() const { return fColorScale; }
  float ColorPower() const { return fColorPower; }
  float ColorFloor() const { return fColorFloor; }
  bool HD() const { return fHD; }
  bool K4() const { return fK4; }
  const TqtnLocalVideoFlags& LocalVideos() const { return fLocalVideos; }

 private:
  friend class TqtnRlvDir;

  struct TRouteSlot {
    std::once_flag Once;
    std::shared_ptr<const TqtnRlvDataEq> Data;
    std::atomic<bool> Loaded{false};
  };

  std::vector<std::shared_ptr<const TqtnRlvSegmentDef>> fSegments;
  TqtnRlvDir* fDir;
  std::string fName;
  std::string fFriendlyName;
  std::string fDescription;
  std::uint8_t fStatus = qtnRlvStatusAvailable;
  std::int64_t fMinVideoPosition = 0;
  TqtnSkuRec fSku;
  std::int16_t fSkuIndex = 0;
  std::shared_ptr<TRouteSlot> fRoute;
  std::vector<TqtnRlvBrakeSection> fBrakeSections;
  const yrn::TyrnCountryRec* fCountry = nullptr;
  std::vector<std::shared_ptr<const TqtnRlvDirEntryDownloadSource>> fDownloadSources;
  TqtnVideoFixList fDistanceFixes;
  TqtnVideoFixList fElevationFixes;
  float fColorScale = 1.0f;
  float fColorPower = 1.0f;
  float fColorFloor = 0.0f;
  bool fHD = true;
  bool fK4 = false;
  TqtnLocalVideoFlags fLocalVideos{};
  std::array<std::array<std::string, qtnRlvContainerCount>, qtnRlvQualityCount> fLocalVideoNames;
  std::filesystem::path fDataFolder;
  std::filesystem::path fVideoFolder;
  std::filesystem::path fRouteFile;
  std::string fStreamingBase;
};

using TqtnRlvDirEntryMutablePtr = std::shared_ptr<TqtnRlvDirEntry>;

// A ride of the rider's rides file that the last build left out, and why.
struct TqtnLeftOutRide {
  std::string Name;
  std::string Reason;
};

// What the last build found wrong with the rider's rides file. When the file
// did not parse or a ride was left out, the file as read is kept under
// "rides.xml.damaged" (".damaged.1", ... when taken; never replaced) before
// anything can save over it. While that copy could not be made, the rides
// file is not saved over (SaveUserRides tries the copy again first).
struct TqtnUserRidesReport {
  bool Unreadable = false;                // the file did not parse (no rides read)
  std::string Reason;                     // why it did not parse
  std::vector<TqtnLeftOutRide> LeftOut;   // rides discarded, in file order
  std::filesystem::path DamagedCopy;      // where the file as read was kept
  std::string CopyError;                  // why it could not be kept
  bool Damaged() const { return Unreadable || !LeftOut.empty(); }
  // The text for the rider: which rides are missing from the list, where
  // the file was kept and what to do; empty when nothing was wrong. aFile
  // is the rides file.
  std::string Message(const std::filesystem::path& aFile) const;
};

// Raised by TqtnRlvDir::SaveUserRides when the rides file is saved but an
// unfinished ride could not yet be moved with its row: it is kept aside
// (found by its row meanwhile) and goes to its place at the next reading
// of the rides; or an earlier save's unfinished ride could not go to its
// place (another file took it) and was set aside. The rides are saved;
// what() tells the rider which ride and where it is kept.
class EqtnRidesSavedMovesPending : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TqtnRlvDir {
 public:
  // aFolders may be null (no default folder for the developer report).
  explicit TqtnRlvDir(TqtnFolders* aFolders = nullptr);
  ~TqtnRlvDir();
  TqtnRlvDir(const TqtnRlvDir&) = delete;
  TqtnRlvDir& operator=(const TqtnRlvDir&) = delete;

  // Folders.
  void SetDataFolder(const std::filesystem::path& aFolder);
  // Raises "TqtnRlvDir.SetVideoFolder: the video folder must not be the
  // route folder: <folder>" for the data folder (the rider's rides file
  // would replace the catalogue file); the catalogue is left as it was.
  void SetVideoFolder(const std::filesystem::path& aFolder);
  // Looks again at which videos the video folder holds without reading the
  // rides again: the rides stay as they are, the rider's unsaved edits and
  // the modified flag with them, and their parts take fresh entries with
  // the folder's local-video flags now. A folder that is gone or cannot be
  // listed holds none: its rides show and play as any ride whose video
  // file is missing (the streaming address). Clones keep the entries they
  // hold. Nothing before the first build of the rides.
  void RescanLocalVideos();
  void Reload();
  void RebuildRides() { BuildRides(); }
  void ClearEntries();
  void ClearRides();
  const std::filesystem::path& DataFolder() const { return fDataFolder; }
  const std::filesystem::path& VideoFolder() const { return fVideoFolder; }

  // The streaming address videos without a local file play from: the
  // service's base address followed by the entry name and ".720.mp4". The
  // default base comes from the "video_streaming_path_token" key.
  void SetStreamingBase(std::string aBase) { fStreamingBase = std::move(aBase); }
  const std::string& StreamingBase() const { return fStreamingBase; }
  static std::string DefaultStreamingBase();

  // Entries.
  std::int32_t EntryCount() const { return static_cast<std::int32_t>(fEntries.size()); }
  const TqtnRlvDirEntryPtr GetEntry(std::int32_t aIndex) const;
  std::int32_t LocalEntryCount() const { return static_cast<std::int32_t>(fLocalEntries.size()); }
  const TqtnRlvDirEntryPtr GetLocalEntry(std::int32_t aIndex) const;
  const TqtnRlvDirEntryPtr GetEntryBySkuOrder(std::int32_t aIndex) const;
  // The entry of a SKU index, or null.
  const TqtnRlvDirEntry* EntryOfSkuIndex(std::int32_t aSkuIndex) const;
  bool FindEntryByName(std::string_view aName, std::int32_t& aIndex) const;
  bool FindLocalEntryByName(std::string_view aName, std::int32_t& aIndex);
  // Raises as TqtnSkuRec::FromString for a text that is not a SKU.
  bool FindEntryBySku(std::string_view aSkuText, std::int32_t& aIndex) const;
  bool FindFirstSegmentOfSku(std::string_view aSkuText, std::int32_t& aIndex) const;
  bool GetRouteRecordAt(std::int32_t aSkuIndex, float aDistance, TqtnRlvRecord& aRecord) const;
  std::int32_t SegmentDefCount() const { return static_cast<std::int32_t>(fSegmentDefs.size()); }
  const TqtnRlvSegmentDef& GetSegmentDef(std::int32_t aIndex) const { return *fSegmentDefs.at(aIndex); }

  // Rides.
  std::int32_t RideCount() const { return static_cast<std::int32_t>(fRides.size()); }
  TqtnRlvRide& GetRide(std::int32_t aIndex) const;
  std::unique_ptr<TqtnRlvRide> NewRide();
  TqtnRlvRide& AddRide(std::unique_ptr<TqtnRlvRide> aRide = nullptr);
  std::int32_t IndexOfRide(const TqtnRlvRide* aRide) const;
  void DeleteRide(const TqtnRlvRide* aRide);
  void DeleteRideAt(std::int32_t aIndex);
  // WriteUserRides to GetUserRidesFileName. When the last build found the
  // file damaged and could not keep its copy, the copy is tried again; while
  // it fails, raises "TqtnRlvDir.SaveUserRides: ..." saying why and leaves
  // the file as it is. The unfinished rides of the rows move with them to
  // the places the next reading of the rides files gives them, and the
  // ride of a row deleted, renamed or edited is set aside, in every
  // rider's ride_state folder (TqtnLiveStateFiles::Plan, made sound under a
  // failure or kill at any step by TqtnLiveStateSave). A move that fails
  // before the file is written, or a ride to set aside where the set-aside
  // folder cannot be used (TqtnLiveStateSave::SetAsideRefusal), leaves
  // everything as it was and raises "TqtnRlvDir.SaveUserRides: the rides
  // are not saved, ...", naming the ride or the folder; one that fails
  // after it raises EqtnRidesSavedMovesPending, and so does a save that set
  // aside an earlier save's ride whose place another file took.
  void SaveUserRides();
  // The rows of aName as the rides files on disk have them (the last
  // reading or save, in reading order: a row deleted or renamed in the
  // program since is still there, with the definition it had), each with
  // its definition now when it is still in the list under that name; then
  // the rows of the name added or renamed to it since, in list order.
  std::vector<TqtnLiveStateRow> LiveStateRows(std::string_view aName) const;
  // The digest of the rider's rows as the rides file has them (the last
  // reading or save): which way a journal of moves goes
  // (TqtnLiveStateSave::RowsDigest).
  std::string FiledRowsDigest() const;
  // What the rider's rides file held at the last reading or save: its
  // rows' digest and its bytes' stamp (TqtnLiveStateSave::TextStamp).
  TqtnRidesFileState FiledRidesFile() const { return {FiledRowsDigest(), fFiledText}; }
  // Watches the steps of the moves of a save (tests fail or die at them).
  void SetLiveStateSaveObserver(TqtnLiveStateSaveObserver aObserver) { fLiveStateSaveObserver = std::move(aObserver); }
  bool UserRidesModified() const { return fUserRidesModified; }
  // Of the last build of the rides (Reload, SetVideoFolder, RebuildRides).
  const TqtnUserRidesReport& UserRidesReport() const { return fUserRidesReport; }
  // The rider's text of UserRidesReport, once per build: the first call
  // after a build that found the rides file damaged gets it, every other
  // call an empty text. Whoever shows the rides after a build asks.
  std::string TakeUserRidesMessage();
  void SetUserRidesModified(bool aValue) { fUserRidesModified = aValue; }

  // Filter.
  void ApplyFilter(const TqtnRlvRideFilterRec& aFilter);
  const TqtnRlvRideFilterRec& Filter() const { return fFilter; }
  const std::vector<TqtnRlvRide*>& FilteredRides() const { return fFilteredRides; }
  const yrn::TyrnCountryArray& Countries() const { return fCountries; }

  // Other riders.
  void SetPeerState(TqtnClientPeerState* aPeerState) { fPeerState = aPeerState; }
  TqtnClientPeerState* PeerState() const { return fPeerState; }
  TqtnNetPeerStateDynArray PeersOfSku(std::int64_t aTime, std::int32_t aSkuIndex) const;
  TqtnNetPeerStateDynArray PeersOfSkus(std::int64_t aTime, const TqtnSkuIdxArray& aSkuIndexes) const;

  // Files.
  std::filesystem::path GetLocalCatalogueFileName() const { return fDataFolder / qtnRlvLocalCatalogueName; }
  std::filesystem::path GetCatalogueFileName() const { return fDataFolder / qtnRlvCatalogueName; }
  std::filesystem::path GetUserRidesFileName() const { return fVideoFolder / qtnRlvUserRidesName; }
  void LoadCatalogue();
  // Reads VIDEO_LIST of a loaded catalogue; a VIDEO element that cannot be
  // read is skipped and the others are read.
  void ReadVideoList(const pugi::xml_document& aDocument);
  // Reads the rides of a rides file. For the rider's file (not
  // aCatalogueRides) the rides left out and a damaged file's copy go to
  // UserRidesReport.
  void ReadRidesFile(const std::filesystem::path& aFileName, bool aCatalogueRides);
  void WriteUserRides(const std::filesystem::path& aFileName);
  // Writes aText (UserRidesText) there: a save writes the text its journal
  // names.
  void WriteUserRides(const std::filesystem::path& aFileName, const std::string& aText);
  // The text of the rider's rides file as WriteUserRides writes it.
  std::string UserRidesText() const;
  // Deletes the route files no catalogue file lists (each of
  // "rides_local.xml" and "rides.xml" present protects its videos; one
  // that is not whole or names none protects nothing, and then nothing is
  // deleted); returns the names deleted (also written to
  // "videos-deleted.txt").
  std::vector<std::string> RemoveOrphanRouteFiles();
  void AttachDownloadSources();
  const TqtnRlvDownloadsList& DownloadSources() const { return *fDownloadSources; }

  // Developer exports. The report goes to "report.csv" in aFolder (by
  // default the RLV folder of the data folder); the shop listing to
  // aFileName with a GPX file per ride beside it.
  void ExportReportCsv(const std::filesystem::path& aFolder);
  void ExportReportCsv();
  void ExportShopCsv(const std::filesystem::path& aFileName);

  void ScanRouteFiles();
  void BuildRides();
  void KeepDamagedUserRides(const std::filesystem::path& aFileName, std::span<const std::uint8_t> aBytes);

 private:
  friend class TqtnRlvDirEntry;
  void MarkLocalVideos(std::string_view aFileName, const TqtnFolderListing& aListing);
  // The download-source list read from (and enciphered into) a document.
  void ReadDownloadSources(pugi::xml_document& aDocument);
  void ClearDownloadSources();
  void ReadVideo(const pugi::xml_node& aVideo);
  void SortEntries();
  void RebuildEntryTable();
  // A row as a reading of the rides files gives it.
  struct TFiledRow {
    std::string Name;
    TqtnLiveStateRow Row;
    bool Own = false;         // the rider's (else a video's or the catalogue's)
    std::int32_t Place = -1;  // TqtnRlvRide::LiveStatePlace: -1 for the name's own file
    std::string Digest;       // what the digest of the rider's rows takes of it (TqtnRlvRide::RowDigestBytes)
  };
  // The identity of parts as a rides file lists them, each over its route
  // file (as a reading gives a part whose video is at hand); nullopt when a
  // part names no route file.
  std::optional<TqtnRideIdentity> StoredIdentity(const std::vector<TqtnRlvStoredPart>& aParts) const;
  // A row of the catalogue files whose videos are not at hand, so it is in
  // no list: it keeps its key and what it owns (fAbsentRows).
  void AddAbsentRow(std::string aName, std::string_view aTag, std::optional<TqtnRideIdentity> aIdentity);
  // Sets aside, once, the unfinished rides an older version left in a
  // ride_state folder at a name that is no row's key, and stamps the
  // folder (TqtnLiveStateFiles::StampName); tells the rider which and where.
  void SetAsideOlderRides();
  // Gives every row of a name other rows share, but one, a place of its
  // own among the rows of that name and source, and so the key of a live
  // file of its own (TqtnRlvRide::LiveStateKey): sets the keys of aRows,
  // which are in reading order.
  static void KeyLiveStates(std::vector<TFiledRow>& aRows);
  using TRidesBySerial = std::unordered_map<std::uint64_t, TqtnRlvRide*>;
  TRidesBySerial RidesBySerial() const;
  // The ride of the list a row of a reading is, while it has that row's
  // name; null for a row deleted or renamed since.
  static TqtnRlvRide* StillListed(const TRidesBySerial& aRides, const TFiledRow& aRow);
  // Keys the rows of a build (KeyLiveStates) and takes them as the reading.
  void AssignLiveStatePlaces();
  // The rows of the next reading of the rides files, keyed: the videos'
  // and the catalogue's as the files have them (a row of theirs deleted
  // or renamed in the program comes back), then the rider's in list order.
  std::vector<TFiledRow> NextReading() const;
  // LiveStateRows of aName, or of every name (aName null).
  std::map<std::string, std::vector<TqtnLiveStateRow>, std::less<>> LiveStateRowsOf(
      const std::string_view* aName) const;
  // The moves of a save in one ride_state folder.
  std::vector<TqtnLiveStateMove> LiveStateMoves(const std::filesystem::path& aFolder,
                                                const std::vector<TFiledRow>& aNext) const;
  // The rides files now give aRows: kept for LiveStateRows, and the rows
  // still in the list under their names take their places.
  void TakeReading(std::vector<TFiledRow> aRows);
  // Completes or undoes the moves of a save a failure or a kill left
  // unfinished, in every rider's ride_state folder (TqtnLiveStateSave), by
  // aNow, what the rider's rides file holds; what is not in place goes to
  // the rider's message (TakeUserRidesMessage).
  void ResolveLiveStateMoves(const TqtnRidesFileState& aNow);
  static std::string RowsDigestOf(const std::vector<const TqtnRlvRide*>& aRides);
  // The ride_state folders of the riders below the data folder.
  std::vector<std::filesystem::path> LiveStateFolders() const;
  static bool SameFolder(const std::filesystem::path& aA, const std::filesystem::path& aB);

  TqtnFolders* fFolders;
  std::filesystem::path fDataFolder;
  std::filesystem::path fVideoFolder;
  std::vector<TqtnRlvDirEntryMutablePtr> fEntries;       // by upper-case name
  std::vector<TqtnRlvDirEntryMutablePtr> fEntriesBySku;  // by SKU bytes
  std::vector<TqtnRlvDirEntry*> fEntryTable;              // by SKU index
  std::vector<std::unique_ptr<TqtnRlvRide>> fRides;
  std::vector<TqtnRlvDirEntryMutablePtr> fLocalEntries;
  bool fUserRidesModified = false;
  std::uint64_t fLastRowSerial = 0;
  std::vector<TFiledRow> fFiledRows;  // as the rides files on disk have them
  std::string fFiledRowsDigest = TqtnLiveStateSave::RowsDigest({});  // of fFiledRows' own rows (TqtnLiveStateSave::RowsDigest)
  std::vector<TFiledRow> fAbsentRows;  // of the last build: rows whose videos are not at hand
  std::string fFiledText;              // the stamp of the rider's rides file as last read or saved
  TqtnLiveStateSaveObserver fLiveStateSaveObserver;
  TqtnUserRidesReport fUserRidesReport;
  bool fUserRidesReportUntold = false;
  // What the last build's resolve of journals of moves could not do.
  std::string fLiveStateMessage;
  // The damaged rides file as read, while no copy of it could be kept.
  std::filesystem::path fUncopiedUserRidesFile;
  std::vector<std::uint8_t> fUncopiedUserRides;
  std::vector<std::shared_ptr<const TqtnRlvSegmentDef>> fSegmentDefs;  // by SKU text
  TqtnClientPeerState* fPeerState = nullptr;
  TqtnRlvRideFilterRec fFilter;
  std::vector<TqtnRlvRide*> fFilteredRides;
  yrn::TyrnCountryArray fCountries;
  std::shared_ptr<TqtnRlvDownloadsList> fDownloadSources;
  std::string fStreamingBase;
};

}  // namespace qtn
