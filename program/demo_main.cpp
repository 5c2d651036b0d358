// zelvo_demo: puts the demo ride into a program folder (the install step
// runs it; see scripts/install.sh).
//
//   zelvo_demo [--cache <folder>] <program folder>
//
// - The route: when the data folder's "videodef" holds no route file, the
//   demo route file (enciphered with the program folder's keys.ini) and its
//   catalogue entry are written there.
// - The video: unless "videos/<demo>.1080" with any container extension is
//   there, the demo video is written as "videos/<demo>.1080.mp4". With
//   --cache, a video this very program made before is copied from that
//   folder, and a new one is made there first (its stamp file names the
//   program that made it).
// Nothing that is there is ever replaced, and nothing it makes can be
// written by group or others, whatever the umask. It writes nothing into a
// folder another user could have written, nor through a link to one (the
// rule of support/io/others_write.h, asked before each folder is made and
// again after): the route and the video are refused, a cache is left out. Prints what it did and how long
// the video took; the status is 0 on success, 1 with the reason on stderr.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "render/demo/demo_video.h"
#include "ridedata/demo/demo_install.h"
#include "ridedata/demo/demo_route.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/sha1.h"
#include "support/io/folders.h"
#include "support/io/others_write.h"
#include "support/io/safe_file.h"

namespace {

namespace fs = std::filesystem;

// The SHA-1 of this program's own file: what "made by the same build" means.
std::string ProgramStamp() { return yrn::yrnSha1FileHex("/proc/self/exe"); }

std::string ReadText(const fs::path& aPath) {
  std::ifstream lIn(aPath, std::ios::binary);
  std::ostringstream lText;
  lText << lIn.rdbuf();
  return lText.str();
}

void WriteVideo(const fs::path& aFile, const qtn::TqtnDemoRoute& aRoute) {
  const qtn::TqtnDemoVideoReport lReport = qtn::qtnWriteDemoVideo(aFile, aRoute, qtn::TqtnDemoVideoParams{});
  std::printf("Demo video: %d frames of 1920x1080 in %.1f s (%.0f frames a second)\n", lReport.Frames,
              lReport.Seconds, lReport.Seconds > 0 ? lReport.Frames / lReport.Seconds : 0.0);
}

void CopyInto(const fs::path& aFrom, const fs::path& aTemporary) {
  fs::copy_file(aFrom, aTemporary, fs::copy_options::overwrite_existing);
}

// Why another user could have written aFolder or a folder on its way;
// empty when no other user could have.
std::string OthersWhy(const fs::path& aFolder) {
  const auto lFound = yrn::yrnOthersCouldHaveWritten(aFolder);
  return lFound ? "another user could have written " + lFound->Name.string() + " (" + lFound->Why + ")" : std::string();
}

// aFolder made, when no other user could have written it nor a folder on
// its way, before and after; raises otherwise.
void MakeOwnFolder(const fs::path& aFolder) {
  for (const bool lMade : {false, true}) {
    if (lMade) fs::create_directories(aFolder);
    if (const std::string lWhy = OthersWhy(aFolder); !lWhy.empty()) {
      throw std::runtime_error(lWhy + "; nothing was written into " + aFolder.string());
    }
  }
}

void InstallRoute(const fs::path& aProgramFolder, const qtn::TqtnDemoRoute& aRoute) {
  const fs::path lVideoDef = qtn::TqtnFolders::VideoDefDirectoryIn(qtn::TqtnFolders::PortableDataDirectory(aProgramFolder));
  MakeOwnFolder(lVideoDef);
  const qtn::TqtnDemoRouteInstall lInstall = qtn::qtnInstallDemoRoute(lVideoDef, aRoute);
  switch (lInstall.Result) {
    case qtn::TqtnDemoRouteResult::Written:
      std::printf("Demo route: %s, listed in %s\n", lInstall.RouteFile.c_str(), lInstall.CatalogueFile.c_str());
      break;
    case qtn::TqtnDemoRouteResult::RoutesPresent:
      std::printf("Demo route: not needed, %s holds routes\n", lVideoDef.c_str());
      break;
    case qtn::TqtnDemoRouteResult::CatalogueDamaged:
      std::printf("Demo route: left out, the catalogue file %s does not read\n", lInstall.CatalogueFile.c_str());
      break;
  }
}

// The cache folder when it can be written; empty otherwise.
fs::path UsableCache(const fs::path& aCache) {
  if (aCache.empty()) return {};
  if (const std::string lWhy = OthersWhy(aCache); !lWhy.empty()) {
    std::printf("Demo video: the cache %s is left out: %s\n", aCache.c_str(), lWhy.c_str());
    return {};
  }
  std::error_code lError;
  fs::create_directories(aCache, lError);
  if (!lError && OthersWhy(aCache).empty() && yrn::TyrnFolders::CanWriteToDirectory(aCache)) return aCache;
  std::printf("Demo video: the cache %s cannot be written; made without it\n", aCache.c_str());
  return {};
}

void InstallVideo(const fs::path& aProgramFolder, const qtn::TqtnDemoRoute& aRoute, const fs::path& aCache) {
  const fs::path lVideos = aProgramFolder / qtn::qtnDemoVideoFolder;
  MakeOwnFolder(lVideos);
  const std::string lBase = qtn::qtnDemoVideoBase();
  for (const char* lExtension : {".mp4", ".m4v", ".wmv"}) {
    if (fs::exists(fs::symlink_status(lVideos / (lBase + lExtension)))) {
      std::printf("Demo video: kept %s\n", (lVideos / (lBase + lExtension)).c_str());
      return;
    }
  }
  const fs::path lTarget = lVideos / (lBase + ".mp4");
  const fs::path lCache = UsableCache(aCache);
  if (lCache.empty()) {
    yrn::yrnCreateNewFile(lTarget, [&](const fs::path& aTemporary) { WriteVideo(aTemporary, aRoute); });
  } else {
    const fs::path lCached = lCache / (lBase + ".mp4");
    const fs::path lStampFile = lCache / (lBase + ".mp4.made-by");
    const std::string lStamp = ProgramStamp();
    if (!fs::exists(lCached) || ReadText(lStampFile) != lStamp) {
      // Another build's video goes.
      fs::remove(lStampFile);
      fs::remove(lCached);
      yrn::yrnCreateNewFile(lCached, [&](const fs::path& aTemporary) { WriteVideo(aTemporary, aRoute); });
      yrn::yrnSafeReplaceFile(lStampFile, std::span<const std::uint8_t>(
                                              reinterpret_cast<const std::uint8_t*>(lStamp.data()), lStamp.size()));
    } else {
      std::printf("Demo video: made by this build before, in %s\n", lCached.c_str());
    }
    yrn::yrnCreateNewFile(lTarget, [&](const fs::path& aTemporary) { CopyInto(lCached, aTemporary); });
  }
  std::printf("Demo video: %s\n", lTarget.c_str());
}

int Run(const fs::path& aProgramFolder, const fs::path& aCache) {
  if (!fs::is_directory(aProgramFolder)) throw std::runtime_error("no program folder " + aProgramFolder.string());
  fs::path lKeys = aProgramFolder / "keys.ini";
  if (!fs::exists(lKeys)) lKeys = aProgramFolder / "config" / "keys.ini";
  if (!fs::exists(lKeys)) throw std::runtime_error("no keys.ini in " + aProgramFolder.string());
  yrn::yrnSetProgramKeyFile(lKeys);
  const qtn::TqtnDemoRoute lRoute;
  InstallRoute(aProgramFolder, lRoute);
  InstallVideo(aProgramFolder, lRoute, aCache);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  yrn::yrnMaskWriteForOthers();
  fs::path lCache;
  fs::path lFolder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc) {
      lCache = argv[++i];
    } else if (lFolder.empty() && argv[i][0] != '-') {
      lFolder = argv[i];
    } else {
      lFolder.clear();
      break;
    }
  }
  if (lFolder.empty()) {
    std::fprintf(stderr, "usage: zelvo_demo [--cache <folder>] <program folder>\n");
    return 2;
  }
  try {
    return Run(lFolder, lCache);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelvo_demo: %s\n", e.what());
    return 1;
  }
}
