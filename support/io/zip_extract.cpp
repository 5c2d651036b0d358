#include "support/io/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "support/io/file_descriptor.h"
#include "support/io/locked_temp_file.h"

namespace yrn {

namespace {

constexpr const char* kWhere = "yrnExtractZipSafely: ";

[[noreturn]] void FailIo(const std::string& aWhat, const std::string& aName, int aCode) {
  throw EyrnIo(std::string(kWhere) + aWhat + " " + aName + ": " + std::strerror(aCode) + " (" +
               std::to_string(aCode) + ")");
}

struct TZipCloser {
  void operator()(zip_t* aZip) const { zip_discard(aZip); }
};
struct TZipFileCloser {
  void operator()(zip_file_t* aFile) const { zip_fclose(aFile); }
};

struct TEntry {
  zip_uint64_t fIndex = 0;
  std::string fName;
  bool fFolder = false;
  bool fExecutable = false;
};

// Splits a checked name into its components (a trailing "/" gives none).
std::vector<std::string> Components(std::string_view aName) {
  std::vector<std::string> lParts;
  std::size_t lStart = 0;
  while (lStart < aName.size()) {
    const std::size_t lSlash = aName.find('/', lStart);
    const std::size_t lEnd = lSlash == std::string_view::npos ? aName.size() : lSlash;
    lParts.emplace_back(aName.substr(lStart, lEnd - lStart));
    lStart = lEnd + 1;
  }
  return lParts;
}

// Opens (making it when missing) each folder of aParts below aRoot without
// following links; returns the innermost folder.
TyrnFd OpenFolders(int aRoot, const std::vector<std::string>& aParts, std::size_t aCount,
                const std::string& aEntry) {
  TyrnFd lDir(::fcntl(aRoot, F_DUPFD_CLOEXEC, 0));
  if (lDir.Get() < 0) FailIo("cannot open the folder for", aEntry, errno);
  for (std::size_t i = 0; i < aCount; ++i) {
    if (::mkdirat(lDir.Get(), aParts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      FailIo("cannot make the folder of", aEntry, errno);
    }
    TyrnFd lNext(::openat(lDir.Get(), aParts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lNext.Get() < 0) FailIo("cannot open the folder of", aEntry, errno);
    lDir = std::move(lNext);
  }
  return lDir;
}

void WriteAll(int aFd, const char* aData, std::size_t aSize, const std::string& aEntry) {
  while (aSize > 0) {
    const ssize_t lDone = ::write(aFd, aData, aSize);
    if (lDone < 0) {
      if (errno == EINTR) continue;
      FailIo("cannot write", aEntry, errno);
    }
    aData += lDone;
    aSize -= static_cast<std::size_t>(lDone);
  }
}

// The temporary names of unpacking: ".zelvo\", ten letters or digits and
// ".part". No entry can have such a name (entry names hold no backslash).
const TyrnTempName kTempName{".zelvo\\", 10, ".part"};

// Creates a temporary file in aDir for the owner only, under a name no file
// there has (created exclusively; a taken name is never removed), locked
// while it is written so that a sweep tells it from a killed unpack's.
TyrnFd CreateTemp(int aDir, std::string& aName, const std::string& aEntry) {
  TyrnFd lFd(yrnCreateLockedTempFile(aDir, kTempName, aName));
  if (lFd.Get() < 0) FailIo("cannot create a temporary file for", aEntry, errno);
  return lFd;
}

// aSwept: the folders (relative names) whose leftover temporary files were
// removed already.
// aLeft: the bytes the archive may still unpack; lessened by this file's.
void ExtractFile(zip_t* aZip, const TEntry& aEntry, int aRoot, std::set<std::string>& aSwept,
                 std::uint64_t& aLeft, const std::string& aArchive) {
  const std::vector<std::string> lParts = Components(aEntry.fName);
  TyrnFd lDir = OpenFolders(aRoot, lParts, lParts.size() - 1, aEntry.fName);
  // What a killed unpack left in this folder goes before the first file is
  // written into it.
  if (aSwept.insert(aEntry.fName.substr(0, aEntry.fName.size() - lParts.back().size())).second) {
    yrnRemoveUnlockedTempFiles(lDir.Get(), kTempName);
  }
  const std::string lName = lParts.back();
  std::string lTemp;
  TyrnFd lOut = CreateTemp(lDir.Get(), lTemp, aEntry.fName);
  bool lDone = false;
  struct TCleanup {
    int fDir;
    const std::string& fTemp;
    bool& fDone;
    ~TCleanup() {
      if (!fDone) ::unlinkat(fDir, fTemp.c_str(), 0);
    }
  } lCleanup{lDir.Get(), lTemp, lDone};

  std::unique_ptr<zip_file_t, TZipFileCloser> lIn(zip_fopen_index(aZip, aEntry.fIndex, 0));
  if (!lIn) throw EyrnIo(std::string(kWhere) + "cannot read " + aEntry.fName + ": " + zip_strerror(aZip));
  std::vector<char> lBuffer(65536);
  for (;;) {
    const zip_int64_t lRead = zip_fread(lIn.get(), lBuffer.data(), lBuffer.size());
    if (lRead < 0) {
      throw EyrnIo(std::string(kWhere) + "cannot read " + aEntry.fName + ": " +
                   zip_error_strerror(zip_file_get_error(lIn.get())));
    }
    if (lRead == 0) break;
    // An entry that unpacks to more than the archive may: nothing beyond
    // the bound is written.
    if (static_cast<std::uint64_t>(lRead) > aLeft) {
      throw EyrnUnsafeArchive(std::string(kWhere) + "more unpacked bytes than allowed in " + aArchive + ": " +
                              aEntry.fName);
    }
    aLeft -= static_cast<std::uint64_t>(lRead);
    WriteAll(lOut.Get(), lBuffer.data(), static_cast<std::size_t>(lRead), aEntry.fName);
  }
  lIn.reset();
  if (::fchmod(lOut.Get(), aEntry.fExecutable ? 0755 : 0644) != 0) FailIo("cannot set the mode of", aEntry.fName, errno);
  if (::fsync(lOut.Get()) != 0) FailIo("cannot sync", aEntry.fName, errno);
  // Renamed while still locked (the lock goes with the name); after that
  // the data is on disk, so a late close error changes nothing.
  if (::renameat(lDir.Get(), lTemp.c_str(), lDir.Get(), lName.c_str()) != 0) FailIo("cannot rename", aEntry.fName, errno);
  lDone = true;
  lOut.Reset();
  ::fsync(lDir.Get());
}

}  // namespace

bool yrnIsSafeZipEntryName(std::string_view aName) {
  if (aName.empty() || aName.front() == '/') return false;
  if (aName.size() >= 2 && aName[1] == ':' &&
      ((aName[0] >= 'A' && aName[0] <= 'Z') || (aName[0] >= 'a' && aName[0] <= 'z'))) {
    return false;
  }
  for (const char c : aName) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  std::string_view lRest = aName;
  if (lRest.back() == '/') lRest.remove_suffix(1);
  if (lRest.empty()) return false;
  std::size_t lStart = 0;
  while (lStart <= lRest.size()) {
    const std::size_t lSlash = lRest.find('/', lStart);
    const std::size_t lEnd = lSlash == std::string_view::npos ? lRest.size() : lSlash;
    const std::string_view lPart = lRest.substr(lStart, lEnd - lStart);
    if (lPart.empty() || lPart == "." || lPart == "..") return false;
    lStart = lEnd + 1;
  }
  return true;
}

namespace {

std::unique_ptr<zip_t, TZipCloser> OpenArchive(const std::filesystem::path& aArchive) {
  int lError = 0;
  std::unique_ptr<zip_t, TZipCloser> lZip(zip_open(aArchive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &lError));
  if (!lZip) {
    zip_error_t lZipError;
    zip_error_init_with_code(&lZipError, lError);
    const std::string lText = zip_error_strerror(&lZipError);
    zip_error_fini(&lZipError);
    throw EyrnUnsafeArchive(std::string(kWhere) + "cannot open " + aArchive.string() + ": " + lText);
  }
  return lZip;
}

// Checks every entry before anything is written; the entries in order.
std::vector<TEntry> CheckEntries(zip_t* aZip, const std::filesystem::path& aArchive, const TyrnZipLimits& aLimits) {
  const zip_int64_t lCount = zip_get_num_entries(aZip, 0);
  if (lCount < 0 || static_cast<std::uint64_t>(lCount) > aLimits.fMaxEntries) {
    throw EyrnUnsafeArchive(std::string(kWhere) + "more than " + std::to_string(aLimits.fMaxEntries) +
                            " entries in " + aArchive.string());
  }
  std::vector<TEntry> lEntries;
  std::uint64_t lDeclared = 0;
  for (zip_int64_t i = 0; i < lCount; ++i) {
    const zip_uint64_t lIndex = static_cast<zip_uint64_t>(i);
    const char* lName = zip_get_name(aZip, lIndex, 0);
    if (lName == nullptr) {
      throw EyrnUnsafeArchive(std::string(kWhere) + "unreadable entry name in " + aArchive.string());
    }
    TEntry lEntry;
    lEntry.fIndex = lIndex;
    lEntry.fName = lName;
    if (!yrnIsSafeZipEntryName(lEntry.fName)) {
      throw EyrnUnsafeArchive(std::string(kWhere) + "unsafe entry name in " + aArchive.string() + ": " + lEntry.fName);
    }
    if (aLimits.fAllowName && !aLimits.fAllowName(lEntry.fName)) {
      throw EyrnUnsafeArchive(std::string(kWhere) + "entry not allowed in " + aArchive.string() + ": " + lEntry.fName);
    }
    lEntry.fFolder = lEntry.fName.back() == '/';
    zip_uint8_t lSystem = 0;
    zip_uint32_t lAttributes = 0;
    if (zip_file_get_external_attributes(aZip, lIndex, 0, &lSystem, &lAttributes) != 0) {
      throw EyrnUnsafeArchive(std::string(kWhere) + "unreadable attributes in " + aArchive.string() + ": " + lEntry.fName);
    }
    if (lSystem == ZIP_OPSYS_UNIX || lSystem == ZIP_OPSYS_OS_X) {
      const std::uint32_t lMode = lAttributes >> 16;
      const std::uint32_t lType = lMode & S_IFMT;
      if (lType != 0 && lType != S_IFREG && lType != S_IFDIR) {
        throw EyrnUnsafeArchive(std::string(kWhere) + "entry is no plain file or folder in " + aArchive.string() + ": " +
                                lEntry.fName);
      }
      if (lType == S_IFDIR) lEntry.fFolder = true;
      lEntry.fExecutable = (lMode & 0111) != 0;
    }
    if (!lEntry.fFolder) {
      zip_stat_t lStat;
      zip_stat_init(&lStat);
      if (zip_stat_index(aZip, lIndex, 0, &lStat) != 0 || (lStat.valid & ZIP_STAT_SIZE) == 0) {
        throw EyrnUnsafeArchive(std::string(kWhere) + "unreadable size in " + aArchive.string() + ": " + lEntry.fName);
      }
      if (lStat.size > aLimits.fMaxBytes - lDeclared) {
        throw EyrnUnsafeArchive(std::string(kWhere) + "more than " + std::to_string(aLimits.fMaxBytes) +
                                " bytes unpacked in " + aArchive.string());
      }
      lDeclared += lStat.size;
    }
    lEntries.push_back(std::move(lEntry));
  }
  return lEntries;
}

}  // namespace

void yrnCheckZipSafely(const std::filesystem::path& aArchive, const TyrnZipLimits& aLimits) {
  const std::unique_ptr<zip_t, TZipCloser> lZip = OpenArchive(aArchive);
  CheckEntries(lZip.get(), aArchive, aLimits);
}

std::int32_t yrnExtractZipSafely(const std::filesystem::path& aArchive,
                                 const std::filesystem::path& aFolder, const TyrnZipLimits& aLimits) {
  const std::unique_ptr<zip_t, TZipCloser> lZip = OpenArchive(aArchive);
  const std::vector<TEntry> lEntries = CheckEntries(lZip.get(), aArchive, aLimits);

  TyrnFd lRoot(::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lRoot.Get() < 0) FailIo("cannot open the folder", aFolder.string(), errno);
  // The files there at the end: an entry written again under the same name
  // counts once.
  std::set<std::string> lFiles;
  std::set<std::string> lSwept;
  std::uint64_t lLeft = aLimits.fMaxBytes;
  for (const TEntry& lEntry : lEntries) {
    if (lEntry.fFolder) {
      const std::vector<std::string> lParts = Components(lEntry.fName);
      OpenFolders(lRoot.Get(), lParts, lParts.size(), lEntry.fName);
    } else {
      ExtractFile(lZip.get(), lEntry, lRoot.Get(), lSwept, lLeft, aArchive.string());
      lFiles.insert(lEntry.fName);
    }
  }
  return static_cast<std::int32_t>(lFiles.size());
}

}  // namespace yrn
