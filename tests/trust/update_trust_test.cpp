// The launcher's checks of what the update server publishes: the manifest
// signature, the keys it accepts, and each archive's size and SHA-256.
#include "core/update_trust.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/crypto.h"
#include "platform/failure.h"
#include "tests/support/fake_runtime.h"
#include "core/launcher.h"
#include "tools/publish/signing.h"
#include "tests/support/temp_dir.h"
#include "core/update_key.h"

namespace qlx {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A PEM public key of another kind than P-256, made with OpenSSL directly.
std::string OtherPublicKey(const char* algorithm, const char* param) {
  EVP_PKEY* key = param ? EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, param)
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, static_cast<size_t>(2048));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

class SignatureTest : public ::testing::Test {
 protected:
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
  const std::string manifest =
      "[Status]\r\nNome=QS417\r\n\r\n[Arquivos]\r\nAtualizacoes=1\r\nAtualizacao1=u1.rar\r\n";
};
publish::KeyPair* SignatureTest::a_ = nullptr;
publish::KeyPair* SignatureTest::b_ = nullptr;

TEST_F(SignatureTest, OnlyTheExactBytesSignedByTheKeyVerify) {
  auto signer = publish::Signer::FromPem(a_->private_pem, "");
  auto other = publish::Signer::FromPem(b_->private_pem, "");
  const publish::Signature good = signer.Sign(Bytes(manifest));
  EXPECT_TRUE(VerifyP256Signature(Bytes(manifest), good, a_->public_pem));
  EXPECT_EQ(signer.PublicPem(), a_->public_pem);

  // Every single-byte change of the manifest, a byte more and a byte less.
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    std::string changed = manifest;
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
  std::vector<std::uint8_t> swapped(64);
  for (std::size_t i = 0; i < 32; ++i) {
    swapped[i] = good[32 + i];
    swapped[32 + i] = good[i];
  }
  std::vector<std::uint8_t> flipped(good.begin(), good.end());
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
    EXPECT_FALSE(IsP256PublicKey(c.pem)) << c.what;
    try {
      VerifyP256Signature(Bytes(manifest), good, c.pem);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), ErrorKind::Verification) << c.what;
    }
  }
  EXPECT_TRUE(IsP256PublicKey(a_->public_pem));
}

TEST_F(SignatureTest, EncryptedPrivateKeyNeedsItsPassphrase) {
  const publish::KeyPair locked = publish::GenerateKeyPair("correct horse");
  EXPECT_NE(locked.private_pem.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
  EXPECT_THROW(publish::Signer::FromPem(locked.private_pem, "wrong"), Failure);
  EXPECT_THROW(publish::Signer::FromPem(locked.private_pem, ""), Failure);
  auto signer = publish::Signer::FromPem(locked.private_pem, "correct horse");
  EXPECT_TRUE(VerifyP256Signature(Bytes(manifest), signer.Sign(Bytes(manifest)), locked.public_pem));
  EXPECT_THROW(publish::Signer::FromPem(a_->public_pem, ""), Failure) << "a public key cannot sign";
}

TEST_F(SignatureTest, ManifestFileAgainstSignatureFile) {
  test::TempDir dir{"qlx-trust"};
  auto signer = publish::Signer::FromPem(a_->private_pem, "");
  const publish::Signature sig = signer.Sign(Bytes(manifest));
  test::WriteFile(dir / "tmpInfo.dat", manifest);
  EXPECT_THROW(trust::CheckManifestSignature(dir / "tmpInfo.dat", dir / "tmpInfo.sig", a_->public_pem), Failure)
      << "no signature file";
  test::WriteFile(dir / "tmpInfo.sig", std::string(sig.begin(), sig.end()));
  EXPECT_NO_THROW(trust::CheckManifestSignature(dir / "tmpInfo.dat", dir / "tmpInfo.sig", a_->public_pem));
  EXPECT_THROW(trust::CheckManifestSignature(dir / "tmpInfo.dat", dir / "tmpInfo.sig", b_->public_pem), Failure);
  test::WriteFile(dir / "tmpInfo.sig", std::string(sig.begin(), sig.end()) + std::string(100, '\0'));
  EXPECT_THROW(trust::CheckManifestSignature(dir / "tmpInfo.dat", dir / "tmpInfo.sig", a_->public_pem), Failure)
      << "a valid signature followed by more bytes";
  test::WriteFile(dir / "tmpInfo.sig", std::string(sig.begin(), sig.end()));
  test::WriteFile(dir / "tmpInfo.dat", manifest + " ");
  EXPECT_THROW(trust::CheckManifestSignature(dir / "tmpInfo.dat", dir / "tmpInfo.sig", a_->public_pem), Failure);
  std::filesystem::remove(dir / "tmpInfo.dat");
  EXPECT_THROW(trust::CheckManifestSignature(dir / "tmpInfo.dat", dir / "tmpInfo.sig", a_->public_pem), Failure);
}

TEST(BuiltInKey, IsAP256PublicKeyOrAbsentInAnUnsignedBuild) {
  const std::string key = build::kUpdatePublicKey;
  if (key.empty()) GTEST_SKIP() << "built with QLX_ALLOW_UNSIGNED_UPDATES";
  EXPECT_TRUE(IsP256PublicKey(key));
  EXPECT_EQ(qlx::core::UpdatePublicKey, key);
}

TEST(ArchiveExpectation, ReadFromTheManifest) {
  test::TempDir dir{"qlx-trust"};
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  struct Case {
    std::string size, sha;
    std::optional<std::uint64_t> expected;  // nullopt: BadManifest
  };
  const Case cases[] = {
      {"3", digest, 3},
      {"0", upper, 0},
      {"  42  ", digest, 42},
      {"9223372036854775807", digest, 9223372036854775807ull},
      {"9223372036854775808", digest, std::nullopt},
      {"", digest, std::nullopt},
      {"-3", digest, std::nullopt},
      {"+3", digest, std::nullopt},
      {"3.0", digest, std::nullopt},
      {"3abc", digest, std::nullopt},
      {"&H10", digest, std::nullopt},
      {"3", "", std::nullopt},
      {"3", digest.substr(1), std::nullopt},
      {"3", digest + "0", std::nullopt},
      {"3", "g" + digest.substr(1), std::nullopt},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir / "tmpInfo.dat", "[Arquivos]\r\nAtualizacao7=u7.rar\r\nTamanho7=" + c.size +
                                             "\r\nSHA256_7=" + c.sha + "\r\n");
    if (c.expected) {
      trust::ArchiveExpectation e = trust::ReadArchiveExpectation(dir / "tmpInfo.dat", 7);
      EXPECT_EQ(e.size, *c.expected) << c.size;
      EXPECT_EQ(trust::ToHex(e.sha256), digest);
    } else {
      try {
        trust::ReadArchiveExpectation(dir / "tmpInfo.dat", 7);
        ADD_FAILURE() << "accepted size '" << c.size << "' sha '" << c.sha << "'";
      } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), ErrorKind::BadManifest);
      }
    }
  }
  EXPECT_THROW(trust::ReadArchiveExpectation(dir / "tmpInfo.dat", 8), Failure) << "no keys for update 8";
}

TEST(ArchiveCheck, SizeAndDigestMustBothMatch) {
  test::TempDir dir{"qlx-trust"};
  // Known SHA-256 values: "abc", and one million 'a' (more than one read block).
  test::WriteFile(dir / "abc", "abc");
  test::WriteFile(dir / "million", std::string(1000000, 'a'));
  std::uint64_t size = 0;
  EXPECT_EQ(trust::ToHex(trust::Sha256OfFile(dir / "abc", &size)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(trust::ToHex(trust::Sha256OfFile(dir / "million", &size)),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(size, 1000000u);

  trust::ArchiveExpectation expected{1000000, trust::Sha256OfFile(dir / "million")};
  EXPECT_NO_THROW(trust::CheckArchive(dir / "million", expected));

  // A large archive gives the caller its turn (the window's pump) every 1 MiB.
  test::WriteFile(dir / "large", std::string(5 * 1024 * 1024 + 1, 'z'));
  int turns = 0;
  trust::Sha256OfFile(dir / "large", nullptr, [&] { ++turns; });
  EXPECT_EQ(turns, 5);
  struct Case {
    const char* what;
    std::string content;
  };
  std::string replaced(1000000, 'a');
  replaced[500000] = 'b';
  const Case cases[] = {
      {"truncated", std::string(999999, 'a')},
      {"one byte more", std::string(1000001, 'a')},
      {"same size, one byte replaced", replaced},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir / "archive", c.content);
    try {
      trust::CheckArchive(dir / "archive", expected);
      ADD_FAILURE() << c.what << " passed";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), ErrorKind::Verification) << c.what;
    }
  }
  try {
    trust::CheckArchive(dir / "missing", expected);
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::FileNotFound);
  }
  EXPECT_THROW(trust::CheckArchive(dir.path(), expected), Failure) << "a folder";
}

TEST(CloseLauncher, RemovesTheSignatureCopyOfARunClosedWhileFetchingIt) {
  test::TempDir dir{"qlx-trust"};
  test::FakeRuntime rt{dir.path()};
  test::WriteFile(dir / "tmpInfo.dat", "partial");
  test::WriteFile(dir / "tmpInfo.sig", "partial");
  EXPECT_THROW(qlx::core::CloseLauncher(), ProgramEnded);
  EXPECT_FALSE(test::Exists(dir / "tmpInfo.dat"));
  EXPECT_FALSE(test::Exists(dir / "tmpInfo.sig"));
}

}  // namespace
}  // namespace qlx
