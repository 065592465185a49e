// The crypto primitives over OpenSSL's libcrypto (3.0 or later).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <limits>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/failure.h"
#include "platform/openssl_handles.h"

namespace qlx {

namespace {

// The key, or null when the PEM is not a P-256 public key.
ossl::PKey LoadP256PublicKey(std::string_view pem) {
  if (pem.empty() || pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  ossl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  ossl::PKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  char group[64] = {};
  std::size_t group_len = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_len) != 1)
    return nullptr;
  if (std::string_view(group, group_len) != "prime256v1") return nullptr;
  return key;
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

bool VerifyP256Signature(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                         std::string_view public_key_pem) {
  ossl::PKey key = LoadP256PublicKey(public_key_pem);
  if (!key) Raise(ErrorKind::Verification, "the update-signing key is not a P-256 public key");
  if (signature.size() != kP256SignatureSize) return false;
  std::vector<unsigned char> der = RawSignatureToDer(signature);
  if (der.empty()) return false;
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    Raise(ErrorKind::Verification, "cannot start the signature check");
  // 1: valid; 0: invalid; negative: malformed input. Only 1 counts.
  return EVP_DigestVerify(ctx.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}

}  // namespace qlx
