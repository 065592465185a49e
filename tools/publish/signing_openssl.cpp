/*
 * Implements key generation, key loading and signing over OpenSSL's EVP interface, letting OpenSSL
 * itself read and write the PEM and PKCS#8 key files. A Signer's Key holds one EVP_PKEY; FromPem
 * admits it only after checking that it is a P-256 EC key, so Sign and PublicPem can use it
 * directly. Sign turns OpenSSL's DER signature into the fixed r || s form the launcher reads.
 * Memory BIOs carry PEM text in and out, and every failure is raised as a Verification failure.
 */
#include "tools/publish/signing.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <limits>
#include <vector>

#include "platform/failure.h"
#include "platform/openssl_handles.h"

namespace qlx::publish {

namespace {

using ossl::Deleter;
using ossl::PKey;
using ossl::Bio;
using ossl::MdCtx;
using ossl::EcdsaSig;

// BIO_get_mem_data points into the BIO's own buffer; the text is copied out so it outlives the
// BIO, and a length of zero or less gives an empty string.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, len > 0 ? static_cast<std::size_t>(len) : 0);
}

// Reads the group name through the key's parameters; a key of another type or another curve gives
// false.
bool IsP256(EVP_PKEY* key) {
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char group[64] = {};
  std::size_t len = 0;
  return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) == 1 &&
         std::string_view(group, len) == "prime256v1";
}

std::string PublicPemOf(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) Raise(ErrorKind::Verification, "cannot write the public key");
  return BioText(bio.get());
}

}  // namespace

struct Signer::Key {
  PKey pkey;
};

KeyPair GenerateKeyPair(std::string_view passphrase) {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) Raise(ErrorKind::Verification, "cannot make a P-256 key");
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio) Raise(ErrorKind::Verification, "out of memory");
  int ok;
  if (passphrase.empty()) {
    // With no cipher, the private key is written unencrypted.
    ok = PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    // The length is checked before the int cast, since OpenSSL takes the passphrase length as an
    // int.
    if (passphrase.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
      Raise(ErrorKind::Verification, "passphrase too long");
    // The passphrase is handed over as a buffer with its length, so no callback or prompt is
    // involved.
    ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), passphrase.data(),
                                       static_cast<int>(passphrase.size()), nullptr, nullptr);
  }
  if (ok != 1) Raise(ErrorKind::Verification, "cannot write the private key");
  return {BioText(bio.get()), PublicPemOf(key.get())};
}

Signer::Signer(std::unique_ptr<Key> key) : key_(std::move(key)) {}
Signer::Signer(Signer&&) noexcept = default;
Signer& Signer::operator=(Signer&&) noexcept = default;
Signer::~Signer() = default;

Signer Signer::FromPem(std::string_view private_pem, std::string_view passphrase, bool prompt) {
  if (private_pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    Raise(ErrorKind::Verification, "key file too large");
  Bio bio(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())));
  if (!bio) Raise(ErrorKind::Verification, "out of memory");
  // With a null callback and null user data OpenSSL prompts on the terminal;
  // with the passphrase as user data it uses that instead. An empty passphrase
  // without prompting is handed over as "" so an encrypted key fails at once.
  std::string pass(passphrase);
  // OpenSSL's default callback reads the user data as a null-terminated string, which is why the
  // passphrase is copied into a std::string rather than passed as the view's pointer.
  void* user = (pass.empty() && prompt) ? nullptr : pass.data();
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, user));
  if (!key) Raise(ErrorKind::Verification, "cannot read the private key (wrong passphrase, or not a PEM private key)");
  if (!IsP256(key.get())) Raise(ErrorKind::Verification, "the private key is not an ECDSA P-256 key");
  auto holder = std::make_unique<Key>();
  holder->pkey = std::move(key);
  return Signer(std::move(holder));
}

Signature Signer::Sign(std::span<const std::uint8_t> message) const {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) != 1)
    Raise(ErrorKind::Verification, "cannot start signing");
  std::size_t der_len = 0;
  // The first call, with a null buffer, gives the largest DER length; the second writes the
  // signature and sets der_len to its real length.
  if (EVP_DigestSign(ctx.get(), nullptr, &der_len, message.data(), message.size()) != 1)
    Raise(ErrorKind::Verification, "signing failed");
  std::vector<unsigned char> der(der_len);
  if (EVP_DigestSign(ctx.get(), der.data(), &der_len, message.data(), message.size()) != 1)
    Raise(ErrorKind::Verification, "signing failed");
  const unsigned char* p = der.data();
  // The DER signature is parsed into its r and s values.
  EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
  if (!sig) Raise(ErrorKind::Verification, "signing gave no ECDSA signature");
  Signature raw{};
  // BN_bn2binpad left-pads each value to 32 big-endian bytes and returns -1 when a value does not
  // fit, so the result is always r || s with 32 bytes each.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) != 32)
    Raise(ErrorKind::Verification, "signature out of range");
  return raw;
}

std::string Signer::PublicPem() const { return PublicPemOf(key_->pkey.get()); }

}  // namespace qlx::publish
