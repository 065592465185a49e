// The operator's side of update signing: making an ECDSA P-256 key pair and
// signing a manifest with it, in the form the launcher checks (see
// core/update_trust.h). One header, one provider per platform: OpenSSL in
// signing_openssl.cpp, CNG in signing_cng.cpp (Windows), which read and write
// the same key files. Nothing here is linked into the launcher.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/manifest.h"

namespace qlx::publish {

// A signature as the launcher reads it: r || s, 32 bytes each, big-endian.
using Signature = std::array<std::uint8_t, core::kSignatureSize>;

struct KeyPair {
  std::string private_pem;  // PKCS#8; encrypted (AES-256-CBC) when a passphrase was given
  std::string public_pem;   // SPKI "BEGIN PUBLIC KEY"
};

// A fresh P-256 key pair. An empty passphrase leaves the private key unencrypted.
KeyPair GenerateKeyPair(std::string_view passphrase);

// A loaded P-256 private key. Not copyable; the key is freed with the object.
class Signer {
 public:
  // Reads a PEM private key. An encrypted key needs its passphrase; with
  // `prompt` true and no passphrase, it is asked for on the terminal.
  // Raises a Verification failure for a wrong passphrase or a key that is not
  // a P-256 private key.
  static Signer FromPem(std::string_view private_pem, std::string_view passphrase, bool prompt = false);

  Signer(Signer&&) noexcept;
  Signer& operator=(Signer&&) noexcept;
  ~Signer();

  Signature Sign(std::span<const std::uint8_t> message) const;
  std::string PublicPem() const;

 private:
  struct Key;
  explicit Signer(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

}  // namespace qlx::publish
