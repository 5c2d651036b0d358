// Stand-in for the program and the bridge in the update tests. Appends one
// line to the file named by ZELVO_STAND_IN_LOG:
//   <version>|<working folder>|<own session 0/1>|<pid>|<argv 0>|<argv 1>...
// where the version is the text after the last "\nZVERSION=" in its own
// file ("none" without). With ZELVO_STAND_IN_WAIT set it then waits for a
// signal.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int aArgc, char** aArgv) {
  std::ifstream lSelf("/proc/self/exe", std::ios::binary);
  const std::string lData((std::istreambuf_iterator<char>(lSelf)), std::istreambuf_iterator<char>());
  const std::string lMarker = std::string("\nZVERSION") + "=";
  const std::size_t lAt = lData.rfind(lMarker);
  std::string lVersion = "none";
  if (lAt != std::string::npos) {
    lVersion = lData.substr(lAt + lMarker.size());
    while (!lVersion.empty() && (lVersion.back() == '\n' || lVersion.back() == '\0')) lVersion.pop_back();
  }
  char lCwd[4096] = {};
  if (getcwd(lCwd, sizeof lCwd) == nullptr) lCwd[0] = '?';
  std::string lLine = lVersion + "|" + lCwd + "|" + (getsid(0) == getpid() ? "1" : "0") + "|" +
                      std::to_string(getpid());
  for (int i = 0; i < aArgc; ++i) lLine += std::string("|") + aArgv[i];
  if (const char* lLog = std::getenv("ZELVO_STAND_IN_LOG")) {
    std::ofstream lOut(lLog, std::ios::app);
    lOut << lLine << "\n";
  }
  if (std::getenv("ZELVO_STAND_IN_WAIT") != nullptr) {
    for (;;) pause();
  }
  return 0;
}
