// Signatures of the files on the update service.
//
// Every file the program takes from the service ("version.ini",
// "netconfig.xml" and the packages) has its detached signature
// "<name>.sig" beside it: ECDSA P-256 over SHA-256 (support/crypto
// signature.h) of the ASCII text "zelvo-update-1\n<name>\n<version>\n"
// followed by the file's bytes. <name> is the file's name as the service
// lists it, <version> that item's value in the signed "version.ini" (empty
// for "version.ini" itself), so a signature holds only for the file it was
// made for, at the version it was made for. The service signs with
//   (printf 'zelvo-update-1\n%s\n%s\n' NAME VER; cat FILE) | openssl dgst -sha256 -sign key.pem
// The public key is "update_public_key" in keys.ini.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qtn {

// The first line of every signed preamble.
inline constexpr std::string_view qtnUpdateSignatureTag = "zelvo-update-1";
// The update key's name in keys.ini.
inline constexpr std::string_view qtnUpdateKeyName = "update_public_key";

// "zelvo-update-1\n" + aName + "\n" + aVersion + "\n".
std::string qtnUpdateSignedPreamble(std::string_view aName, std::string_view aVersion);

// The version.ini key of the file aName on the service ("software" for
// "software.zip", "zelvo_bridge", "netconfig", "ridesdb", "video" to
// "video3"); empty for "version.ini" and names the service does not list.
std::string_view qtnUpdateVersionKey(std::string_view aName);

// The version a signature of aName covers: the text of its key in the
// [VER] section of aVersionFile (blanks around it dropped; empty when the
// key is missing, and for "version.ini").
std::string qtnUpdateSignedVersion(const std::filesystem::path& aVersionFile, std::string_view aName);

// Checks aFile, the service's aName at aVersion, against aFile + ".sig"
// with aPublicKeyDer. Raises yrn::EyrnBadSignature naming the file.
void qtnVerifyUpdateFile(const std::filesystem::path& aFile, std::string_view aName, std::string_view aVersion,
                         std::span<const std::uint8_t> aPublicKeyDer);

// The update key from keys.ini; empty when it is absent or empty.
std::vector<std::uint8_t> qtnUpdatePublicKey();

}  // namespace qtn
