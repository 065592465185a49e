// The update run of a launcher built with an update-signing key, against a real
// HTTP server on 127.0.0.1 that publishes real RAR archives: what a changed,
// missing or foreign signature and a changed archive lead to, and that the
// installation (Config.ini and the game's files) is untouched wherever it must be.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "core/build_config.h"
#include "tests/support/fake_runtime.h"
#include "platform/http_transfer.h"
#include "tests/support/loopback_http_server.h"
#include "tools/mkrar/mkrar.h"
#include "core/ini.h"
#include "core/ini_file.h"
#include "core/launcher.h"
#include "core/manifest.h"
#include "tests/support/recording_window.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_signer.h"
#include "tests/support/temp_dir.h"
#include "tests/trust/tls_site.h"
#include "core/run_endings.h"
#include "core/update_run.h"
#include "core/update_trust.h"
#include "platform/file_hash.h"
#include "platform/numbers.h"
#include "platform/pem.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;
using test::Reply;

const std::string kConfig = "[INFO]\r\nVersao=1\r\n";
const std::string kGame = "the installed game";

// What the server publishes under /updateqlx/.
struct Site {
  std::map<std::string, std::string> files;  // name -> bytes; a name left out answers 404
};

enum class Ending { Updated, ServerError, Outdated, Expired, Incomplete, OtherMessage };

const char* Name(Ending e) {
  switch (e) {
    case Ending::Updated: return "updated";
    case Ending::ServerError: return "server error";
    case Ending::Outdated: return "outdated list";
    case Ending::Expired: return "expired list";
    case Ending::Incomplete: return "update incomplete";
    case Ending::OtherMessage: return "another message";
  }
  return "?";
}

class SignedRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new test::TestSigner();
    other_key_ = new test::TestSigner();
    signing1_ = new test::TestSigner();
    signing2_ = new test::TestSigner();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
    delete signing1_;
    delete signing2_;
  }

  // The cases that extract an archive skip themselves without a RAR library.
  void SetUp() override {
    const std::string why = test::ProvideRarLibrary(dir.path());
    if (!why.empty()) no_rar = "no RAR library to extract with: " + why;
    Fresh();
  }

  // The state at a program start with update 1 next, and an installed game.
  void Fresh() {
    settings = {};
    settings.base_url = server.Url("/updateqlx/");
    settings.public_key = key_->public_pem();
    rt.boxes.clear();
    test::WriteFile(dir / "Config.ini", kConfig);
    test::WriteFile(dir / "game.dat", kGame);
    std::filesystem::remove_all(dir / "maps");
    std::filesystem::remove(dir / "Confianca.ini");
  }

  // A RAR archive (bytes) holding the given files.
  std::string Rar(const std::vector<mkrar::Entry>& entries, const mkrar::Options& options = {}) {
    const std::string path = scratch / ("a" + std::to_string(++made_));
    mkrar::WriteArchive(path, entries, options);
    return test::ReadFile(path);
  }
  // Two good updates: 1 rewrites game.dat and adds maps/one.dat, 2 rewrites game.dat.
  void TwoUpdates() {
    archives = {{"u1.rar", Rar({mkrar::Entry::File("game.dat", "update 1"), mkrar::Entry::Folder("maps"),
                                mkrar::Entry::File("maps/one.dat", "map one")})},
                {"u2.rar", Rar({mkrar::Entry::File("game.dat", "update 2")})}};
  }

  // The signed site for `archives`: the manifest as qlx-publish writes it, its
  // signature by the launcher's key, and the archives.
  Site SignedSite() { return SignedSite(test::Fresh(), *key_); }
  // ... with `freshness`, signed by `signer`.
  Site SignedSite(const core::Freshness& freshness, const test::TestSigner& signer) {
    std::vector<core::PublishedArchive> listed;
    Site site;
    for (const auto& [name, bytes] : archives) {
      test::WriteFile(scratch / name, bytes);
      core::PublishedArchive a{name, 0, {}};
      a.sha256 = qlx::Sha256OfFile(scratch / name, &a.size);
      listed.push_back(a);
      site.files[name] = bytes;
    }
    const std::string manifest = core::ManifestText(build::kStatusToken, listed, freshness);
    site.files["Atualizar.txt"] = manifest;
    site.files["Atualizar.txt.sig"] = signer.Sign(manifest);
    return site;
  }
  // The keys file of `version` naming `named`, expiring `days` from now, with
  // the signatures of `roots`, added to `site`.
  static void AddKeys(Site& site, std::uint64_t version, const std::vector<const test::TestSigner*>& named,
                      const std::vector<const test::TestSigner*>& roots, std::int64_t days = 300) {
    core::KeysFile keys{version, test::UtcNow() + days * 86400, {}};
    for (const auto* key : named) keys.signing_keys.push_back(key->public_pem());
    const std::string text = core::KeysFileText(keys);
    site.files["Chaves.txt"] = text;
    site.files["Chaves.txt.sig"].clear();
    for (const auto* root : roots) site.files["Chaves.txt.sig"] += root->Sign(text);
  }

  // Scripts the server with `site`: each of `requested` must be asked for once,
  // in that order, and nothing else.
  void Publish(const Site& site, const std::vector<std::string>& requested) {
    for (const auto& name : requested) {
      auto it = site.files.find(name);
      server.Expect("/updateqlx/" + name, it == site.files.end() ? Reply::Status(404, "not here") : Reply::Ok(it->second));
    }
  }

  // One program start with `with` (this test's window when null).
  Ending Run(test::RecordingWindow* with = nullptr) {
    if (!(with != nullptr ? *with : window).Start(settings)) return Ending::Updated;
    if (rt.boxes.empty()) return Ending::OtherMessage;
    if (rt.boxes.back().text == qlx::core::kServerError) return Ending::ServerError;
    if (rt.boxes.back().text == qlx::core::kOutdatedList) return Ending::Outdated;
    if (rt.boxes.back().text == qlx::core::kExpiredList) return Ending::Expired;
    if (rt.boxes.back().text == qlx::core::kUpdateIncomplete) return Ending::Incomplete;
    return Ending::OtherMessage;
  }

  std::string Versao() { return qlx::core::ReadIni(dir / "Config.ini", "INFO", "Versao"); }
  // Nothing of the run stays in the program folder.
  void ExpectNoLeftovers() {
    for (const char* name : {"tmpInfo.dat", "tmpInfo.sig", "tmpChaves.dat", "tmpChaves.sig", "u1.rar", "u2.rar"})
      EXPECT_FALSE(test::Exists(dir / name)) << name;
  }

  static test::TestSigner* key_;        // the launcher's root key
  static test::TestSigner* other_key_;  // a second root, or an attacker's key
  static test::TestSigner* signing1_;   // signing keys that a keys file names
  static test::TestSigner* signing2_;
  test::TempDir dir{"qlx-signed-run"};
  test::TempDir scratch{"qlx-signed-site"};
  test::FakeRuntime rt{dir.path()};
  test::LoopbackHttpServer server;
  test::RecordingWindow window{[] {
    HttpSettings s;
    s.request_timeout = 2s;
    s.connect_timeout = 2s;
    return MakeHttpTransfer(s);
  }()};
  std::vector<std::pair<std::string, std::string>> archives;
  qlx::core::RunSettings settings;
  int made_ = 0;
  std::string no_rar;  // why no RAR library serves, when none does
};
test::TestSigner* SignedRunTest::key_ = nullptr;
test::TestSigner* SignedRunTest::other_key_ = nullptr;
test::TestSigner* SignedRunTest::signing1_ = nullptr;
test::TestSigner* SignedRunTest::signing2_ = nullptr;

TEST_F(SignedRunTest, AValidSignatureAndMatchingArchivesUpdate) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  TwoUpdates();
  // Copies an earlier launcher kept while it checked a list, left by a kill.
  for (const char* name : {"tmpInfo.sig", "tmpChaves.dat", "tmpChaves.sig"}) test::WriteFile(dir / name, "left");
  Publish(SignedSite(), {"Atualizar.txt", "Atualizar.txt.sig", "u1.rar", "u2.rar"});
  EXPECT_EQ(Run(), Ending::Updated);
  server.Verify();
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_TRUE(window.update_done());
  EXPECT_TRUE(window.ok_shown);
  EXPECT_EQ(Versao(), "3");
  EXPECT_EQ(test::ReadFile(dir / "game.dat"), "update 2");
  EXPECT_EQ(test::ReadFile(dir / "maps/one.dat"), "map one");
  ExpectNoLeftovers();
  // What the launcher keeps of the list it took: its sequence, in a file of its own.
  EXPECT_EQ(qlx::core::ReadIni(dir / "Confianca.ini", "Confianca", "Sequencia"), "1");
  EXPECT_EQ(qlx::core::ReadIni(dir / "Confianca.ini", "Confianca", "Chaves"), "");
}

// A manifest that cannot be trusted ends the run with the server-error message
// before any archive is fetched; the installation stays as it was.
TEST_F(SignedRunTest, AnUntrustedManifestIsAWrongStatus) {
  TwoUpdates();
  const Site good = SignedSite();
  const std::string manifest = good.files.at("Atualizar.txt");
  struct Case {
    const char* what;
    std::function<void(Site&)> change;
  };
  const Case cases[] = {
      {"manifest changed by one byte (a digit of a digest)",
       [](Site& s) {
         std::string& m = s.files["Atualizar.txt"];
         char& c = m[m.find("SHA256_2=") + 20];
         c = (c == '0') ? '1' : '0';
       }},
      {"manifest changed by one byte (the last update)",
       [](Site& s) {
         std::string& m = s.files["Atualizar.txt"];
         m[m.find("Atualizacoes=2") + 13] = '1';
       }},
      {"signature by another key", [&](Site& s) { s.files["Atualizar.txt.sig"] = other_key_->Sign(manifest); }},
      {"no signature file", [](Site& s) { s.files.erase("Atualizar.txt.sig"); }},
      {"a signature file of 63 bytes", [](Site& s) { s.files["Atualizar.txt.sig"].pop_back(); }},
      {"signed, but without sizes and digests",
       [&](Site& s) {
         const std::string old_form = "[Status]\r\nNome=" + std::string(build::kStatusToken) +
                                      "\r\n[Arquivos]\r\nAtualizacoes=2\r\nAtualizacao1=u1.rar\r\nAtualizacao2=u2.rar\r\n";
         s.files["Atualizar.txt"] = old_form;
         s.files["Atualizar.txt.sig"] = key_->Sign(old_form);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Site site = good;
    c.change(site);
    Publish(site, {"Atualizar.txt", "Atualizar.txt.sig"});
    const Ending ending = Run();
    EXPECT_EQ(ending, Ending::ServerError) << Name(ending);
    server.Verify();  // and no archive was requested
    EXPECT_FALSE(window.update_done());
    EXPECT_EQ(test::ReadFile(dir / "Config.ini"), kConfig);
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), kGame);
    EXPECT_FALSE(test::Exists(dir / "maps"));
    ExpectNoLeftovers();
  }
}

// Trust over the years, start after start against the loopback server: a
// replayed, expired or mixed publication is refused before anything is
// fetched, Config.ini and the game stay as they are, and the honest
// publication afterwards applies; signing keys rotate through the keys file
// without a new launcher.
TEST_F(SignedRunTest, TrustThatLasts) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  TwoUpdates();
  const auto first = archives;  // u1 and u2
  const std::vector<std::string> manifest_only = {"Atualizar.txt", "Atualizar.txt.sig"};
  const std::vector<std::string> with_keys = {"Atualizar.txt", "Atualizar.txt.sig", "Chaves.txt", "Chaves.txt.sig"};
  // A keys file that cannot be fetched ends the fetch from that address.
  const std::vector<std::string> keys_refused = {"Atualizar.txt", "Atualizar.txt.sig", "Chaves.txt"};
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::int64_t now = test::UtcNow(), day = 86400;
  // A publication of the first `updates` archives.
  auto site = [&](std::size_t updates, core::Freshness freshness, const test::TestSigner& signer) {
    archives.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(updates));
    return SignedSite(freshness, signer);
  };
  struct Start {
    std::function<Site()> site;
    std::vector<std::string> requested;  // in order, and nothing else
    Ending ending;
    std::string versao;  // Config.ini's "Versao" afterwards
    std::function<void()> before = {};  // what the game folder holds besides
  };
  struct Case {
    const char* what;
    unsigned threshold;  // of the roots key_ and other_key_ (1: key_ alone)
    std::vector<Start> starts;
  };
  const Case cases[] = {
      {"the default single-key build and a manifest its key signs itself",
       1,
       {{[&] { return site(2, test::Fresh(1), *key_); }, plus(manifest_only, {"u1.rar", "u2.rar"}), Ending::Updated, "3"}}},
      {"freeze: an older manifest replayed after a newer one was taken",
       1,
       {{[&] { return site(1, test::Fresh(5), *key_); }, plus(manifest_only, {"u1.rar"}), Ending::Updated, "2"},
        {[&] { return site(1, test::Fresh(4), *key_); }, manifest_only, Ending::Outdated, "2"},
        {[&] { return site(2, test::Fresh(6), *key_); }, plus(manifest_only, {"u2.rar"}), Ending::Updated, "3"}}},
      {"rollback: an older manifest naming fewer updates than installed",
       1,
       {{[&] { return site(2, test::Fresh(8), *key_); }, plus(manifest_only, {"u1.rar", "u2.rar"}), Ending::Updated, "3"},
        {[&] { return site(1, test::Fresh(7), *key_); }, manifest_only, Ending::Outdated, "3"}}},
      {"an expired manifest; within the clock's tolerance it is taken",
       1,
       {{[&] { return site(2, {3, now - 2 * day, std::nullopt}, *key_); }, manifest_only, Ending::Expired, "1"},
        {[&] { return site(2, {3, now - day / 2, std::nullopt}, *key_); }, plus(manifest_only, {"u1.rar", "u2.rar"}),
         Ending::Updated, "3"}}},
      {"a keys file signed by fewer roots than the threshold",
       2,
       {{[&] {
           Site s = site(2, {1, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {key_});
           return s;
         },
         with_keys, Ending::ServerError, "1"},
        {[&] {
           Site s = site(2, {1, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {other_key_, key_});
           return s;
         },
         plus(with_keys, {"u1.rar", "u2.rar"}), Ending::Updated, "3"}}},
      {"a root signs a manifest itself where two roots are needed",
       2,
       {{[&] { return site(2, test::Fresh(1), *key_); }, manifest_only, Ending::ServerError, "1"}}},
      {"a keys file with a lower version than one already taken",
       1,
       {{[&] {
           Site s = site(1, {1, now + day, 2}, *signing1_);
           AddKeys(s, 2, {signing1_}, {key_});
           return s;
         },
         plus(with_keys, {"u1.rar"}), Ending::Updated, "2"},
        {[&] {
           Site s = site(2, {2, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {key_});
           return s;
         },
         with_keys, Ending::Outdated, "2"}}},
      {"an expired keys file",
       1,
       {{[&] {
           Site s = site(2, {1, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {key_}, -2);
           return s;
         },
         with_keys, Ending::Expired, "1"}}},
      {"rotation: players follow a new signing key without a new launcher; the old one is revoked at once",
       1,
       {{[&] {
           Site s = site(1, {1, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {key_});
           return s;
         },
         plus(with_keys, {"u1.rar"}), Ending::Updated, "2"},
        {[&] {
           Site s = site(2, {2, now + day, 2}, *signing2_);
           AddKeys(s, 2, {signing2_}, {key_});
           return s;
         },
         plus(with_keys, {"u2.rar"}), Ending::Updated, "3"},
        // The leaked old key signs a newer manifest for the current keys file.
        {[&] {
           Site s = site(2, {9, now + day, 2}, *signing1_);
           AddKeys(s, 2, {signing2_}, {key_});
           return s;
         },
         with_keys, Ending::ServerError, "3"},
        // ... or for the keys file that still named it.
        {[&] {
           Site s = site(2, {9, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {key_});
           return s;
         },
         with_keys, Ending::Outdated, "3"}}},
      {"pinned at the top of the sequence, freed by the roots' newer keys file",
       2,
       {{[&] {
           Site s = site(1, {kMaxCount, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {key_, other_key_});
           return s;
         },
         plus(with_keys, {"u1.rar"}), Ending::Updated, "2"},
        // No honest list of that keys file can be above the top.
        {[&] {
           Site s = site(2, {6, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {key_, other_key_});
           return s;
         },
         with_keys, Ending::Outdated, "2"},
        // The roots sign keys file 2: its lists count from 1 again.
        {[&] {
           Site s = site(2, {1, now + day, 2}, *signing2_);
           AddKeys(s, 2, {signing2_}, {key_, other_key_});
           return s;
         },
         plus(with_keys, {"u2.rar"}), Ending::Updated, "3"},
        // The pinning list, replayed, is now the older keys file's.
        {[&] {
           Site s = site(2, {kMaxCount, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {key_, other_key_});
           return s;
         },
         with_keys, Ending::Outdated, "3"}}},
      {"mix and match: a manifest signed by a key of another keys file",
       1,
       {{[&] {
           Site s = site(2, {3, now + day, 1}, *signing1_);
           AddKeys(s, 2, {signing1_, signing2_}, {key_});
           return s;
         },
         with_keys, Ending::ServerError, "1"}}},
      {"mix and match: the signature of another publish",
       1,
       {{[&] {
           Site s = site(2, test::Fresh(4), *key_);
           s.files["Atualizar.txt.sig"] = site(2, test::Fresh(3), *key_).files["Atualizar.txt.sig"];
           return s;
         },
         manifest_only, Ending::ServerError, "1"}}},
      {"a keys file the server does not have, also where an earlier start left copies of the right one",
       1,
       {{[&] {
           Site s = site(2, {1, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {key_});
           s.files.erase("Chaves.txt");
           s.files.erase("Chaves.txt.sig");
           return s;
         },
         keys_refused, Ending::ServerError, "1",
         [&] {
           Site s;
           AddKeys(s, 1, {signing1_}, {key_});
           test::WriteFile(dir / "tmpChaves.dat", s.files["Chaves.txt"]);
           test::WriteFile(dir / "tmpChaves.sig", s.files["Chaves.txt.sig"]);
         }}}},
      {"a keys file longer than a launcher reads",
       1,
       {{[&] {
           Site s = site(2, {1, now + day, 1}, *signing1_);
           AddKeys(s, 1, {signing1_}, {key_});
           s.files["Chaves.txt"] += std::string(core::kMaxKeysFileBytes, ' ');
           return s;
         },
         keys_refused, Ending::ServerError, "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    settings.more_root_keys = {other_key_->public_pem()};
    settings.root_threshold = c.threshold;
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      SCOPED_TRACE("start " + std::to_string(i + 1));
      const Start& start = c.starts[i];
      if (start.before) start.before();
      const std::string config_before = test::ReadFile(dir / "Config.ini");
      const std::string game_before = test::ReadFile(dir / "game.dat");
      Publish(start.site(), start.requested);
      const Ending ending = Run();
      EXPECT_EQ(ending, start.ending) << Name(ending);
      server.Verify();
      EXPECT_EQ(Versao(), start.versao);
      if (start.ending != Ending::Updated) {
        EXPECT_FALSE(window.update_done());
        EXPECT_EQ(test::ReadFile(dir / "Config.ini"), config_before) << "byte for byte";
        EXPECT_EQ(test::ReadFile(dir / "game.dat"), game_before);
      } else {
        EXPECT_EQ(test::ReadFile(dir / "game.dat"), "update " + std::to_string(std::stoi(start.versao) - 1));
        // The list taken is kept: its sequence, and the version of its keys file when it named one.
        const std::string manifest = start.site().files.at("Atualizar.txt");
        EXPECT_EQ(qlx::core::ReadIni(dir / "Confianca.ini", "Confianca", "Sequencia"),
                  ini::Read(manifest, "Arquivos", "Sequencia"));
        EXPECT_EQ(qlx::core::ReadIni(dir / "Confianca.ini", "Confianca", "Chaves"), ini::Read(manifest, "Arquivos", "Chaves"));
      }
      ExpectNoLeftovers();
    }
  }
  archives = first;
}

// One root key given twice, as two texts (the second its base64 on one
// line), is one root: a keys file that one holder signed, with the same
// signature written twice, is refused by a launcher that needs two roots.
TEST_F(SignedRunTest, OneRootWrittenTwiceCountsOnce) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  TwoUpdates();
  settings.more_root_keys = {"-----BEGIN PUBLIC KEY-----\n" + *PemBase64(key_->public_pem()) +
                             "\n-----END PUBLIC KEY-----\n"};
  settings.root_threshold = 2;
  Site s = SignedSite({1, test::UtcNow() + 86400, 1}, *signing1_);
  AddKeys(s, 1, {signing1_}, {key_, key_});
  Publish(s, {"Atualizar.txt", "Atualizar.txt.sig", "Chaves.txt", "Chaves.txt.sig"});
  EXPECT_EQ(Name(Run()), std::string(Name(Ending::ServerError)));
  server.Verify();
  EXPECT_EQ(Versao(), "1");
  EXPECT_EQ(test::ReadFile(dir / "game.dat"), kGame);
  EXPECT_FALSE(test::Exists(dir / "Confianca.ini"));
  ExpectNoLeftovers();
}

// A trust record that cannot be written (read-only) is told as the
// write-protected folder is, before any archive is asked for: nothing is
// applied as if the list had been kept. Once it can be written, the next start
// keeps the list and updates.
TEST_F(SignedRunTest, ATrustRecordThatCannotBeWrittenIsTold) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  TwoUpdates();
  const std::string record = dir / "Confianca.ini";
  const std::string kept = "[Confianca]\r\nSequencia=3\r\n";
  test::WriteFile(record, kept);
  std::filesystem::permissions(record, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                           std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  Publish(SignedSite(test::Fresh(4), *key_), {"Atualizar.txt", "Atualizar.txt.sig"});
  EXPECT_EQ(Name(Run()), std::string(Name(Ending::OtherMessage)));
  server.Verify();
  ASSERT_FALSE(rt.boxes.empty());
  EXPECT_EQ(rt.boxes.back().text, qlx::core::FolderNotWritableMessage(rt.ProgramFolder()));
  EXPECT_FALSE(window.update_done());
  EXPECT_EQ(Versao(), "1");
  EXPECT_EQ(test::ReadFile(dir / "game.dat"), kGame);
  EXPECT_EQ(test::ReadFile(record), kept);
  ExpectNoLeftovers();

  std::filesystem::permissions(record, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  rt.boxes.clear();
  Publish(SignedSite(test::Fresh(4), *key_), {"Atualizar.txt", "Atualizar.txt.sig", "u1.rar", "u2.rar"});
  EXPECT_EQ(Name(Run()), std::string(Name(Ending::Updated)));
  server.Verify();
  EXPECT_EQ(Versao(), "3");
  EXPECT_EQ(qlx::core::ReadIni(record, "Confianca", "Sequencia"), "4");
}

// An archive that is not the one the manifest signs is a failed download: the
// updates before it stay applied, it and the later ones are not, the
// installation records exactly what was applied, and nothing unverified is
// extracted or left behind.
TEST_F(SignedRunTest, AnArchiveThatDoesNotMatchIsAFailedDownload) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  TwoUpdates();
  const Site good = SignedSite();
  const std::string evil = Rar({mkrar::Entry::File("game.dat", "replaced!"), mkrar::Entry::File("evil.dat", "x")});
  struct Case {
    const char* what;
    std::function<void(Site&)> change;
    std::vector<std::string> requested;
    std::string versao;
    std::string game;
  };
  const Case cases[] = {
      {"the second archive replaced after signing", [&](Site& s) { s.files["u2.rar"] = evil; },
       {"Atualizar.txt", "Atualizar.txt.sig", "u1.rar", "u2.rar"}, "2", "update 1"},
      {"the first archive replaced after signing", [&](Site& s) { s.files["u1.rar"] = evil; },
       {"Atualizar.txt", "Atualizar.txt.sig", "u1.rar"}, "1", kGame},
      {"the first archive truncated",
       [](Site& s) { s.files["u1.rar"].resize(s.files["u1.rar"].size() / 2); },
       {"Atualizar.txt", "Atualizar.txt.sig", "u1.rar"}, "1", kGame},
      {"the first archive one byte longer", [](Site& s) { s.files["u1.rar"] += '\0'; },
       {"Atualizar.txt", "Atualizar.txt.sig", "u1.rar"}, "1", kGame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Site site = good;
    c.change(site);
    Publish(site, c.requested);
    const Ending ending = Run();
    EXPECT_EQ(ending, Ending::Incomplete) << Name(ending);
    server.Verify();
    EXPECT_FALSE(window.update_done());
    if (c.versao == "1") {
      EXPECT_EQ(test::ReadFile(dir / "Config.ini"), kConfig) << "byte for byte";
    } else {
      EXPECT_EQ(Versao(), c.versao);
    }
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), c.game);
    EXPECT_FALSE(test::Exists(dir / "evil.dat"));
    ExpectNoLeftovers();
  }
}

// The signature vouches only for the bytes: a signed archive whose RAR is bad
// still fails at its extraction, records nothing and leaves the game as it was.
TEST_F(SignedRunTest, ASignedArchiveWhoseRarIsBadRecordsNothing) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  struct Case {
    const char* what;
    std::function<std::string()> archive;
  };
  const Case cases[] = {
      {"not a RAR at all", [] { return std::string(3000, 'R'); }},
      {"a RAR cut short", [&] {
         std::string rar = Rar({mkrar::Entry::File("game.dat", std::string(5000, 'n'))});
         return rar.substr(0, rar.size() - 200);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    archives = {{"u1.rar", c.archive()}};
    Publish(SignedSite(), {"Atualizar.txt", "Atualizar.txt.sig", "u1.rar"});
    const Ending ending = Run();
    EXPECT_NE(ending, Ending::Updated);
    EXPECT_NE(ending, Ending::ServerError) << "the manifest was fine";
    ASSERT_FALSE(rt.boxes.empty());
    EXPECT_EQ(rt.boxes.back().icon, MsgIcon::Critical);
    server.Verify();
    EXPECT_FALSE(window.update_done());
    EXPECT_EQ(test::ReadFile(dir / "Config.ini"), kConfig);
    EXPECT_EQ(test::ReadFile(dir / "game.dat"), kGame);
  }
}

// An https:// update address: the whole signed run over TLS, the server's
// certificate verified.
TEST_F(SignedRunTest, OverHttpsWithTheServersCertificateVerified) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  const std::string system_store_only = test::SystemStoreOnly();
  if (!system_store_only.empty()) GTEST_SKIP() << system_store_only;
  test::TempDir site_dir{"qlx-signed-tls"};
  test::TlsSite tls{site_dir};
  const std::string why = tls.Start();
  ASSERT_TRUE(why.empty()) << why;
  TwoUpdates();
  for (const auto& [name, bytes] : SignedSite().files) test::WriteFile(tls.www() + "/" + name, bytes);
  HttpSettings http;
  http.ca_file = tls.ca_file();
  http.connect_timeout = 5s;
  http.request_timeout = 5s;
  test::RecordingWindow tls_window{MakeHttpTransfer(http)};
  settings.base_url = "https://127.0.0.1:" + std::to_string(tls.good_port) + "/updateqlx/";
  EXPECT_EQ(Run(&tls_window), Ending::Updated);
  EXPECT_TRUE(rt.boxes.empty());
  EXPECT_EQ(Versao(), "3");
  EXPECT_EQ(test::ReadFile(dir / "game.dat"), "update 2");
  ExpectNoLeftovers();
}

// A launcher built without a key speaks the unsigned protocol: it asks for no
// signature. It reads what a signing server publishes (the added keys are
// ignored), so launchers of both kinds can share one server.
TEST_F(SignedRunTest, WithoutAKeyTheRunSpeaksTheUnsignedProtocol) {
  if (!no_rar.empty()) GTEST_SKIP() << no_rar;
  settings.public_key.clear();
  TwoUpdates();
  Publish(SignedSite(), {"Atualizar.txt", "u1.rar", "u2.rar"});
  EXPECT_EQ(Run(), Ending::Updated);
  server.Verify();
  EXPECT_EQ(Versao(), "3");
  EXPECT_EQ(test::ReadFile(dir / "game.dat"), "update 2");
  ExpectNoLeftovers();
  EXPECT_FALSE(test::Exists(dir / "Confianca.ini")) << "nothing is kept without a key";
}

}  // namespace
}  // namespace qlx
