// A reversible cipher for short texts: AES-256-CBC under a key personalised
// by a pass text, as Base64 text.
//
// Plain block: the text's byte count L as 16 bits little-endian, then the L
// bytes of UTF-8, zero-filled to whole 16-byte blocks. The initialisation
// vector is the program's "string_cipher_iv" key (program_keys.h).
#pragma once

#include <string>
#include <string_view>

#include "support/crypto/aes.h"
#include "support/crypto/program_keys.h"

namespace yrn {

// Key byte i XOR the character code of hex character i of the pass's
// SHA-1 hex text, for i = 0..31; an empty pass leaves the key unchanged.
TyrnAesKey yrnMixPassIntoKey(TyrnAesKey aKey, std::string_view aPass);

// Enciphers aText (UTF-8). Raises std::length_error for texts of 65536
// bytes or more. The Base64 text is broken into lines of 76 characters
// separated by CR LF.
std::string yrnEncryptStringAesCbc(std::string_view aText, const TyrnAesKey& aKey, std::string_view aPass);
// Deciphers; an empty cipher text gives an empty text. Raises EyrnAesError
// for a byte count that is not a multiple of 16, EyrnBase64Error for text
// that is no Base64 and std::runtime_error
// "yrnDecryptStringAesCbc: invalid cipher text" when the length field
// exceeds the deciphered bytes.
std::string yrnDecryptStringAesCbc(std::string_view aCipherText, const TyrnAesKey& aKey,
                                   std::string_view aPass);

// The same with a given initialisation vector in place of the program's.
std::string yrnEncryptStringAesCbc(std::string_view aText, const TyrnAesKey& aKey, std::string_view aPass,
                                   const TyrnAesIv& aIv);
std::string yrnDecryptStringAesCbc(std::string_view aCipherText, const TyrnAesKey& aKey,
                                   std::string_view aPass, const TyrnAesIv& aIv);

// The program's initialisation vector of the string cipher: its key-file
// entry and the vector read from it.
inline constexpr TyrnNeededKey yrnStringCipherIvEntry{"string_cipher_iv", std::tuple_size_v<TyrnAesIv>};
TyrnAesIv yrnStringCipherIv();

}  // namespace yrn
