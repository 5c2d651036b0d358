// Entry point of the indoor-training program.
//
// The main window is not built yet; until it is, the program says which
// version and libraries it was built from, where its data folder is, and
// exits.
#include <cstdio>
#include <exception>

#include "support/io/folders.h"
#include "support/platform/version_rec.h"
#include "zelvo/built_libraries.h"

int main() {
  std::printf("zelvo %s: indoor cycle training\n", yrn::yrnGetProgramVersion().ToString().c_str());
  std::printf("Built from these libraries:\n");
  for (const char* lLibrary : kBuiltLibraries) std::printf("  %s\n", lLibrary);
  try {
    qtn::TqtnFolders lFolders;
    lFolders.Initialize(/*aPortable=*/true);
    std::printf("Data folder: %s\n", lFolders.DataDirectory().c_str());
  } catch (const std::exception& e) {
    std::printf("Data folder: not available (%s)\n", e.what());
  }
  std::printf("The main window is not part of this build yet.\n");
  return 0;
}
