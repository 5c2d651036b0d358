// What the end-to-end child writes for its parent: one line per record,
// appended and flushed at once (a SIGKILL loses nothing written before):
//
//   <ms since start> <kind> <a> <b> <c>
//
// Kinds: "window" (the main window exists), "ant" a = the device number the
// stick's channel tracks, "page" a = the page indicator, "grab" a = frame
// index read from the video window (-1 unreadable), b = the engine's ride
// distance (m), c = the page's ride-log point count, and the screen state
// as text; "picture" a = the share of the video window's picture that
// changed since the last grab (-1 for the first), b = the engine's ride
// distance, and the screen state as text; "sky" a, b, c = the mean red,
// green and blue of the grab's band from 15 % to 25 % of its height (where
// the demo video shows its sky), and the screen state as text; "route" a = rows of the route
// list, b = the first route's play state (1: its video is there), c = 1
// when "Test mode" can start, and its name as text; "offer" a = 1 when
// "Continue ride" is offered, b = the start
// distance shown (m), c = the preview's frame index; "step" a = the step
// number the driver reached; "skip" (the build has no ride screen);
// "error" (the driver gave up: the message follows); "end". The start-up
// scenario adds "painted" a = the steady clock (s) when the main window's
// first paint was done, and "list" a = the same when the ride list showed
// every ride with its distance, b = its rows. The switch scenario adds
// "click" a = the switch's number, b, c = the main window's place on the
// screen, and its size as "<w>x<h>", written right before "Test mode" is
// clicked.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qtn::test {

struct TE2eRecord {
  std::int64_t Ms = 0;
  std::string Kind;
  double A = 0;
  double B = 0;
  double C = 0;
  std::string Text;  // the rest of the line ("error" records)
};

class TE2eTraceWriter {
 public:
  explicit TE2eTraceWriter(const std::filesystem::path& aFile)
      : fFd(::open(aFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)),
        fStart(std::chrono::steady_clock::now()) {}
  ~TE2eTraceWriter() {
    if (fFd >= 0) ::close(fFd);
  }
  TE2eTraceWriter(const TE2eTraceWriter&) = delete;
  TE2eTraceWriter& operator=(const TE2eTraceWriter&) = delete;

  void Write(const std::string& aKind, double aA = 0, double aB = 0, double aC = 0, const std::string& aText = {}) {
    const auto lMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - fStart).count();
    char lLine[256];
    const int lSize = std::snprintf(lLine, sizeof lLine, "%lld %s %.3f %.3f %.3f %s\n", static_cast<long long>(lMs),
                                    aKind.c_str(), aA, aB, aC, aText.c_str());
    if (fFd >= 0 && lSize > 0) (void)!::write(fFd, lLine, static_cast<std::size_t>(std::min(lSize, 255)));
  }

 private:
  int fFd;
  std::chrono::steady_clock::time_point fStart;
};

inline std::vector<TE2eRecord> ReadE2eTrace(const std::filesystem::path& aFile) {
  std::vector<TE2eRecord> lRecords;
  std::ifstream lIn(aFile);
  std::string lLine;
  while (std::getline(lIn, lLine)) {
    std::istringstream lFields(lLine);
    TE2eRecord lRecord;
    if (!(lFields >> lRecord.Ms >> lRecord.Kind >> lRecord.A >> lRecord.B >> lRecord.C)) continue;
    std::getline(lFields, lRecord.Text);
    if (!lRecord.Text.empty() && lRecord.Text.front() == ' ') lRecord.Text.erase(0, 1);
    lRecords.push_back(lRecord);
  }
  return lRecords;
}

}  // namespace qtn::test
