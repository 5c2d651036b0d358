/*
 * Builds the text that each update-file signature covers and checks files against it.
 * qtnUpdateSignedVersion maps a service file name to its version.ini key and reads that item's
 * version. qtnVerifyUpdateFile puts the name and that version into the preamble it passes to the
 * signature check. The update key is read from the program's keys, and any read error becomes an
 * empty key.
 */
#include "network/update/update_signature.h"

#include "network/update/service_contract.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/signature.h"
#include "support/platform/version_rec.h"

namespace qtn {

// Each field ends in a newline, so name and version cannot run together: name "a" with version "1"
// gives "a\n1\n", while name "a1" with no version gives "a1\n\n".
std::string qtnUpdateSignedPreamble(std::string_view aName, std::string_view aVersion) {
  std::string lText(qtnUpdateSignatureTag);
  lText += '\n';
  lText += aName;
  lText += '\n';
  lText += aVersion;
  lText += '\n';
  return lText;
}

std::string_view qtnUpdateVersionKey(std::string_view aName) {
  if (aName == qtnSoftwarePackageName) return qtnVersionKeySoftware;
  if (aName == qtnBridgePackageName) return qtnVersionKeyBridge;
  if (aName == qtnNetConfigFileName) return qtnVersionKeyNetConfig;
  if (aName == qtnRidesPackageName) return qtnVersionKeyRides;
  for (const std::string_view lKey : qtnVideoKeys) {
    // The length test makes the order of qtnVideoKeys irrelevant. For key "video", 5 + 4 = 9 does
    // not match "video1.zip" (10 characters), so only key "video1" claims that name.
    if (aName.size() == lKey.size() + 4 && aName.starts_with(lKey) && aName.ends_with(".zip")) return lKey;
  }
  return {};
}

std::string qtnUpdateSignedVersion(const std::filesystem::path& aVersionFile, std::string_view aName) {
  const std::string_view lKey = qtnUpdateVersionKey(aName);
  // version.ini itself and unknown names get an empty version here, and their preamble carries an
  // empty version line.
  if (lKey.empty()) return {};
  return yrn::yrnReadIniString(aVersionFile, qtnVersionSection, lKey, "");
}

void qtnVerifyUpdateFile(const std::filesystem::path& aFile, std::string_view aName, std::string_view aVersion,
                         std::span<const std::uint8_t> aPublicKeyDer) {
  yrn::yrnVerifyFileSignature(aFile, aFile.string() + std::string(qtnSignatureSuffix), aPublicKeyDer,
                              qtnUpdateSignedPreamble(aName, aVersion));
}

std::vector<std::uint8_t> qtnUpdatePublicKey() {
  try {
    return yrn::yrnProgramKey(qtnUpdateKeyName);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qtn
