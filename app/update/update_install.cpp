#include "app/update/update_install.h"

#include <system_error>
#include <utility>

#include "network/update/service_contract.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/signature.h"
#include "support/io/safe_file.h"
#include "support/io/zip_extract.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpdateKeyName = "update_public_key";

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

}  // namespace

std::vector<std::uint8_t> qtnUpdatePublicKey() {
  try {
    return yrn::yrnProgramKey(kUpdateKeyName);
  } catch (const std::exception&) {
    return {};
  }
}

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

  // Every package's signature before anything is written.
  if (!lPackages.empty() && aContext.PublicKey.empty()) {
    throw EqtnUpdateInstall("Updates cannot be installed: there is no update key (\"" + std::string(kUpdateKeyName) +
                            "\" in keys.ini is missing or empty)");
  }
  for (const TPackage& lPackage : lPackages) {
    try {
      yrn::yrnVerifyFileSignature(lPackage.fFile, lPackage.fFile.string() + std::string(qtnSignatureSuffix),
                                  aContext.PublicKey);
    } catch (const yrn::EyrnBadSignature& aError) {
      throw EqtnUpdateInstall(std::string("Update not installed: ") + aError.what());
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

  const fs::path lRemoteVersions = lTemp / std::string(qtnVersionFileName);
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
