// Detached signatures of downloaded files: ECDSA on the P-256 curve over
// SHA-256, DER-encoded, as "openssl dgst -sha256 -sign key.pem" writes them.
// The public key is the DER form of its SubjectPublicKeyInfo. A signature
// may cover a preamble (bytes that say what is signed) followed by the
// file's bytes, as "(printf PREAMBLE; cat FILE) | openssl dgst ..." signs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>

namespace yrn {

// A package that must not be used: its signature is missing or wrong, or
// there is no key to check it with. The message names the file.
class EyrnBadSignature : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks aPreamble followed by aFile against the signature in
// aSignatureFile with the public key aPublicKeyDer, reading aFile once.
// Raises EyrnBadSignature when the key is empty or not a P-256 key, the
// signature file is missing, unreadable or not a signature's size, or the
// signature does not match (another file or preamble, another key, a
// changed or truncated file); EyrnBadSignature also when aFile cannot be
// read.
void yrnVerifyFileSignature(const std::filesystem::path& aFile, const std::filesystem::path& aSignatureFile,
                            std::span<const std::uint8_t> aPublicKeyDer, std::string_view aPreamble = {});

}  // namespace yrn
