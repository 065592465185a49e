// The crypto primitives over OpenSSL's libcrypto (3.0 or later).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/failure.h"
#include "platform/openssl_handles.h"
#include "platform/pem.h"

namespace qlx {

namespace {

// The SubjectPublicKeyInfo of a P-256 key (id-ecPublicKey, prime256v1) up to
// its point, which follows as 65 bytes: 04, X, Y.
constexpr unsigned char kP256SpkiHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t kP256PointSize = 65;

// The key, or null when the PEM is not a P-256 public key: an SPKI with the
// named curve and an uncompressed point on it (what qlx-keygen writes, and
// the one form the CNG provider reads too).
//
// Read by hand, not through PEM_read_bio_PUBKEY: OpenSSL 3's decoders take
// 0.3 to 0.6 ms per key, and a start-up check reads up to a handful of keys
// (the roots and the keys file's signing keys). The block is found by
// PemBase64 (platform/pem.h), the base64 decoded by OpenSSL's EVP_DecodeBlock;
// the point is checked to lie on the curve by
// EVP_PKEY_fromdata.
// `point`, when given, receives X and Y.
ossl::PKey LoadP256PublicKey(std::string_view pem, std::array<std::uint8_t, 64>* point = nullptr) {
  const std::optional<std::string> body = PemBase64(pem);
  if (!body) return nullptr;
  const std::string& base64 = *body;
  constexpr std::size_t kDerSize = sizeof kP256SpkiHead + kP256PointSize;  // 91 bytes, 124 base64 digits
  if (base64.size() != (kDerSize + 2) / 3 * 4) return nullptr;
  unsigned char der[(kDerSize + 2) / 3 * 3];
  // 91 bytes end in "==": the decoder gives two bytes of padding more, unused.
  if (base64.compare(base64.size() - 2, 2, "==") != 0 ||
      EVP_DecodeBlock(der, reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size())) !=
          static_cast<int>(sizeof der))
    return nullptr;
  if (std::memcmp(der, kP256SpkiHead, sizeof kP256SpkiHead) != 0 || der[sizeof kP256SpkiHead] != 0x04) return nullptr;
  char group[] = "prime256v1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, der + sizeof kP256SpkiHead, kP256PointSize),
      OSSL_PARAM_construct_end()};
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1)
    return nullptr;
  if (point != nullptr) std::memcpy(point->data(), der + sizeof kP256SpkiHead + 1, point->size());
  return ossl::PKey(key);
}

// r || s as the DER structure that OpenSSL's verifier takes; empty when it
// cannot be made.
std::vector<unsigned char> RawSignatureToDer(std::span<const std::uint8_t> raw) {
  ossl::EcdsaSig sig(ECDSA_SIG_new());
  if (!sig) return {};
  BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
  if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  int len = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (len <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(len));
  unsigned char* out = der.data();
  if (i2d_ECDSA_SIG(sig.get(), &out) != len) return {};
  return der;
}

}  // namespace

struct Sha256Hasher::State {
  ossl::MdCtx ctx;
  bool finished = false;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  state_->ctx.reset(EVP_MD_CTX_new());
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1)
    Raise(ErrorKind::Verification, "cannot start SHA-256");
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::Update(std::span<const std::uint8_t> bytes) {
  if (state_->finished) Raise(ErrorKind::InvalidProcedureCall, "SHA-256 already finished");
  if (!bytes.empty() && EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1)
    Raise(ErrorKind::Verification, "SHA-256 failed");
}

Sha256Digest Sha256Hasher::Final() {
  if (state_->finished) Raise(ErrorKind::InvalidProcedureCall, "SHA-256 already finished");
  state_->finished = true;
  Sha256Digest digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &len) != 1 || len != digest.size())
    Raise(ErrorKind::Verification, "SHA-256 failed");
  return digest;
}

bool IsP256PublicKey(std::string_view public_key_pem) { return LoadP256PublicKey(public_key_pem) != nullptr; }

struct P256PublicKey::State {
  ossl::PKey key;
};

P256PublicKey::P256PublicKey(std::string_view public_key_pem) : state_(std::make_unique<State>()) {
  state_->key = LoadP256PublicKey(public_key_pem, &point_);
  if (!state_->key) Raise(ErrorKind::Verification, "the update-signing key is not a P-256 public key");
}

P256PublicKey::~P256PublicKey() = default;
P256PublicKey::P256PublicKey(P256PublicKey&&) noexcept = default;
P256PublicKey& P256PublicKey::operator=(P256PublicKey&&) noexcept = default;

bool P256PublicKey::VerifyDigest(const Sha256Digest& digest, std::span<const std::uint8_t> signature) const {
  if (signature.size() != kP256SignatureSize) return false;
  std::vector<unsigned char> der = RawSignatureToDer(signature);
  if (der.empty()) return false;
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, state_->key.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
    Raise(ErrorKind::Verification, "cannot start the signature check");
  // 1: valid; 0: invalid; negative: malformed input. Only 1 counts.
  return EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

}  // namespace qlx
