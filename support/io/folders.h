// Application folders: the program folder, the data folder next to it and
// the program's named sub-folders and files below it.
//
// Every name that reaches a path from outside (a user folder name, a ride
// name, a file name) must be exactly one path component; the joins below
// raise std::invalid_argument otherwise, so a path never leaves its parent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace yrn {

// The lock file in the data folder: the single-instance guard's (its first
// line names the running program's socket), and the record of the per-user
// temporary folder (its second line; see GetSysPersonalTempFolder).
inline constexpr const char* yrnDataLockFileName = "zelvo.lock";

// True when aName is one plain path component: not empty, not "." or "..",
// no '/' or '\\', no control characters, at most 255 bytes.
bool yrnIsSafePathComponent(std::string_view aName);

// aParent / aName after checking aName with yrnIsSafePathComponent; raises
// std::invalid_argument ("<aWhat>: invalid name: <name>") otherwise.
std::filesystem::path yrnJoinPathComponent(const std::filesystem::path& aParent,
                                           std::string_view aName, std::string_view aWhat);

// Adds write for group and others to the process's umask (umask | 022),
// so that nothing the program makes can be written by a user other than
// its own, whatever the session's umask (000 and 002 included). The
// programs call it first thing.
void yrnMaskWriteForOthers();

// Makes aFolder with its missing parents like create_directories, each new
// folder private (mode 0700, less the umask). Raises
// std::filesystem::filesystem_error when one cannot be made or a part of the
// path is not a folder.
void yrnCreatePrivateFolders(const std::filesystem::path& aFolder);

// Takes every permission of group and others from aFolder and from every
// folder below it that belongs to this user; links are never followed.
// Best effort: what cannot be opened or changed is left as it is.
void yrnMakeFolderTreePrivate(const std::filesystem::path& aFolder);

class TyrnFolders {
 public:
  TyrnFolders() = default;
  virtual ~TyrnFolders() = default;
  TyrnFolders(const TyrnFolders&) = delete;
  TyrnFolders& operator=(const TyrnFolders&) = delete;

  // Fills the fields from the running program (/proc/self/exe).
  void Initialize(bool aPortable);
  // The same for a given program file; aTempRoot, when not empty, replaces
  // the per-user temporary folder, and <aTempRoot>/cache the rider's cache
  // folder (tests: none reaches the rider's own folders).
  void Initialize(bool aPortable, const std::filesystem::path& aProgramFile,
                  const std::filesystem::path& aTempRoot = {});

  // True when aFolder exists and a new file can be created in it; the probe
  // file is removed again.
  static bool CanWriteToDirectory(const std::filesystem::path& aFolder);
  // The data folder of a portable program in aAppDirectory: "data" beside
  // the program.
  static std::filesystem::path PortableDataDirectory(const std::filesystem::path& aAppDirectory);
  // Makes the portable data folder of aAppDirectory when it is missing
  // (private, mode 0700; the program folder itself is never made); true
  // when the data folder can be written to.
  static bool MakePortableDataDirectory(const std::filesystem::path& aAppDirectory);

  const std::filesystem::path& AppDirectory() const { return fAppDirectory; }
  bool AppDirectoryWriteable() const { return fAppDirectoryWriteable; }
  const std::string& AppName() const { return fAppName; }
  const std::string& AppNameNoPostfix() const { return fAppNameNoPostfix; }
  bool AppHasPostfix() const { return fAppHasPostfix; }
  const std::filesystem::path& DataDirectory() const { return fDataDirectory; }
  bool AppPortable() const { return fAppPortable; }
  bool DataDirectoryValid() const { return fDataDirectoryValid; }
  bool DataDirectoryWriteable() const { return fDataDirectoryWriteable; }

  std::filesystem::path TempDirectory() { return GetTempDirectory(); }
  std::filesystem::path SysAppData() { return GetSysAppData(); }
  std::filesystem::path SysPersonalFolder() { return GetSysPersonalFolder(); }
  std::filesystem::path SysPersonalTempFolder() { return GetSysPersonalTempFolder(); }

  // The base gives the per-user temporary folder.
  virtual std::filesystem::path GetTempDirectory();
  // The user's application-data folder ($XDG_DATA_HOME or ~/.local/share).
  virtual std::filesystem::path GetSysAppData();
  // The user's documents folder; empty when it cannot be found.
  virtual std::filesystem::path GetSysPersonalFolder();
  // The per-user temporary folder (the single-instance socket, the
  // bridge's records): $XDG_RUNTIME_DIR when it is a private
  // folder of this user; else the folder recorded in the data folder's lock
  // file (yrnDataLockFileName, its second line) while it is one; else
  // <system temp>/zelvo-<uid>, made private (mode 0700), while it is one;
  // else, when another user made that name or put a link there, a new
  // private folder <system temp>/zelvo-<uid>-XXXXXX (mkdtemp), recorded in
  // the lock file. "Private": a real folder (no link) owned by this user
  // that nobody else may enter. Raises std::filesystem::filesystem_error
  // when no folder can be made.
  std::filesystem::path GetSysPersonalTempFolder();
  // The rider's cache folder (not made here): $XDG_CACHE_HOME when it is an
  // absolute path, else ~/.cache; the per-user temporary folder when
  // neither can be named (no absolute $HOME either).
  std::filesystem::path GetSysCacheFolder();

 protected:
  std::filesystem::path fAppDirectory;
  bool fAppDirectoryWriteable = false;
  std::string fAppName;
  std::string fAppNameNoPostfix;
  bool fAppHasPostfix = false;
  std::filesystem::path fDataDirectory;
  bool fAppPortable = false;
  bool fDataDirectoryValid = false;
  bool fDataDirectoryWriteable = false;
  std::filesystem::path fTempRoot;  // set by tests
  std::filesystem::path fPrivateTemp;  // the per-user temporary folder found last
};

}  // namespace yrn

namespace qtn {

// A tile cache folder, or why the tiles are kept in memory only.
struct TqtnTileCacheFolder {
  std::filesystem::path Folder;  // empty: none
  std::string Why;               // without a folder: why, naming the path
};

// The program's own folders and files below the data folder. Folder getters
// create the folder (with its parents) when it is missing, private (mode
// 0700).
class TqtnFolders : public yrn::TyrnFolders {
 public:
  // "temp" below the data folder.
  std::filesystem::path GetTempDirectory() override;
  // "videodef" below the data folder.
  std::filesystem::path GetVideoDefDirectory();
  // The same below a given data folder (not created).
  static std::filesystem::path VideoDefDirectoryIn(const std::filesystem::path& aDataDirectory);
  std::filesystem::path GetUpdatesDirectory();
  // "users" / aUser below the data folder.
  std::filesystem::path GetUserDirectory(std::string_view aUser);
  std::filesystem::path GetUserRidesDirectory(std::string_view aUser);
  std::filesystem::path GetUserRidesFile(std::string_view aUser, std::string_view aFile);
  std::filesystem::path GetUserRidesExportDirectory(std::string_view aUser);
  std::filesystem::path GetUserRidesExportFile(std::string_view aUser, std::string_view aFile);
  // Moves the files of an older ride_state folder (below the per-user
  // temporary folder) into the user's folder first: a file already present
  // and newer is kept and the older one is kept beside it as "<name>.old";
  // the old folder is removed only once it is empty.
  std::filesystem::path GetUserRideStateDirectory(std::string_view aUser);
  std::filesystem::path GetUserRideStateFile(std::string_view aUser, std::string_view aFile);
  std::filesystem::path GetUserSegPerfDirectory(std::string_view aUser);
  // The same folder's path, nothing made (raises std::invalid_argument as
  // GetUserDirectory does for a name that is not one folder name).
  std::filesystem::path UserSegPerfDirectoryOf(std::string_view aUser) const;
  // "workouts.vst" in the data folder (the folder is not created).
  std::filesystem::path GetWorkoutsFileName();
  // "zelvo" / "tile_cache" and "zelvo" / "tile_cache_tools" below the
  // rider's cache folder (GetSysCacheFolder), kept across logins, made
  // when missing. Used only when no other user could have written it nor
  // a folder on its way (yrnOthersCouldHaveWritten), and "zelvo" and the
  // folder are real folders of this user's (no link); they are then made
  // private (mode 0700), also when they were there before. Otherwise, and
  // when the folder cannot be made, there is no folder: the tiles are kept
  // in memory only, and Why says why. Never raises. What older versions
  // left of the same folder below the per-user temporary folder (a memory
  // file system, emptied at logout) is deleted when it is another folder
  // than the one given.
  TqtnTileCacheFolder GetTileCacheDirectory();
  TqtnTileCacheFolder GetTileCacheToolsDirectory();
  // Where older versions kept a user's ride_state folder.
  std::filesystem::path OldRideStateDirectory(std::string_view aUser);

 private:
  // "zelvo" / aName below the rider's cache folder, as above.
  TqtnTileCacheFolder CacheDirectory(std::string_view aName);
  // Deletes what older versions left of aName below the per-user temporary
  // folder unless that is, by its real path, aInUse or a folder holding it.
  void RemoveOldCacheFolder(std::string_view aName, const std::filesystem::path& aInUse);
};

}  // namespace qtn
