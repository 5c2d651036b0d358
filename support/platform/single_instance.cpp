/*
 * Keeps one running copy per lock file and lets later starts wake it; it also finds and ends
 * processes by executable name through the proc file system. CheckPreviousInstance tries a
 * non-blocking flock on the lock file. When that fails, it reads the socket path from the file's
 * first line, connects, and sends the notice. When it succeeds, it keeps the descriptor, binds and
 * listens on a socket, writes that path as the first line, and runs Listen on a thread. Listen and
 * StopListening share a pipe: one written byte wakes the poll, then the thread is joined and the
 * socket, its file and the first line are cleared.
 */
#include "support/platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "support/text/ascii_text.h"

namespace yrn {
namespace {

// Only the bytes before the terminating zero are sent and compared: sizeof minus one, 9 bytes
// including the line feed.
constexpr char kNotice[] = "activate\n";

// Reads errno when called, so a caller that closes a descriptor first must save and restore errno,
// as the lock failure path does.
[[noreturn]] void RaiseErrno(const std::string& aStep) {
  throw std::runtime_error("TyrnSingleInstance.CheckPreviousInstance: " + aStep + ": " + std::strerror(errno));
}

// False when the path plus its terminating zero does not fit sun_path; with Linux's 108-byte
// sun_path, a 107-byte path fits and a 108-byte one does not.
bool FillAddress(const std::filesystem::path& aPath, sockaddr_un& aAddress) {
  std::memset(&aAddress, 0, sizeof aAddress);
  aAddress.sun_family = AF_UNIX;
  const std::string lText = aPath.string();
  if (lText.size() + 1 > sizeof aAddress.sun_path) return false;
  std::memcpy(aAddress.sun_path, lText.c_str(), lText.size() + 1);
  return true;
}

// The socket named in the first instance's lock file: one absolute path on
// the first line, of a socket of this user; empty otherwise.
std::filesystem::path SocketOfLockFile(int aFd) {
  char lText[512] = {};
  // pread at offset 0 leaves the descriptor's file offset alone; at most 511 bytes are read.
  const ssize_t lRead = pread(aFd, lText, sizeof lText - 1, 0);
  if (lRead <= 0) return {};
  std::string lLine(lText, static_cast<std::size_t>(lRead));
  // With no line feed, find gives npos and substr keeps the whole text.
  lLine = lLine.substr(0, lLine.find('\n'));
  const std::filesystem::path lPath(lLine);
  if (lLine.empty() || !lPath.is_absolute()) return {};
  struct stat lStat {};
  // lstat, not stat, so a symlink at that path is refused; a path failing any check yields empty,
  // and the caller then falls back to its own socket path.
  if (lstat(lPath.c_str(), &lStat) != 0 || !S_ISSOCK(lStat.st_mode) || lStat.st_uid != getuid()) return {};
  return lPath;
}

// Puts aLine (without its line feed) as the lock file's first line; what
// follows the first line stays (other records of the data folder).
bool SetFirstLine(int aFd, const std::string& aLine) {
  std::string lText(8192, '\0');
  const ssize_t lRead = pread(aFd, lText.data(), lText.size(), 0);
  // A failed read counts as an empty file.
  lText.resize(lRead > 0 ? static_cast<std::size_t>(lRead) : 0);
  const std::size_t lFeed = lText.find('\n');
  const std::string lRest = lFeed == std::string::npos ? std::string() : lText.substr(lFeed + 1);
  // Only the first line is replaced: rest "a\nb\n" with aLine "" gives "\na\nb\n", so the records
  // below keep their lines. An empty line with no rest leaves the file empty, not a lone line
  // feed.
  const std::string lNew = lRest.empty() && aLine.empty() ? std::string() : aLine + "\n" + lRest;
  if (pwrite(aFd, lNew.data(), lNew.size(), 0) != static_cast<ssize_t>(lNew.size())) return false;
  // Truncation drops the old tail when the new text is shorter than what was there.
  return ftruncate(aFd, static_cast<off_t>(lNew.size())) == 0;
}

bool PeerIsSameUser(int aFd) {
  ucred lCred{};
  socklen_t lLen = sizeof lCred;
  // SO_PEERCRED gives the peer's credentials from when it connected; a failed query counts as
  // another user.
  if (getsockopt(aFd, SOL_SOCKET, SO_PEERCRED, &lCred, &lLen) != 0) return false;
  return lCred.uid == getuid();
}

}  // namespace

TyrnSingleInstance::TyrnSingleInstance(TyrnInstancePlaces aPlaces)
    : fLockFile(std::move(aPlaces.LockFile)), fSocketFile(std::move(aPlaces.SocketFile)) {}

TyrnSingleInstance::TyrnSingleInstance(const std::filesystem::path& aFolder, const std::string& aName) {
  // The name becomes one file-name component under aFolder, so a slash, "." or ".." would point
  // outside it or at the folder itself.
  if (aName.empty() || aName.find('/') != std::string::npos || aName == "." || aName == "..") {
    throw std::invalid_argument("TyrnSingleInstance: invalid name: " + aName);
  }
  fLockFile = aFolder / (aName + ".lock");
  fSocketFile = aFolder / (aName + ".sock");
}

TyrnSingleInstance::~TyrnSingleInstance() {
  // The listener stops first because StopListening still writes the lock file through fLockFd;
  // closing fLockFd afterwards releases the flock.
  StopListening();
  if (fLockFd >= 0) close(fLockFd);
}

bool TyrnSingleInstance::CheckPreviousInstance(std::function<void()> aOnActivate) {
  // A guard already holding the lock answers "first" again without reopening; a second open and
  // flock of the same file would conflict with its own lock.
  if (fLockFd >= 0) return false;
  const auto& lLockPath = fLockFile;

  // O_NOFOLLOW refuses a symlink at the lock path; mode 0600 applies only when the file is created
  // here.
  const int lFd = open(lLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lFd < 0) RaiseErrno("open " + lLockPath.string());
  struct stat lStat {};
  // fstat checks the file actually opened, not whatever the path might name later.
  if (fstat(lFd, &lStat) != 0 || !S_ISREG(lStat.st_mode) || lStat.st_uid != getuid()) {
    close(lFd);
    throw std::runtime_error("TyrnSingleInstance.CheckPreviousInstance: lock file is not a file of this user: " +
                             lLockPath.string());
  }

  if (flock(lFd, LOCK_EX | LOCK_NB) != 0) {
    const int lError = errno;
    // EWOULDBLOCK means another process holds the lock; any other error is raised after close,
    // with errno restored because close may change it.
    if (lError != EWOULDBLOCK) {
      close(lFd);
      errno = lError;
      RaiseErrno("lock " + lLockPath.string());
    }
    // Another instance holds the lock: knock on its door, the one its lock
    // file names (else where this one would listen).
    std::filesystem::path lSocketPath = SocketOfLockFile(lFd);
    close(lFd);
    // An empty result (no line, a stale or foreign path) means knocking where this instance itself
    // would listen.
    if (lSocketPath.empty()) lSocketPath = fSocketFile;
    sockaddr_un lAddress{};
    if (FillAddress(lSocketPath, lAddress)) {
      const int lSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (lSocket >= 0) {
        // Nothing is sent unless the listener belongs to this user. MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of SIGPIPE.
        if (connect(lSocket, reinterpret_cast<const sockaddr*>(&lAddress), sizeof lAddress) == 0 &&
            PeerIsSameUser(lSocket)) {
          [[maybe_unused]] const auto lSent = send(lSocket, kNotice, sizeof kNotice - 1, MSG_NOSIGNAL);
        }
        close(lSocket);
      }
    }
    // True whether or not the notice arrived: the held lock alone decides that another instance
    // runs.
    return true;
  }

  // First instance. The lock file names no socket until one listens.
  fLockFd = lFd;
  fOnActivate = std::move(aOnActivate);
  // Blanks a socket path left by an earlier holder, so no later start knocks on a dead socket
  // while this one sets up.
  if (!SetFirstLine(fLockFd, "")) return false;
  const auto& lSocketPath = fSocketFile;
  sockaddr_un lAddress{};
  if (!FillAddress(lSocketPath, lAddress)) return false;  // no notices, still single
  // bind fails on an existing file; holding the lock shows no live instance still uses it.
  unlink(lSocketPath.c_str());                            // left by a killed instance
  fListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fListenFd < 0) return false;
  // umask 0077 makes bind create the socket file for its owner only; umask is process-wide, so it
  // is put back at once.
  const mode_t lOldMask = umask(0077);
  const bool lBound = bind(fListenFd, reinterpret_cast<const sockaddr*>(&lAddress), sizeof lAddress) == 0;
  umask(lOldMask);
  if (!lBound || listen(fListenFd, 4) != 0 || pipe2(fStopPipe, O_CLOEXEC) != 0) {
    close(fListenFd);
    fListenFd = -1;
    return false;
  }
  // The path is written only after listen succeeds, so a later start never reads a socket that
  // does not accept; if writing fails, later starts fall back to their own socket path.
  SetFirstLine(fLockFd, lSocketPath.string());
  // The thread uses this object's members until StopListening joins it, which the destructor does.
  fListener = std::thread([this] { Listen(); });
  return false;
}

void TyrnSingleInstance::Listen() {
  for (;;) {
    // Rebuilt each pass because poll overwrites revents.
    pollfd lFds[2] = {{fListenFd, POLLIN, 0}, {fStopPipe[0], POLLIN, 0}};
    if (poll(lFds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the stop pipe, hangup included, ends the thread before a pending client is
    // accepted.
    if (lFds[1].revents != 0) return;
    if ((lFds[0].revents & POLLIN) == 0) continue;
    const int lClient = accept4(fListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (lClient < 0) continue;
    bool lActivate = false;
    if (PeerIsSameUser(lClient)) {
      char lBuffer[16] = {};
      pollfd lReadFd{lClient, POLLIN, 0};
      // A client that connects and sends nothing holds the loop at most 1000 ms.
      if (poll(&lReadFd, 1, 1000) > 0) {
        const ssize_t lRead = recv(lClient, lBuffer, sizeof lBuffer - 1, 0);
        // Up to 15 bytes; the zeroed buffer keeps the text ended. Only the first 9 bytes count, so
        // "activate\nx" activates and "activ" does not.
        lActivate = lRead > 0 && std::strncmp(lBuffer, kNotice, sizeof kNotice - 1) == 0;
      }
    }
    // The client is closed before the handler runs; while the handler runs, no further client is
    // accepted.
    close(lClient);
    if (lActivate && fOnActivate) {
      try {
        fOnActivate();
      } catch (...) {
        // A failing notice handler must not end the guard.
      }
    }
  }
}

void TyrnSingleInstance::StopListening() {
  // Joinable only after CheckPreviousInstance started the listener; the byte wakes Listen's poll.
  if (fListener.joinable()) {
    const char lByte = 0;
    [[maybe_unused]] const auto lWritten = write(fStopPipe[1], &lByte, 1);
    fListener.join();
  }
  // The pipe is closed only after the join, so Listen never polls a closed descriptor.
  for (int& lFd : fStopPipe) {
    if (lFd >= 0) close(lFd);
    lFd = -1;
  }
  // Only an instance that bound a socket has fListenFd set, so a later start never removes the
  // first one's socket file.
  if (fListenFd >= 0) {
    close(fListenFd);
    fListenFd = -1;
    unlink(fSocketFile.c_str());
    if (fLockFd >= 0 && !SetFirstLine(fLockFd, "")) {
      // The next first instance writes its own socket over it.
    }
  }
}

bool yrnSkipSingleInstanceCheck(int aArgc, const char* const* aArgv) {
  // argv[1] is checked for null as well as the count.
  return aArgc == 2 && aArgv[1] != nullptr && std::strcmp(aArgv[1], "after_update") == 0;
}

namespace {

// Calls aOnMatch with each process of this user (never this one) whose
// executable's file name, or whole path, equals aName without regard to case.
template <typename TOnMatch>
void ForEachProcessNamed(std::string_view aName, const std::filesystem::path& aProcRoot, TOnMatch aOnMatch) {
  // The wanted name is lowered once; each process's names are lowered as they are read.
  const std::string lWanted = yrnAsciiLower(aName);
  const pid_t lSelf = getpid();
  const uid_t lUser = getuid();
  std::error_code lError;
  // The error_code form leaves the loop empty when the proc root can't be opened, instead of
  // throwing.
  for (const auto& lEntry : std::filesystem::directory_iterator(aProcRoot, lError)) {
    const std::string lPidText = lEntry.path().filename().string();
    // Only all-digit entries are processes; names such as "self" are skipped.
    if (lPidText.empty() || lPidText.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t lPid = static_cast<pid_t>(std::stol(lPidText));
    if (lPid == lSelf) continue;
    struct stat lStat {};
    // The owner of a process's proc directory is compared with this process's real user.
    if (stat(lEntry.path().c_str(), &lStat) != 0 || lStat.st_uid != lUser) continue;
    std::error_code lLinkError;
    const auto lExe = std::filesystem::read_symlink(lEntry.path() / "exe", lLinkError);
    // Entries whose exe link can't be read, such as kernel threads, are skipped.
    if (lLinkError) continue;
    std::string lExeText = lExe.string();
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel appends " (deleted)" when the executable was removed or replaced; stripping it
    // still matches a program updated in place.
    if (lExeText.ends_with(kDeleted)) lExeText.resize(lExeText.size() - kDeleted.size());
    const std::string lFileName = std::filesystem::path(lExeText).filename().string();
    // "app" matches /opt/x/App by file name; "/opt/x/app" matches that same process by whole path.
    if (yrnAsciiLower(lFileName) != lWanted && yrnAsciiLower(lExeText) != lWanted) continue;
    aOnMatch(lPid);
  }
}

}  // namespace

bool yrnKillProcessByName(std::string_view aName, const std::filesystem::path& aProcRoot) {
  bool lResult = false;
  // Each match overwrites the result: if the first SIGTERM succeeds and the last fails, false is
  // returned.
  ForEachProcessNamed(aName, aProcRoot, [&](pid_t aPid) { lResult = kill(aPid, SIGTERM) == 0; });
  return lResult;
}

std::vector<pid_t> yrnKillProcessesByName(std::string_view aName, const std::filesystem::path& aProcRoot) {
  std::vector<pid_t> lEnded;
  ForEachProcessNamed(aName, aProcRoot, [&](pid_t aPid) {
    // Pids whose SIGTERM failed, such as one already gone, are left out.
    if (kill(aPid, SIGTERM) == 0) lEnded.push_back(aPid);
  });
  return lEnded;
}

}  // namespace yrn
