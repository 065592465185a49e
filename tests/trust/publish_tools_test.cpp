// The operator's tools as an operator runs them: the real qlx-keygen and
// qlx-publish binaries on real folders. What they write must be what the
// launcher's checks accept, and what an old launcher can still read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "platform/failure.h"
#include "core/ini.h"
#include "tests/support/temp_dir.h"
#include "tools/mkrar/mkrar.h"
#include "core/update_trust.h"
#include "platform/numbers.h"
#include "platform/pem.h"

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
std::string KeysTool() { return QLX_KEYS; }

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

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

// A manifest already in the folder is read as the launchers read it: its
// "Atualizacoes" by their number rules ("15.5" and "&H10" are 16), so the
// updates it keeps are the ones players took. What the tool writes is the
// plain decimal.
TEST_F(PublishTools, TheFolderManifestIsReadAsLaunchersReadIt) {
  for (int n = 1; n <= 16; ++n) WriteRar(site + "/u" + (n < 10 ? "0" : "") + std::to_string(n) + ".rar", std::to_string(n));
  ASSERT_EQ(PublishSite(), 0) << test::ReadFile(dir / "log");
  const std::string published = test::ReadFile(site + "/Atualizar.txt");
  ASSERT_EQ(ini::Get(published, "Arquivos", "Atualizacoes"), "16");
  struct Case { const char* count; const char* options; bool published; };
  const Case cases[] = {
      {"&H10", "", true},
      {"15.5", "", true},
      {"1,6", "", true},
      {"&H10", "--refresh", true},
      {"16.5", "--refresh", true},
      {"&H11", "", false},   // 17: launchers took an update the folder does not hold
      {"16.6", "", false},
      {"256", "", false},    // beyond the last update number
      {"16 updates", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.count) + " " + c.options);
    const std::string edited = ini::Set(published, "Arquivos", "Atualizacoes", c.count);
    test::WriteFile(site + "/Atualizar.txt", edited);
    EXPECT_EQ(PublishSite(c.options) == 0, c.published) << test::ReadFile(dir / "log");
    const std::string now = test::ReadFile(site + "/Atualizar.txt");
    if (c.published) {
      EXPECT_EQ(ini::Get(now, "Arquivos", "Atualizacoes"), "16");
      EXPECT_EQ(ini::Get(now, "Arquivos", "Atualizacao16"), "u16.rar");
    } else {
      EXPECT_EQ(now, edited) << "nothing written";
    }
  }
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

// Mirror addresses go into the signed manifest and stay there from one
// publish to the next; an address of another form is refused before anything
// is written.
TEST_F(PublishTools, MirrorsAreListedInTheSignedManifest) {
  WriteRar(site + "/u1.rar", "one");
  ASSERT_EQ(PublishSite("--mirror https://cdn.example.net/updateqlx/ --mirror http://10.0.0.2:8080/updateqlx/"), 0)
      << test::ReadFile(dir / "log");
  const std::vector<std::string> listed = {"https://cdn.example.net/updateqlx/", "http://10.0.0.2:8080/updateqlx/"};
  EXPECT_EQ(core::Manifest(test::ReadFile(site + "/Atualizar.txt")).Mirrors(), listed);
  WriteRar(site + "/u2.rar", "two");
  ASSERT_EQ(PublishSite(), 0) << test::ReadFile(dir / "log");
  EXPECT_EQ(core::Manifest(test::ReadFile(site + "/Atualizar.txt")).Mirrors(), listed) << "kept by the next publish";
  const std::string published = test::ReadFile(site + "/Atualizar.txt");
  for (const char* bad : {"ftp://cdn.example.net/updateqlx/", "https://cdn.example.net/", "https://a;b/updateqlx/"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(PublishSite(std::string("--mirror '") + bad + "'"), 0);
    EXPECT_EQ(test::ReadFile(site + "/Atualizar.txt"), published);
  }
}

// Every publish moves the sequence forward and sets an expiry; --refresh
// re-signs the same updates as a newer list.
TEST_F(PublishTools, EveryPublishIsNewerAndExpires) {
  WriteRar(site + "/u1.rar", "one");
  ASSERT_EQ(PublishSite(), 0) << test::ReadFile(dir / "log");
  core::Freshness first = core::Manifest(test::ReadFile(site + "/Atualizar.txt")).ReadFreshness();
  EXPECT_EQ(first.sequence, 1u);
  EXPECT_NEAR(static_cast<double>(first.expires - Now()), 30.0 * 86400, 120.0) << "30 days by default";
  EXPECT_FALSE(first.keys_version) << "no keys file in the folder";

  WriteRar(site + "/u2.rar", "two");
  ASSERT_EQ(PublishSite("--expires-in 7"), 0) << test::ReadFile(dir / "log");
  const std::string second = test::ReadFile(site + "/Atualizar.txt");
  const core::Freshness fresh = core::Manifest(second).ReadFreshness();
  EXPECT_EQ(fresh.sequence, 2u);
  EXPECT_NEAR(static_cast<double>(fresh.expires - Now()), 7.0 * 86400, 120.0);

  EXPECT_NE(PublishSite("--sequence 2"), 0) << "not above the folder's";
  EXPECT_NE(PublishSite("--expires-in 0"), 0);
  EXPECT_EQ(test::ReadFile(site + "/Atualizar.txt"), second);
  ASSERT_EQ(PublishSite("--sequence 40"), 0);
  EXPECT_EQ(core::Manifest(test::ReadFile(site + "/Atualizar.txt")).ReadFreshness().sequence, 40u);

  // A scheduled refresh: the same updates, even with the archives gone from
  // the publishing machine, as a newer list.
  const std::vector<core::PublishedArchive> before =
      core::PublishedArchives(core::Manifest(test::ReadFile(site + "/Atualizar.txt")));
  std::filesystem::remove(site + "/u1.rar");
  std::filesystem::remove(site + "/u2.rar");
  ASSERT_EQ(PublishSite("--refresh --expires-in 2"), 0) << test::ReadFile(dir / "log");
  const std::string refreshed = test::ReadFile(site + "/Atualizar.txt");
  const core::Manifest read(refreshed);
  EXPECT_EQ(read.ReadFreshness().sequence, 41u);
  const std::vector<core::PublishedArchive> after = core::PublishedArchives(read);
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].size, before[i].size);
    EXPECT_EQ(after[i].sha256, before[i].sha256);
  }
  EXPECT_TRUE(VerifyP256Signature(Bytes(refreshed), Bytes(test::ReadFile(site + "/Atualizar.txt.sig")),
                                  test::ReadFile(dir / "pub.pem")));
}

// Root keys held apart sign the keys file one at a time; the operator combines
// their signatures and publishes with a signing key the file names: what a
// launcher built with the two roots and a threshold of 2 trusts.
TEST_F(PublishTools, RootKeysEndorseTheSigningKeyThroughTheKeysFile) {
  auto key = [&](const std::string& name, const std::string& flags = "--unencrypted") {
    return RunCommand(dir, Keygen() + " " + flags + " '" + (dir / (name + "-priv.pem")) + "' '" +
                               (dir / (name + "-pub.pem")) + "'");
  };
  ASSERT_EQ(key("root1", "--root --unencrypted"), 0) << test::ReadFile(dir / "log");
  ASSERT_EQ(key("root2", "--root --unencrypted"), 0);
  ASSERT_EQ(key("signing"), 0);
  WriteRar(site + "/u1.rar", "one");
  const std::string keys = "'" + KeysTool() + "' ";
  ASSERT_EQ(RunCommand(dir, keys + "make '" + site + "' '" + (dir / "signing-pub.pem") + "'"), 0)
      << test::ReadFile(dir / "log");
  for (const char* root : {"root1", "root2"})
    ASSERT_EQ(RunCommand(dir, keys + "sign '" + site + "/Chaves.txt' '" + (dir / (std::string(root) + "-priv.pem")) +
                                  "' '" + (dir / (std::string(root) + ".sig")) + "'"),
              0)
        << test::ReadFile(dir / "log");
  const std::string roots = "--root '" + (dir / "root1-pub.pem") + "' --root '" + (dir / "root2-pub.pem") + "' ";
  EXPECT_NE(RunCommand(dir, keys + "combine --threshold 2 " + roots + "'" + site + "' '" + (dir / "root1.sig") + "'"), 0)
      << "one root of two";
  EXPECT_NE(RunCommand(dir, keys + "combine --threshold 1 " + roots + "'" + site + "' '" + (dir / "root1.sig") + "' '" +
                                (dir / "signing-pub.pem") + "'"),
            0)
      << "something that is no root's signature";
  ASSERT_EQ(RunCommand(dir, keys + "combine --threshold 2 " + roots + "'" + site + "' '" + (dir / "root2.sig") + "' '" +
                                (dir / "root1.sig") + "' '" + (dir / "root1.sig") + "'"),
            0)
      << test::ReadFile(dir / "log");
  EXPECT_EQ(test::ReadFile(site + "/Chaves.txt.sig").size(), 2 * core::kSignatureSize) << "one per root";

  EXPECT_NE(PublishSite(), 0) << "the folder's keys file does not name the key";
  ExpectNothingPublished();
  ASSERT_EQ(RunCommand(dir, Publish() + " " + roots + "--threshold 2 '" + site + "' '" + (dir / "signing-priv.pem") +
                                "' QS417"),
            0)
      << test::ReadFile(dir / "log");

  const core::Manifest manifest(test::ReadFile(site + "/Atualizar.txt"));
  EXPECT_EQ(manifest.ReadFreshness().keys_version, std::optional<std::uint64_t>(1));
  trust::Snapshot snapshot{&manifest, test::ReadFile(site + "/Atualizar.txt.sig"), test::ReadFile(site + "/Chaves.txt"),
                           test::ReadFile(site + "/Chaves.txt.sig")};
  const trust::RootKeys launcher{{test::ReadFile(dir / "root1-pub.pem"), test::ReadFile(dir / "root2-pub.pem")}, 2};
  const trust::TrustResult result = trust::CheckSnapshot(snapshot, launcher, {}, Now());
  EXPECT_EQ(result.verdict, trust::Verdict::Trusted);
  EXPECT_EQ(result.accepted.keys_version, 1u);

  // The next keys file: its version rises, and the old signatures go with the old text.
  ASSERT_EQ(RunCommand(dir, keys + "make '" + site + "' '" + (dir / "pub.pem") + "'"), 0);
  EXPECT_EQ(core::ParseKeysFile(test::ReadFile(site + "/Chaves.txt")).version, 2u);
  EXPECT_FALSE(test::Exists(site + "/Chaves.txt.sig"));
  EXPECT_NE(RunCommand(dir, keys + "make --version 2 '" + site + "' '" + (dir / "pub.pem") + "'"), 0) << "not above";
}

// The sequence stays where launchers read it: one above 2^63 - 1 is refused
// by name with nothing written, given or as the next after the top; the roots'
// newer keys file starts it again, and a launcher pinned at the top takes the
// list signed against it.
TEST_F(PublishTools, TheSequenceStaysWhereLaunchersReadIt) {
  WriteRar(site + "/u1.rar", "one");
  const std::string log = dir / "log";
  EXPECT_EQ(PublishSite("--sequence 9223372036854775808"), 1);
  EXPECT_NE(test::ReadFile(log).find("qlx-publish: Invalid procedure call or argument: sequence 9223372036854775808 is above 9223372036854775807, the "
                                     "highest launchers read: they would refuse the list."),
            std::string::npos)
      << test::ReadFile(log);
  ExpectNothingPublished();
  ASSERT_EQ(PublishSite("--sequence 9223372036854775807"), 0) << test::ReadFile(log);
  const std::string top = test::ReadFile(site + "/Atualizar.txt");
  std::filesystem::remove(log);
  EXPECT_EQ(PublishSite(), 1);
  EXPECT_NE(test::ReadFile(log).find("qlx-publish: Invalid procedure call or argument: sequence 9223372036854775808 (one more than the folder's "
                                     "manifest's) is above 9223372036854775807"),
            std::string::npos)
      << test::ReadFile(log);
  EXPECT_NE(test::ReadFile(log).find("make a new keys file (qlx-keys make)"), std::string::npos);
  EXPECT_EQ(test::ReadFile(site + "/Atualizar.txt"), top) << "nothing written";

  // The way out: the root signs a keys file naming a signing key.
  ASSERT_EQ(RunCommand(dir, Keygen() + " --unencrypted '" + (dir / "signing-priv.pem") + "' '" +
                                (dir / "signing-pub.pem") + "'"),
            0);
  const std::string keys = "'" + KeysTool() + "' ";
  ASSERT_EQ(RunCommand(dir, keys + "make '" + site + "' '" + (dir / "signing-pub.pem") + "'"), 0);
  ASSERT_EQ(RunCommand(dir, keys + "sign '" + site + "/Chaves.txt' '" + (dir / "priv.pem") + "' '" + (dir / "root.sig") +
                                "'"),
            0);
  ASSERT_EQ(RunCommand(dir, keys + "combine --root '" + (dir / "pub.pem") + "' '" + site + "' '" + (dir / "root.sig") +
                                "'"),
            0)
      << test::ReadFile(log);
  const std::string roots = "--root '" + (dir / "pub.pem") + "' ";
  ASSERT_EQ(RunCommand(dir, Publish() + " " + roots + "'" + site + "' '" + (dir / "signing-priv.pem") + "' QS417"), 0)
      << test::ReadFile(log);
  const std::string restarted = test::ReadFile(site + "/Atualizar.txt");
  EXPECT_EQ(core::Manifest(restarted).ReadFreshness().sequence, 1u);
  const core::Manifest manifest(restarted);
  const trust::Snapshot snapshot{&manifest, test::ReadFile(site + "/Atualizar.txt.sig"),
                                 test::ReadFile(site + "/Chaves.txt"), test::ReadFile(site + "/Chaves.txt.sig")};
  const trust::TrustResult pinned =
      trust::CheckSnapshot(snapshot, {{test::ReadFile(dir / "pub.pem")}, 1}, {kMaxCount, 0}, Now());
  EXPECT_EQ(pinned.verdict, trust::Verdict::Trusted) << "a launcher pinned at the top takes it";
  EXPECT_EQ(pinned.accepted.sequence, 1u);
  EXPECT_EQ(pinned.accepted.keys_version, 1u);
  ASSERT_EQ(RunCommand(dir, Publish() + " " + roots + "'" + site + "' '" + (dir / "signing-priv.pem") + "' QS417"), 0);
  EXPECT_EQ(core::Manifest(test::ReadFile(site + "/Atualizar.txt")).ReadFreshness().sequence, 2u) << "then it rises";

  // A keys file at the last version would leave no newer one to start again with.
  EXPECT_EQ(RunCommand(dir, keys + "make --version 9223372036854775807 '" + site + "' '" + (dir / "signing-pub.pem") +
                                "'"),
            1);
  EXPECT_EQ(core::ParseKeysFile(test::ReadFile(site + "/Chaves.txt")).version, 1u);
}

// qlx-publish signs against a keys file only when launchers would take it:
// signed by their threshold of roots, not expired, naming the signing key;
// each refusal says why with nothing written, and one that expires within 30
// days is signed against with a warning. qlx-keys combine refuses fewer
// signatures than the threshold, several roots without one, and one root
// given twice.
TEST_F(PublishTools, KeysFilesLaunchersWouldRefuseAreNotSignedAgainst) {
  WriteRar(site + "/u1.rar", "one");
  for (const char* name : {"root2", "signing", "other"})
    ASSERT_EQ(RunCommand(dir, Keygen() + " --unencrypted '" + (dir / (std::string(name) + "-priv.pem")) + "' '" +
                                  (dir / (std::string(name) + "-pub.pem")) + "'"),
              0);
  const std::string log = dir / "log";
  const std::string keys = "'" + KeysTool() + "' ";
  const std::string both = "--root '" + (dir / "pub.pem") + "' --root '" + (dir / "root2-pub.pem") + "' ";
  // The keys file naming `named`, expiring at `expires`, with the signatures of `signers` (private key files).
  auto keys_file = [&](const std::string& named, std::int64_t expires, const std::vector<std::string>& signers) {
    const std::string text = core::KeysFileText({1, expires, {test::ReadFile(dir / (named + "-pub.pem"))}});
    test::WriteFile(site + "/Chaves.txt", text);
    std::string signatures;
    for (const std::string& signer : signers) {
      std::filesystem::remove(dir / "part.sig");
      EXPECT_EQ(RunCommand(dir, keys + "sign '" + site + "/Chaves.txt' '" + (dir / signer) + "' '" + (dir / "part.sig") +
                                    "'"),
                0);
      signatures += test::ReadFile(dir / "part.sig");
    }
    if (signers.empty()) std::filesystem::remove(site + "/Chaves.txt.sig");
    else test::WriteFile(site + "/Chaves.txt.sig", signatures);
  };
  const std::int64_t day = 86400;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int exit;
    std::string line;  // in what the operator reads
  };
  const Case cases[] = {
      {"made but never signed by the roots", [&] { keys_file("signing", Now() + 300 * day, {}); }, 1,
       "/Chaves.txt.sig: " + site + "/Chaves.txt (version 1) is signed by 0 of the launchers' root keys (threshold 2 of "
       "2) where launchers need 2: they would refuse every manifest signed against it."},
      {"signed by one root of the two launchers need",
       [&] { keys_file("signing", Now() + 300 * day, {"priv.pem"}); }, 1,
       "(version 1) is signed by 1 of the launchers' root keys (threshold 2 of 2) where launchers need 2"},
      {"expired", [&] { keys_file("signing", Now() - 2 * day, {"priv.pem", "root2-priv.pem"}); }, 1,
       "/Chaves.txt (version 1) expired on " + core::UtcTimeText(Now() - 2 * day).substr(0, 10)},
      {"not naming the signing key", [&] { keys_file("other", Now() + 300 * day, {"priv.pem", "root2-priv.pem"}); }, 1,
       "the signing key is not one that " + site + "/Chaves.txt names"},
      {"expiring within 30 days: signed against, with a warning",
       [&] { keys_file("signing", Now() + 10 * day - 60, {"priv.pem", "root2-priv.pem"}); }, 0,
       "warning: " + site + "/Chaves.txt (version 1) expires on "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(site + "/Atualizar.txt");
    std::filesystem::remove(site + "/Atualizar.txt.sig");
    std::filesystem::remove(log);
    c.arrange();
    EXPECT_EQ(RunCommand(dir, Publish() + " " + both + "--threshold 2 '" + site + "' '" + (dir / "signing-priv.pem") +
                                  "' QS417"),
              c.exit);
    EXPECT_NE(test::ReadFile(log).find(c.line), std::string::npos) << test::ReadFile(log);
    if (c.exit != 0) ExpectNothingPublished();
  }
  EXPECT_NE(test::ReadFile(log).find(", in 9 day(s); after that launchers refuse every list signed against it"),
            std::string::npos);
  EXPECT_TRUE(test::Exists(site + "/Atualizar.txt"));

  // qlx-keys combine: the threshold it is told, never a default of 1 for several roots.
  keys_file("signing", Now() + 300 * day, {});
  ASSERT_EQ(RunCommand(dir, keys + "sign '" + site + "/Chaves.txt' '" + (dir / "priv.pem") + "' '" + (dir / "r1.sig") +
                                "'"),
            0);
  std::filesystem::copy_file(dir / "pub.pem", dir / "pub-again.pem");
  {
    // The first root again, its base64 on one line.
    const std::string pem = test::ReadFile(dir / "pub.pem");
    test::WriteFile(dir / "pub-one-line.pem", "-----BEGIN PUBLIC KEY-----\n" + *PemBase64(pem) +
                                                   "\n-----END PUBLIC KEY-----\n");
  }
  struct Combine {
    const char* what;
    std::string args;
    std::string line;
  };
  const Combine combines[] = {
      {"several roots and no threshold", both, "qlx-keys: Invalid procedure call or argument: 2 root keys and no --threshold"},
      {"fewer signatures than the threshold", both + "--threshold 2 ",
       "qlx-keys: Verification failed: 1 root key(s) signed; the launchers need 2"},
      {"one root given twice, in another text",
       "--root '" + (dir / "pub.pem") + "' --root '" + (dir / "pub-one-line.pem") + "' --threshold 2 ",
       "is the same root key as " + (dir / "pub.pem")},
  };
  for (const Combine& c : combines) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log);
    EXPECT_EQ(RunCommand(dir, keys + "combine " + c.args + "'" + site + "' '" + (dir / "r1.sig") + "' '" +
                                  (dir / "r1.sig") + "'"),
              1);
    EXPECT_NE(test::ReadFile(log).find(c.line), std::string::npos) << test::ReadFile(log);
    EXPECT_FALSE(test::Exists(site + "/Chaves.txt.sig"));
  }
}

// A copy of the program `bytes` built for other update addresses: the
// addresses of its settings block (of each copy the build keeps, its
// debugging data holding one too) changed in place, the rest of the program
// as built, as another build's would be.
std::string WithOtherAddresses(std::string bytes) {
  const std::string begin = std::string("QLX-LAUNCHER-SETTINGS-") + "BEGIN\n";
  const std::string end = std::string("QLX-LAUNCHER-SETTINGS-") + "END";
  bool found = false;
  for (std::size_t from = bytes.find(begin); from != std::string::npos; from = bytes.find(begin, from + 1)) {
    const std::size_t to = bytes.find(end, from);
    if (to == std::string::npos) return {};
    for (std::size_t at = bytes.find("/updateqlx/", from); at != std::string::npos && at < to;
         at = bytes.find("/updateqlx/", at + 1))
      bytes[at + 9] = 'y';  // ".../updateqly/"
    found = true;
  }
  return found ? bytes : std::string();
}

// qlx-publish --new-launcher reads each platform's new program without
// running it: one built for this build's addresses and trusting the key that
// signs the folder is published, and the line says what it was compared
// with; one built for other addresses, or signed for with a key it does not
// trust, is refused and nothing is written.
TEST_F(PublishTools, NewLaunchersMustReachAndTrustThisFolder) {
  struct Program {
    const char* platform;
    std::string path;
    std::string key;  // the private half of the key its build trusts
    const char* name;
  };
  const Program programs[] = {{"Linux", QLX_LAUNCHER, QLX_LAUNCHER_KEY, "qlx-launcher"},
                              {"Windows", QLX_WINDOWS_LAUNCHER, QLX_WINDOWS_LAUNCHER_KEY, "qlx-launcher.exe"}};
  for (const Program& program : programs) {
    SCOPED_TRACE(std::string("the ") + program.platform + " program");
    if (program.path.empty() || !test::Exists(program.path) || program.key.empty() || !test::Exists(program.key)) {
      std::cout << "[ SKIPPED ROW ] the " << program.platform << " program: no build with its demo key ("
                << program.path << ")\n";
      continue;
    }
    const std::string built = test::ReadFile(program.path);
    const std::string elsewhere = WithOtherAddresses(built);
    ASSERT_FALSE(elsewhere.empty()) << "the program holds its settings block";
    struct Row {
      const char* what;
      std::string bytes;
      std::string key;
      bool published;
      const char* line;
    };
    const Row rows[] = {
        {"its build's addresses and key", built, program.key, true,
         "fetches from http://127.0.0.1:8080/updateqlx/ as this qlx-publish's build settings"},
        {"other addresses", elsewhere, program.key, false,
         "it fetches from http://127.0.0.1:8080/updateqly/, none of the addresses of this qlx-publish's build settings"},
        {"a key it does not trust", built, dir / "priv.pem", false,
         "it would trust no manifest of this folder: the key signing this folder is none of its 1 root key(s)"},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      std::filesystem::remove_all(test::FsPath(site));
      std::filesystem::create_directory(test::FsPath(site));
      std::filesystem::remove(test::FsPath(dir / "log"));
      mkrar::WriteArchive(site + "/u1.rar", {mkrar::Entry::File("data.txt", "one")});
      mkrar::WriteArchive(site + "/u2.rar",
                          {mkrar::Entry::File(program.name, row.bytes), mkrar::Entry::File("data.txt", "two")});
      const int status =
          RunCommand(dir, Publish() + " --new-launcher '" + site + "' '" + row.key + "' QS417");
      const std::string log = test::ReadFile(dir / "log");
      EXPECT_EQ(status == 0, row.published) << log;
      EXPECT_NE(log.find(row.line), std::string::npos) << log;
      EXPECT_EQ(test::Exists(site + "/Atualizar.txt"), row.published);
    }
    // The operator may take a launcher as it is, and is told it was not read.
    ASSERT_EQ(RunCommand(dir, Publish() + " --new-launcher-as-is '" + site + "' '" + (dir / "priv.pem") + "' QS417"), 0)
        << test::ReadFile(dir / "log");
    EXPECT_NE(test::ReadFile(dir / "log").find("warning: the new launchers' addresses and keys are not checked"),
              std::string::npos);
  }
}

TEST_F(PublishTools, AnEmptyFolderPublishesNoUpdates) {
  ASSERT_EQ(PublishSite(), 0);
  EXPECT_EQ(ini::Get(test::ReadFile(site + "/Atualizar.txt"), "Arquivos", "Atualizacoes"), "0");
}

}  // namespace
}  // namespace qlx
