/*
 * Builds and keeps the catalogue of routes and rides: each route file of the data folder whose
 * name before its first underscore is a SKU becomes an entry, found by name, by SKU order or
 * through a table indexed by SKU index, and the video folder is scanned for each entry's local
 * videos. BuildRides turns entries into single-video rides, reads the catalogue's and the rider's
 * rides files, resolves earlier saves' journals, keys each row's live file (KeyLiveStates) and
 * sets aside live files that no row claims. The rows of the last reading (fFiledRows) and their
 * digest are the state by which SaveUserRides, through TqtnLiveStateSave, works out where each
 * live file goes around its write of the rides file. A build works on fresh copies of the entries,
 * so the SKU table and both orderings are rebuilt with them.
 */
#include "ridedata/rides/rlv_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

#include "ridedata/media/media_utils.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/live_state_files.h"
#include "support/crypto/program_keys.h"
#include "support/io/folders.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

// Compares the upper-cased texts and folds the result to -1, 0 or 1, so names differing only in
// letter case compare equal and a stable sort keeps their earlier order.
int CompareUpper(std::string_view aA, std::string_view aB) {
  const std::string a = qtnUpperText(aA);
  const std::string b = qtnUpperText(aB);
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Reads the first four bytes of the SKU record as a little-endian 32-bit value, e.g. bytes {1, 2,
// 0, 0} give 0x0201 = 513; SortEntries and FindEntryBySku must both order by this value for the
// binary search to hold.
std::int32_t SkuValue(const TqtnSkuRec& aSku) {
  const auto& b = aSku.Bytes();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                   (static_cast<std::uint32_t>(b[2]) << 16) |
                                   (static_cast<std::uint32_t>(b[3]) << 24));
}

// Unreserved characters of an address stay, every other byte is %XX.
std::string PercentEncode(std::string_view aText) {
  // Each escaped byte becomes '%' and two upper-case hex digits, high nibble first: a space (0x20)
  // gives "%20", and each byte of a multi-byte UTF-8 character is escaped on its own.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : aText) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

fs::path ProgramFolder() {
  std::error_code ec;
  // Reads the link to the running executable; when that fails, the current working directory
  // stands in for the program's folder.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

// --- folder listings ----------------------------------------------------------

TqtnFolderListing::TqtnFolderListing(const fs::path& aFolder) {
  std::error_code ec;
  fs::directory_iterator it(aFolder, ec);
  // A folder that cannot be opened gives an empty listing rather than an error.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while iterating ends the listing, keeping the names read so far.
    if (ec) break;
    std::error_code typeError;
    // An entry whose type cannot be read counts as not a regular file and is skipped.
    if (!it->is_regular_file(typeError)) continue;
    fNames.push_back(it->path().filename().string());
  }
  // Byte order puts upper-case letters before lower-case ones, so of "A.qtnd" and "a.qtnd" the
  // first is the name Find returns.
  std::sort(fNames.begin(), fNames.end());
  // The first name in sorted order wins among names that differ only in
  // letter case.
  for (const std::string& name : fNames) fByUpper.emplace(qtnUpperText(name), name);
}

// Returns the name as it is on disk for a case-insensitive match, or an empty string when none
// matches.
std::string TqtnFolderListing::Find(std::string_view aName) const {
  const auto it = fByUpper.find(qtnUpperText(aName));
  return it == fByUpper.end() ? std::string() : it->second;
}

// --- entries -------------------------------------------------------------------

TqtnRlvDirEntry::TqtnRlvDirEntry(TqtnRlvDir* aDir) : fDir(aDir), fRoute(std::make_shared<TRouteSlot>()) {}

TqtnVideoFixList TqtnRlvDirEntry::ParseFixList(std::string_view aText) {
  TqtnVideoFixList list;
  std::size_t pos = 0;
  // Running while pos <= size visits the piece after the last comma too; pos = comma + 1 then
  // passes the end and the loop stops.
  while (pos <= aText.size()) {
    std::size_t comma = aText.find(',', pos);
    if (comma == std::string_view::npos) comma = aText.size();
    std::string_view piece = aText.substr(pos, comma - pos);
    while (!piece.empty() && static_cast<unsigned char>(piece.front()) <= ' ') piece.remove_prefix(1);
    while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= ' ') piece.remove_suffix(1);
    // Bytes up to and including space are trimmed from both ends; an empty piece, or one ParseInt
    // rejects, adds nothing, so "10, 20," gives the values of "10" and "20" only.
    if (const auto value = TqtnRlvSegmentDef::ParseInt(piece); value && !piece.empty()) list.push_back(*value);
    pos = comma + 1;
  }
  return list;
}

fs::path TqtnRlvDirEntry::GetRouteFileBase() const { return fDataFolder / fName; }

fs::path TqtnRlvDirEntry::GetVideoFileBase() const { return fVideoFolder / fName; }

std::shared_ptr<const TqtnRlvDataEq> TqtnRlvDirEntry::GetRouteData() const {
  TRouteSlot& slot = *fRoute;
  // The route is loaded once per slot even with concurrent callers; a load that fails or throws
  // still stores an empty data object, so the returned pointer is never null and callers check
  // Count() instead.
  std::call_once(slot.Once, [this, &slot] {
    auto data = std::make_shared<TqtnRlvDataEq>();
    try {
      TqtnRlvData raw;
      // Without a route file of its own the entry reads "<base>.qtnd" from its data folder.
      const fs::path file = fRouteFile.empty() ? fs::path(GetRouteFileBase().string() + ".qtnd") : fRouteFile;
      if (raw.LoadFromFile(file, fDistanceFixes, fElevationFixes) && raw.Loaded()) data->Build(raw);
    } catch (const std::exception&) {
      // The entry keeps what was built: an unreadable route has no records.
    }
    slot.Data = std::move(data);
    // Data is stored before the release store, so RouteDataLoaded, which reads the flag with
    // acquire ordering and without call_once, sees the data whenever it sees true.
    slot.Loaded.store(true, std::memory_order_release);
  });
  return slot.Data;
}

bool TqtnRlvDirEntry::RouteDataLoaded() const { return fRoute->Loaded.load(std::memory_order_acquire); }

void TqtnRlvDirEntry::ClearLocalVideos() {
  fLocalVideos = {};
  for (auto& q : fLocalVideoNames)
    for (auto& n : q) n.clear();
}

void TqtnRlvDirEntry::ScanLocalVideos(const TqtnFolderListing& aVideoFolder) {
  for (std::uint8_t q = 0; q < qtnRlvQualityCount; ++q)
    for (std::uint8_t c = 0; c < qtnRlvContainerCount; ++c) {
      // Each quality and container pair names one file, the entry's name plus the quality suffix
      // and the container extension; the name as found on disk is kept, so a case-differing file
      // still opens.
      const std::string name = fName + yrn::yrnVideoQualitySuffix(q) + yrn::yrnVideoContainerExtension(c);
      const std::string found = aVideoFolder.Find(name);
      fLocalVideos[q][c] = !found.empty();
      fLocalVideoNames[q][c] = found;
    }
}

bool TqtnRlvDirEntry::HasLocalVideo(std::uint8_t aQuality) const {
  // A quality past the known range has no video rather than indexing out of bounds.
  if (aQuality >= qtnRlvQualityCount) return false;
  for (const bool f : fLocalVideos[aQuality])
    if (f) return true;
  return false;
}

bool TqtnRlvDirEntry::HasAnyLocalVideo() const {
  for (std::uint8_t q = 0; q < qtnRlvQualityCount; ++q)
    if (HasLocalVideo(q)) return true;
  return false;
}

bool TqtnRlvDirEntry::LocalVideo(std::uint8_t aQuality, std::uint8_t aContainer) const {
  return aQuality < qtnRlvQualityCount && aContainer < qtnRlvContainerCount && fLocalVideos[aQuality][aContainer];
}

std::string TqtnRlvDirEntry::GetVideoFileName() const {
  // The highest quality wins, and within a quality the container of the lowest index.
  for (int q = qtnRlvQualityCount - 1; q >= 0; --q)
    for (int c = 0; c < qtnRlvContainerCount; ++c)
      if (fLocalVideos[static_cast<std::size_t>(q)][static_cast<std::size_t>(c)])
        return (fVideoFolder / fLocalVideoNames[static_cast<std::size_t>(q)][static_cast<std::size_t>(c)]).string();
  // Without a local video the name is percent-encoded onto the streaming base, so "0001_My Ride"
  // ends in "0001_My%20Ride.720.mp4".
  return fStreamingBase + PercentEncode(fName) + ".720.mp4";
}

const TqtnRlvSegmentDef& TqtnRlvDirEntry::GetSegment(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= SegmentCount())
    throw std::out_of_range("TqtnRlvDirEntry.GetSegment: range error (" + std::to_string(aIndex) + "/" +
                            std::to_string(SegmentCount()) + ")");
  return *fSegments[static_cast<std::size_t>(aIndex)];
}

void TqtnRlvDirEntry::Recalculate() {
  if (!fDir) throw std::runtime_error("TqtnRlvDirEntry.Recalculate: fDir is not assigned");
  fSegments.clear();
  const std::string sku = fSku.ToString();
  std::int32_t i = 0;
  // The segments of one SKU form a run in fSegmentDefs, which must be sorted by SKU text for the
  // search; the run ends at the first segment of another SKU.
  if (!fDir->FindFirstSegmentOfSku(sku, i)) return;
  for (; i < fDir->SegmentDefCount(); ++i) {
    if (fDir->GetSegmentDef(i).SkuText() != sku) break;
    fSegments.push_back(fDir->fSegmentDefs[static_cast<std::size_t>(i)]);
  }
}

const TqtnRlvDirEntryDownloadSource& TqtnRlvDirEntry::getDownloadSource(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= DownloadSourceCount())
    throw std::out_of_range("TqtnRlvDirEntry.getDownloadSource: range error (" + std::to_string(aIndex) + "/" +
                            std::to_string(DownloadSourceCount()) + ")");
  return *fDownloadSources[static_cast<std::size_t>(aIndex)];
}

const TqtnRlvDirEntryDownloadSource* TqtnRlvDirEntry::FirstDownloadSource() const {
  return fDownloadSources.empty() ? nullptr : fDownloadSources.front().get();
}

// --- catalogue: folders ----------------------------------------------------------

std::string TqtnRlvDir::DefaultStreamingBase() {
  try {
    // Any exception while reading the program key gives an empty base instead of propagating.
    const std::vector<std::uint8_t> token = yrn::yrnProgramKey("video_streaming_path_token");
    return "https://stream.quorvane.com/rlv/" + std::string(token.begin(), token.end()) + "/";
  } catch (const std::exception&) {
    return {};
  }
}

bool TqtnRlvDir::SameFolder(const fs::path& aA, const fs::path& aB) {
  // An empty path is never the same folder as anything, so an unset folder cannot clash.
  if (aA.empty() || aB.empty()) return false;
  std::error_code ec;
  // Paths of one file on disk (links, different spellings) match; otherwise the weakly canonical
  // forms are compared, which also works for a folder not made yet.
  if (fs::equivalent(aA, aB, ec)) return true;
  const fs::path a = fs::weakly_canonical(aA, ec);
  const fs::path b = fs::weakly_canonical(aB, ec);
  return !ec && a == b;
}

void TqtnRlvDir::SetDataFolder(const fs::path& aFolder) {
  // The paths are compared as text; a different spelling of the same folder still rescans.
  // ScanRouteFiles clears the rides with the entries.
  if (aFolder == fDataFolder) return;
  fDataFolder = aFolder;
  ScanRouteFiles();
  ApplyFilter(fFilter);
}

void TqtnRlvDir::SetVideoFolder(const fs::path& aFolder) {
  if (aFolder == fVideoFolder) return;
  // An empty folder means the program's folder for this check only; the empty path is stored, and
  // BuildRides puts the program folder in its place.
  const fs::path folder = aFolder.empty() ? ProgramFolder() : aFolder;
  // Raising here leaves the old folder and rides as they were.
  if (SameFolder(folder, fDataFolder))
    throw std::runtime_error("TqtnRlvDir.SetVideoFolder: the video folder must not be the route folder: " +
                             folder.string());
  fVideoFolder = aFolder;
  BuildRides();
  ApplyFilter(fFilter);
}

void TqtnRlvDir::Reload() {
  // Rides go first, as they refer to the entries the rescan replaces.
  ClearRides();
  ScanRouteFiles();
  BuildRides();
  ApplyFilter(fFilter);
}

void TqtnRlvDir::ClearEntries() {
  // The table holds raw pointers to entries, so it is emptied before the entries it points into
  // can be freed.
  std::fill(fEntryTable.begin(), fEntryTable.end(), nullptr);
  fEntriesBySku.clear();
  fEntries.clear();
  ClearRides();
}

void TqtnRlvDir::ClearRides() {
  fLocalEntries.clear();
  fFilteredRides.clear();
  fRides.clear();
}

void TqtnRlvDir::SortEntries() {
  // Sorted by upper-cased name, the order FindEntryByName's binary search needs; the stable sort
  // keeps the listing's byte order among case-equal names.
  std::stable_sort(fEntries.begin(), fEntries.end(),
                   [](const auto& aA, const auto& aB) { return CompareUpper(aA->fName, aB->fName) < 0; });
  fEntriesBySku = fEntries;
  // A second ordering of the same entries by SkuValue, which FindEntryBySku searches.
  std::stable_sort(fEntriesBySku.begin(), fEntriesBySku.end(),
                   [](const auto& aA, const auto& aB) { return SkuValue(aA->fSku) < SkuValue(aB->fSku); });
}

void TqtnRlvDir::ScanRouteFiles() {
  ClearEntries();
  // Orphan route files are removed before the listing, so none of them becomes an entry.
  RemoveOrphanRouteFiles();
  const TqtnFolderListing listing(fDataFolder);
  // Listing order is name order, so of two files with one SKU the later
  // name holds the table slot.
  for (const std::string& file : listing.Names()) {
    const fs::path path(file);
    // Only the extension ".qtnd", in any letter case, counts; a stem without '_' or whose prefix
    // TryStrToIndex rejects (negative) is not a route.
    if (qtnUpperText(path.extension().string()) != ".QTND") continue;
    const std::string name = path.stem().string();
    const std::size_t underscore = name.find('_');
    if (underscore == std::string::npos) continue;
    const int index = TqtnSkuRec::TryStrToIndex(std::string_view(name).substr(0, underscore));
    if (index < 0) continue;
    auto entry = std::make_shared<TqtnRlvDirEntry>(this);
    entry->fName = name;
    entry->fSku = TqtnSkuRec::FromString(name.substr(0, underscore));
    entry->fSkuIndex = static_cast<std::int16_t>(index);
    entry->fStatus = qtnRlvStatusAvailable;
    entry->fDataFolder = fDataFolder;
    entry->fRouteFile = fDataFolder / file;
    fEntries.push_back(entry);
    // The mask keeps the slot below 32768, so two indexes equal in their low 15 bits share one
    // slot.
    fEntryTable[static_cast<std::size_t>(index) & 0x7FFF] = entry.get();
  }
  SortEntries();
  LoadCatalogue();
}

void TqtnRlvDir::RebuildEntryTable() {
  // After BuildRides replaces the entries with copies, the table must point at the new objects.
  std::fill(fEntryTable.begin(), fEntryTable.end(), nullptr);
  // The same rule as the scan: the entry of the later file name wins.
  std::vector<TqtnRlvDirEntry*> byFile;
  for (const auto& e : fEntries) byFile.push_back(e.get());
  // fEntries is in name order, not file order, so the route file names are sorted again to let the
  // later file name be written last and hold the slot.
  std::stable_sort(byFile.begin(), byFile.end(), [](const TqtnRlvDirEntry* aA, const TqtnRlvDirEntry* aB) {
    return aA->fRouteFile.filename().string() < aB->fRouteFile.filename().string();
  });
  for (TqtnRlvDirEntry* e : byFile) fEntryTable[static_cast<std::size_t>(e->fSkuIndex) & 0x7FFF] = e;
}

void TqtnRlvDir::MarkLocalVideos(std::string_view aFileName, const TqtnFolderListing& aListing) {
  // Only files starting with a SKU are looked at; their first four characters are searched for
  // among the entries.
  if (!TqtnSkuRec::HasSkuPrefix(aFileName)) return;
  std::int32_t index = 0;
  if (!FindEntryBySku(aFileName.substr(0, 4), index)) return;
  TqtnRlvDirEntry& entry = *fEntriesBySku[static_cast<std::size_t>(index)];
  entry.ClearLocalVideos();
  // Each matching file rescans the entry against the whole listing, so an entry with several video
  // files gets the same result however many of them are seen.
  entry.ScanLocalVideos(aListing);
}

void TqtnRlvDir::BuildRides() {
  ClearRides();
  fAbsentRows.clear();
  // An empty video folder becomes the program's folder here, after SetVideoFolder stored it empty.
  if (fVideoFolder.empty()) fVideoFolder = ProgramFolder();
  // Rides of earlier builds (and clones of them) keep the entries they
  // refer to: this build works on fresh copies.
  for (auto& e : fEntries) {
    auto copy = std::make_shared<TqtnRlvDirEntry>(*e);
    // The SKU ordering is pointed at the same copies, and RebuildEntryTable then points the table
    // at them, so all three views share one set of entries.
    for (auto& s : fEntriesBySku)
      if (s == e) s = copy;
    e = std::move(copy);
  }
  RebuildEntryTable();
  const std::string streamingBase = fStreamingBase;
  for (auto& e : fEntries) {
    e->ClearLocalVideos();
    e->fVideoFolder = fVideoFolder;
    e->fStreamingBase = streamingBase;
  }
  const TqtnFolderListing listing(fVideoFolder);
  for (const std::string& file : listing.Names()) MarkLocalVideos(file, listing);
  for (auto& e : fEntries) {
    // An entry without a local video and not of available status gets no ride but an absent row,
    // so it still takes a serial and a live-state key in AssignLiveStatePlaces.
    if (e->fStatus != qtnRlvStatusAvailable && !e->HasAnyLocalVideo()) {
      // Its row, with its video at hand: what it owns stays its own.
      const auto route = e->GetRouteData();
      // The identity of that row is made from its SKU, the route's length and the distance of its
      // last record (0 for a route without records).
      const float stop = route->Count() > 0 ? route->GetRecord(route->Count() - 1).Distance : 0.0f;
      AddAbsentRow(e->fName, "video",
                   TqtnRideLogDef::ComputeIdentity(
                       {TqtnRideLogDefPart::Create(e->fSku.ToAnsi(), route->Length(), 0.0f, stop)}));
      continue;
    }
    fLocalEntries.push_back(e);
    auto ride = NewRide();
    ride->SetSingleVideo(true);
    ride->BeginBuild();
    ride->SetName(e->fName);
    ride->SetFriendlyName(e->fFriendlyName);
    ride->SetDescription(e->fDescription);
    try {
      // A name that yields no SKU gives the ride an empty SKU text rather than failing the build.
      ride->SetSkuText(TqtnSkuRec::FromFileName(e->fName).ToString());
    } catch (const std::exception&) {
      ride->SetSkuText("");
    }
    ride->AddPart(e);
    ride->EndBuild();
    ride->Recalculate();
    AddRide(std::move(ride));
  }
  const fs::path local = GetLocalCatalogueFileName();
  std::error_code ec;
  // A local catalogue file, where one exists, is read instead of the shipped one.
  ReadRidesFile(fs::exists(local, ec) ? local : GetCatalogueFileName(), true);
  fUserRidesReport = TqtnUserRidesReport{};
  fUncopiedUserRidesFile.clear();
  fUncopiedUserRides.clear();
  ReadRidesFile(GetUserRidesFileName(), false);
  // The report is reset before the rider's file is read, so its damage flag speaks of this reading
  // only.
  fUserRidesReportUntold = fUserRidesReport.Damaged();
  // The rider's rows as the file holds them (in file order, before the sort).
  std::vector<const TqtnRlvRide*> own;
  for (const auto& ride : fRides)
    if (!ride->SingleVideo() && !ride->CatalogueRide()) own.push_back(ride.get());
  // Journals are resolved before the live-state keys are assigned, so parked files are back at a
  // place a row can claim; SetAsideOlderRides then skips only folders whose journal is still
  // unresolved.
  ResolveLiveStateMoves({RowsDigestOf(own), fFiledText});
  std::stable_sort(fRides.begin(), fRides.end(),
                   [](const auto& aA, const auto& aB) { return CompareUpper(aA->Name(), aB->Name()) < 0; });
  AssignLiveStatePlaces();
  SetAsideOlderRides();
  // AddRide marks the rides modified, so a fresh build clears the flag once it is done.
  fUserRidesModified = false;
  ApplyFilter(fFilter);
}

void TqtnRlvDir::AddAbsentRow(std::string aName, std::string_view aTag, std::optional<TqtnRideIdentity> aIdentity) {
  TFiledRow row;
  row.Name = std::move(aName);
  row.Row.Tag = std::string(aTag);
  row.Row.Identity = aIdentity;
  // Absent rows take serials from the same counter as rides, so the sort by serial puts them among
  // the rides in reading order.
  row.Row.Serial = ++fLastRowSerial;
  fAbsentRows.push_back(std::move(row));
}

void TqtnRlvDir::SetAsideOlderRides() {
  std::set<std::string> keys;
  // With an empty folder the live file path is just the file name, which is compared with the
  // names listed in each folder.
  for (const TFiledRow& row : fFiledRows) keys.insert(TqtnRideLog::LiveFilePath({}, row.Row.Key).string());
  std::string told;
  for (const fs::path& folder : LiveStateFolders()) {
    // A set-aside folder that cannot be used is named at every start, with
    // what mends it, until it is mended.
    struct stat st {};
    // lstat does not follow links, so a link named set_aside also counts as present and is
    // checked.
    if (::lstat((folder / TqtnLiveStateSave::SetAsideFolderName).c_str(), &st) == 0)
      if (std::string refusal = TqtnLiveStateSave::SetAsideRefusal(folder); !refusal.empty()) {
        // The refusal starts a sentence here, so its first letter is raised.
        refusal[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(refusal[0])));
        told += "\n\n" + refusal + ".";
      }
    // A stamped folder was already cleared at an earlier start.
    if (TqtnLiveStateFiles::Stamped(folder)) continue;
    // A journal not resolved yet: its parked rides are rows' own.
    if (TqtnLiveStateSave::HasJournal(folder)) continue;
    std::string kept, failed;
    for (const std::string& name : TqtnLiveStateFiles::RideStateFiles(folder)) {
      if (keys.count(name)) continue;
      try {
        const fs::path aside = TqtnLiveStateSave::SetAside(folder, folder / name, name);
        kept += (kept.empty() ? ": \"" : ", \"") + name + "\" " +
                (aside.empty() ? std::string("(of fewer points than a ride can be continued with: not kept)")
                               : "(as \"" + aside.string() + "\")");
      } catch (const std::exception& e) {
        failed = e.what();
        // The first failure stops this folder; it is then left unstamped, so the remaining files
        // are tried again at the next start.
        break;
      }
    }
    if (!kept.empty() || !failed.empty())
      told += "\n\nAn older version of the program left unfinished rides in \"" + folder.string() +
              "\" under names that no ride has now, so that a ride could have continued another's; " +
              (kept.empty() ? std::string() : "they are set aside, kept for you" + kept) +
              (failed.empty() ? "."
                              : (kept.empty() ? "" : "; ") + std::string("the others are left as they are until ") +
                                    "they can be set aside: " + failed + ".");
    if (!failed.empty()) continue;
    try {
      TqtnLiveStateFiles::Stamp(folder);
    } catch (const std::exception&) {
      // Stamped at a later start.
    }
  }
  // Each folder's text starts with a blank line; when it opens the message, those two characters
  // are dropped.
  if (!told.empty()) fLiveStateMessage += fLiveStateMessage.empty() ? told.substr(2) : told;
}

// Rows of one name (a catalogue ride named like one of the rider's, a name
// the rides file lists twice) must not share the live file of their
// unfinished rides, and none may be renamed (peers and the rides file know
// rides by name). The first of the rider's own rows of the name, else the
// first row, keeps the file of the name, which a ride of that name always
// had; every other row gets its place among the rows of that name and
// source, which names a file of its own (TqtnRlvRide::LiveStateKey). The
// rows are in reading order within a name (the sort of a build is
// stable): the single videos, the catalogue's rides, then the rider's,
// each in file order, so a row keeps its file from one reading to the next
// while the files list the same rides.
void TqtnRlvDir::KeyLiveStates(std::vector<TFiledRow>& aRows) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> rowsOfName;
  for (std::size_t i = 0; i < aRows.size(); ++i) rowsOfName[aRows[i].Name].push_back(i);
  for (auto& [name, rows] : rowsOfName) {
    // The keeper is the first row the rider owns, else the first row of the name.
    const auto own = std::find_if(rows.begin(), rows.end(), [&aRows](std::size_t aRow) { return aRows[aRow].Own; });
    const std::size_t keeper = own != rows.end() ? *own : rows.front();
    std::map<std::string_view, std::int32_t> placesTaken;
    for (const std::size_t row : rows) {
      TFiledRow& r = aRows[row];
      // Places count per source tag and the keeper uses one too: for "A" as a catalogue row and
      // two of the rider's rows, the first rider row keeps "A", the catalogue row gets place 0 of
      // its tag, and the second rider row place 1 of its own.
      const std::int32_t place = placesTaken[r.Row.Tag]++;
      // A name with a single row always keeps the name as its key, whatever its tag.
      r.Place = rows.size() == 1 || row == keeper ? -1 : place;
      r.Row.Key = r.Place < 0 ? r.Name : TqtnRlvRide::LiveStateKeyOf(r.Name, r.Row.Tag, r.Place);
    }
  }
}

TqtnRlvDir::TRidesBySerial TqtnRlvDir::RidesBySerial() const {
  TRidesBySerial rides;
  // Rows are matched to rides by serial, which AddRide gives each ride from a counter, so serials
  // do not repeat.
  for (const auto& ride : fRides) rides[ride->RowSerial()] = ride.get();
  return rides;
}

TqtnRlvRide* TqtnRlvDir::StillListed(const TRidesBySerial& aRides, const TFiledRow& aRow) {
  const auto it = aRides.find(aRow.Row.Serial);
  // A row refers to its ride only while the ride still has the row's name, so a renamed ride is no
  // longer its row's.
  return it != aRides.end() && it->second->Name() == aRow.Name ? it->second : nullptr;
}

void TqtnRlvDir::TakeReading(std::vector<TFiledRow> aRows) {
  fFiledRows = std::move(aRows);
  // Asked at every choice of a ride: worked out once a reading (the rows'
  // names may be megabytes long).
  std::vector<std::pair<std::string, std::string>> own;
  for (const TFiledRow& row : fFiledRows)
    if (row.Own) own.emplace_back(row.Name, row.Digest);
  fFiledRowsDigest = TqtnLiveStateSave::RowsDigest(std::move(own));
  const TRidesBySerial rides = RidesBySerial();
  for (const TFiledRow& row : fFiledRows)
    if (TqtnRlvRide* ride = StillListed(rides, row)) ride->SetLiveStatePlace(row.Place);
}

std::map<std::string, std::vector<TqtnLiveStateRow>, std::less<>> TqtnRlvDir::LiveStateRowsOf(
    const std::string_view* aName) const {
  const TRidesBySerial rides = RidesBySerial();
  std::map<std::string, std::vector<TqtnLiveStateRow>, std::less<>> rows;
  std::set<std::pair<std::string_view, std::uint64_t>> filed;
  // Filed rows come first within each name, each marked filed with its identity at filing and,
  // where its ride is still listed, the ride's identity now.
  for (const TFiledRow& row : fFiledRows) {
    if (aName && row.Name != *aName) continue;
    std::vector<TqtnLiveStateRow>& ofName = rows[row.Name];
    ofName.push_back(row.Row);
    ofName.back().Filed = true;
    ofName.back().FiledIdentity = row.Row.Identity;
    filed.emplace(row.Name, row.Row.Serial);
    if (const TqtnRlvRide* ride = StillListed(rides, row)) ofName.back().Identity = ride->RowIdentity();
  }
  // Rides added since the reading, which no filed row has under their name and serial, follow with
  // their own keys.
  for (const auto& ride : fRides)
    if ((!aName || ride->Name() == *aName) && !filed.count({ride->Name(), ride->RowSerial()}))
      rows[ride->Name()].push_back(
          {ride->LiveStateKey(), std::string(ride->SourceTag()), ride->RowIdentity(), ride->RowSerial()});
  return rows;
}

std::vector<TqtnLiveStateRow> TqtnRlvDir::LiveStateRows(std::string_view aName) const {
  // Only the rows of aName are built, and a name without rows gives an empty list.
  auto rows = LiveStateRowsOf(&aName);
  const auto it = rows.find(aName);
  return it == rows.end() ? std::vector<TqtnLiveStateRow>{} : std::move(it->second);
}

std::vector<TqtnRlvDir::TFiledRow> TqtnRlvDir::NextReading() const {
  std::vector<TFiledRow> next;
  // The videos' and the catalogue's rows come back as their files have
  // them (those files are not written), whatever was done to them here.
  for (const TFiledRow& row : fFiledRows)
    if (!row.Own) next.push_back(row);
  // The rider's rides follow, each unkeyed with place -1, in the current order of fRides;
  // KeyLiveStates then keys them as the next reading would.
  for (const auto& ride : fRides)
    if (!ride->SingleVideo() && !ride->CatalogueRide())
      next.push_back({ride->Name(),
                      {{}, std::string(ride->SourceTag()), ride->RowIdentity(), ride->RowSerial()},
                      true,
                      -1,
                      ride->RowDigestBytes()});
  KeyLiveStates(next);
  return next;
}

void TqtnRlvDir::AssignLiveStatePlaces() {
  // The absent rows count as rows too, so they hold their places among rows of their name.
  std::vector<TFiledRow> rows = fAbsentRows;
  for (const auto& ride : fRides)
    rows.push_back({ride->Name(),
                    {{}, std::string(ride->SourceTag()), ride->RowIdentity(), ride->RowSerial()},
                    !ride->SingleVideo() && !ride->CatalogueRide(),
                    -1,
                    ride->RowDigestBytes()});
  // In reading order (the order the rows were added in), so that a row's
  // key is the same whether the videos of others are at hand or not.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TFiledRow& aA, const TFiledRow& aB) { return aA.Row.Serial < aB.Row.Serial; });
  KeyLiveStates(rows);
  TakeReading(std::move(rows));
}

std::vector<fs::path> TqtnRlvDir::LiveStateFolders() const {
  std::vector<fs::path> folders;
  // Without a data folder there are no live-state folders.
  if (!fFolders || fFolders->DataDirectory().empty()) return folders;
  std::error_code ec;
  const fs::path users = fFolders->DataDirectory() / "users";
  for (fs::directory_iterator it(users, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code statError;
    const fs::path folder = it->path() / "ride_state";
    // symlink_status does not follow links, so a user folder or ride_state folder that is a link
    // is skipped.
    if (fs::is_directory(fs::symlink_status(it->path(), statError)) &&
        fs::is_directory(fs::symlink_status(folder, statError)))
      folders.push_back(folder);
  }
  return folders;
}

std::vector<TqtnLiveStateMove> TqtnRlvDir::LiveStateMoves(const fs::path& aFolder,
                                                          const std::vector<TFiledRow>& aNext) const {
  std::map<std::string_view, std::vector<const TqtnLiveStateRow*>> nextOfName;
  // The next reading's rows are grouped by name through views of aNext's names, valid while aNext
  // lives.
  for (const TFiledRow& row : aNext) nextOfName[row.Name].push_back(&row.Row);
  const auto rowsOfName = LiveStateRowsOf(nullptr);
  TqtnLiveStateFiles files(aFolder, FiledRidesFile());
  std::vector<TqtnLiveStateMove> moves;
  for (const auto& [name, rows] : rowsOfName) {
    static const std::vector<const TqtnLiveStateRow*> none;
    const auto found = nextOfName.find(name);
    const std::vector<const TqtnLiveStateRow*>& next = found == nextOfName.end() ? none : found->second;
    std::vector<TqtnLiveStatePlace> places;
    for (const TqtnLiveStateRow* row : next) {
      const auto it = std::find_if(rows.begin(), rows.end(),
                                   [row](const TqtnLiveStateRow& aRow) { return aRow.Serial == row->Serial; });
      // A next row is given a place only where a current row of its name has its serial; the place
      // records that row's position with its next key and identity.
      if (it != rows.end()) places.push_back({static_cast<std::size_t>(it - rows.begin()), row->Key, row->Identity});
    }
    // A name one row has before and after, under one key: nothing moves.
    if (rows.size() == 1 && places.size() == 1 && rows[0].Key == places[0].Key) continue;
    // A name absent from the next reading gives no places, so Plan handles rows the save deletes
    // or renames.
    std::vector<TqtnLiveStateMove> ofName = files.Plan(name, rows, places);
    moves.insert(moves.end(), ofName.begin(), ofName.end());
  }
  return moves;
}

void TqtnRlvDir::ResolveLiveStateMoves(const TqtnRidesFileState& aNow) {
  // The message is cleared here and SetAsideOlderRides later adds to it, so this must run first in
  // a build.
  fLiveStateMessage.clear();
  for (const fs::path& folder : LiveStateFolders()) {
    std::string told;
    try {
      told = TqtnLiveStateSave::Kept(TqtnLiveStateSave::Resolve(folder, aNow, fLiveStateSaveObserver));
    } catch (const std::exception& e) {
      // A journal that is not the program's own is left as it is: the
      // rider is told where it is, and a save that would move files says so.
      told = std::string("; ") + e.what();
    }
    if (!told.empty()) fLiveStateMessage += told;
  }
  if (!fLiveStateMessage.empty())
    fLiveStateMessage = "Not every unfinished ride of an earlier save of your rides is in place" +
                        fLiveStateMessage + ".";
}

std::string TqtnRlvDir::RowsDigestOf(const std::vector<const TqtnRlvRide*>& aRides) {
  std::vector<std::pair<std::string, std::string>> rows;
  // The pairs keep the given order, which counts only among rows of one name.
  for (const TqtnRlvRide* ride : aRides) rows.emplace_back(ride->Name(), ride->RowDigestBytes());
  return TqtnLiveStateSave::RowsDigest(std::move(rows));
}

std::string TqtnRlvDir::FiledRowsDigest() const {
  // The digest of the rider's rows at the last reading or successful save, not of the rides as
  // they are now.
  return fFiledRowsDigest;
}

// --- catalogue: look-ups -----------------------------------------------------------

const TqtnRlvDirEntryPtr TqtnRlvDir::GetEntry(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= EntryCount())
    throw std::out_of_range("TqtnRlvDir.GetEntry: range error (" + std::to_string(aIndex) + "/" +
                            std::to_string(EntryCount()) + ")");
  return fEntries[static_cast<std::size_t>(aIndex)];
}

const TqtnRlvDirEntryPtr TqtnRlvDir::GetLocalEntry(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= LocalEntryCount())
    throw std::out_of_range("TqtnRlvDir.GetLocalEntry: range error (" + std::to_string(aIndex) + "/" +
                            std::to_string(LocalEntryCount()) + ")");
  return fLocalEntries[static_cast<std::size_t>(aIndex)];
}

const TqtnRlvDirEntryPtr TqtnRlvDir::GetEntryBySkuOrder(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= EntryCount())
    throw std::out_of_range("TqtnRlvDir.GetEntryBySkuOrder: range error (" + std::to_string(aIndex) + "/" +
                            std::to_string(EntryCount()) + ")");
  return fEntriesBySku[static_cast<std::size_t>(aIndex)];
}

const TqtnRlvDirEntry* TqtnRlvDir::EntryOfSkuIndex(std::int32_t aSkuIndex) const {
  if (!TqtnSkuRec::IsValidIndex(aSkuIndex)) return nullptr;
  // A valid index can still give null when no route file holds that slot.
  return fEntryTable[static_cast<std::size_t>(aSkuIndex)];
}

bool TqtnRlvDir::FindEntryByName(std::string_view aName, std::int32_t& aIndex) const {
  const std::string key = qtnUpperText(aName);
  // The search needs fEntries sorted by upper-cased name (SortEntries); aIndex is the insertion
  // point even when nothing matches.
  const auto it = std::lower_bound(fEntries.begin(), fEntries.end(), key,
                                   [](const auto& aE, const std::string& aKey) { return qtnUpperText(aE->fName) < aKey; });
  aIndex = static_cast<std::int32_t>(it - fEntries.begin());
  return it != fEntries.end() && qtnUpperText((*it)->fName) == key;
}

bool TqtnRlvDir::FindLocalEntryByName(std::string_view aName, std::int32_t& aIndex) {
  // Sorted on every call so the binary search holds whatever order the list was filled in; this is
  // why the method is not const.
  std::stable_sort(fLocalEntries.begin(), fLocalEntries.end(),
                   [](const auto& aA, const auto& aB) { return CompareUpper(aA->fName, aB->fName) < 0; });
  const std::string key = qtnUpperText(aName);
  const auto it = std::lower_bound(fLocalEntries.begin(), fLocalEntries.end(), key,
                                   [](const auto& aE, const std::string& aKey) { return qtnUpperText(aE->fName) < aKey; });
  aIndex = static_cast<std::int32_t>(it - fLocalEntries.begin());
  return it != fLocalEntries.end() && qtnUpperText((*it)->fName) == key;
}

bool TqtnRlvDir::FindEntryBySku(std::string_view aSkuText, std::int32_t& aIndex) const {
  // The key is the SkuValue of the parsed text, the same value fEntriesBySku is sorted by; aIndex
  // is the insertion point on a miss.
  const std::int32_t key = SkuValue(TqtnSkuRec::FromString(aSkuText));
  const auto it = std::lower_bound(fEntriesBySku.begin(), fEntriesBySku.end(), key,
                                   [](const auto& aE, std::int32_t aKey) { return SkuValue(aE->fSku) < aKey; });
  aIndex = static_cast<std::int32_t>(it - fEntriesBySku.begin());
  return it != fEntriesBySku.end() && SkuValue((*it)->fSku) == key;
}

bool TqtnRlvDir::FindFirstSegmentOfSku(std::string_view aSkuText, std::int32_t& aIndex) const {
  // The list must be sorted by SKU text; the first match is the start of that SKU's run.
  const auto it = std::lower_bound(fSegmentDefs.begin(), fSegmentDefs.end(), aSkuText,
                                   [](const auto& aS, std::string_view aKey) { return aS->SkuText() < aKey; });
  aIndex = static_cast<std::int32_t>(it - fSegmentDefs.begin());
  return it != fSegmentDefs.end() && (*it)->SkuText() == aSkuText;
}

bool TqtnRlvDir::GetRouteRecordAt(std::int32_t aSkuIndex, float aDistance, TqtnRlvRecord& aRecord) const {
  const TqtnRlvDirEntry* entry = EntryOfSkuIndex(aSkuIndex);
  if (!entry) return false;
  const auto route = entry->GetRouteData();
  if (route->Count() == 0) return false;
  // Only an overlong distance is clamped, to the route's length; the route is loaded here on first
  // use.
  aRecord = route->GetRecordAt(std::min(aDistance, route->Length()));
  return true;
}

// --- catalogue: rides ----------------------------------------------------------------

TqtnRlvRide& TqtnRlvDir::GetRide(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= RideCount())
    throw std::out_of_range("TqtnRlvDir.GetRide: range error (" + std::to_string(aIndex) + "/" +
                            std::to_string(RideCount()) + ")");
  return *fRides[static_cast<std::size_t>(aIndex)];
}

// The new ride refers to this catalogue but is not in it until AddRide.
std::unique_ptr<TqtnRlvRide> TqtnRlvDir::NewRide() { return std::make_unique<TqtnRlvRide>(this); }

TqtnRlvRide& TqtnRlvDir::AddRide(std::unique_ptr<TqtnRlvRide> aRide) {
  // A null ride is replaced by a new one, so a ride is always added.
  if (!aRide) aRide = NewRide();
  aRide->SetRowSerial(++fLastRowSerial);
  fRides.push_back(std::move(aRide));
  fUserRidesModified = true;
  return *fRides.back();
}

std::int32_t TqtnRlvDir::IndexOfRide(const TqtnRlvRide* aRide) const {
  for (std::size_t i = 0; i < fRides.size(); ++i)
    if (fRides[i].get() == aRide) return static_cast<std::int32_t>(i);
  return -1;
}

void TqtnRlvDir::DeleteRide(const TqtnRlvRide* aRide) {
  const std::int32_t i = IndexOfRide(aRide);
  if (i >= 0) DeleteRideAt(i);
}

void TqtnRlvDir::DeleteRideAt(std::int32_t aIndex) {
  // GetRide checks the index and raises out_of_range before anything is removed.
  GetRide(aIndex);
  const TqtnRlvRide* ride = fRides[static_cast<std::size_t>(aIndex)].get();
  // The filtered list must not keep a freed ride.
  fFilteredRides.erase(std::remove(fFilteredRides.begin(), fFilteredRides.end(), ride), fFilteredRides.end());
  fRides.erase(fRides.begin() + aIndex);
  fUserRidesModified = true;
}

void TqtnRlvDir::SaveUserRides() {
  // Raised before anything is written or moved.
  if (SameFolder(fVideoFolder, fDataFolder))
    throw std::runtime_error("TqtnRlvDir.SaveUserRides: the video folder must not be the route folder: " +
                             fVideoFolder.string());
  const fs::path file = GetUserRidesFileName();
  // A damaged rides file is copied before it is saved over; a name still set after
  // KeepDamagedUserRides means no copy was kept, and the save stops.
  if (!fUncopiedUserRidesFile.empty()) {
    // The damaged file is the only place of the rides the build left out.
    KeepDamagedUserRides(fUncopiedUserRidesFile, fUncopiedUserRides);
    if (!fUncopiedUserRidesFile.empty())
      throw std::runtime_error("TqtnRlvDir.SaveUserRides: " + file.string() +
                               " is damaged and no copy of it could be kept (" + fUserRidesReport.CopyError +
                               "); it is not saved over, so that the rides it holds are not lost");
  }
  // The next reading is worked out before the write, as the rows the written text will give.
  std::vector<TFiledRow> next = NextReading();
  const std::string text = UserRidesText();
  std::vector<const TqtnRlvRide*> own;
  for (const auto& ride : fRides)
    if (!ride->SingleVideo() && !ride->CatalogueRide()) own.push_back(ride.get());
  // What the rides file holds now: its rows as last read or saved, its bytes as they are.
  const TqtnRidesFileState before{FiledRowsDigest(), TqtnLiveStateSave::FileStamp(file)};
  // The rows after the save are the rider's rides in their current order.
  TqtnLiveStateSave save(file, text, before, RowsDigestOf(own), fLiveStateSaveObserver);
  // Earlier saves' rides set aside instead of their places: told with this save.
  std::vector<TqtnLiveStateMoveFailure> told;
  try {
    // A save of what the file holds gives the last reading again: nothing moves.
    for (const fs::path& folder : save.Unchanged() ? std::vector<fs::path>{} : LiveStateFolders()) {
      // Nothing moves before it is known that a ride this save sets aside has where to go.
      const std::string refusal = TqtnLiveStateSave::SetAsideRefusal(folder);
      if (!refusal.empty() && TqtnLiveStateSave::HasJournal(folder)) throw std::runtime_error(refusal);
      // An earlier save's journal that the rides file no longer decides
      // has its rides set aside: this save writes rows of its own.
      const std::vector<TqtnLiveStateMoveFailure> left =
          TqtnLiveStateSave::Resolve(folder, before, fLiveStateSaveObserver, true);
      // A blocking failure raises before this save parks anything, so earlier parked files are
      // never mixed with new ones.
      if (TqtnLiveStateSave::Blocks(left))
        throw std::runtime_error("an earlier save's unfinished rides are not all in place" +
                                 TqtnLiveStateSave::Kept(left));
      told.insert(told.end(), left.begin(), left.end());
      std::vector<TqtnLiveStateMove> moves = LiveStateMoves(folder, next);
      // A refused set-aside folder only stops the save when one of its moves sets a ride aside.
      if (!refusal.empty() &&
          std::any_of(moves.begin(), moves.end(), [](const TqtnLiveStateMove& aMove) { return aMove.Aside; }))
        throw std::runtime_error(refusal);
      save.Add(folder, std::move(moves));
    }
    // Any failure up to here, including Prepare's, reaches the rider with the earlier saves'
    // set-aside rides appended.
    save.Prepare();
  } catch (const std::exception& e) {
    throw std::runtime_error(
        std::string("TqtnRlvDir.SaveUserRides: the rides are not saved, so that each ride keeps its own unfinished "
                    "ride: ") +
        e.what() + TqtnLiveStateSave::Kept(told));
  }
  std::exception_ptr writeError;
  // An exception of the write is caught into writeError, so the moves' failures are still
  // gathered.
  std::vector<TqtnLiveStateMoveFailure> left = save.Commit([&] { WriteUserRides(file, text); }, writeError);
  // The reading and the text's stamp change only when the file holds the text, so a failed write
  // leaves the last reading for the next save.
  if (save.Committed()) {
    TakeReading(std::move(next));
    fFiledText = TqtnLiveStateSave::TextStamp(text);
  }
  // Earlier saves' failures are reported before this save's.
  left.insert(left.begin(), told.begin(), told.end());
  // With nothing else to tell, the write's own exception goes out unchanged, keeping its type.
  if (writeError && left.empty()) std::rethrow_exception(writeError);
  if (writeError) {
    try {
      // Only exceptions derived from std::exception get the kept files appended; any other type
      // leaves the catch unmatched and goes out as it was.
      std::rethrow_exception(writeError);
    } catch (const std::exception& e) {
      throw std::runtime_error(e.what() + TqtnLiveStateSave::Kept(left));
    }
  }
  // The file is written, yet a parked ride or an unresolved journal is reported through this
  // exception type.
  if (TqtnLiveStateSave::Blocks(left))
    throw EqtnRidesSavedMovesPending(
        "TqtnRlvDir.SaveUserRides: the rides are saved, but not every unfinished ride is with its ride yet" +
        TqtnLiveStateSave::Kept(left) + ". Until then each ride continues its own from where it is kept.");
  // Rides set aside instead of their places block nothing, but the rider is still told where they
  // are kept.
  if (!left.empty())
    throw EqtnRidesSavedMovesPending("TqtnRlvDir.SaveUserRides: the rides are saved" + TqtnLiveStateSave::Kept(left) +
                                     ".");
}

// --- other riders ---------------------------------------------------------------------

TqtnNetPeerStateDynArray TqtnRlvDir::PeersOfSku(std::int64_t aTime, std::int32_t aSkuIndex) const {
  // Without peer state there are no peers.
  if (!fPeerState) return {};
  return fPeerState->PeersOfSku(aTime, aSkuIndex);
}

TqtnNetPeerStateDynArray TqtnRlvDir::PeersOfSkus(std::int64_t aTime, const TqtnSkuIdxArray& aSkuIndexes) const {
  if (!fPeerState) return {};
  return fPeerState->PeersOfSkus(aTime, aSkuIndexes);
}

}  // namespace qtn
