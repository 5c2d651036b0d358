/*
 * Test helpers that write detached signatures for the files a test serves. They use
 * update_signature.h's version and preamble helpers, so the signed text matches what that header
 * defines for the service's files.
 */
#include "network/update/testing/update_signing.h"

#include <string>

#include "network/update/service_contract.h"
#include "network/update/update_signature.h"

namespace qtn::test {

void qtnSignServedFile(const yrn::test::TyrnTestSigningKey& aKey, const std::filesystem::path& aFolder,
                       std::string_view aName) {
  // The version comes from the folder's version.ini for this name, so version.ini must hold its
  // final text before any file is signed, or the signed version goes stale.
  const std::string lVersion = qtnUpdateSignedVersion(aFolder / std::string(qtnVersionFileName), aName);
  aKey.SignFile(aFolder / std::string(aName), {}, qtnUpdateSignedPreamble(aName, lVersion));
}

void qtnSignServedFolder(const yrn::test::TyrnTestSigningKey& aKey, const std::filesystem::path& aFolder) {
  std::vector<std::string> lNames = {std::string(qtnVersionFileName), std::string(qtnSoftwarePackageName),
                                     std::string(qtnBridgePackageName), std::string(qtnNetConfigFileName),
                                     std::string(qtnRidesPackageName)};
  // Video packages are named from the video keys plus ".zip", for example "video1.zip".
  for (const std::string_view lKey : qtnVideoKeys) lNames.push_back(std::string(lKey) + ".zip");
  for (const std::string& lName : lNames) {
    std::error_code lError;
    // Files the folder lacks are skipped, and a failing existence check counts as absent instead
    // of throwing.
    if (std::filesystem::exists(aFolder / lName, lError)) qtnSignServedFile(aKey, aFolder, lName);
  }
}

}  // namespace qtn::test
