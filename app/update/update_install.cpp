#include "app/update/update_install.h"

#include <system_error>
#include <utility>

#include "network/update/service_contract.h"
#include "network/update/update_signature.h"
#include "ridedata/demo/demo_install.h"
#include "support/crypto/signature.h"
#include "support/io/safe_file.h"
#include "support/io/zip_extract.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

bool IsFile(const fs::path& aPath) {
  std::error_code lError;
  return fs::is_regular_file(aPath, lError);
}

void CopyOver(const fs::path& aFrom, const fs::path& aTo) {
  const std::vector<std::uint8_t> lData = yrn::yrnReadWholeFile(aFrom);
  yrn::yrnSafeReplaceFile(aTo, lData);
}

struct TPackage {
  fs::path fFile;
  fs::path fFolder;  // unpacked into; empty for the program
};

// Checks aFile, the service's file of that name, at the version aVersions
// gives it; a refusal is the rider's message.
void Verify(const fs::path& aFile, const fs::path& aVersions, std::span<const std::uint8_t> aKey) {
  const std::string lName = aFile.filename().string();
  try {
    qtnVerifyUpdateFile(aFile, lName, qtnUpdateSignedVersion(aVersions, lName), aKey);
  } catch (const yrn::EyrnBadSignature& aError) {
    throw EqtnUpdateInstall(std::string("Update not installed: ") + aError.what());
  }
}

}  // namespace

TqtnUpdateInstallResult qtnInstallUpdates(const TqtnUpdateInstallContext& aContext, const TqtnUpdateItems& aItems) {
  TqtnUpdateInstallResult lResult;
  const fs::path& lTemp = aContext.TempFolder;
  const fs::path lProgramFolder = aContext.ProgramFile.parent_path();
  const auto lStep = [&](std::string_view aName) {
    if (aContext.AfterStep) aContext.AfterStep(aName);
  };

  // What is there to install, in the order of installation.
  const fs::path lNetConfig = lTemp / std::string(qtnNetConfigFileName);
  const bool lHasNetConfig = aItems.NetConfig && IsFile(lNetConfig);
  if (aItems.NetConfig && !lHasNetConfig) lResult.Missing.emplace_back(qtnNetConfigFileName);
  std::vector<TPackage> lPackages;
  const auto lAdd = [&](bool aFlag, const std::string& aName, const fs::path& aFolder) {
    if (!aFlag) return;
    if (IsFile(lTemp / aName)) {
      lPackages.push_back({lTemp / aName, aFolder});
    } else {
      lResult.Missing.push_back(aName);
    }
  };
  lAdd(aItems.Rides, std::string(qtnRidesPackageName), aContext.VideoDefFolder);
  if (aItems.AnyVideo()) {
    for (int k = 0; k < 4; ++k) lAdd(aItems.Video[k], std::string(qtnVideoKeys[k]) + ".zip", aContext.VideoDefFolder);
  }
  lAdd(aItems.Bridge, std::string(qtnBridgePackageName), lProgramFolder);
  lAdd(aItems.Software, std::string(qtnSoftwarePackageName), fs::path());

  // Every file's signature before anything is written: version.ini first,
  // since it gives the versions the other signatures cover.
  const fs::path lRemoteVersions = lTemp / std::string(qtnVersionFileName);
  if (lHasNetConfig || !lPackages.empty()) {
    if (aContext.PublicKey.empty()) {
      throw EqtnUpdateInstall("Updates cannot be installed: there is no update key (\"" +
                              std::string(qtnUpdateKeyName) + "\" in keys.ini is missing or empty)");
    }
    Verify(lRemoteVersions, lRemoteVersions, aContext.PublicKey);
    if (lHasNetConfig) Verify(lNetConfig, lRemoteVersions, aContext.PublicKey);
    for (const TPackage& lPackage : lPackages) Verify(lPackage.fFile, lRemoteVersions, aContext.PublicKey);
    // An older program is never put back.
    if (!lPackages.empty() && lPackages.back().fFolder.empty()) {
      const yrn::TyrnVersionRec lOffered =
          yrn::yrnReadVersionFromIni(lRemoteVersions, qtnVersionSection, qtnVersionKeySoftware);
      if (lOffered.Compare(aContext.ProgramVersion) != 1) {
        throw EqtnUpdateInstall("Update not installed: " + std::string(qtnSoftwarePackageName) + ": version " +
                                lOffered.ToString() + " is not newer than this program's " +
                                aContext.ProgramVersion.ToString());
      }
    }
  }
  lStep("checked");

  if (lHasNetConfig) {
    CopyOver(lNetConfig, aContext.UpdatesFolder / std::string(qtnNetConfigFileName));
    lStep("netconfig");
  }
  for (const TPackage& lPackage : lPackages) {
    if (lPackage.fFolder.empty()) continue;
    yrn::yrnExtractZipSafely(lPackage.fFile, lPackage.fFolder);
    lStep(lPackage.fFile.filename().string());
  }
  // The delivered catalogue replaced the one that listed the demo ride.
  if (aItems.Rides) qtnRelistDemoRoute(aContext.VideoDefFolder);

  // Recorded only after its check above: every flagged item was there, so
  // something was checked.
  const auto lRecordVersions = [&] {
    if (aItems.Any() && lResult.Missing.empty() && IsFile(lRemoteVersions)) {
      CopyOver(lRemoteVersions, aContext.UpdatesFolder / std::string(qtnVersionFileName));
      lResult.VersionsRecorded = true;
    }
  };

  if (!lPackages.empty() && lPackages.back().fFolder.empty()) {
    lResult.NewProgram = qtnReplaceRunningProgram(lPackages.back().fFile, aContext.ProgramFile, aContext.AfterStep);
    lResult.Restarted = true;
    // The new program runs; what this one leaves undone it does at its start.
    try {
      lRecordVersions();
    } catch (const std::exception&) {
      // Not recorded: the next check fetches the items again.
    }
    return lResult;
  }

  if (aItems.Rides || aItems.AnyVideo()) {
    if (aContext.ReloadCatalogue) aContext.ReloadCatalogue();
  }
  if (aItems.NetConfig) {
    if (aContext.RestartRace) aContext.RestartRace();
  }
  lRecordVersions();
  return lResult;
}

}  // namespace qtn
