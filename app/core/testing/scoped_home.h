// HOME set to a folder of the test's own for as long as the object lives,
// then set back: the personal folder the video folder falls back to lies
// below HOME, and a test must not read the home of whoever runs it. Set it
// before any thread of the test may read the environment.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qtn::test {

class TqtnScopedHome {
 public:
  // Makes aHome with its "Documents" folder and sets HOME to it.
  explicit TqtnScopedHome(const std::filesystem::path& aHome) {
    if (const char* lHome = std::getenv("HOME")) fBefore = lHome;
    std::filesystem::create_directories(aHome / "Documents");
    ::setenv("HOME", aHome.c_str(), 1);
  }
  ~TqtnScopedHome() {
    if (fBefore) {
      ::setenv("HOME", fBefore->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  TqtnScopedHome(const TqtnScopedHome&) = delete;
  TqtnScopedHome& operator=(const TqtnScopedHome&) = delete;

 private:
  std::optional<std::string> fBefore;
};

}  // namespace qtn::test
