// What the crypto seam offers over its providers' primitives, the same on
// every platform.
#include "platform/crypto.h"

namespace qlx {

Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes) {
  Sha256Hasher hasher;
  hasher.Update(bytes);
  return hasher.Final();
}

bool VerifyP256Signature(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                         std::string_view public_key_pem) {
  const P256PublicKey key(public_key_pem);  // raises for a key that is none
  if (signature.size() != kP256SignatureSize) return false;
  return key.VerifyDigest(Sha256Of(message), signature);
}

}  // namespace qlx
