// Shared helpers of the update installation tests: a temporary folder,
// files, folder snapshots and the stand-in program.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qtn::test {

namespace fs = std::filesystem;

inline void WriteText(const fs::path& aPath, const std::string& aText) {
  fs::create_directories(aPath.parent_path());
  std::ofstream lOut(aPath, std::ios::binary | std::ios::trunc);
  lOut << aText;
}

inline std::string ReadText(const fs::path& aPath) {
  std::ifstream lIn(aPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(lIn), {}};
}

// Every file below aFolder (relative name → content, "<dir>" for folders).
inline std::map<std::string, std::string> Snapshot(const fs::path& aFolder) {
  std::map<std::string, std::string> lFiles;
  for (const auto& lEntry : fs::recursive_directory_iterator(aFolder)) {
    const std::string lName = fs::relative(lEntry.path(), aFolder).string();
    lFiles[lName] = lEntry.is_directory() ? "<dir>" : ReadText(lEntry.path());
  }
  return lFiles;
}

inline bool IsExecutable(const fs::path& aPath) {
  struct stat lStat {};
  return ::stat(aPath.c_str(), &lStat) == 0 && (lStat.st_mode & 0111) == 0111;
}

// The stand-in program's bytes with aVersion appended.
inline std::string StandInBytes(const std::string& aVersion) {
  return ReadText(ZELVO_STAND_IN_PROGRAM) + "\nZVERSION=" + aVersion + "\n";
}

inline void WriteStandIn(const fs::path& aPath, const std::string& aVersion) {
  WriteText(aPath, StandInBytes(aVersion));
  fs::permissions(aPath, fs::perms(0755));
}

// The lines of the stand-in's log, each split at "|".
inline std::vector<std::vector<std::string>> ReadLog(const fs::path& aLog) {
  std::vector<std::vector<std::string>> lLines;
  std::istringstream lIn(ReadText(aLog));
  for (std::string lLine; std::getline(lIn, lLine);) {
    std::vector<std::string> lFields;
    std::size_t lStart = 0;
    for (;;) {
      const std::size_t lBar = lLine.find('|', lStart);
      lFields.push_back(lLine.substr(lStart, lBar - lStart));
      if (lBar == std::string::npos) break;
      lStart = lBar + 1;
    }
    lLines.push_back(lFields);
  }
  return lLines;
}

// Waits (a watchdog, not a timing) until the log has aCount lines.
inline std::vector<std::vector<std::string>> WaitForLog(const fs::path& aLog, std::size_t aCount) {
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto lLines = ReadLog(aLog);
    if (lLines.size() >= aCount || std::chrono::steady_clock::now() > lEnd) return lLines;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A fresh temporary folder per test, and the stand-in's log in it.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char lPattern[] = "/tmp/zelvo-install-XXXXXX";
    ASSERT_NE(::mkdtemp(lPattern), nullptr);
    fDir = lPattern;
    fLog = fDir / "stand_in.log";
    ::setenv("ZELVO_STAND_IN_LOG", fLog.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZELVO_STAND_IN_LOG");
    ::unsetenv("ZELVO_STAND_IN_WAIT");
    fs::remove_all(fDir);
  }
  fs::path fDir;
  fs::path fLog;
};

}  // namespace qtn::test
