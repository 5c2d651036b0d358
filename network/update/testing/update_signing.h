// Signing the update service's files in tests, as the service signs them
// (network/update/update_signature.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "support/crypto/testing/signing_key.h"

namespace qtn::test {

// Writes aFolder / aName + ".sig": aKey's signature of that file as the
// service's aName at the version aFolder's "version.ini" gives it.
void qtnSignServedFile(const yrn::test::TyrnTestSigningKey& aKey, const std::filesystem::path& aFolder,
                       std::string_view aName);

// Signs "version.ini" and every other file of the service that aFolder
// holds (the packages and "netconfig.xml").
void qtnSignServedFolder(const yrn::test::TyrnTestSigningKey& aKey, const std::filesystem::path& aFolder);

}  // namespace qtn::test
