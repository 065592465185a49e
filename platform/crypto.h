// The two cryptographic primitives the launcher checks its updates with:
// SHA-256 over bytes that arrive in pieces, and the verification of an ECDSA
// P-256 / SHA-256 signature. One header; the provider is chosen by file name
// (crypto_openssl.cpp over libcrypto here, crypto_cng.cpp over bcrypt on
// Windows). Both providers pass the same table of cases (tests/platform/crypto_test.cpp).
//
// Nothing here keeps state between calls, touches files or pumps messages
// (a P256PublicKey holds its key only).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace qlx {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of bytes fed in any number of pieces: the digest depends only on the
// bytes, never on how they were cut. Not copyable.
class Sha256Hasher {
 public:
  // Raises a Verification failure when the provider cannot start a hash.
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything given to Update. Once: a call of Update or Final
  // after it raises InvalidProcedureCall.
  Sha256Digest Final();

 private:
  struct State;  // the provider's hash object
  std::unique_ptr<State> state_;
};

// Length of a raw P-256 signature: r then s, 32 bytes each, big-endian (the
// IEEE P1363 form that CNG verifies; OpenSSL wants it re-encoded as DER).
inline constexpr std::size_t kP256SignatureSize = 64;

// True when `public_key_pem` is an SPKI "BEGIN PUBLIC KEY" PEM of a key on the
// NIST P-256 curve: a private key, another curve or another algorithm is not.
bool IsP256PublicKey(std::string_view public_key_pem);

// A P-256 public key read once from its PEM, to check several signatures
// with (reading a key costs more than checking a signature with it). Not
// copyable; the provider's key is freed with the object.
class P256PublicKey {
 public:
  // Raises a Verification failure for a PEM that IsP256PublicKey refuses.
  explicit P256PublicKey(std::string_view public_key_pem);
  ~P256PublicKey();
  P256PublicKey(P256PublicKey&&) noexcept;
  P256PublicKey& operator=(P256PublicKey&&) noexcept;

  // True when `signature` (r || s, kP256SignatureSize bytes) is a valid ECDSA
  // signature by this key of the message whose SHA-256 is `digest`. A
  // signature of any other length, or whose r or s is out of range, is not.
  bool VerifyDigest(const Sha256Digest& digest, std::span<const std::uint8_t> signature) const;

  // The key itself: its point, X then Y (32 bytes each, big-endian), as
  // decoded from the PEM. Two PEM texts of one key (written on one line or in
  // lines of 64, say) give the same point: keys are told apart by this, never
  // by their text.
  const std::array<std::uint8_t, 64>& Point() const { return point_; }

 private:
  struct State;  // the provider's key
  std::unique_ptr<State> state_;
  std::array<std::uint8_t, 64> point_{};
};

// SHA-256 of `bytes` at once.
Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes);

// True when `signature` (r || s, kP256SignatureSize bytes) is a valid ECDSA
// signature of SHA-256(`message`) by `public_key_pem`. A signature of any
// other length, or whose r or s is out of range, is not valid. A key that
// IsP256PublicKey refuses raises a Verification failure instead: that is a
// fault of the build, not of what the server sent.
bool VerifyP256Signature(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                         std::string_view public_key_pem);

}  // namespace qlx
