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

TqtnLiveStateFiles::TqtnLiveStateFiles(fs::path aFolder) : fFolder(std::move(aFolder)) {
  std::error_code ec;
  for (fs::directory_iterator it(fFolder, ec), end; !ec && it != end; it.increment(ec))
    fNames.insert(it->path().filename().string());
}

fs::path TqtnLiveStateFiles::FileOf(std::string_view aKey) const { return TqtnRideLog::LiveFilePath(fFolder, aKey); }

bool TqtnLiveStateFiles::Exists(const fs::path& aFile) const { return fNames.count(aFile.filename().string()) > 0; }

const std::optional<TqtnRideIdentity>& TqtnLiveStateFiles::IdentityOf(const fs::path& aFile) {
  auto it = fIdentities.find(aFile);
  if (it == fIdentities.end()) it = fIdentities.emplace(aFile, TqtnRideLog::LiveFileIdentity(aFile)).first;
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

TqtnLiveStateChoice TqtnLiveStateFiles::Choose(std::string_view aName, const std::vector<TqtnLiveStateRow>& aRows,
                                              std::size_t aRow) {
  // Every row's own ride goes to the file of its key first, so that a ride
  // found elsewhere (left there by changes outside the program) is never
  // left at a file that later becomes another row's key.
  std::vector<std::string> keys;
  for (const TqtnLiveStateRow& row : aRows) keys.push_back(row.Key);
  MoveWithRows(aName, aRows, keys);
  const std::vector<fs::path> owned = Owned(aName, aRows);
  const fs::path home = FileOf(aRows.at(aRow).Key);
  TqtnLiveStateChoice choice;
  choice.Resume = owned[aRow];
  choice.Start = choice.Resume.empty() ? home : choice.Resume;
  if (!Exists(choice.Start) || choice.Start == choice.Resume) return choice;
  // The file of its key holds a ride no row owns (a renamed or deleted
  // ride's): kept under a free name; else, or when another row's ride is
  // there, the fresh start takes a free name.
  std::set<fs::path> keep;
  for (const TqtnLiveStateRow& row : aRows) keep.insert(FileOf(row.Key));
  const bool ownedByAnother = std::find(owned.begin(), owned.end(), home) != owned.end();
  if (!ownedByAnother) {
    const fs::path aside = FreeFile(aName, aRows[aRow].Tag, keep);
    if (!aside.empty() && Move(home, aside)) return choice;
  }
  choice.Start = FreeFile(aName, aRows[aRow].Tag, keep);
  if (choice.Start.empty())
    throw std::runtime_error("TqtnRideLog: no free ride-state file for a ride named \"" + std::string(aName) +
                             "\" in " + fFolder.string());
  return choice;
}

bool TqtnLiveStateFiles::Move(const fs::path& aFrom, const fs::path& aTo) {
  if (!TqtnRideLog::MoveLiveFile(aFrom, aTo)) return false;
  fNames.erase(aFrom.filename().string());
  fNames.insert(aTo.filename().string());
  fIdentities.erase(aFrom);
  fIdentities.erase(aTo);
  fListedName.reset();
  return true;
}

void TqtnLiveStateFiles::MoveWithRows(std::string_view aName, const std::vector<TqtnLiveStateRow>& aRows,
                                      const std::vector<std::string>& aNewKeys) {
  const std::vector<fs::path> owned = Owned(aName, aRows);
  std::set<fs::path> targets;
  for (const std::string& key : aNewKeys) targets.insert(FileOf(key));
  // Every file that moves goes to a free name first, so that rows that
  // swap places (or move up one after another) never meet; a file found
  // at a free name is still its row's by its definition.
  std::vector<fs::path> parked(aRows.size());
  for (std::size_t i = 0; i < aRows.size(); ++i) {
    const fs::path target = FileOf(aNewKeys.at(i));
    if (owned[i].empty() || owned[i] == target) continue;
    const fs::path park = FreeFile(aName, aRows[i].Tag, targets);
    if (!park.empty() && Move(owned[i], park)) parked[i] = park;
  }
  for (std::size_t i = 0; i < aRows.size(); ++i) {
    if (parked[i].empty()) continue;
    const fs::path target = FileOf(aNewKeys[i]);
    if (Exists(target)) {
      // No row owns it (a deleted or renamed ride's): kept under a free name.
      const fs::path aside = FreeFile(aName, aRows[i].Tag, targets);
      if (aside.empty() || !Move(target, aside)) continue;
    }
    Move(parked[i], target);
  }
}

TqtnLiveStateChoice TqtnLiveStateFiles::ChooseFor(const TqtnRlvRide& aRide, const fs::path& aFolder) {
  const TqtnRlvDir* dir = aRide.Dir();
  const TqtnRlvRide* self = nullptr;
  if (dir) {
    for (std::int32_t i = 0; i < dir->RideCount() && !self; ++i) {
      const TqtnRlvRide& row = dir->GetRide(i);
      // A clone renamed since it was made is a ride of its own.
      if (&row == &aRide || (aRide.RowSerial() != 0 && row.RowSerial() == aRide.RowSerial() &&
                             row.Name() == aRide.Name()))
        self = &row;
    }
  }
  const std::string& name = aRide.Name();
  std::vector<TqtnLiveStateRow> rows;
  std::size_t at = 0;
  if (dir) {
    for (std::int32_t i = 0; i < dir->RideCount(); ++i) {
      const TqtnRlvRide& row = dir->GetRide(i);
      if (row.Name() != name) continue;
      if (&row == self) at = rows.size();
      // The clone's own definition: the one its log is started with.
      rows.push_back(
          {row.LiveStateKey(), std::string(row.SourceTag()), &row == self ? aRide.Identity() : row.Identity()});
    }
  }
  if (!self) {
    at = rows.size();
    rows.push_back({aRide.LiveStateKey(), std::string(aRide.SourceTag()), aRide.Identity()});
  }
  TqtnLiveStateFiles files(aFolder);
  return files.Choose(name, rows, at);
}

}  // namespace qtn
