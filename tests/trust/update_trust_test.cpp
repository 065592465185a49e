// The launcher's checks of what the update server publishes: the manifest
// signature and each archive's size and SHA-256 (the operator's signer against
// them: signing_test.cpp).
#include "core/update_trust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/crypto.h"
#include "platform/file_hash.h"
#include "platform/failure.h"
#include "tests/support/fake_runtime.h"
#include "core/launcher.h"
#include "tests/support/test_signer.h"
#include "tests/support/temp_dir.h"
#include "core/update_key.h"
#include "core/update_run.h"

namespace qlx {
namespace {

TEST(ManifestSignature, TheManifestsBytesAgainstTheSignatureFile) {
  test::TempDir dir{"qlx-trust"};
  const test::TestSigner a, b;
  const std::string text =
      "[Status]\r\nNome=QS417\r\n\r\n[Arquivos]\r\nAtualizacoes=1\r\nAtualizacao1=u1.rar\r\n";
  const core::Manifest manifest(text);
  const std::string sig = a.Sign(text);
  const std::string sig_path = dir / "tmpInfo.sig";
  EXPECT_THROW(trust::CheckManifestSignature(manifest, sig_path, a.public_pem()), Failure) << "no signature file";
  test::WriteFile(sig_path, sig);
  EXPECT_NO_THROW(trust::CheckManifestSignature(manifest, sig_path, a.public_pem()));
  EXPECT_THROW(trust::CheckManifestSignature(manifest, sig_path, b.public_pem()), Failure);
  test::WriteFile(sig_path, sig + std::string(100, '\0'));
  EXPECT_THROW(trust::CheckManifestSignature(manifest, sig_path, a.public_pem()), Failure)
      << "a valid signature followed by more bytes";
  test::WriteFile(sig_path, sig);
  EXPECT_THROW(trust::CheckManifestSignature(core::Manifest(text + " "), sig_path, a.public_pem()), Failure);
  EXPECT_THROW(trust::CheckManifestSignature(core::Manifest(), sig_path, a.public_pem()), Failure) << "no manifest";
}

// The manifest is read once: the bytes checked are the bytes parsed, also when
// the file changes after it was read.
TEST(ManifestSignature, TheBytesReadAreTheBytesChecked) {
  test::TempDir dir{"qlx-trust"};
  const test::TestSigner a;
  const std::string text = "[Status]\r\nNome=QS417\r\n[Arquivos]\r\nAtualizacoes=1\r\nAtualizacao1=u1.rar\r\n";
  test::WriteFile(dir / "tmpInfo.dat", text);
  test::WriteFile(dir / "tmpInfo.sig", a.Sign(text));
  const core::Manifest manifest = core::Manifest::ReadFile(dir / "TMPINFO.DAT");
  test::WriteFile(dir / "tmpInfo.dat", "[Status]\r\nNome=QS417\r\n[Arquivos]\r\nAtualizacoes=1\r\nAtualizacao1=evil.rar\r\n");
  EXPECT_NO_THROW(trust::CheckManifestSignature(manifest, dir / "tmpInfo.sig", a.public_pem()));
  EXPECT_EQ(manifest.ArchiveName(1), "u1.rar");
  EXPECT_EQ(core::Manifest::ReadFile(dir / "missing").bytes(), "");
}

TEST(BuiltInKey, IsAP256PublicKeyOrAbsentInAnUnsignedBuild) {
  const std::string key = build::kUpdatePublicKey;
  if (key.empty()) GTEST_SKIP() << "built with QLX_ALLOW_UNSIGNED_UPDATES";
  EXPECT_TRUE(IsP256PublicKey(key));
  EXPECT_EQ(core::RunSettings{}.public_key, key);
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
    const core::Manifest manifest("[Arquivos]\r\nAtualizacao7=u7.rar\r\nTamanho7=" + c.size + "\r\nSHA256_7=" + c.sha +
                                  "\r\n");
    if (c.expected) {
      core::ArchiveExpectation e = manifest.Expectation(7);
      EXPECT_EQ(e.size, *c.expected) << c.size;
      EXPECT_EQ(core::ToHex(e.sha256), digest);
    } else {
      try {
        manifest.Expectation(7);
        ADD_FAILURE() << "accepted size '" << c.size << "' sha '" << c.sha << "'";
      } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), ErrorKind::BadManifest);
      }
    }
  }
  EXPECT_THROW(core::Manifest("[Arquivos]\r\nAtualizacao7=u7.rar\r\n").Expectation(7), Failure) << "no keys";
}

TEST(ArchiveCheck, SizeAndDigestMustBothMatch) {
  test::TempDir dir{"qlx-trust"};
  // Known SHA-256 values: "abc", and one million 'a' (more than one read block).
  test::WriteFile(dir / "abc", "abc");
  test::WriteFile(dir / "million", std::string(1000000, 'a'));
  std::uint64_t size = 0;
  EXPECT_EQ(core::ToHex(qlx::Sha256OfFile(dir / "abc", &size)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(core::ToHex(qlx::Sha256OfFile(dir / "million", &size)),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(size, 1000000u);

  trust::ArchiveExpectation expected{1000000, qlx::Sha256OfFile(dir / "million")};
  EXPECT_NO_THROW(trust::CheckArchive(dir / "million", expected));

  // A large archive gives the caller its turn (the window's pump) every 1 MiB.
  test::WriteFile(dir / "large", std::string(5 * 1024 * 1024 + 1, 'z'));
  int turns = 0;
  qlx::Sha256OfFile(dir / "large", nullptr, [&] { ++turns; });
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
  EXPECT_THROW(qlx::core::CloseLauncher(rt), ProgramEnded);
  EXPECT_FALSE(test::Exists(dir / "tmpInfo.dat"));
  EXPECT_FALSE(test::Exists(dir / "tmpInfo.sig"));
}

}  // namespace
}  // namespace qlx
