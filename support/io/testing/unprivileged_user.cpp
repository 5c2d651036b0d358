/*
 * Runs a test body as an unprivileged user when the test runs as root, and brings the child's
 * failures back into the parent's test. yrnAsUnprivilegedUser hands the folder to that user,
 * forks, and has the child run RunChild, which drops its privileges, runs the body, and writes
 * each new failure as a Record into a pipe. The parent drains the pipe with ReadReport, waits for
 * the child, and then ReplayFailures raises each failure again at its own file and line. Finally
 * the folder is handed back to root.
 */
#include "support/io/testing/unprivileged_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace yrn::test {

namespace fs = std::filesystem;

namespace {

// Hands aFolder and what it holds to aUser and aGroup.
void HandOver(const fs::path& aFolder, uid_t aUser, gid_t aGroup) {
  // lchown changes the entry itself, not what a link points to. Links in the folder stay pointing
  // where they did, and only their own owner changes.
  if (::lchown(aFolder.c_str(), aUser, aGroup) != 0)
    ADD_FAILURE() << "cannot hand " << aFolder << " over: " << std::strerror(errno);
  // The error is set by the iterator instead of thrown. Listing stops at the first error, and that
  // error is reported once after the loop.
  std::error_code lError;
  for (fs::recursive_directory_iterator it(aFolder, lError), end; !lError && it != end; it.increment(lError)) {
    if (::lchown(it->path().c_str(), aUser, aGroup) != 0)
      ADD_FAILURE() << "cannot hand " << it->path() << " over: " << std::strerror(errno);
  }
  if (lError) ADD_FAILURE() << "cannot list " << aFolder << ": " << lError.message();
}

void WriteAll(int aFd, const std::string& aText) {
  std::size_t lDone = 0;
  while (lDone < aText.size()) {
    // write may take only part of the text, so the loop goes on from lDone. A write that fails for
    // any reason other than an interrupt drops the rest of the text.
    const ssize_t n = ::write(aFd, aText.data() + lDone, aText.size() - lDone);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    lDone += static_cast<std::size_t>(n);
  }
}

// One failure as "<file>\n<line>\n<length>\n<message>".
std::string Record(const std::string& aFile, int aLine, const std::string& aMessage) {
  // The length line lets a message hold newlines. For example, Record("a.cpp", 12, "x\ny") gives
  // "a.cpp\n12\n3\nx\ny", and the next record follows right after it with no separator.
  return aFile + "\n" + std::to_string(aLine) + "\n" + std::to_string(aMessage.size()) + "\n" + aMessage;
}

// The child: drops its privileges, runs aBody and reports its failures
// through aPipe. Never returns.
[[noreturn]] void RunChild(uid_t aUser, gid_t aGroup, const std::function<void()>& aBody, int aPipe) {
  const ::testing::TestResult* lResult = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  // Only failures added after this count came from the body. Failures the test had already
  // recorded before the fork are not sent back a second time.
  const int lBefore = lResult->total_part_count();
  std::string lReport;
  // The order matters. Extra groups and the group must be given up while the process is still
  // root, because after setuid they can no longer be changed.
  if (::setgroups(0, nullptr) != 0 || ::setgid(aGroup) != 0 || ::setuid(aUser) != 0) {
    lReport += Record(__FILE__, __LINE__, std::string("cannot drop to an unprivileged user: ") + std::strerror(errno));
  } else if (::geteuid() != aUser || ::setuid(0) == 0) {
    lReport += Record(__FILE__, __LINE__, "the child still runs as root");
  } else {
    try {
      aBody();
    } catch (const std::exception& e) {
      lReport += Record(__FILE__, __LINE__, std::string("the body raised: ") + e.what());
    } catch (...) {
      lReport += Record(__FILE__, __LINE__, "the body raised");
    }
    for (int i = lBefore; i < lResult->total_part_count(); ++i) {
      const ::testing::TestPartResult& lPart = lResult->GetTestPartResult(i);
      if (!lPart.failed()) continue;
      lReport += Record(lPart.file_name() != nullptr ? lPart.file_name() : "", lPart.line_number(), lPart.message());
    }
  }
  WriteAll(aPipe, lReport);
  ::close(aPipe);
  ::_exit(0);
}

// Reads the child's report to its end (at most 1 MB).
std::string ReadReport(int aFd) {
  std::string lText;
  char lBuffer[4096];
  for (;;) {
    const ssize_t n = ::read(aFd, lBuffer, sizeof lBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past 1 MB without keeping the bytes. This lets the child finish its writes
    // and exit instead of blocking on a full pipe.
    if (lText.size() < (1u << 20)) lText.append(lBuffer, static_cast<std::size_t>(n));
  }
  return lText;
}

void ReplayFailures(const std::string& aReport) {
  std::size_t lAt = 0;
  auto lLine = [&](std::string& aOut) {
    const std::size_t lEnd = aReport.find('\n', lAt);
    if (lEnd == std::string::npos) return false;
    aOut = aReport.substr(lAt, lEnd - lAt);
    lAt = lEnd + 1;
    return true;
  };
  std::string lFile, lLineText, lLengthText;
  while (lAt < aReport.size()) {
    // Each record is three lines (file, line, length) followed by exactly that many bytes of
    // message. If any header line has no newline, the rest of the report is shown as one failure.
    if (!lLine(lFile) || !lLine(lLineText) || !lLine(lLengthText)) {
      ADD_FAILURE() << "a damaged report of the unprivileged child: " << aReport.substr(lAt);
      return;
    }
    const std::size_t lLength = std::stoul(lLengthText);
    const std::string lMessage = aReport.substr(lAt, lLength);
    lAt += lLength;
    ADD_FAILURE_AT(lFile.c_str(), std::stoi(lLineText)) << "(as an unprivileged user) " << lMessage;
  }
}

}  // namespace

void yrnAsUnprivilegedUser(const fs::path& aFolder, const std::function<void()>& aBody) {
  if (::geteuid() != 0) {
    aBody();
    return;
  }
  // Used when there is no "nobody" entry in the user database.
  uid_t lUser = 65534;
  gid_t lGroup = 65534;
  if (const passwd* lNobody = ::getpwnam("nobody")) {
    lUser = lNobody->pw_uid;
    lGroup = lNobody->pw_gid;
  }
  const uid_t lRoot = ::geteuid();
  const gid_t lRootGroup = ::getegid();
  HandOver(aFolder, lUser, lGroup);
  int lPipe[2];
  if (::pipe(lPipe) != 0) {
    ADD_FAILURE() << "no pipe: " << std::strerror(errno);
    return;
  }
  // Stdio buffers are written out now, so neither process carries pending output across the fork.
  std::fflush(nullptr);
  const pid_t lChild = ::fork();
  if (lChild < 0) {
    ADD_FAILURE() << "no fork: " << std::strerror(errno);
    ::close(lPipe[0]);
    ::close(lPipe[1]);
    return;
  }
  if (lChild == 0) {
    ::close(lPipe[0]);
    RunChild(lUser, lGroup, aBody, lPipe[1]);
  }
  ::close(lPipe[1]);
  // Reaching the end of the report needs every write end of the pipe closed. The parent has closed
  // its own, so the end comes when the child exits. Reading before waitpid keeps a large report
  // from stalling the child.
  const std::string lReport = ReadReport(lPipe[0]);
  ::close(lPipe[0]);
  int lStatus = 0;
  while (::waitpid(lChild, &lStatus, 0) < 0 && errno == EINTR) {
  }
  // The child always ends with _exit(0) after reporting. Any other status means it was killed or
  // crashed before its report was complete.
  if (!WIFEXITED(lStatus) || WEXITSTATUS(lStatus) != 0)
    ADD_FAILURE() << "the unprivileged child did not end normally (wait status " << lStatus << ")";
  ReplayFailures(lReport);
  HandOver(aFolder, lRoot, lRootGroup);
}

}  // namespace yrn::test
