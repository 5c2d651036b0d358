// The moves of unfinished rides (live files, "<key>.ride_state") that a
// save of the rider's rides makes, so that each file follows its row to
// the place the next reading of the rides files gives it, and a ride
// whose row the save deletes, renames or edits in the program is set
// aside (TqtnLiveStateFiles::Plan), kept sound whatever step fails and
// wherever the process dies by a small journal in each ride_state folder:
//   1. the journal ".moves" (written whole and synced) names the rows of
//      the rider's rides file before the save and the rows the save
//      writes (digests of their names and ride definitions, RowsDigest),
//      the bytes of that file before the save and of the text the save
//      writes (size and SHA-1, TextStamp), and each move as (parked name,
//      from, to) or (parked name, from) for a ride set aside;
//   2. every file that moves goes to its parked name (".parked-<n>", which
//      no ride's file can have, so no reading takes it for a ride's), and
//      the folder is synced;
//   3. the rides file is written (replaced whole, TqtnRlvDir::WriteUserRides);
//   4. each parked file goes to its new place, a ride set aside into the
//      folder "set_aside" of the ride_state folder (one of fewer than 11
//      written points, which no resume would keep, is deleted), the
//      folders are synced and the journal goes.
// Until step 3 is done every file is at its old place or parked; after
// it, parked or at its new place. So a journal is resolved by the rides
// file, wherever it is now (Resolve: at every reading of the rides and
// before the next save): where it holds the bytes the save wrote, each
// parked file goes to its new place, where it holds the bytes it held
// before the save, back to its old one; otherwise (changed by hand since,
// or found at another path) by its rows: the save's rows send the files
// to their new places, the rows before it back (where the two are the
// same, either is right: each row has a ride of its definition). A file
// holding neither moves nothing, and the rider is told which rides are
// kept where until it does. A parked ride whose place another file took
// meanwhile is set aside (kept, and named to the rider) rather than left
// parked. Until a journal is resolved a reading sees each parked file
// where it belongs (Pending); a ride set aside is seen by no row. A save
// whose text the rides file already holds moves nothing: its next
// reading is the last one.
//
// The folder set_aside is used only where it is a real folder that no
// other user could have written, nor any folder on its way
// (yrnOthersCouldHaveWritten): else nothing is moved into it, and
// SetAsideRefusal names it and the command that mends it.
//
// A journal is the program's own only when it reads whole, its parked
// names are ".parked-<n>" and its places ride-state files of its folder
// (older journals: one without the bytes of the rides file is resolved by
// its rows alone; one that names the rides file by its path and the SHA-1
// of the saved text is resolved by that file, read only where it is a
// regular file, without waiting). Any other journal moves nothing:
// Resolve raises, saying where it is. A journal is removed only where it
// is still the file that was read.
//
// What a failure leaves: a step that fails before the rides file is
// written puts back what was parked (the save then raises, naming the
// ride; the rides file is untouched); a move that fails after it leaves
// that file parked and the journal in place for the next reading. A file
// is never replaced (TqtnRideLog::MoveLiveFile), and a ride of 11 points
// or more is never deleted.
//
// Threads: UI thread.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qtn {

// One file a save moves, within one ride_state folder.
struct TqtnLiveStateMove {
  std::filesystem::path From;
  std::filesystem::path To;  // empty for a ride set aside
  std::string Ride;       // the name of the rows
  std::int32_t Row = 0;   // the row it follows, 1-based among the rows of the name; 0: a file moved out of a row's way
  std::int32_t Rows = 0;  // rows of the name in the next reading
  // A ride whose row the save deletes, renames or edits: it goes to the
  // set-aside folder, where no row is offered it.
  bool Aside = false;
};

// A move that did not end where it belongs.
struct TqtnLiveStateMoveFailure {
  TqtnLiveStateMove Move;
  std::filesystem::path Parked;  // where the file is kept until the journal is resolved; empty: not kept parked
  std::string Reason;
  bool Back = false;  // it was going back to its old place (the rides file does not hold the save's text)
  // Its place was taken (another file is there), so the ride was set
  // aside instead: kept in SetAside (empty: it held fewer points than a
  // resume keeps, and is gone). Nothing is left to resolve of it.
  bool SetAsideInstead = false;
  std::filesystem::path SetAside{};
};

// What a rides file holds now, by which a journal of moves is resolved:
// the digest of its rows (TqtnLiveStateSave::RowsDigest) and the stamp of
// its bytes (TqtnLiveStateSave::TextStamp; "-" for no file; empty where it
// is not known).
struct TqtnRidesFileState {
  std::string Rows;
  std::string Text;
};

// The steps a test can watch, fail (by raising from the observer) or die at.
enum class TqtnLiveStateSaveStep {
  Journal,    // the journal of a folder is written
  Park,       // a file goes to its parked name
  ParkSync,   // a folder is synced after its files were parked
  Commit,     // the rides file is written
  Place,      // a parked file goes to its new place (or is set aside)
  Unpark,     // a parked file goes back to its old place
  PlaceSync,  // a folder is synced after its parked files went
  Done,       // the journal of a folder goes
};
using TqtnLiveStateSaveObserver = std::function<void(TqtnLiveStateSaveStep, const std::filesystem::path&)>;

class TqtnLiveStateSave {
 public:
  static constexpr const char* JournalName = ".moves";
  // Where the rides set aside are kept, in the ride_state folder.
  static constexpr const char* SetAsideFolderName = "set_aside";

  // A save of aText to aRidesFile; aBefore is what the rides file holds
  // before the save (its rows' digest, RowsDigest, and its bytes' stamp,
  // FileStamp), aRowsAfter the digest of the rows aText holds.
  TqtnLiveStateSave(std::filesystem::path aRidesFile, std::string aText, TqtnRidesFileState aBefore,
                    std::string aRowsAfter, TqtnLiveStateSaveObserver aObserver = {});

  // The digest of the rows of a rides file, each (name, its ride
  // definition's identity bytes), in file order: the order of rows of
  // different names does not count, as it gives them no other files.
  static std::string RowsDigest(std::vector<std::pair<std::string, std::string>> aRows);
  // The stamp of a rides file's bytes: "<size>:<SHA-1 in hex>".
  static std::string TextStamp(std::string_view aBytes);
  // The stamp of the file aFile holds now: "-" where there is none, empty
  // where it cannot be read as a regular file (opened without waiting).
  static std::string FileStamp(const std::filesystem::path& aFile);
  // Why the folder set_aside of aFolder (a ride_state folder) cannot be
  // used, naming it and the command that mends it (every name quoted for
  // a shell); empty where it can: a real folder of this user's, or not made
  // yet, that no other user could have written, nor any folder on its way.
  static std::string SetAsideRefusal(const std::filesystem::path& aFolder);
  // Sets aFile (a ride of aFolder, a ride_state folder) aside under the
  // name aName (numbered when that is taken, never replacing a file), or
  // deletes it where it holds fewer written points than a resume keeps.
  // Returns where it went (empty: deleted). Raises where the set-aside
  // folder cannot be used (SetAsideRefusal) or the move fails.
  static std::filesystem::path SetAside(const std::filesystem::path& aFolder, const std::filesystem::path& aFile,
                                        const std::string& aName);
  // True when a failure of aFailures keeps something from being done (a
  // ride kept parked, a journal not resolved); a ride set aside instead of
  // its place does not.
  static bool Blocks(const std::vector<TqtnLiveStateMoveFailure>& aFailures);
  // ".parked-<n>"; a file name a ride's live file can have.
  static bool ParkedName(std::string_view aName);
  static bool RideStateName(std::string_view aName);

  // True when the rides file already holds the text: nothing is to move.
  bool Unchanged() const;
  // The moves of one folder (none of its files may be parked already).
  void Add(const std::filesystem::path& aFolder, std::vector<TqtnLiveStateMove> aMoves);
  // Steps 1 and 2. When one fails, what was parked is put back, and this
  // raises naming the ride (and, when a file could not be put back, where
  // it is kept until the next reading).
  void Prepare();
  // Step 3: aWrite writes the rides file (an exception of it goes to
  // aWriteError). Then step 4, or every file goes back when the rides file
  // does not hold the text. Returns the moves that did not end where they
  // belong.
  std::vector<TqtnLiveStateMoveFailure> Commit(const std::function<void()>& aWrite, std::exception_ptr& aWriteError);
  // After Commit: whether the rides file holds the text.
  bool Committed() const { return fCommitted; }

  // True when aFolder holds a journal of moves (of any kind).
  static bool HasJournal(const std::filesystem::path& aFolder);
  // Resolves the journal a save left in aFolder (nothing when there is
  // none) by aNow, what the rides file holds now: the files that could
  // not go where they belong stay parked and the journal stays (a file
  // whose place another file took is set aside instead); where the rides
  // file holds neither the save's rows nor those before it nothing moves,
  // and the failure (its Reason) tells which rides are kept where (with
  // aSetAsideIfNeither, as a save does, they are set aside instead).
  // Raises when the journal cannot be read or is not the program's own,
  // naming it; nothing moves then.
  static std::vector<TqtnLiveStateMoveFailure> Resolve(const std::filesystem::path& aFolder,
                                                        const TqtnRidesFileState& aNow,
                                                        const TqtnLiveStateSaveObserver& aObserver = {},
                                                        bool aSetAsideIfNeither = false);
  // The parked files of a journal in aFolder: (where it belongs, where it
  // is), by aNow as Resolve. None when there is no journal, it cannot be
  // read, or the rides file holds neither; a ride set aside is none.
  static std::vector<std::pair<std::filesystem::path, std::filesystem::path>> Pending(
      const std::filesystem::path& aFolder, const TqtnRidesFileState& aNow);

  // What the rider is told of a move: "the unfinished ride of "A" (ride 2
  // of the 3 of that name)".
  static std::string Describe(const TqtnLiveStateMove& aMove);
  // What the rider is told of the files left parked: where each is kept
  // and where it goes at the next reading ("; ..." per failure).
  static std::string Kept(const std::vector<TqtnLiveStateMoveFailure>& aFailures);

 private:
  struct TFolder {
    std::filesystem::path Folder;
    std::vector<TqtnLiveStateMove> Moves;
    std::vector<std::filesystem::path> Parked;  // per move; empty until parked
    bool Journal = false;                        // written
  };
  void Notify(TqtnLiveStateSaveStep aStep, const std::filesystem::path& aPath) const;
  void PrepareFolder(TFolder& aFolder);
  // Resolves the journals this save wrote; the failures, told in the
  // ride's words.
  std::vector<TqtnLiveStateMoveFailure> ResolveAll();

  std::filesystem::path fRidesFile;
  std::string fText;
  TqtnRidesFileState fBefore;
  std::string fRowsAfter;
  TqtnLiveStateSaveObserver fObserver;
  std::vector<TFolder> fFolders;
  bool fCommitted = false;
};

}  // namespace qtn
