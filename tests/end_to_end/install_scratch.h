// Where the tests let scripts/install.sh install. Run by root, the install
// step refuses a way through any folder that someone other than root may
// change (the sticky /tmp too), so a test run by root installs below a
// folder whose every folder on the way is root's and writable by root
// alone: the build folder when it is such a folder (a checkout of root's),
// else /run, else / (a checkout under /tmp or a user's home). Run by
// another user, the install step checks no folder: the build folder.
#pragma once

#include <filesystem>

namespace qtn::test {

// The folder to make the install tests' folders in (canonical), for the
// build folder aBuildFolder.
std::filesystem::path qtnInstallScratchParent(const std::filesystem::path& aBuildFolder);

}  // namespace qtn::test
