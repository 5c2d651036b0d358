#include "support/io/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

#include "support/io/others_write.h"
#include "support/text/ascii_text.h"

namespace fs = std::filesystem;

namespace yrn {

namespace {

// A new GUID in its text form with braces.
std::string NewGuidText() {
  static thread_local std::random_device device;
  std::uint32_t words[4];
  for (auto& w : words) w = device();
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%04X%08X}", words[0], words[1] >> 16,
                words[1] & 0xFFFFu, words[2] >> 16, words[2] & 0xFFFFu, words[3]);
  return text;
}

const char* EnvText(const char* aName) {
  const char* value = std::getenv(aName);
  return value && *value ? value : nullptr;
}

fs::path HomeFolder() {
  if (const char* home = EnvText("HOME")) return fs::path(home);
  return {};
}

// True when aFolder is a real folder (no symbolic link) that belongs to this
// user and that nobody else can read or write.
bool IsPrivateFolder(const fs::path& aFolder) {
  struct stat st {};
  if (::lstat(aFolder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

fs::path CreateFolder(const fs::path& aFolder) {
  yrnCreatePrivateFolders(aFolder);
  return aFolder;
}

// Tightens the folder open as aFd and, below it, its folders (at most
// aDepth levels deeper); closes aFd.
void MakeTreePrivate(int aFd, int aDepth) {
  struct stat st {};
  if (::fstat(aFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    [[maybe_unused]] const int changed = ::fchmod(aFd, st.st_mode & 07700);
  }
  DIR* dir = aDepth > 0 ? ::fdopendir(aFd) : nullptr;
  if (dir == nullptr) {
    ::close(aFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) continue;
    const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) MakeTreePrivate(child, aDepth - 1);
  }
  ::closedir(dir);  // closes aFd
}

// Takes every permission of group and others from aFolder (a folder of this
// user, no link), not from what is below it.
void MakeFolderPrivate(const fs::path& aFolder) {
  const int fd = ::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) MakeTreePrivate(fd, 0);
}

// The data folder's lock file opened for reading and writing (made when
// missing, never through a link); -1 when it is not a plain file of this
// user.
int OpenLockFile(const fs::path& aLockFile, bool aCreate) {
  const int fd = ::open(aLockFile.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (aCreate ? O_CREAT : 0), 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The lock file's text, at most its first 8 KiB.
std::string ReadLockText(int aFd) {
  std::string text(8192, '\0');
  const ssize_t count = ::pread(aFd, text.data(), text.size(), 0);
  text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return text;
}

// The second line of the lock file: the private temporary folder recorded
// there; empty when none.
fs::path RecordedTempFolder(const fs::path& aLockFile) {
  if (aLockFile.empty()) return {};
  const int fd = OpenLockFile(aLockFile, false);
  if (fd < 0) return {};
  const std::string text = ReadLockText(fd);
  ::close(fd);
  const std::size_t first = text.find('\n');
  if (first == std::string::npos) return {};
  const std::size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return {};
  const fs::path folder(text.substr(first + 1, second - first - 1));
  return folder.is_absolute() ? folder : fs::path();
}

// Writes aFolder as the lock file's second line; its first line (the
// single-instance guard's) stays. Failures leave the file as it was or
// without a record; the folder is then made afresh at the next start.
void RecordTempFolder(const fs::path& aLockFile, const fs::path& aFolder) {
  if (aLockFile.empty()) return;
  const int fd = OpenLockFile(aLockFile, true);
  if (fd < 0) return;
  const std::string text = ReadLockText(fd);
  std::string record = text.substr(0, text.find('\n'));
  record += "\n" + aFolder.string() + "\n";
  if (::pwrite(fd, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size())) {
    [[maybe_unused]] const int truncated = ::ftruncate(fd, static_cast<off_t>(record.size()));
  }
  ::close(fd);
}

// A name beside aFolder / aName that does not exist yet: "<name>.old",
// "<name>.old2", ...
fs::path FreeOldName(const fs::path& aFolder, const fs::path& aName) {
  fs::path candidate = aFolder / (aName.string() + ".old");
  for (int n = 2; fs::exists(fs::symlink_status(candidate)); ++n)
    candidate = aFolder / (aName.string() + ".old" + std::to_string(n));
  return candidate;
}

void MoveFile(const fs::path& aFrom, const fs::path& aTo) {
  std::error_code ec;
  fs::rename(aFrom, aTo, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) throw fs::filesystem_error("rename", aFrom, aTo, ec);
  fs::copy_file(aFrom, aTo, fs::copy_options::none);
  fs::remove(aFrom);
}

// Moves every regular file below aOld into the same place below aNew. A file
// present in both places is never lost: the newer one takes the name, the
// other is kept as "<name>.old". Symbolic links and special files stay where
// they are (and so keep their folder). Returns true when aOld is now empty.
bool MergeFolder(const fs::path& aOld, const fs::path& aNew) {
  yrnCreatePrivateFolders(aNew);
  bool empty = true;
  for (const fs::directory_entry& entry : fs::directory_iterator(aOld)) {
    const fs::file_status status = entry.symlink_status();
    const fs::path name = entry.path().filename();
    const fs::path target = aNew / name;
    if (fs::is_directory(status)) {
      if (MergeFolder(entry.path(), target)) {
        fs::remove(entry.path());
      } else {
        empty = false;
      }
    } else if (fs::is_regular_file(status)) {
      const fs::file_status targetStatus = fs::symlink_status(target);
      if (!fs::exists(targetStatus)) {
        MoveFile(entry.path(), target);
      } else if (fs::is_regular_file(targetStatus) &&
                 fs::last_write_time(entry.path()) > fs::last_write_time(target)) {
        MoveFile(target, FreeOldName(aNew, name));
        MoveFile(entry.path(), target);
      } else {
        MoveFile(entry.path(), FreeOldName(aNew, name));
      }
    } else {
      empty = false;
    }
  }
  return empty;
}

}  // namespace

void yrnMaskWriteForOthers() {
  const mode_t mask = ::umask(022);
  ::umask(mask | 022);
}

void yrnCreatePrivateFolders(const fs::path& aFolder) {
  std::error_code ec;
  if (aFolder.empty() || fs::is_directory(aFolder, ec)) return;
  const fs::path parent = aFolder.parent_path();
  if (!parent.empty() && parent != aFolder) yrnCreatePrivateFolders(parent);
  if (::mkdir(aFolder.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(aFolder, ec))) {
    throw fs::filesystem_error("create_directories", aFolder,
                               std::error_code(errno == EEXIST ? ENOTDIR : errno, std::generic_category()));
  }
}

void yrnMakeFolderTreePrivate(const fs::path& aFolder) {
  const int fd = ::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) MakeTreePrivate(fd, 64);
}

bool yrnIsSafePathComponent(std::string_view aName) {
  if (aName.empty() || aName.size() > 255 || aName == "." || aName == "..") return false;
  for (unsigned char c : aName) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

fs::path yrnJoinPathComponent(const fs::path& aParent, std::string_view aName,
                              std::string_view aWhat) {
  if (!yrnIsSafePathComponent(aName)) {
    std::string text(aWhat);
    text += ": invalid name: ";
    for (unsigned char c : aName) {
      if (c < 0x20 || c == 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        text += hex;
      } else {
        text += static_cast<char>(c);
      }
    }
    throw std::invalid_argument(text);
  }
  return aParent / fs::path(std::string(aName));
}

void TyrnFolders::Initialize(bool aPortable) {
  Initialize(aPortable, fs::read_symlink("/proc/self/exe"));
}

void TyrnFolders::Initialize(bool aPortable, const fs::path& aProgramFile,
                             const fs::path& aTempRoot) {
  fAppPortable = aPortable;
  fTempRoot = aTempRoot;
  fAppDirectory = aProgramFile.parent_path();
  fAppDirectoryWriteable = CanWriteToDirectory(fAppDirectory);

  fAppName = aProgramFile.stem().string();
  const std::string upper = yrnAsciiUpper(fAppName);
  std::size_t at = upper.find(".X64");
  if (at == std::string::npos) at = upper.find(".X32");
  fAppHasPostfix = at != std::string::npos;
  fAppNameNoPostfix = fAppHasPostfix ? fAppName.substr(0, at) : fAppName;

  fDataDirectoryValid = false;
  fDataDirectoryWriteable = false;
  if (aPortable) {
    fDataDirectory = PortableDataDirectory(fAppDirectory);
    fDataDirectoryWriteable = MakePortableDataDirectory(fAppDirectory);
  } else {
    const fs::path documents = GetSysPersonalFolder();
    fDataDirectoryValid = !documents.empty();
    fDataDirectory = fDataDirectoryValid ? documents / fAppNameNoPostfix : fs::path();
  }
}

fs::path TyrnFolders::PortableDataDirectory(const fs::path& aAppDirectory) { return aAppDirectory / "data"; }

bool TyrnFolders::MakePortableDataDirectory(const fs::path& aAppDirectory) {
  const fs::path data = PortableDataDirectory(aAppDirectory);
  std::error_code ec;
  if (!fs::is_directory(data, ec) && CanWriteToDirectory(aAppDirectory)) ::mkdir(data.c_str(), 0700);
  return CanWriteToDirectory(data);
}

bool TyrnFolders::CanWriteToDirectory(const fs::path& aFolder) {
  std::error_code ec;
  if (aFolder.empty() || !fs::is_directory(aFolder, ec)) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path probe = aFolder / (NewGuidText() + ".tmp");
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    fs::remove(probe);  // an error here passes to the caller
    return true;
  }
  return false;
}

fs::path TyrnFolders::GetTempDirectory() { return GetSysPersonalTempFolder(); }

fs::path TyrnFolders::GetSysAppData() {
  if (const char* data = EnvText("XDG_DATA_HOME")) return fs::path(data);
  const fs::path home = HomeFolder();
  return home.empty() ? fs::path() : home / ".local" / "share";
}

fs::path TyrnFolders::GetSysPersonalFolder() {
  const fs::path home = HomeFolder();
  if (home.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(home / "Documents", ec)) return home / "Documents";
  return home;
}

fs::path TyrnFolders::GetSysCacheFolder() {
  if (!fTempRoot.empty()) return fTempRoot / "cache";
  if (const char* cache = EnvText("XDG_CACHE_HOME")) {
    const fs::path folder(cache);
    if (folder.is_absolute()) return folder;
  }
  if (const fs::path home = HomeFolder(); home.is_absolute()) return home / ".cache";
  return GetSysPersonalTempFolder();
}

fs::path TyrnFolders::GetSysPersonalTempFolder() {
  if (!fTempRoot.empty()) return CreateFolder(fTempRoot);
  if (const char* runtime = EnvText("XDG_RUNTIME_DIR")) {
    const fs::path folder(runtime);
    if (folder.is_absolute() && IsPrivateFolder(folder)) return folder;
  }
  if (!fPrivateTemp.empty() && IsPrivateFolder(fPrivateTemp)) return fPrivateTemp;
  const fs::path lockFile = fDataDirectory.empty() ? fs::path() : fDataDirectory / yrnDataLockFileName;
  // The folder made for this data folder before, when it is still ours.
  if (const fs::path recorded = RecordedTempFolder(lockFile); !recorded.empty() && IsPrivateFolder(recorded)) {
    return fPrivateTemp = recorded;
  }
  // The folder of the usual name, unless someone else took that name.
  const fs::path temp = fs::temp_directory_path();
  const fs::path usual = temp / ("zelvo-" + std::to_string(::geteuid()));
  if (::mkdir(usual.c_str(), 0700) == 0 || errno == EEXIST) {
    if (IsPrivateFolder(usual)) return fPrivateTemp = usual;
  }
  // A folder of a new name that nobody else can have made, recorded in the
  // lock file so that later starts find it.
  std::string pattern = (temp / ("zelvo-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw fs::filesystem_error("TyrnFolders.GetSysPersonalTempFolder: mkdtemp", fs::path(pattern),
                               std::error_code(errno, std::generic_category()));
  }
  fPrivateTemp = pattern;
  RecordTempFolder(lockFile, fPrivateTemp);
  return fPrivateTemp;
}

}  // namespace yrn

namespace qtn {

namespace {
constexpr std::string_view cUserWhat = "TqtnFolders: user folder";
constexpr std::string_view cFileWhat = "TqtnFolders: file";

std::string OthersCouldHaveWrittenText(const yrn::TyrnOthersWrite& aFound) {
  return "another user could have written " + aFound.Name.string() + " (" + aFound.Why + ")";
}

// Why aFolder is not a real folder of this user's; empty when it is one.
std::string NotOwnFolderText(const fs::path& aFolder) {
  struct stat st {};
  if (::lstat(aFolder.c_str(), &st) != 0) return aFolder.string() + " cannot be looked at: " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return aFolder.string() + " is a link";
  if (!S_ISDIR(st.st_mode)) return aFolder.string() + " is not a folder";
  if (st.st_uid != ::geteuid()) return aFolder.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  return {};
}
}  // namespace

fs::path TqtnFolders::GetTempDirectory() { return yrn::CreateFolder(fDataDirectory / "temp"); }

fs::path TqtnFolders::GetVideoDefDirectory() { return yrn::CreateFolder(VideoDefDirectoryIn(fDataDirectory)); }

fs::path TqtnFolders::VideoDefDirectoryIn(const fs::path& aDataDirectory) { return aDataDirectory / "videodef"; }

fs::path TqtnFolders::GetUpdatesDirectory() { return yrn::CreateFolder(fDataDirectory / "updates"); }

fs::path TqtnFolders::GetUserDirectory(std::string_view aUser) {
  return yrn::CreateFolder(yrn::yrnJoinPathComponent(fDataDirectory / "users", aUser, cUserWhat));
}

fs::path TqtnFolders::GetUserRidesDirectory(std::string_view aUser) {
  return yrn::CreateFolder(GetUserDirectory(aUser) / "rides");
}

fs::path TqtnFolders::GetUserRidesFile(std::string_view aUser, std::string_view aFile) {
  return yrn::yrnJoinPathComponent(GetUserRidesDirectory(aUser), aFile, cFileWhat);
}

fs::path TqtnFolders::GetUserRidesExportDirectory(std::string_view aUser) {
  return yrn::CreateFolder(GetUserDirectory(aUser) / "rides_export");
}

fs::path TqtnFolders::GetUserRidesExportFile(std::string_view aUser, std::string_view aFile) {
  return yrn::yrnJoinPathComponent(GetUserRidesExportDirectory(aUser), aFile, cFileWhat);
}

fs::path TqtnFolders::OldRideStateDirectory(std::string_view aUser) {
  return yrn::yrnJoinPathComponent(GetSysPersonalTempFolder() / "zelvo", aUser, cUserWhat) /
         "ride_state";
}

fs::path TqtnFolders::GetUserRideStateDirectory(std::string_view aUser) {
  const fs::path folder = GetUserDirectory(aUser) / "ride_state";
  const fs::path old = OldRideStateDirectory(aUser);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(old, ec))) {
    if (yrn::MergeFolder(old, folder)) fs::remove(old);
  }
  return yrn::CreateFolder(folder);
}

fs::path TqtnFolders::GetUserRideStateFile(std::string_view aUser, std::string_view aFile) {
  return yrn::yrnJoinPathComponent(GetUserRideStateDirectory(aUser), aFile, cFileWhat);
}

fs::path TqtnFolders::GetUserSegPerfDirectory(std::string_view aUser) {
  return yrn::CreateFolder(UserSegPerfDirectoryOf(aUser));
}

fs::path TqtnFolders::UserSegPerfDirectoryOf(std::string_view aUser) const {
  return yrn::yrnJoinPathComponent(fDataDirectory / "users", aUser, cUserWhat) / "segperf";
}

fs::path TqtnFolders::GetWorkoutsFileName() { return fDataDirectory / "workouts.vst"; }

TqtnTileCacheFolder TqtnFolders::CacheDirectory(std::string_view aName) {
  fs::path folder;
  try {
    const fs::path own = GetSysCacheFolder() / "zelvo";
    folder = own / aName;
    // What is there already decides before anything is made; what was
    // made is looked at again.
    for (const bool made : {false, true}) {
      if (made) yrn::yrnCreatePrivateFolders(folder);
      if (const auto found = yrn::yrnOthersCouldHaveWritten(folder, !made)) {
        return {{}, OthersCouldHaveWrittenText(*found)};
      }
      for (const fs::path& name : {own, folder}) {
        struct stat st {};
        if (!made && ::lstat(name.c_str(), &st) != 0 && errno == ENOENT) continue;
        if (std::string why = NotOwnFolderText(name); !why.empty()) return {{}, std::move(why)};
      }
    }
    yrn::MakeFolderPrivate(own);
    yrn::MakeFolderPrivate(folder);
  } catch (const std::exception& e) {
    return {{}, (folder.empty() ? std::string("the cache folder") : folder.string()) + " cannot be made: " + e.what()};
  }
  RemoveOldCacheFolder(aName, folder);
  return {folder, {}};
}

void TqtnFolders::RemoveOldCacheFolder(std::string_view aName, const fs::path& aInUse) {
  fs::path temp;
  try {
    temp = GetSysPersonalTempFolder();
  } catch (const std::exception&) {
    return;
  }
  const fs::path old = temp / "zelvo" / aName;
  for (const fs::path& name : {old.parent_path(), old}) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  }
  // Compared by their real paths: the old folder may be the one in use, or
  // hold it, under another spelling ("$XDG_RUNTIME_DIR/.").
  std::error_code ec;
  const fs::path realOld = fs::canonical(old, ec);
  if (ec) return;
  const fs::path realInUse = fs::canonical(aInUse, ec);
  if (ec) return;
  if (std::mismatch(realOld.begin(), realOld.end(), realInUse.begin(), realInUse.end()).first == realOld.end()) return;
  fs::remove_all(old, ec);
}

TqtnTileCacheFolder TqtnFolders::GetTileCacheDirectory() { return CacheDirectory("tile_cache"); }

TqtnTileCacheFolder TqtnFolders::GetTileCacheToolsDirectory() { return CacheDirectory("tile_cache_tools"); }

}  // namespace qtn
