#include "tests/end_to_end/install_scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace qtn::test {

namespace {

// True when aFolder and every folder on the way to it are root's and
// writable by root alone (aFolder canonical: no links on the way).
bool RootAlone(const std::filesystem::path& aFolder) {
  for (std::filesystem::path lFolder = aFolder;; lFolder = lFolder.parent_path()) {
    struct stat lStat {};
    if (::stat(lFolder.c_str(), &lStat) != 0 || !S_ISDIR(lStat.st_mode)) return false;
    if (lStat.st_uid != 0 || (lStat.st_mode & 022) != 0) return false;
    if (lFolder == lFolder.root_path()) return true;
  }
}

}  // namespace

std::filesystem::path qtnInstallScratchParent(const std::filesystem::path& aBuildFolder) {
  std::error_code lError;
  const std::filesystem::path lBuild = std::filesystem::canonical(aBuildFolder, lError);
  if (::geteuid() != 0) return lError ? aBuildFolder : lBuild;
  for (const std::filesystem::path& lCandidate : {lBuild, std::filesystem::path("/run"), std::filesystem::path("/")}) {
    if (lCandidate.empty()) continue;
    const std::filesystem::path lCanonical = std::filesystem::canonical(lCandidate, lError);
    if (!lError && RootAlone(lCanonical)) return lCanonical;
  }
  return "/";
}

}  // namespace qtn::test
