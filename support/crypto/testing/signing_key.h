// A P-256 signing key made for a test, which signs files as the service's
// packages are signed ("openssl dgst -sha256 -sign").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yrn::test {

class TyrnTestSigningKey {
 public:
  TyrnTestSigningKey();  // a fresh key
  ~TyrnTestSigningKey();
  TyrnTestSigningKey(const TyrnTestSigningKey&) = delete;
  TyrnTestSigningKey& operator=(const TyrnTestSigningKey&) = delete;

  // The DER SubjectPublicKeyInfo, and its hex as keys.ini holds it.
  std::vector<std::uint8_t> PublicKeyDer() const;
  std::string PublicKeyHex() const;
  // The DER signature of aPreamble followed by aFile's bytes.
  std::vector<std::uint8_t> Sign(const std::filesystem::path& aFile, std::string_view aPreamble = {}) const;
  // Writes Sign(aFile, aPreamble) as aFile + ".sig" (or aSignatureFile).
  void SignFile(const std::filesystem::path& aFile, const std::filesystem::path& aSignatureFile = {},
                std::string_view aPreamble = {}) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

}  // namespace yrn::test
