// The check of what is served: the real qlx-check against a loopback server
// that serves a published folder as a mirror would (a good copy, a copy with
// one archive changed, a stale manifest, a foreign signature, a missing
// archive), and against the published folder itself.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "core/manifest.h"
#include "platform/file_read.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"
#include "tools/mkrar/mkrar.h"
#include "tools/publish/publish.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using mkrar::Entry;
using test::Reply;

class ServedCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(site);
    ASSERT_EQ(Run(std::string(QLX_KEYGEN) + " --unencrypted '" + (dir / "priv.pem") + "' '" + (dir / "pub.pem") + "'"), 0);
    mkrar::WriteArchive(site + "/u1.rar", {Entry::File("data/map.txt", "first map")});
    mkrar::WriteArchive(site + "/u2.rar", {Entry::File("data/map.txt", "second map"), Entry::File("notes.txt", "n")});
    ASSERT_EQ(Publish(), 0) << Log();
  }
  int Run(const std::string& command) {
    const int status = std::system((command + " >'" + (dir / "log") + "' 2>&1 </dev/null").c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  }
  int Publish() { return Run(std::string(QLX_PUBLISH) + " '" + site + "' '" + (dir / "priv.pem") + "' QS417"); }
  int Check(const std::string& source, const std::string& extra = "") {
    return Run(std::string(QLX_CHECK) + " --public-key '" + (dir / "pub.pem") + "' --status-token QS417 " + extra +
               " '" + source + "'");
  }
  std::string Log() { return test::ReadFile(dir / "log"); }
  // The server serves `files` (name -> the file whose bytes it sends) under
  // /updateqlx/, each asked for once.
  void Serve(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, path] : files) server.Expect("/updateqlx/" + name, Reply::File(path));
  }
  std::string Address() const { return server.Url("/updateqlx/"); }

  test::TempDir dir{"qlx-served"};
  const std::string site = dir / "updateqlx";
  test::LoopbackHttpServer server;
};

TEST_F(ServedCheck, AGoodCopyIsWhatLaunchersAccept) {
  Serve({{"Atualizar.txt", site + "/Atualizar.txt"}, {"Atualizar.txt.sig", site + "/Atualizar.txt.sig"},
         {"u1.rar", site + "/u1.rar"}, {"u2.rar", site + "/u2.rar"}});
  EXPECT_EQ(Check(Address(), "--expect '" + site + "'"), 0) << Log();
  EXPECT_EQ(Log(), "qlx-check: " + Address() +
                       ": 2 update(s); signature, sizes, digests and every archive's entries are what launchers "
                       "accept\n");
  // The published folder itself, read where it lies.
  EXPECT_EQ(Check(site), 0) << Log();
}

TEST_F(ServedCheck, ACopyWithOneArchiveChanged) {
  std::string changed = test::ReadFile(site + "/u2.rar");
  changed[changed.size() / 2] ^= 0x20;  // same size, other bytes: a digest mismatch
  test::WriteFile(dir / "mirror-u2.rar", changed);
  Serve({{"Atualizar.txt", site + "/Atualizar.txt"}, {"Atualizar.txt.sig", site + "/Atualizar.txt.sig"},
         {"u1.rar", site + "/u1.rar"}, {"u2.rar", dir / "mirror-u2.rar"}});
  EXPECT_EQ(Check(Address()), 1);
  EXPECT_EQ(Log(), "refused: u2.rar: update 2: Verification failed: archive SHA-256 does not match the manifest: "
                   "launchers refuse it (an archive changed after publishing, or a stale manifest)\n"
                   "qlx-check: " + Address() + ": players' launchers would refuse this copy\n");
}

TEST_F(ServedCheck, AStaleManifest) {
  // The mirror still serves the release before the last one: signed, and
  // whole in itself, so only the published folder tells it is stale.
  test::TempDir before("qlx-served-before");
  fs::copy_file(site + "/Atualizar.txt", before / "Atualizar.txt");
  fs::copy_file(site + "/Atualizar.txt.sig", before / "Atualizar.txt.sig");
  mkrar::WriteArchive(site + "/u3.rar", {Entry::File("notes.txt", "third")});
  ASSERT_EQ(Publish(), 0) << Log();
  Serve({{"Atualizar.txt", before / "Atualizar.txt"}, {"Atualizar.txt.sig", before / "Atualizar.txt.sig"},
         {"u1.rar", site + "/u1.rar"}, {"u2.rar", site + "/u2.rar"}});
  EXPECT_EQ(Check(Address(), "--expect '" + site + "'"), 1);
  EXPECT_EQ(Log(), "refused: Atualizar.txt: not the manifest published in " + site +
                       " (a stale or changed copy): players would not get that release\n"
                       "qlx-check: " + Address() + ": players' launchers would refuse this copy\n");
  server.Verify();

  // A stale manifest beside a republished archive is refused on its own.
  mkrar::WriteArchive(site + "/u2.rar", {Entry::File("data/map.txt", "second MAP"), Entry::File("notes.txt", "n")});
  Serve({{"Atualizar.txt", before / "Atualizar.txt"}, {"Atualizar.txt.sig", before / "Atualizar.txt.sig"},
         {"u1.rar", site + "/u1.rar"}, {"u2.rar", site + "/u2.rar"}});
  EXPECT_EQ(Check(Address()), 1);
  EXPECT_NE(Log().find("refused: u2.rar: update 2: Verification failed: archive "), std::string::npos) << Log();
}

TEST_F(ServedCheck, AForeignSignatureAndAMissingArchive) {
  ASSERT_EQ(Run(std::string(QLX_KEYGEN) + " --unencrypted '" + (dir / "other.pem") + "' '" + (dir / "other-pub.pem") + "'"), 0);
  Serve({{"Atualizar.txt", site + "/Atualizar.txt"}, {"Atualizar.txt.sig", site + "/Atualizar.txt.sig"}});
  EXPECT_EQ(Run(std::string(QLX_CHECK) + " --public-key '" + (dir / "other-pub.pem") + "' '" + Address() + "'"), 1);
  EXPECT_EQ(Log(), "refused: Atualizar.txt.sig: Verification failed: the manifest signature does not match with the "
                   "launchers' key: launchers end with the server-error message\n"
                   "qlx-check: " + Address() + ": players' launchers would refuse this copy\n");
  server.Verify();

  Serve({{"Atualizar.txt", site + "/Atualizar.txt"}, {"Atualizar.txt.sig", site + "/Atualizar.txt.sig"},
         {"u1.rar", site + "/u1.rar"}});
  server.Expect("/updateqlx/u2.rar", Reply::Status(404));
  EXPECT_EQ(Check(Address()), 1);
  EXPECT_NE(Log().find("refused: u2.rar: update 2: cannot be fetched from " + Address() + "u2.rar: "), std::string::npos)
      << Log();
}

// The signature of `text` by the private key in the file `pem`, as its bytes.
std::string SignedBy(const std::string& pem, const std::string& text) {
  const auto signer = publish::Signer::FromPem(ReadWholeFile(pem), "");
  const auto signature = signer.Sign({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return std::string(signature.begin(), signature.end());
}

// Each refusal names its real cause and its file: a sequence launchers cannot
// read under a sound signature, a keys file past its expiry under a fresh
// manifest, a keys file made but never signed by the roots, and a cache that
// serves a manifest and a signature of different publishes.
TEST_F(ServedCheck, EachRefusalNamesItsCauseAndFile) {
  ASSERT_EQ(Run(std::string(QLX_KEYGEN) + " --unencrypted '" + (dir / "signing.pem") + "' '" + (dir / "signing-pub.pem") +
                "'"),
            0);
  const std::string published = test::ReadFile(site + "/Atualizar.txt");
  const auto archives = core::PublishedArchives(core::Manifest(published));
  const std::int64_t now = publish::UtcNow(), day = 86400;
  // The folder's manifest with `freshness`, signed by `key`; with a keys file
  // naming the signing key, expiring `keys_days` from now, signed by the root
  // when `keys_signed`.
  auto write_site = [&](const std::string& manifest, const std::string& key) {
    test::WriteFile(site + "/Atualizar.txt", manifest);
    test::WriteFile(site + "/Atualizar.txt.sig", SignedBy(key, manifest));
  };
  auto with_keys = [&](std::int64_t keys_days, bool keys_signed) {
    const std::string keys = core::KeysFileText({1, now + keys_days * day, {test::ReadFile(dir / "signing-pub.pem")}});
    test::WriteFile(site + "/Chaves.txt", keys);
    if (keys_signed) test::WriteFile(site + "/Chaves.txt.sig", SignedBy(dir / "priv.pem", keys));
    else fs::remove(site + "/Chaves.txt.sig");
    write_site(core::ManifestText("QS417", archives, {1, now + 30 * day, 1}), dir / "signing.pem");
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string line;  // how the first line starts
  };
  const Case cases[] = {
      {"a sequence above what launchers read, its signature sound",
       [&] {
         std::string manifest = core::ManifestText("QS417", archives, {1, now + 30 * day, std::nullopt});
         manifest.replace(manifest.find("Sequencia=1"), 11, "Sequencia=9223372036854775808");
         write_site(manifest, dir / "priv.pem");
       },
       "refused: Atualizar.txt: its signature holds, but \"Sequencia\" 9223372036854775808 is above "
       "9223372036854775807, the highest launchers read: launchers end with the server-error message"},
      {"a fresh manifest of an expired keys file", [&] { with_keys(-2, true); },
       "refused: Chaves.txt: version 1: past its expiry (" + core::UtcTimeText(now - 2 * day).substr(0, 10)},
      {"a keys file made but never signed by the roots", [&] { with_keys(300, false); },
       "refused: Chaves.txt.sig: Chaves.txt (version 1) is signed by 0 of the launchers' key where launchers need 1 "
       "(a keys file made but not signed by the roots?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_EQ(Check(site), 1);
    EXPECT_EQ(Log().rfind(c.line, 0), 0u) << Log();
    EXPECT_EQ(Log().find("does not match"), std::string::npos) << "not blamed on the signature";
  }
  fs::remove(site + "/Chaves.txt");
  fs::remove(site + "/Chaves.txt.sig");

  // A cache serves the new manifest with the old signature, or the old
  // manifest with the new signature (one kept per compression).
  write_site(published, dir / "priv.pem");
  const std::string old_signature = test::ReadFile(site + "/Atualizar.txt.sig");
  test::WriteFile(dir / "old-Atualizar.txt", published);
  test::WriteFile(dir / "old-Atualizar.txt.sig", old_signature);
  mkrar::WriteArchive(site + "/u3.rar", {Entry::File("notes.txt", "third")});
  ASSERT_EQ(Publish(), 0) << Log();
  Serve({{"Atualizar.txt", site + "/Atualizar.txt"}, {"Atualizar.txt.sig", dir / "old-Atualizar.txt.sig"}});
  EXPECT_EQ(Check(Address(), "--expect '" + site + "'"), 1);
  EXPECT_EQ(Log().rfind("refused: Atualizar.txt.sig: not the signature published with this manifest: the manifest "
                        "served is the published one, its signature another publish's",
                        0),
            0u)
      << Log();
  server.Verify();
  Serve({{"Atualizar.txt", dir / "old-Atualizar.txt"}, {"Atualizar.txt.sig", site + "/Atualizar.txt.sig"}});
  EXPECT_EQ(Check(Address(), "--expect '" + site + "'"), 1);
  EXPECT_EQ(Log().rfind("refused: Atualizar.txt: not the manifest published, while its signature is: a cache serves "
                        "another copy of Atualizar.txt with the published signature",
                        0),
            0u)
      << Log();
  server.Verify();
}

// For a build with three root keys and a threshold of 2, qlx-check judges as
// its launchers do: a manifest that one root key signed itself is refused, a
// keys file that two of the other roots signed is accepted.
TEST_F(ServedCheck, AThresholdTwoBuildIsJudgedAsItsLaunchersJudge) {
  for (const char* key : {"root2", "root3", "signing"})
    ASSERT_EQ(Run(std::string(QLX_KEYGEN) + " --unencrypted '" + (dir / key) + ".pem' '" + (dir / key) + "-pub.pem'"),
              0);
  const std::string roots = "--public-key '" + (dir / "pub.pem") + "' --public-key '" + (dir / "root2-pub.pem") +
                            "' --public-key '" + (dir / "root3-pub.pem") + "' ";
  auto check = [&](const std::string& threshold) {
    return Run(std::string(QLX_CHECK) + " " + roots + "--threshold " + threshold + " '" + site + "'");
  };
  // The folder as published: its manifest signed by the first root key itself.
  EXPECT_EQ(check("1"), 0) << Log();
  EXPECT_EQ(check("2"), 1) << Log();
  EXPECT_EQ(Log(), "refused: Atualizar.txt.sig: signed by a root key itself, but launchers that need 2 roots take "
                   "only manifests signed by a key of a keys file the roots signed (qlx-keys): launchers end with the "
                   "server-error message\n"
                   "qlx-check: " + site + ": players' launchers would refuse this copy\n");

  // A keys file naming the signing key, signed by the two other roots.
  const std::string keys = std::string(QLX_KEYS);
  ASSERT_EQ(Run(keys + " make '" + site + "' '" + (dir / "signing-pub.pem") + "'"), 0) << Log();
  for (const char* root : {"root2", "root3"})
    ASSERT_EQ(Run(keys + " sign '" + site + "/Chaves.txt' '" + (dir / root) + ".pem' '" + (dir / root) + ".sig'"), 0)
        << Log();
  ASSERT_EQ(Run(keys + " combine --threshold 2 " +
                "--root '" + (dir / "pub.pem") + "' --root '" + (dir / "root2-pub.pem") + "' --root '" +
                (dir / "root3-pub.pem") + "' '" + site + "' '" + (dir / "root2.sig") + "' '" + (dir / "root3.sig") +
                "'"),
            0)
      << Log();
  ASSERT_EQ(Run(std::string(QLX_PUBLISH) + " --root '" + (dir / "pub.pem") + "' --root '" + (dir / "root2-pub.pem") +
                "' --root '" + (dir / "root3-pub.pem") + "' --threshold 2 '" + site + "' '" + (dir / "signing.pem") +
                "' QS417"),
            0)
      << Log();
  EXPECT_EQ(check("2"), 0) << Log();
  EXPECT_EQ(check("3"), 1) << "one root short of three";
  // With the first root's key alone the keys file is not signed as those launchers need.
  EXPECT_EQ(Run(std::string(QLX_CHECK) + " --public-key '" + (dir / "pub.pem") + "' '" + site + "'"), 1) << Log();
  EXPECT_EQ(Run(std::string(QLX_CHECK) + " " + roots + "--threshold 4 '" + site + "'"), 2) << "more than the keys";
}

}  // namespace
}  // namespace qlx
