// Which live file (the log of an unfinished ride: "<key>.ride_state" in a
// rider's ride_state folder, TqtnRlvRide::LiveStateFile) a row of the ride
// list resumes, which one a fresh start of it writes, and where the files
// go when the rows are saved, so that rows of one name never take over
// each other's unfinished rides while rows of the name come and go:
// deleted, renamed, added or reordered in the program, in the rides file
// or by a catalogue update.
//
// The rows of a name are told apart by their keys (the first row of the
// name keeps the file of the name, every other one the file of its place)
// and by their ride definitions, which every live file holds in its
// header. Which row owns which file is judged by the rows as the rides
// files on disk have them (the last reading or save,
// TqtnRlvDir::LiveStateRows), each by its definition as its line there
// and its route files give it, whether its videos are at hand or not
// (TqtnRlvRide::RowIdentity):
// - a row owns the file of its key when that file holds its definition
//   (or cannot be read at all: the row's resume then moves the damaged
//   file aside, as it always did; or the row's definition is not known, a
//   route file of it being missing too: it keeps what it has);
// - a row that does not, owns the first file of its name that holds its
//   definition and no other row owns (its own ride, left at another place
//   when rows before it went or came outside the program);
// - a name only one row has is offered the file of its key, whatever it
//   holds, when no other file of the name holds its definition: what a ride
//   of its own name was always offered (also after its parts were edited).
// A row deleted, renamed or edited in the program keeps what it owned for
// itself until the edit is saved: no other row is offered or takes it, and
// undoing the edit gives it back. The row as it is now (edited, added, or
// renamed to the name since) resumes a file of its definition now that no
// row owns (its own fresh start at a free name). The files of a name are
// the ones of its keys in the ride_state folder; a ride a save set aside
// (in its folder "set_aside") is none of them, so no row is ever offered
// it. A row offered nothing starts afresh in the file of its key when
// there is none, else in a free file of its name that no row has as its
// key, so that a fresh start never writes over a file that is not its
// own. Choosing moves no file.
//
// Files follow rows only at a save of the rider's rides
// (TqtnRlvDir::SaveUserRides): Plan gives the moves that take each row's
// own file to the file of its key in the next reading, sets aside the
// ride each row the save deletes, renames or edits owned as the files were
// read (it is that row's, and no other row's), and moves whatever else lies
// at a row's new file (a ride no row owns: left by a change outside the
// program) out of the way, to a free file of the name;
// TqtnLiveStateSave makes them sound under a failure or a kill at any
// step. A file a live log holds open (the ride screen's chosen ride, or a
// ride in progress) moves too, so that no row is left behind at a free
// name while the file of its key holds a ride alike of a renamed or
// deleted row's: the log writes through its descriptor, and drops its file
// where it now is (TqtnRideLog::DeleteFile).
//
// A ride_state folder this version of the program keeps holds a stamp
// (StampName); one without it was kept by an older version, whose rides at
// a name that is no row's key are set aside once (TqtnRlvDir::BuildRides),
// and the folder is stamped then (an empty one at the first choice).
//
// Threads: UI thread (the folder is read when an object is made; nothing
// is shared).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ridedata/ridelog/ride_log_def.h"
#include "ridedata/rides/live_state_save.h"

namespace qtn {

class TqtnRlvRide;

// One row of a name, as the files know it. A definition is nullopt where
// it is not known (a part whose route file is missing too).
struct TqtnLiveStateRow {
  std::string Key;                          // TqtnRlvRide::LiveStateKey
  std::string Tag;                          // TqtnRlvRide::SourceTag
  std::optional<TqtnRideIdentity> Identity;  // of the ride's definition now (TqtnRlvRide::RowIdentity)
  std::uint64_t Serial = 0;                 // TqtnRlvRide::RowSerial; 0: none
  // A row of the reading (else added or renamed to the name since), and
  // its definition then.
  bool Filed = false;
  std::optional<TqtnRideIdentity> FiledIdentity{};
};

// A row of the next reading of the rides files: which of the rows now it
// is, its key and its definition then.
struct TqtnLiveStatePlace {
  std::size_t Row;
  std::string Key;
  std::optional<TqtnRideIdentity> Identity{};
};

struct TqtnLiveStateChoice {
  std::filesystem::path Resume;  // the unfinished ride offered; empty when none
  std::filesystem::path Start;   // where a fresh start writes
};

class TqtnLiveStateFiles {
 public:
  // Places of a tag looked at beyond the rows' own.
  static constexpr std::int32_t MostPlaces = 256;

  // The stamp of a ride_state folder this version keeps.
  static constexpr const char* StampName = ".version";

  // Lists aFolder (a missing folder holds no files). A file an unfinished
  // save left parked there is seen where it belongs by aNow, what the
  // rider's rides file holds (TqtnLiveStateSave::Pending).
  TqtnLiveStateFiles(std::filesystem::path aFolder, const TqtnRidesFileState& aNow);

  // What a row of a name owns: the file it owned as the files were read
  // (by its definition then; a row of the reading only), and the file the
  // row as it is now resumes (the same, unless the row was edited since;
  // by its definition now). Empty: none.
  struct TOwned {
    std::filesystem::path Filed;
    std::filesystem::path Now;
  };
  // What each of the rows of aName (in list order) owns.
  std::vector<TOwned> Owned(std::string_view aName, const std::vector<TqtnLiveStateRow>& aRows);
  // What row aRow of the rows of aName resumes and where it starts afresh;
  // moves nothing. Raises when every file name of its tag is taken.
  TqtnLiveStateChoice Choose(std::string_view aName, const std::vector<TqtnLiveStateRow>& aRows, std::size_t aRow);
  // The moves that take the file each row of the next reading (aNext, in
  // its order) owns, by its definition then, to the file of its key; that
  // set aside the file each row owned as the files were read where no row
  // of aNext owns it (the row deleted, renamed or edited); and that take
  // whatever else lies at a file of aNext's keys (a file of no row) to a
  // free file of the name that is no row's key. Raises when there is no
  // free file.
  std::vector<TqtnLiveStateMove> Plan(std::string_view aName, const std::vector<TqtnLiveStateRow>& aRows,
                                      const std::vector<TqtnLiveStatePlace>& aNext);

  // Choose for a ride of the catalogue or a clone of one: the rows of its
  // name are the catalogue's as the rides files have them
  // (TqtnRlvDir::LiveStateRows; the clone stands for the row it was made
  // from, else it is one row more).
  static TqtnLiveStateChoice ChooseFor(const TqtnRlvRide& aRide, const std::filesystem::path& aFolder);

  // Whether aFolder holds the stamp; writes it (synced; raises on failure).
  static bool Stamped(const std::filesystem::path& aFolder);
  static void Stamp(const std::filesystem::path& aFolder);
  // The ride-state files (TqtnLiveStateSave::RideStateName) aFolder holds.
  static std::vector<std::string> RideStateFiles(const std::filesystem::path& aFolder);

 private:
  std::filesystem::path FileOf(std::string_view aKey) const;
  bool Exists(const std::filesystem::path& aFile) const;
  // Where the file seen as aFile is (a parked file of an unfinished save).
  std::filesystem::path RealFile(const std::filesystem::path& aFile) const;
  const std::optional<TqtnRideIdentity>& IdentityOf(const std::filesystem::path& aFile);
  // The first file of the name, none of aTaken, that holds aIdentity.
  std::filesystem::path FileHolding(std::string_view aName, const TqtnRideIdentity& aIdentity,
                                    const std::set<std::filesystem::path>& aTaken);
  // The files of the name present: the name's own, then every tag's places.
  const std::vector<std::filesystem::path>& FilesOfName(std::string_view aName);
  // A file of aName and aTag that is not there and is none of aKeep.
  std::filesystem::path FreeFile(std::string_view aName, std::string_view aTag,
                                 const std::set<std::filesystem::path>& aKeep) const;
  [[noreturn]] void NoFreeFile(std::string_view aName) const;

  std::filesystem::path fFolder;
  std::set<std::string> fNames;  // file names in the folder
  std::map<std::filesystem::path, std::filesystem::path> fParked;  // seen as -> kept as
  std::map<std::filesystem::path, std::optional<TqtnRideIdentity>> fIdentities;
  std::optional<std::string> fListedName;  // of fFilesOfName
  std::vector<std::filesystem::path> fFilesOfName;
};

}  // namespace qtn
