// The operator's signer (tools/publish/signing.h) against the launcher's
// verification: only the exact bytes signed by the key verify, keys of other
// kinds are refused, and an encrypted private key needs its passphrase.
#include "tools/publish/signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/failure.h"

namespace qlx {
namespace {

// Views the string's characters as unsigned bytes without copying, so the span points into `s` and
// must not outlive it.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A PEM public key of another kind than P-256, made with OpenSSL directly.
std::string OtherPublicKey(const char* algorithm, const char* param) {
  // When `param` is null, 2048 is passed as the size argument, which RSA takes as its key length;
  // the EC branch passes the curve name instead.
  EVP_PKEY* key = param ? EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, param)
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, static_cast<size_t>(2048));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  // BIO_get_mem_data points `data` at the BIO's own buffer and returns its length, so the string
  // copies it before BIO_free releases that buffer.
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

class SignatureTest : public ::testing::Test {
 protected:
  // Two key pairs are generated once for the whole suite and shared through the static pointers;
  // the empty passphrase here is the one each test passes back to FromPem.
  static void SetUpTestSuite() {
    a_ = new publish::KeyPair(publish::GenerateKeyPair(""));
    b_ = new publish::KeyPair(publish::GenerateKeyPair(""));
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
  }
  static publish::KeyPair* a_;
  static publish::KeyPair* b_;
  // The CRLF line endings are part of the signed bytes, so the byte-by-byte loop below also
  // changes each \r and \n.
  const std::string manifest =
      "[Status]\r\nNome=QS417\r\n\r\n[Arquivos]\r\nAtualizacoes=1\r\nAtualizacao1=u1.rar\r\n";
};
publish::KeyPair* SignatureTest::a_ = nullptr;
publish::KeyPair* SignatureTest::b_ = nullptr;

TEST_F(SignatureTest, OnlyTheExactBytesSignedByTheKeyVerify) {
  auto signer = publish::Signer::FromPem(a_->private_pem, "");
  auto other = publish::Signer::FromPem(b_->private_pem, "");
  // The signer's PublicPem must equal the pair's public PEM, so a key loaded from the private PEM
  // alone gives back the public key the launcher checks against.
  const publish::Signature good = signer.Sign(Bytes(manifest));
  EXPECT_TRUE(VerifyP256Signature(Bytes(manifest), good, a_->public_pem));
  EXPECT_EQ(signer.PublicPem(), a_->public_pem);

  // Every single-byte change of the manifest, a byte more and a byte less.
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    std::string changed = manifest;
    // XOR with 0x01 flips only the lowest bit, e.g. 'N' (0x4E) becomes 'O' (0x4F), so each
    // position is tested with the smallest possible change.
    changed[i] ^= 0x01;
    EXPECT_FALSE(VerifyP256Signature(Bytes(changed), good, a_->public_pem)) << "byte " << i;
  }
  EXPECT_FALSE(VerifyP256Signature(Bytes(manifest + "\n"), good, a_->public_pem));
  EXPECT_FALSE(VerifyP256Signature(Bytes(manifest.substr(1)), good, a_->public_pem));

  struct Case {
    const char* what;
    std::vector<std::uint8_t> signature;
  };
  const publish::Signature by_other = other.Sign(Bytes(manifest));
  // The signature is 64 bytes, r in bytes 0 to 31 and s in bytes 32 to 63; swapped[0] takes
  // good[32] and swapped[32] takes good[0].
  std::vector<std::uint8_t> swapped(64);
  for (std::size_t i = 0; i < 32; ++i) {
    swapped[i] = good[32 + i];
    swapped[32 + i] = good[i];
  }
  std::vector<std::uint8_t> flipped(good.begin(), good.end());
  // 0x80 is the top bit of byte 63, the last byte of s.
  flipped[63] ^= 0x80;
  const Case cases[] = {
      {"signed by another key", {by_other.begin(), by_other.end()}},
      {"one byte short", {good.begin(), good.end() - 1}},
      {"one byte long", [&] { std::vector<std::uint8_t> v(good.begin(), good.end()); v.push_back(0); return v; }()},
      {"empty", {}},
      {"all zero", std::vector<std::uint8_t>(64, 0)},
      {"all ones", std::vector<std::uint8_t>(64, 0xFF)},
      {"r and s swapped", swapped},
      {"one bit of s flipped", flipped},
  };
  // Every case uses the unchanged manifest and a's public key, so only the signature bytes can
  // cause the refusal.
  for (const auto& c : cases) EXPECT_FALSE(VerifyP256Signature(Bytes(manifest), c.signature, a_->public_pem)) << c.what;
}

TEST_F(SignatureTest, KeysThatAreNotP256PublicKeysAreRefused) {
  struct Case {
    const char* what;
    std::string pem;
  };
  const Case cases[] = {
      {"empty", ""},
      {"garbage", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
      {"the private key", a_->private_pem},
      {"a P-384 key", OtherPublicKey("EC", "P-384")},
      {"an RSA key", OtherPublicKey("RSA", nullptr)},
      {"an Ed25519 key", OtherPublicKey("ED25519", nullptr)},
  };
  auto signer = publish::Signer::FromPem(a_->private_pem, "");
  const publish::Signature good = signer.Sign(Bytes(manifest));
  for (const auto& c : cases) {
    // A wrong key must be refused in two ways: IsP256PublicKey returns false, and
    // VerifyP256Signature throws a Failure of kind Verification instead of returning false; if it
    // returns at all, the key counts as accepted.
    EXPECT_FALSE(IsP256PublicKey(c.pem)) << c.what;
    try {
      VerifyP256Signature(Bytes(manifest), good, c.pem);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), ErrorKind::Verification) << c.what;
    }
  }
  // The real public key passes, so the refusals above are not caused by IsP256PublicKey rejecting
  // everything.
  EXPECT_TRUE(IsP256PublicKey(a_->public_pem));
}

TEST_F(SignatureTest, EncryptedPrivateKeyNeedsItsPassphrase) {
  const publish::KeyPair locked = publish::GenerateKeyPair("correct horse");
  // With a non-empty passphrase the private key is written as an encrypted PEM, marked by this
  // header.
  EXPECT_NE(locked.private_pem.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
  EXPECT_THROW(publish::Signer::FromPem(locked.private_pem, "wrong"), Failure);
  // An empty passphrase is refused like a wrong one when the key is encrypted.
  EXPECT_THROW(publish::Signer::FromPem(locked.private_pem, ""), Failure);
  auto signer = publish::Signer::FromPem(locked.private_pem, "correct horse");
  EXPECT_TRUE(VerifyP256Signature(Bytes(manifest), signer.Sign(Bytes(manifest)), locked.public_pem));
  EXPECT_THROW(publish::Signer::FromPem(a_->public_pem, ""), Failure) << "a public key cannot sign";
}

}  // namespace
}  // namespace qlx
