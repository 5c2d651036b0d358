#include "app/update/update_install.h"

#include <system_error>
#include <utility>

#include "network/update/service_contract.h"
#include "network/update/update_session.h"
#include "network/update/update_signature.h"
#include "network/update/update_versions.h"
#include "ridedata/demo/demo_install.h"
#include "support/crypto/signature.h"
#include "support/io/safe_file.h"
#include "support/io/zip_extract.h"
#include "support/platform/service_settings.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

bool IsFile(const fs::path& aPath) {
  std::error_code lError;
  return fs::is_regular_file(aPath, lError);
}

bool Exists(const fs::path& aPath) {
  std::error_code lError;
  return fs::exists(aPath, lError);
}

void CopyOver(const fs::path& aFrom, const fs::path& aTo) {
  const std::vector<std::uint8_t> lData = yrn::yrnReadWholeFile(aFrom);
  yrn::yrnSafeReplaceFile(aTo, lData);
}

struct TPackage {
  TqtnUpdateItem fItem;
  fs::path fFile;
  fs::path fFolder;   // unpacked into; empty for the program
  fs::path fOwnFile;  // the item's own file once installed (updates go only up)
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

// What a package may unpack: the bridge package only names of the bridge
// (in the program folder: never the program, keys.ini, service.ini, the
// shipped-configuration record or the data folder); the others any safe
// name below their folder.
yrn::TyrnZipLimits Limits(TqtnUpdateItem aItem, std::uint64_t aMaxBytes) {
  yrn::TyrnZipLimits lLimits;
  lLimits.fMaxBytes = aMaxBytes;
  if (aItem == TqtnUpdateItem::Bridge) {
    lLimits.fAllowName = [](std::string_view aName) { return aName.starts_with(qtnBridgeProgramName); };
  }
  return lLimits;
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
  const fs::path lNetConfigInstalled = aContext.UpdatesFolder / std::string(qtnNetConfigFileName);
  bool lHasNetConfig = aItems.NetConfig && IsFile(lNetConfig);
  if (aItems.NetConfig && !lHasNetConfig) lResult.Missing.emplace_back(qtnNetConfigFileName);
  std::vector<TPackage> lPackages;
  std::vector<std::string> lFlagged;  // the names of the flagged items
  if (aItems.NetConfig) lFlagged.emplace_back(qtnNetConfigFileName);
  const auto lAdd = [&](bool aFlag, TqtnUpdateItem aItem, const std::string& aName, const fs::path& aFolder,
                        const fs::path& aOwnFile) {
    if (!aFlag) return;
    lFlagged.push_back(aName);
    if (IsFile(lTemp / aName)) {
      lPackages.push_back({aItem, lTemp / aName, aFolder, aOwnFile});
    } else {
      lResult.Missing.push_back(aName);
    }
  };
  const fs::path& lVideoDef = aContext.VideoDefFolder;
  lAdd(aItems.Rides, TqtnUpdateItem::Rides, std::string(qtnRidesPackageName), lVideoDef, lVideoDef / "rides.xml");
  if (aItems.AnyVideo()) {
    for (int k = 0; k < 4; ++k) {
      const std::string lKey(qtnVideoKeys[k]);
      lAdd(aItems.Video[k], qtnVideoItem(k), lKey + ".zip", lVideoDef, lVideoDef / (lKey + ".txt"));
    }
  }
  lAdd(aItems.Bridge, TqtnUpdateItem::Bridge, std::string(qtnBridgePackageName), lProgramFolder,
       lProgramFolder / std::string(qtnBridgeProgramName));
  lAdd(aItems.Software, TqtnUpdateItem::Software, std::string(qtnSoftwarePackageName), fs::path(), fs::path());

  // Whatever happens below, the flagged items' files leave temp: installed,
  // refused or failed, none of them waits for installation any more.
  struct TCleanup {
    const fs::path& fTemp;
    const std::vector<std::string>& fNames;
    ~TCleanup() {
      for (const std::string& lName : fNames) qtnRemoveUpdateItemFile(fTemp, lName);
    }
  } lCleanup{lTemp, lFlagged};

  // Every file's signature before anything is written: version.ini first,
  // since it gives the versions the other signatures cover.
  const fs::path lRemoteVersions = lTemp / std::string(qtnVersionFileName);
  const fs::path lLocalVersions = aContext.UpdatesFolder / std::string(qtnVersionFileName);
  TqtnUpdateVersions lOffered;
  TqtnUpdateVersions lRecord = TqtnUpdateVersions::Read(lLocalVersions);
  if (lHasNetConfig || !lPackages.empty()) {
    if (aContext.PublicKey.empty()) {
      throw EqtnUpdateInstall("Updates cannot be installed: there is no update key (\"" +
                              std::string(qtnUpdateKeyName) + "\" in keys.ini is missing or empty)");
    }
    Verify(lRemoteVersions, lRemoteVersions, aContext.PublicKey);
    if (lHasNetConfig) Verify(lNetConfig, lRemoteVersions, aContext.PublicKey);
    for (const TPackage& lPackage : lPackages) Verify(lPackage.fFile, lRemoteVersions, aContext.PublicKey);
    lOffered = TqtnUpdateVersions::Read(lRemoteVersions);
    // An older program is never put back.
    if (!lPackages.empty() && lPackages.back().fFolder.empty()) {
      if (lOffered.Software().Compare(aContext.ProgramVersion) != 1) {
        throw EqtnUpdateInstall("Update not installed: " + std::string(qtnSoftwarePackageName) + ": version " +
                                lOffered.Software().ToString() + " is not newer than this program's " +
                                aContext.ProgramVersion.ToString());
      }
    }
    // Every other item only goes up: one offered below what is installed,
    // or at it while its own file is there, is neither installed nor
    // recorded.
    const TqtnUpdateVersions lInstalled = lRecord;
    if (lHasNetConfig &&
        !qtnUpdateGoesUp(lInstalled, lOffered, TqtnUpdateItem::NetConfig, Exists(lNetConfigInstalled))) {
      lHasNetConfig = false;
      lResult.NotNewer.emplace_back(qtnNetConfigFileName);
    }
    std::erase_if(lPackages, [&](const TPackage& aPackage) {
      if (aPackage.fItem == TqtnUpdateItem::Software ||
          qtnUpdateGoesUp(lInstalled, lOffered, aPackage.fItem, Exists(aPackage.fOwnFile))) {
        return false;
      }
      lResult.NotNewer.push_back(aPackage.fFile.filename().string());
      return true;
    });
    // Each archive within its bounds and its place, whole, before anything
    // is written.
    const std::uint64_t lMaxBytes =
        aContext.MaxUnpackedBytes != 0
            ? aContext.MaxUnpackedBytes
            : static_cast<std::uint64_t>(
                  yrn::yrnServiceSettingInt("max_package_bytes", qtnDefaultMaxPackageBytes, 1, INT64_MAX));
    for (TPackage& lPackage : lPackages) yrn::yrnCheckZipSafely(lPackage.fFile, Limits(lPackage.fItem, lMaxBytes));
    lStep("checked");

    // The record afresh: per item the larger of the installed version and
    // the one just installed; items not installed keep theirs.
    bool lAnyInstalled = false;
    const auto lInstalledItem = [&](TqtnUpdateItem aItem) {
      lRecord.Raise(aItem, lOffered);
      lAnyInstalled = true;
    };
    const auto lRecordVersions = [&] {
      if (!lAnyInstalled) return;
      lRecord.Write(lLocalVersions);
      lResult.VersionsRecorded = true;
    };

    try {
      if (lHasNetConfig) {
        CopyOver(lNetConfig, lNetConfigInstalled);
        lInstalledItem(TqtnUpdateItem::NetConfig);
        lStep("netconfig");
      }
      bool lRidesInstalled = false;
      for (const TPackage& lPackage : lPackages) {
        if (lPackage.fFolder.empty()) continue;
        yrn::yrnExtractZipSafely(lPackage.fFile, lPackage.fFolder, Limits(lPackage.fItem, lMaxBytes));
        lInstalledItem(lPackage.fItem);
        lRidesInstalled = lRidesInstalled || lPackage.fItem == TqtnUpdateItem::Rides;
        lStep(lPackage.fFile.filename().string());
      }
      // The delivered catalogue replaced the one that listed the demo ride.
      if (lRidesInstalled) qtnRelistDemoRoute(aContext.VideoDefFolder);
    } catch (...) {
      // What was installed before the failure is recorded; the rest is
      // fetched again by the next check.
      try {
        lRecordVersions();
      } catch (const std::exception&) {
      }
      throw;
    }

    if (!lPackages.empty() && lPackages.back().fFolder.empty()) {
      lResult.NewProgram =
          qtnReplaceRunningProgram(lPackages.back().fFile, aContext.ProgramFile, aContext.AfterStep);
      lResult.Restarted = true;
      lInstalledItem(TqtnUpdateItem::Software);
      // The new program runs; what this one leaves undone it does at its start.
      try {
        lRecordVersions();
      } catch (const std::exception&) {
        // Not recorded: the next check fetches the items again.
      }
      return lResult;
    }
    lRecordVersions();
  } else {
    lStep("checked");
  }

  if (aItems.Rides || aItems.AnyVideo()) {
    if (aContext.ReloadCatalogue) aContext.ReloadCatalogue();
  }
  if (aItems.NetConfig) {
    if (aContext.RestartRace) aContext.RestartRace();
  }
  return lResult;
}

}  // namespace qtn
