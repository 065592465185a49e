// PEM text, read and written in one place: the launcher's root and signing
// keys, the keys file's one-line keys, and the operator's tools' key files.
// The crypto providers decode the base64 this gives (crypto_openssl.cpp,
// crypto_cng.cpp); the configure check of a build's root keys
// (cmake/Settings.cmake, QLX_PEM_PUBLIC_KEY_REGEX) takes the same block.
//
// Hand-written: both providers' PEM readers take more than this rule (OpenSSL
// takes headers and other labels, crypt32 any "-----BEGIN" line), and the keys
// file needs the body as one line without decoding it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlx {

inline constexpr std::string_view kPublicKeyLabel = "PUBLIC KEY";

// One line of base64 digits ('A'-'Z', 'a'-'z', '0'-'9', '+', '/', '='), not
// empty: a PEM block's body as PemBase64 gives it.
bool IsBase64Line(std::string_view text);

// The body of the first "-----BEGIN <label>-----" block of `text`, up to the
// "-----END <label>-----" line after it, with CR, LF and spaces taken out:
// IsBase64Line's form. nullopt when there is no such block or its body is not
// of that form.
// Text before and after the block is ignored.
std::optional<std::string> PemBase64(std::string_view text, std::string_view label = kPublicKeyLabel);

// The PEM block of `label` for the one-line `base64`: the BEGIN line, the
// base64 in lines of 64, the END line, each ended by LF.
std::string PemText(std::string_view base64, std::string_view label = kPublicKeyLabel);

}  // namespace qlx
