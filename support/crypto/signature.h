// Detached signatures of downloaded packages: ECDSA on the P-256 curve over
// SHA-256, DER-encoded, as "openssl dgst -sha256 -sign key.pem" writes them.
// The public key is the DER form of its SubjectPublicKeyInfo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

namespace yrn {

// A package that must not be used: its signature is missing or wrong, or
// there is no key to check it with. The message names the file.
class EyrnBadSignature : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks aFile against the signature in aSignatureFile with the public key
// aPublicKeyDer, reading aFile once. Raises EyrnBadSignature when the key is
// empty or not a P-256 key, the signature file is missing or unreadable, or
// the signature does not match (another file, another key, a changed or
// truncated file); EyrnBadSignature also when aFile cannot be read.
void yrnVerifyFileSignature(const std::filesystem::path& aFile, const std::filesystem::path& aSignatureFile,
                            std::span<const std::uint8_t> aPublicKeyDer);

}  // namespace yrn
