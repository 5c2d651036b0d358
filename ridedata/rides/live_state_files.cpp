#include "ridedata/rides/live_state_files.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

constexpr const char* cTags[] = {"own", "catalogue", "video"};

}  // namespace

TqtnLiveStateFiles::TqtnLiveStateFiles(fs::path aFolder, const std::string& aRowsNow) : fFolder(std::move(aFolder)) {
  std::error_code ec;
  for (fs::directory_iterator it(fFolder, ec), end; !ec && it != end; it.increment(ec))
    fNames.insert(it->path().filename().string());
  for (const auto& [seen, kept] : TqtnLiveStateSave::Pending(fFolder, aRowsNow)) {
    if (!fNames.insert(seen.filename().string()).second) continue;  // a file took its place: never replaced
    fParked[fFolder / seen.filename()] = kept;
  }
}

fs::path TqtnLiveStateFiles::FileOf(std::string_view aKey) const { return TqtnRideLog::LiveFilePath(fFolder, aKey); }

bool TqtnLiveStateFiles::Exists(const fs::path& aFile) const { return fNames.count(aFile.filename().string()) > 0; }

fs::path TqtnLiveStateFiles::RealFile(const fs::path& aFile) const {
  const auto it = fParked.find(aFile);
  return it == fParked.end() ? aFile : it->second;
}

const std::optional<TqtnRideIdentity>& TqtnLiveStateFiles::IdentityOf(const fs::path& aFile) {
  auto it = fIdentities.find(aFile);
  if (it == fIdentities.end()) it = fIdentities.emplace(aFile, TqtnRideLog::LiveFileIdentity(RealFile(aFile))).first;
  return it->second;
}

const std::vector<fs::path>& TqtnLiveStateFiles::FilesOfName(std::string_view aName) {
  if (fListedName == aName) return fFilesOfName;
  fListedName = std::string(aName);
  fFilesOfName.clear();
  if (fNames.empty()) return fFilesOfName;
  const fs::path own = FileOf(aName);
  if (Exists(own)) fFilesOfName.push_back(own);
  for (const char* tag : cTags) {
    for (std::int32_t place = 0; place < MostPlaces; ++place) {
      const fs::path file = FileOf(TqtnRlvRide::LiveStateKeyOf(aName, tag, place));
      if (Exists(file)) fFilesOfName.push_back(file);
    }
  }
  return fFilesOfName;
}

std::vector<fs::path> TqtnLiveStateFiles::Owned(std::string_view aName, const std::vector<TqtnLiveStateRow>& aRows) {
  std::vector<fs::path> owned(aRows.size());
  std::set<fs::path> taken;
  // The file of a row's key, when it holds the row's ride (or nothing
  // readable: the row's resume moves it aside).
  for (std::size_t i = 0; i < aRows.size(); ++i) {
    const fs::path file = FileOf(aRows[i].Key);
    if (!Exists(file) || taken.count(file)) continue;
    const std::optional<TqtnRideIdentity>& identity = IdentityOf(file);
    if (identity && *identity != aRows[i].Identity) continue;
    owned[i] = file;
    taken.insert(file);
  }
  // Else the first file of the name that holds the row's ride and no row owns.
  for (std::size_t i = 0; i < aRows.size(); ++i) {
    if (!owned[i].empty()) continue;
    for (const fs::path& file : FilesOfName(aName)) {
      if (taken.count(file)) continue;
      const std::optional<TqtnRideIdentity>& identity = IdentityOf(file);
      if (!identity || *identity != aRows[i].Identity) continue;
      owned[i] = file;
      taken.insert(file);
      break;
    }
  }
  // The only row of a name is offered the file of its key whatever it holds.
  if (aRows.size() == 1 && owned[0].empty() && Exists(FileOf(aRows[0].Key))) owned[0] = FileOf(aRows[0].Key);
  return owned;
}

fs::path TqtnLiveStateFiles::FreeFile(std::string_view aName, std::string_view aTag,
                                      const std::set<fs::path>& aKeep) const {
  for (std::int32_t place = 0; place < MostPlaces; ++place) {
    const fs::path file = FileOf(TqtnRlvRide::LiveStateKeyOf(aName, aTag, place));
    if (!Exists(file) && !aKeep.count(file)) return file;
  }
  return {};
}

void TqtnLiveStateFiles::NoFreeFile(std::string_view aName) const {
  throw std::runtime_error("TqtnRideLog: no free ride-state file for a ride named \"" + std::string(aName) + "\" in " +
                           fFolder.string());
}

TqtnLiveStateChoice TqtnLiveStateFiles::Choose(std::string_view aName, const std::vector<TqtnLiveStateRow>& aRows,
                                              std::size_t aRow) {
  const fs::path own = Owned(aName, aRows).at(aRow);
  TqtnLiveStateChoice choice;
  if (!own.empty()) {
    choice.Resume = choice.Start = RealFile(own);
    return choice;
  }
  choice.Start = FileOf(aRows[aRow].Key);
  if (!Exists(choice.Start)) return choice;
  // The file of its key holds a ride that is not its own (another row's,
  // or one no row owns): the fresh start takes a free name, and the next
  // save takes it home.
  std::set<fs::path> keep;
  for (const TqtnLiveStateRow& row : aRows) keep.insert(FileOf(row.Key));
  choice.Start = FreeFile(aName, aRows[aRow].Tag, keep);
  if (choice.Start.empty()) NoFreeFile(aName);
  return choice;
}

std::vector<TqtnLiveStateMove> TqtnLiveStateFiles::Plan(std::string_view aName,
                                                        const std::vector<TqtnLiveStateRow>& aRows,
                                                        const std::vector<TqtnLiveStatePlace>& aNext) {
  const std::vector<fs::path> owned = Owned(aName, aRows);
  // The files the rows owned as the files were read.
  std::vector<TqtnLiveStateRow> filed;
  for (const TqtnLiveStateRow& row : aRows) {
    if (!row.Filed) continue;
    filed.push_back(row);
    filed.back().Identity = row.FiledIdentity;
  }
  const std::vector<fs::path> ownedThen = Owned(aName, filed);
  const auto rows = static_cast<std::int32_t>(aNext.size());
  std::set<fs::path> keep, staying, leaving, kept;
  for (const TqtnLiveStateRow& row : aRows) keep.insert(FileOf(row.Key));
  for (const TqtnLiveStatePlace& place : aNext) {
    keep.insert(FileOf(place.Key));
    if (!owned.at(place.Row).empty()) kept.insert(owned.at(place.Row));
  }
  std::vector<TqtnLiveStateMove> moves;
  for (std::size_t i = 0; i < aNext.size(); ++i) {
    const fs::path& own = owned.at(aNext[i].Row);
    const fs::path target = FileOf(aNext[i].Key);
    if (own.empty()) continue;
    if (own == target) {
      staying.insert(own);
      continue;
    }
    moves.push_back({RealFile(own), target, std::string(aName), static_cast<std::int32_t>(i + 1), rows});
    leaving.insert(own);
  }
  // A row's own ride that no row of the next reading owns: the row was
  // deleted, renamed or edited in the program, and its ride is set aside.
  for (const fs::path& file : ownedThen) {
    if (file.empty() || kept.count(file) || leaving.count(file)) continue;
    TqtnLiveStateMove aside{RealFile(file), {}, std::string(aName), 0, rows};
    aside.Aside = true;
    moves.push_back(std::move(aside));
    leaving.insert(file);
  }
  // What lies at a row's new place and is not its own goes out of its way.
  for (const TqtnLiveStatePlace& place : aNext) {
    const fs::path target = FileOf(place.Key);
    if (!Exists(target) || staying.count(target) || leaving.count(target)) continue;
    const fs::path aside = FreeFile(aName, aRows.at(place.Row).Tag, keep);
    if (aside.empty()) NoFreeFile(aName);
    keep.insert(aside);
    leaving.insert(target);
    moves.push_back({RealFile(target), aside, std::string(aName), 0, rows});
  }
  return moves;
}

TqtnLiveStateChoice TqtnLiveStateFiles::ChooseFor(const TqtnRlvRide& aRide, const fs::path& aFolder) {
  std::vector<TqtnLiveStateRow> rows;
  std::string rowsNow;
  if (const TqtnRlvDir* dir = aRide.Dir()) {
    rows = dir->LiveStateRows(aRide.Name());
    rowsNow = dir->FiledRowsDigest();
  }
  // The row the ride is, or was cloned from (a clone renamed since is a
  // ride of its own): judged by the ride's own definition, the one its log
  // is started with.
  std::size_t at = 0;
  while (at < rows.size() && (aRide.RowSerial() == 0 || rows[at].Serial != aRide.RowSerial())) ++at;
  if (at == rows.size())
    rows.push_back({aRide.LiveStateKey(), std::string(aRide.SourceTag()), aRide.Identity(), aRide.RowSerial()});
  rows[at].Identity = aRide.Identity();
  TqtnLiveStateFiles files(aFolder, rowsNow);
  return files.Choose(aRide.Name(), rows, at);
}

}  // namespace qtn
