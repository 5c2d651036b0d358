/*
 * Installs a new build of the running program from a zip package and starts it. WriteEntry streams
 * one package entry through libzip into a new file, bounded by the entry's declared size, and
 * removes that file on any failure. qtnReplaceRunningProgram writes the new build as
 * "<program>.new", keeps the running build as the hard link "<program>.old", renames the new one
 * over the path and spawns it. The step hook runs after each stage; any failure before the start
 * removes the new file or puts the old program back, then re-raises.
 */
#include "app/update/self_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/update/update_install.h"
#include "support/platform/process_spawn.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& aWhat, int aCode) {
  throw EqtnUpdateInstall("Program update: " + aWhat + ": " + std::strerror(aCode));
}

// zip_discard closes the read-only archive without writing anything back, so the package is never
// changed.
struct TZipCloser {
  void operator()(zip_t* aZip) const { zip_discard(aZip); }
};
struct TZipFileCloser {
  void operator()(zip_file_t* aFile) const { zip_fclose(aFile); }
};

// Makes a rename in the folder durable; a folder that cannot be opened is skipped and fsync errors
// are ignored.
void SyncFolder(const fs::path& aFolder) {
  const int lFd = ::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lFd >= 0) {
    ::fsync(lFd);
    ::close(lFd);
  }
}

// Writes the package's entry aName as aTarget with aMode, synced.
void WriteEntry(const fs::path& aPackage, const std::string& aName, const fs::path& aTarget, mode_t aMode) {
  int lError = 0;
  std::unique_ptr<zip_t, TZipCloser> lZip(zip_open(aPackage.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &lError));
  if (!lZip) throw EqtnUpdateInstall("Program update: cannot open " + aPackage.filename().string());
  // The name is matched as raw bytes; a missing entry raises before any file is created.
  const zip_int64_t lIndex = zip_name_locate(lZip.get(), aName.c_str(), ZIP_FL_ENC_RAW);
  if (lIndex < 0) {
    throw EqtnUpdateInstall("Program update: " + aPackage.filename().string() + " holds no " + aName);
  }
  std::unique_ptr<zip_file_t, TZipFileCloser> lIn(zip_fopen_index(lZip.get(), static_cast<zip_uint64_t>(lIndex), 0));
  if (!lIn) throw EqtnUpdateInstall("Program update: cannot read " + aName + " in " + aPackage.filename().string());
  // Never more than the entry declares (the installation checked that
  // against the package's bound).
  zip_stat_t lStat;
  zip_stat_init(&lStat);
  if (zip_stat_index(lZip.get(), static_cast<zip_uint64_t>(lIndex), 0, &lStat) != 0 ||
      (lStat.valid & ZIP_STAT_SIZE) == 0) {
    throw EqtnUpdateInstall("Program update: cannot read " + aName + " in " + aPackage.filename().string());
  }
  // lLeft counts the bytes still allowed: with a declared size of 100000, reads of 65536 and 34464
  // pass and any further byte raises.
  std::uint64_t lLeft = lStat.size;

  ::unlink(aTarget.c_str());
  // The unlink above removed a leftover from an earlier attempt; O_EXCL with O_NOFOLLOW then
  // creates a new file instead of writing through a link, and 0600 keeps it private until the
  // final mode is set.
  const int lFd = ::open(aTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lFd < 0) Fail("cannot create " + aTarget.string(), errno);
  bool lDone = false;
  // On any exit before lDone is set, this closes the descriptor it still holds and unlinks the
  // partial file.
  struct TCleanup {
    int fFd;
    const fs::path& fPath;
    bool& fDone;
    ~TCleanup() {
      if (fFd >= 0) ::close(fFd);
      if (!fDone) ::unlink(fPath.c_str());
    }
  } lCleanup{lFd, aTarget, lDone};
  std::vector<char> lBuffer(1 << 16);
  for (;;) {
    const zip_int64_t lRead = zip_fread(lIn.get(), lBuffer.data(), lBuffer.size());
    if (lRead < 0) throw EqtnUpdateInstall("Program update: cannot read " + aName + " in " + aPackage.filename().string());
    if (lRead == 0) break;
    if (static_cast<std::uint64_t>(lRead) > lLeft) {
      throw EqtnUpdateInstall("Program update: " + aName + " in " + aPackage.filename().string() +
                              " unpacks to more than it declares");
    }
    lLeft -= static_cast<std::uint64_t>(lRead);
    const char* lData = lBuffer.data();
    // This inner lLeft counts the chunk's bytes still to write, since write may take fewer than
    // asked; EINTR retries the same call.
    std::size_t lLeft = static_cast<std::size_t>(lRead);
    while (lLeft > 0) {
      const ssize_t lWritten = ::write(lFd, lData, lLeft);
      if (lWritten < 0) {
        if (errno == EINTR) continue;
        Fail("cannot write " + aTarget.string(), errno);
      }
      lData += lWritten;
      lLeft -= static_cast<std::size_t>(lWritten);
    }
  }
  if (::fchmod(lFd, aMode) != 0) Fail("cannot set the mode of " + aTarget.string(), errno);
  if (::fsync(lFd) != 0) Fail("cannot sync " + aTarget.string(), errno);
  // The descriptor is taken from the cleanup before close, so it is never closed twice; if close
  // fails, lDone stays false and the file is still removed.
  lCleanup.fFd = -1;
  if (::close(lFd) != 0) Fail("cannot close " + aTarget.string(), errno);
  lDone = true;
}

}  // namespace

pid_t qtnReplaceRunningProgram(const fs::path& aPackage, const fs::path& aProgram, const TqtnUpdateStepHook& aAfterStep) {
  const auto lStep = [&](std::string_view aName) {
    if (aAfterStep) aAfterStep(aName);
  };
  // Supplies the mode masked below by 07755: 0775 becomes 0755, and 0750 stays as it is.
  struct stat lStat {};
  if (::stat(aProgram.c_str(), &lStat) != 0) Fail("cannot read " + aProgram.string(), errno);
  // For /opt/zelvo these are /opt/zelvo.new and /opt/zelvo.old, in the same folder as the program,
  // as rename needs.
  const fs::path lNew = aProgram.string() + ".new";
  const fs::path lOld = aProgram.string() + ".old";
  const fs::path lFolder = aProgram.parent_path();

  // 1. The new program beside the running one.
  // The running program's mode, never write for group or others.
  WriteEntry(aPackage, aProgram.filename().string(), lNew, lStat.st_mode & 07755);
  // lRenamed chooses the rollback: before the rename only the new file has to go, after it the old
  // program must return to the path.
  bool lRenamed = false;
  pid_t lPid = -1;
  try {
    lStep("written");
    // 2. The previous build's copy goes; the running program becomes it.
    if (::unlink(lOld.c_str()) != 0 && errno != ENOENT) Fail("cannot delete " + lOld.string(), errno);
    lStep("old removed");
    // The link keeps the running program's file reachable as .old, which the rollback renames back
    // over the path.
    if (::link(aProgram.c_str(), lOld.c_str()) != 0) Fail("cannot keep the running program as " + lOld.string(), errno);
    lStep("linked");
    // 3. The new program takes the path in one step.
    if (::rename(lNew.c_str(), aProgram.c_str()) != 0) Fail("cannot move " + lNew.string() + " over the program", errno);
    lRenamed = true;
    SyncFolder(lFolder);
    lStep("renamed");
    // 4. Start it.
    try {
      lPid = yrn::yrnSpawnProgram(aProgram, {"after_update"});
    } catch (const std::system_error& aError) {
      throw EqtnUpdateInstall("The new program cannot start (" + std::string(aError.code().message()) +
                              "); the previous version stays in place");
    }
  } catch (...) {
    // The rollback rename's result is not checked; the original exception is re-raised either way.
    if (lRenamed) {
      // The old program back on its path.
      ::rename(lOld.c_str(), aProgram.c_str());
      SyncFolder(lFolder);
    } else {
      ::unlink(lNew.c_str());
    }
    throw;
  }
  // The new program runs: nothing is undone from here on.
  lStep("started");
  return lPid;
}

}  // namespace qtn
