#include "ridedata/rides/live_state_files.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "support/io/safe_file.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

constexpr const char* cTags[] = {"own", "catalogue", "video"};
// Longer than a name's part a live file's name keeps, leading dots and
// blanks included (TqtnRideLog::SafeFileComponent keeps at most 200 bytes).
constexpr std::size_t cLongName = 4096;

}  // namespace

TqtnLiveStateFiles::TqtnLiveStateFiles(fs::path aFolder, const TqtnRidesFileState& aNow) : fFolder(std::move(aFolder)) {
  std::error_code ec;
  for (fs::directory_iterator it(fFolder, ec), end; !ec && it != end; it.increment(ec))
    fNames.insert(it->path().filename().string());
  for (const auto& [seen, kept] : TqtnLiveStateSave::Pending(fFolder, aNow)) {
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
  // Each key's file name starts with the key's kept part, which a name
  // longer than that part gives all of its keys alike (a key of its first
  // bytes has it too): where no file starts with it, no key of the name
  // has a file, and no digest of a megabyte-long key is worked out.
  if (aName.size() > cLongName && aName.find_first_not_of(". ") < cLongName / 2) {
    const std::string start =
        TqtnRideLog::SafeFileComponentStart(TqtnRlvRide::LiveStateKeyOf(aName.substr(0, cLongName), cTags[0], 0));
    const auto next = fNames.lower_bound(start);
    if (next == fNames.end() || next->compare(0, start.size(), start) != 0) return fFilesOfName;
  }
  for (const char* tag : cTags) {
    for (std::int32_t place = 0; place < MostPlaces; ++place) {
      const fs::path file = FileOf(TqtnRlvRide::LiveStateKeyOf(aName, tag, place));
      if (Exists(file)) fFilesOfName.push_back(file);
    }
  }
  return fFilesOfName;
}

fs::path TqtnLiveStateFiles::FileHolding(std::string_view aName, const TqtnRideIdentity& aIdentity,
                                         const std::set<fs::path>& aTaken) {
  for (const fs::path& file : FilesOfName(aName)) {
    if (aTaken.count(file)) continue;
    const std::optional<TqtnRideIdentity>& identity = IdentityOf(file);
    if (identity && *identity == aIdentity) return file;
  }
  return {};
}

std::vector<TqtnLiveStateFiles::TOwned> TqtnLiveStateFiles::Owned(std::string_view aName,
                                                                  const std::vector<TqtnLiveStateRow>& aRows) {
  std::vector<TOwned> owned(aRows.size());
  std::set<fs::path> taken;
  // As the files were read: the file of a row's key, when it holds the
  // row's ride (or nothing readable: the row's resume moves it aside; or
  // the row's definition is not known: it keeps what it has).
  for (std::size_t i = 0; i < aRows.size(); ++i) {
    const fs::path file = FileOf(aRows[i].Key);
    if (!aRows[i].Filed || !Exists(file) || taken.count(file)) continue;
    const std::optional<TqtnRideIdentity>& identity = IdentityOf(file);
    if (aRows[i].FiledIdentity && identity && *identity != *aRows[i].FiledIdentity) continue;
    owned[i].Filed = file;
    taken.insert(file);
  }
  // Else the first file of the name that holds the row's ride and no row owns.
  for (std::size_t i = 0; i < aRows.size(); ++i) {
    if (!aRows[i].Filed || !owned[i].Filed.empty() || !aRows[i].FiledIdentity) continue;
    owned[i].Filed = FileHolding(aName, *aRows[i].FiledIdentity, taken);
    if (!owned[i].Filed.empty()) taken.insert(owned[i].Filed);
  }
  // The only row of a name is offered the file of its key whatever it holds.
  if (aRows.size() == 1 && aRows[0].Filed && owned[0].Filed.empty() && Exists(FileOf(aRows[0].Key)) &&
      !taken.count(FileOf(aRows[0].Key))) {
    owned[0].Filed = FileOf(aRows[0].Key);
    taken.insert(owned[0].Filed);
  }
  // The rows as they are now: a row's own, unless it was edited since (an
  // only row of its name keeps it across an edit, as always); else a file
  // of its definition now that no row owns.
  for (std::size_t i = 0; i < aRows.size(); ++i) {
    if (!owned[i].Filed.empty() && (aRows[i].Identity == aRows[i].FiledIdentity || aRows.size() == 1))
      owned[i].Now = owned[i].Filed;
  }
  for (std::size_t i = 0; i < aRows.size(); ++i) {
    if (!owned[i].Now.empty() || !aRows[i].Identity) continue;
    owned[i].Now = FileHolding(aName, *aRows[i].Identity, taken);
    if (!owned[i].Now.empty()) taken.insert(owned[i].Now);
  }
  if (aRows.size() == 1 && !aRows[0].Filed && owned[0].Now.empty() && Exists(FileOf(aRows[0].Key)) &&
      !taken.count(FileOf(aRows[0].Key)))
    owned[0].Now = FileOf(aRows[0].Key);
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
  const fs::path own = Owned(aName, aRows).at(aRow).Now;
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
  // The rows by their definitions in the next reading.
  std::vector<TqtnLiveStateRow> next = aRows;
  for (const TqtnLiveStatePlace& place : aNext) next.at(place.Row).Identity = place.Identity;
  const std::vector<TOwned> owned = Owned(aName, next);
  const auto rows = static_cast<std::int32_t>(aNext.size());
  std::set<fs::path> keep, staying, leaving, kept;
  for (const TqtnLiveStateRow& row : aRows) keep.insert(FileOf(row.Key));
  for (const TqtnLiveStatePlace& place : aNext) {
    keep.insert(FileOf(place.Key));
    if (!owned.at(place.Row).Now.empty()) kept.insert(owned.at(place.Row).Now);
  }
  std::vector<TqtnLiveStateMove> moves;
  for (std::size_t i = 0; i < aNext.size(); ++i) {
    const fs::path& own = owned.at(aNext[i].Row).Now;
    const fs::path target = FileOf(aNext[i].Key);
    if (own.empty()) continue;
    if (own == target) {
      staying.insert(own);
      continue;
    }
    moves.push_back({RealFile(own), target, std::string(aName), static_cast<std::int32_t>(i + 1), rows});
    leaving.insert(own);
  }
  // A row's own ride, as the files were read, that no row of the next
  // reading owns: the row was deleted, renamed or edited in the program,
  // and its ride is set aside.
  for (const TOwned& own : owned) {
    const fs::path& file = own.Filed;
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
  TqtnRidesFileState now;
  if (const TqtnRlvDir* dir = aRide.Dir()) {
    rows = dir->LiveStateRows(aRide.Name());
    now = dir->FiledRidesFile();
  }
  // The row the ride is, or was cloned from (a clone renamed since is a
  // ride of its own): judged by the ride's own definition, the one its log
  // is started with.
  std::size_t at = 0;
  while (at < rows.size() && (aRide.RowSerial() == 0 || rows[at].Serial != aRide.RowSerial())) ++at;
  if (at == rows.size())
    rows.push_back({aRide.LiveStateKey(), std::string(aRide.SourceTag()), aRide.RowIdentity(), aRide.RowSerial()});
  rows[at].Identity = aRide.RowIdentity();
  TqtnLiveStateFiles files(aFolder, now);
  // A folder that holds no ride yet is one this version keeps.
  if (!files.fNames.count(StampName) &&
      std::none_of(files.fNames.begin(), files.fNames.end(), TqtnLiveStateSave::RideStateName) &&
      !files.fNames.count(TqtnLiveStateSave::JournalName)) {
    std::error_code ec;
    try {
      if (fs::is_directory(fs::symlink_status(aFolder, ec))) Stamp(aFolder);
    } catch (const std::exception&) {
      // Stamped at the next reading of the rides, which finds nothing to set aside.
    }
  }
  return files.Choose(aRide.Name(), rows, at);
}

bool TqtnLiveStateFiles::Stamped(const fs::path& aFolder) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(aFolder / StampName, ec));
}

void TqtnLiveStateFiles::Stamp(const fs::path& aFolder) {
  static constexpr std::string_view text = "zelvo ride_state 2\n";
  yrn::yrnSafeReplaceFile(aFolder / StampName,
                          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
}

std::vector<std::string> TqtnLiveStateFiles::RideStateFiles(const fs::path& aFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(aFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (TqtnLiveStateSave::RideStateName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qtn
