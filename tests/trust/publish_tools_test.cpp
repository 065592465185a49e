// The operator's tools as an operator runs them: the real qlx-keygen and
// qlx-publish binaries on real folders. What they write must be what the
// launcher's checks accept, and what an old launcher can still read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "platform/failure.h"
#include "core/ini.h"
#include "tests/support/temp_dir.h"
#include "tools/mkrar/mkrar.h"
#include "core/update_trust.h"

namespace qlx {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs a command line (arguments quoted by the caller) with its output sent to
// a log inside `dir`; returns the exit status, -1 when it did not exit normally.
int RunCommand(const test::TempDir& dir, const std::string& command) {
  const int status = std::system((command + " >>'" + (dir / "log") + "' 2>&1 </dev/null").c_str());
  return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

// An update archive holding one file: qlx-publish lists every archive before
// it signs, so what it publishes must be a RAR archive.
void WriteRar(const std::string& path, const std::string& content) {
  mkrar::WriteArchive(path, {mkrar::Entry::File("data.txt", content)});
}

std::string Keygen() { return QLX_KEYGEN; }
std::string Publish() { return QLX_PUBLISH; }

class PublishTools : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(site);
    ASSERT_EQ(RunCommand(dir, Keygen() + " --unencrypted '" + (dir / "priv.pem") + "' '" + (dir / "pub.pem") + "'"), 0)
        << test::ReadFile(dir / "log");
  }
  // Publishes `site` with the test key and token; returns the exit status.
  int PublishSite(const std::string& extra = "", const std::string& token = "QS417") {
    return RunCommand(dir, Publish() + " " + extra + " '" + site + "' '" + (dir / "priv.pem") + "' " + token);
  }
  void ExpectNothingPublished() {
    EXPECT_FALSE(test::Exists(site + "/Atualizar.txt"));
    EXPECT_FALSE(test::Exists(site + "/Atualizar.txt.sig"));
  }
  test::TempDir dir{"qlx-publish"};
  const std::string site = dir / "updateqlx";
};

TEST_F(PublishTools, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndNeverOverwrites) {
  struct stat st {};
  ASSERT_EQ(::stat((dir / "priv.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(IsP256PublicKey(test::ReadFile(dir / "pub.pem")));
  const std::string before = test::ReadFile(dir / "priv.pem");
  EXPECT_NE(RunCommand(dir, Keygen() + " --unencrypted '" + (dir / "priv.pem") + "' '" + (dir / "pub2.pem") + "'"), 0);
  EXPECT_EQ(test::ReadFile(dir / "priv.pem"), before);
  EXPECT_EQ(RunCommand(dir, Keygen() + " '" + (dir / "only-one.pem") + "'"), 2) << "usage";
}

TEST_F(PublishTools, PublishesWhatTheLauncherVerifiesAndOldLaunchersRead) {
  WriteRar(site + "/Update10.rar", std::string(70000, 'x'));
  WriteRar(site + "/update2.RAR", "second");
  WriteRar(site + "/update1.rar", "first");
  test::WriteFile(site + "/notes.txt", "not an archive");
  ASSERT_EQ(PublishSite(), 0) << test::ReadFile(dir / "log");

  const std::string manifest = test::ReadFile(site + "/Atualizar.txt");
  const std::string signature = test::ReadFile(site + "/Atualizar.txt.sig");
  ASSERT_EQ(signature.size(), core::kSignatureSize);
  EXPECT_TRUE(VerifyP256Signature(Bytes(manifest), Bytes(signature), test::ReadFile(dir / "pub.pem")));

  // The keys an old launcher reads, in natural order of the names.
  EXPECT_EQ(ini::Get(manifest, "Status", "Nome"), "QS417");
  EXPECT_EQ(ini::Get(manifest, "Arquivos", "Atualizacoes"), "3");
  EXPECT_EQ(ini::Get(manifest, "Arquivos", "Atualizacao1"), "update1.rar");
  EXPECT_EQ(ini::Get(manifest, "Arquivos", "Atualizacao2"), "update2.RAR");
  EXPECT_EQ(ini::Get(manifest, "Arquivos", "Atualizacao3"), "Update10.rar");
  const core::Manifest read(manifest);
  const core::ArchiveExpectation third = read.Expectation(3);
  EXPECT_EQ(third.size, std::filesystem::file_size(site + "/Update10.rar"));
  EXPECT_NO_THROW(trust::CheckArchive(site + "/Update10.rar", third));
  EXPECT_NO_THROW(trust::CheckArchive(site + "/update1.rar", read.Expectation(1)));
}

// An independent verifier (the openssl command) accepts the signature once it is
// put in DER form: the signature is standard ECDSA P-256 with SHA-256.
TEST_F(PublishTools, SignatureIsStandardEcdsaP256Sha256) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  WriteRar(site + "/u1.rar", "one");
  ASSERT_EQ(PublishSite(), 0) << test::ReadFile(dir / "log");
  const std::string raw = test::ReadFile(site + "/Atualizar.txt.sig");
  auto der_int = [](std::string b) {
    while (b.size() > 1 && b[0] == '\0' && !(static_cast<unsigned char>(b[1]) & 0x80)) b.erase(0, 1);
    if (static_cast<unsigned char>(b[0]) & 0x80) b.insert(0, 1, '\0');
    return std::string("\x02", 1) + static_cast<char>(b.size()) + b;
  };
  const std::string body = der_int(raw.substr(0, 32)) + der_int(raw.substr(32));
  test::WriteFile(dir / "sig.der", std::string("\x30", 1) + static_cast<char>(body.size()) + body);
  const std::string verify = "openssl dgst -sha256 -verify '" + (dir / "pub.pem") + "' -signature '" +
                             (dir / "sig.der") + "' ";
  EXPECT_EQ(RunCommand(dir, verify + "'" + site + "/Atualizar.txt'"), 0) << test::ReadFile(dir / "log");
  test::WriteFile(dir / "changed.txt", test::ReadFile(site + "/Atualizar.txt") + "x");
  EXPECT_NE(RunCommand(dir, verify + "'" + (dir / "changed.txt") + "'"), 0);
}

TEST_F(PublishTools, RefusesBeforeWritingAnything) {
  WriteRar(site + "/u1.rar", "one");
  test::WriteFile(dir / "other-priv.pem", "");
  std::filesystem::remove(dir / "other-priv.pem");
  ASSERT_EQ(RunCommand(dir, Keygen() + " --unencrypted '" + (dir / "other-priv.pem") + "' '" + (dir / "other-pub.pem") + "'"), 0);

  EXPECT_NE(PublishSite("", "qs417"), 0) << "a token in the wrong form";
  EXPECT_NE(PublishSite("", "QS41"), 0);
  EXPECT_NE(PublishSite("--public-key '" + (dir / "other-pub.pem") + "'"), 0) << "the key does not match";
  EXPECT_NE(RunCommand(dir, Publish() + " '" + site + "' '" + (dir / "pub.pem") + "' QS417"), 0) << "a public key cannot sign";
  // A name with a blank, and device names, which the launcher refuses.
  for (const char* name : {"bad name.rar", "aux.rar", "COM1.rar", "lpt9.tar.rar", "Nul.rar"}) {
    SCOPED_TRACE(name);
    WriteRar(site + "/" + name, "x");
    EXPECT_NE(PublishSite(), 0);
    ExpectNothingPublished();
    std::filesystem::remove(site + "/" + name);
  }
  EXPECT_EQ(PublishSite("--public-key '" + (dir / "pub.pem") + "'"), 0) << test::ReadFile(dir / "log");
}

TEST_F(PublishTools, PublishedUpdatesKeepTheirNumbers) {
  WriteRar(site + "/u1.rar", "one");
  WriteRar(site + "/u2.rar", "two");
  ASSERT_EQ(PublishSite(), 0);
  const std::string first = test::ReadFile(site + "/Atualizar.txt");

  WriteRar(site + "/a0.rar", "sorts first");
  EXPECT_NE(PublishSite(), 0) << "would renumber u1 and u2";
  EXPECT_EQ(test::ReadFile(site + "/Atualizar.txt"), first);
  std::filesystem::remove(site + "/a0.rar");
  std::filesystem::remove(site + "/u1.rar");
  EXPECT_NE(PublishSite(), 0) << "a published archive removed";
  WriteRar(site + "/u1.rar", "one");

  WriteRar(site + "/u3.rar", "three");
  ASSERT_EQ(PublishSite(), 0);
  const std::string second = test::ReadFile(site + "/Atualizar.txt");
  EXPECT_EQ(ini::Get(second, "Arquivos", "Atualizacoes"), "3");
  EXPECT_EQ(ini::Get(second, "Arquivos", "Atualizacao3"), "u3.rar");
  EXPECT_TRUE(VerifyP256Signature(Bytes(second), Bytes(test::ReadFile(site + "/Atualizar.txt.sig")),
                                     test::ReadFile(dir / "pub.pem")));

  std::filesystem::remove(site + "/u1.rar");
  EXPECT_EQ(PublishSite("--renumber"), 0) << "the operator asked for it";
  EXPECT_EQ(ini::Get(test::ReadFile(site + "/Atualizar.txt"), "Arquivos", "Atualizacao1"), "u2.rar");
}

TEST_F(PublishTools, EncryptedKeyWithAPassphraseFile) {
  test::WriteFile(dir / "pass", "s3cret words\n");
  test::WriteFile(dir / "wrong", "other\n");
  ASSERT_EQ(RunCommand(dir, Keygen() + " --passphrase-file '" + (dir / "pass") + "' '" + (dir / "locked.pem") + "' '" +
                         (dir / "locked-pub.pem") + "'"),
            0)
      << test::ReadFile(dir / "log");
  EXPECT_NE(test::ReadFile(dir / "locked.pem").find("ENCRYPTED"), std::string::npos);
  WriteRar(site + "/u1.rar", "one");
  const std::string base = Publish() + " --passphrase-file '";
  const std::string rest = "' '" + site + "' '" + (dir / "locked.pem") + "' QS417";
  EXPECT_NE(RunCommand(dir, base + (dir / "wrong") + rest), 0);
  ExpectNothingPublished();
  ASSERT_EQ(RunCommand(dir, base + (dir / "pass") + rest), 0) << test::ReadFile(dir / "log");
  EXPECT_TRUE(VerifyP256Signature(Bytes(test::ReadFile(site + "/Atualizar.txt")),
                                     Bytes(test::ReadFile(site + "/Atualizar.txt.sig")),
                                     test::ReadFile(dir / "locked-pub.pem")));
}

TEST_F(PublishTools, AnEmptyFolderPublishesNoUpdates) {
  ASSERT_EQ(PublishSite(), 0);
  EXPECT_EQ(ini::Get(test::ReadFile(site + "/Atualizar.txt"), "Arquivos", "Atualizacoes"), "0");
}

}  // namespace
}  // namespace qlx
