// The operator's tools through a year of releases, as an operator runs them:
// the real qlx-publish, qlx-check and qlx-keys on real folders. A publish
// keeps working after a launcher update; what would break players (an archive
// it cannot read, a published archive with other bytes, a lost manifest) is
// refused by name with nothing written; files that are no update are named;
// and the summary tells what is live.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/ini.h"
#include "core/manifest.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"
#include "tools/mkrar/mkrar.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using mkrar::Entry;

class PublishYear : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(site);
    ASSERT_EQ(Keygen("update"), 0) << Log();
  }
  int Run(const std::string& command) {
    fs::remove(dir / "log");
    const int status = std::system((command + " >'" + (dir / "log") + "' 2>&1 </dev/null").c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  }
  int Keygen(const std::string& name, const std::string& flags = "") {
    return Run(std::string(QLX_KEYGEN) + " " + flags + " --unencrypted '" + Key(name + "-private") + "' '" +
               Key(name + "-public") + "'");
  }
  std::string Key(const std::string& name) const { return dir / (name + ".pem"); }
  int Publish(const std::string& extra = "", const std::string& key = "update") {
    return Run(std::string(QLX_PUBLISH) + " " + extra + " '" + site + "' '" + Key(key + "-private") + "' QS417");
  }
  int Check(const std::string& source, const std::string& extra = "") {
    return Run(std::string(QLX_CHECK) + " --public-key '" + Key("update-public") + "' " + extra + " '" + source + "'");
  }
  int Keys(const std::string& args) { return Run(std::string(QLX_KEYS) + " " + args); }
  std::string Log() { return test::Exists(dir / "log") ? test::ReadFile(dir / "log") : ""; }
  bool Logged(const std::string& line) { return Log().find(line) != std::string::npos; }
  std::string Manifest() { return test::ReadFile(site + "/Atualizar.txt"); }
  // The manifest files as they are now; ExpectUnchanged compares with them.
  void Remember() { before_ = {Manifest(), test::ReadFile(site + "/Atualizar.txt.sig")}; }
  void ExpectUnchanged() {
    EXPECT_EQ(Manifest(), before_.first) << "nothing written";
    EXPECT_EQ(test::ReadFile(site + "/Atualizar.txt.sig"), before_.second);
  }
  // The fingerprint as the README tells an operator to make it by hand.
  std::string Fingerprint(const std::string& key_name) {
    EXPECT_EQ(Run("(sed '/-----/d' '" + Key(key_name) + "' | tr -d '\\r\\n' | sha256sum)"), 0);
    return "sha256:" + Log().substr(0, 64);
  }

  test::TempDir dir{"qlx-year"};
  const std::string site = dir / "updateqlx";
  std::pair<std::string, std::string> before_;
};

const std::string kNothingWritten = "qlx-publish: players' launchers would refuse this: nothing signed or written\n";

// An update that brought the launcher was let through once, with
// --new-launcher: every later publish judges it as it was judged then. Only
// the updates a publish adds need the option (--new-launcher-as-is here: the
// stand-in programs are no launcher builds, whose settings --new-launcher reads).
TEST_F(PublishYear, ALauncherUpdateStaysPublishedWithoutTheOptionAgain) {
  mkrar::WriteArchive(site + "/u1.rar", {Entry::File("data/a.txt", "a")});
  mkrar::WriteArchive(site + "/u2.rar", {Entry::File("qlx-launcher.exe", "new"), Entry::File("qlx-launcher", "new"),
                                         Entry::File("unrar.dll", "lib")});
  ASSERT_EQ(Publish("--new-launcher-as-is"), 0) << Log();

  mkrar::WriteArchive(site + "/u3.rar", {Entry::File("data/b.txt", "b")});
  EXPECT_EQ(Publish(), 0) << "a plain publish after the launcher update\n" << Log();
  EXPECT_EQ(ini::Get(Manifest(), "Arquivos", "Atualizacoes"), "3");
  EXPECT_EQ(Publish("--refresh"), 0) << "the scheduled refresh\n" << Log();
  EXPECT_EQ(Check(site, "--status-token QS417"), 0) << "qlx-check of the published folder\n" << Log();

  // The launcher release of u2 does not run: a mended archive takes its
  // place under a new name (caches hold the old one under the old name).
  fs::rename(site + "/u2.rar", dir / "u2-broken.rar");
  mkrar::WriteArchive(site + "/u2a.rar", {Entry::File("qlx-launcher.exe", "mended")});
  EXPECT_EQ(Publish("--renumber"), 1) << "the mended launcher is new in this publish";
  EXPECT_TRUE(Logged("refused: u2a.rar: \"qlx-launcher.exe\": names the launcher's own file")) << Log();
  ASSERT_EQ(Publish("--renumber --new-launcher-as-is"), 0) << Log();
  EXPECT_EQ(ini::Get(Manifest(), "Arquivos", "Atualizacao2"), "u2a.rar");
  EXPECT_EQ(ini::Get(Manifest(), "Arquivos", "Atualizacoes"), "3") << "the numbers stay";

  // A new update that brings the launcher still needs the option.
  Remember();
  mkrar::WriteArchive(site + "/u4.rar", {Entry::File("data/c.txt", "c"), Entry::File("unrar.dll", "lib")});
  EXPECT_EQ(Publish(), 1);
  EXPECT_EQ(Log(), "refused: u4.rar: \"unrar.dll\": names the launcher's own file; pass --new-launcher if this "
                   "update brings a new launcher\n" + kNothingWritten);
  ExpectUnchanged();
  EXPECT_EQ(Publish("--new-launcher-as-is"), 0) << Log();
  EXPECT_EQ(Publish(), 0) << "published now\n" << Log();
}

// A published update number never gets other bytes: players who took it keep
// the old ones, and a cache serving the old archive under the new list fails
// every start. Refused by name, in every kind of publish.
TEST_F(PublishYear, APublishedArchiveWithOtherBytesIsRefusedByName) {
  mkrar::WriteArchive(site + "/u1.rar", {Entry::File("data/a.txt", "a")});
  mkrar::WriteArchive(site + "/u2.rar", {Entry::File("data/b.txt", "b")});
  ASSERT_EQ(Publish(), 0) << Log();
  Remember();
  const std::string published = test::ReadFile(site + "/u2.rar");
  mkrar::WriteArchive(site + "/u2.rar", {Entry::File("data/b.txt", "b, changed")});
  const core::PublishedArchive before = core::PublishedArchives(core::Manifest(Manifest()))[1];
  for (const char* options : {"", "--refresh", "--renumber", "--sequence 9"}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(Publish(options), 1);
    EXPECT_TRUE(Logged("refused: u2.rar: update 2 was published with other bytes (" + std::to_string(before.size) +
                       " bytes, sha256 " + core::ToHex(before.sha256) + "; now ")) << Log();
    EXPECT_TRUE(Logged("publish the changed release as a new update (a new name that sorts last)\n" +
                       kNothingWritten)) << Log();
    ExpectUnchanged();
  }
  // The changed release as a new update.
  fs::rename(site + "/u2.rar", site + "/u3.rar");
  test::WriteFile(site + "/u2.rar", published);
  ASSERT_EQ(Publish(), 0) << Log();
  EXPECT_EQ(ini::Get(Manifest(), "Arquivos", "Atualizacao3"), "u3.rar");
}

// A ".rar" entry the tool cannot read (a link into a store that is not
// mounted) is refused by name: skipping it would sign the next archive under
// its number.
TEST_F(PublishYear, AnArchiveItCannotReadIsRefusedNotSkipped) {
  mkrar::WriteArchive(site + "/u1.rar", {Entry::File("data/a.txt", "a")});
  ASSERT_EQ(Publish(), 0) << Log();
  Remember();
  const std::string store = dir / "store-not-mounted/u2.rar";
  fs::create_symlink(store, site + "/u2.rar");
  mkrar::WriteArchive(site + "/u3.rar", {Entry::File("data/c.txt", "c")});
  EXPECT_EQ(Publish(), 1);
  EXPECT_EQ(Log(), "refused: u2.rar: cannot be read: a link to \"" + store +
                       "\", which is not there (a store not mounted?): updates are never renumbered or skipped\n" +
                       kNothingWritten);
  ExpectUnchanged();
  EXPECT_EQ(Publish("--refresh"), 1) << "nor re-signed while the folder is not what is served";
  ExpectUnchanged();
  // The store mounted again.
  fs::create_directory(dir / "store-not-mounted");
  mkrar::WriteArchive(store, {Entry::File("data/b.txt", "b")});
  ASSERT_EQ(Publish(), 0) << Log();
  EXPECT_EQ(ini::Get(Manifest(), "Arquivos", "Atualizacao2"), "u2.rar");
  EXPECT_EQ(ini::Get(Manifest(), "Arquivos", "Atualizacao3"), "u3.rar");
}

// Files that are not RAR archives are served but are no update: one line
// each, and the publish goes on. The tools' own files and folders get none.
TEST_F(PublishYear, FilesThatAreNoUpdateAreNamed) {
  mkrar::WriteArchive(site + "/u1.rar", {Entry::File("data/a.txt", "a")});
  ASSERT_EQ(Publish(), 0) << Log();
  for (const char* name : {"u2.zip", "u2.exe", "u2.dll"}) test::WriteFile(site + "/" + name, "not a RAR archive");
  fs::create_directory(site + "/old");
  ASSERT_EQ(Publish(), 0) << Log();
  std::string lines;
  for (std::string line; const char c : Log()) {
    line += c;
    if (c != '\n') continue;
    if (line.rfind("left out: ", 0) == 0) lines += line;
    line.clear();
  }
  for (const char* name : {"u2.zip", "u2.exe", "u2.dll"})
    EXPECT_TRUE(Logged(std::string("left out: ") + name +
                       ": not a RAR archive, so no update (only files ending in .rar are updates)\n"))
        << Log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
  EXPECT_EQ(ini::Get(Manifest(), "Arquivos", "Atualizacoes"), "1");
}

// Without the folder's manifest the next sequence is not known: a folder that
// shows an earlier publish is refused unless --sequence gives it.
TEST_F(PublishYear, ALostManifestDoesNotRestartTheSequence) {
  mkrar::WriteArchive(site + "/u1.rar", {Entry::File("data/a.txt", "a")});
  mkrar::WriteArchive(site + "/u2.rar", {Entry::File("qlx-launcher", "new")});
  ASSERT_EQ(Publish("--new-launcher-as-is"), 0) << Log();
  ASSERT_EQ(Publish(), 0) << Log();
  const std::string signature = test::ReadFile(site + "/Atualizar.txt.sig");
  fs::remove(site + "/Atualizar.txt");
  EXPECT_EQ(Publish(), 1);
  EXPECT_EQ(Log(), "qlx-publish: Invalid procedure call or argument: " + site + "/Atualizar.txt is missing, but Atualizar.txt.sig shows this folder was "
                   "published before: a list numbered again from sequence 1 is one every player refuses as older "
                   "than the one they took. Give --sequence N above the served list's (qlx-check --summary ADDRESS "
                   "prints it), or put the published Atualizar.txt back\n");
  EXPECT_FALSE(test::Exists(site + "/Atualizar.txt"));
  EXPECT_EQ(test::ReadFile(site + "/Atualizar.txt.sig"), signature);
  // Said before anything else: without the manifest no archive counts as
  // published, and the launcher update would be refused first.
  ASSERT_EQ(Publish("--sequence 3 --new-launcher-as-is"), 0) << Log();
  EXPECT_EQ(core::Manifest(Manifest()).ReadFreshness().sequence, 3u);

  // A keys file past its first version shows it too; a first keys file
  // before the first publish does not.
  ASSERT_EQ(Keygen("signing"), 0);
  ASSERT_EQ(Keygen("root", "--root"), 0);
  const std::string root = "--root '" + Key("root-public") + "'";
  for (const char* version : {"1", "4"}) {
    SCOPED_TRACE(version);
    for (const char* name : {"Atualizar.txt", "Atualizar.txt.sig", "Chaves.txt"}) fs::remove(site + "/" + name);
    ASSERT_EQ(Keys("make --version " + std::string(version) + " '" + site + "' '" + Key("signing-public") + "'"), 0)
        << Log();
    // Signed by the launchers' root, so that only the sequence is in question.
    fs::remove(dir / "root.sig");
    ASSERT_EQ(Keys("sign '" + site + "/Chaves.txt' '" + Key("root-private") + "' '" + (dir / "root.sig") + "'"), 0)
        << Log();
    ASSERT_EQ(Keys("combine " + root + " '" + site + "' '" + (dir / "root.sig") + "'"), 0) << Log();
    const bool first = std::string(version) == "1";
    EXPECT_EQ(Publish("--new-launcher-as-is " + root, "signing"), first ? 0 : 1) << Log();
    EXPECT_EQ(test::Exists(site + "/Atualizar.txt"), first);
    if (!first) {
      EXPECT_TRUE(Logged("Atualizar.txt is missing, but Chaves.txt (version 4) shows")) << Log();
    }
  }
}

// The summary of what is published, from the folder and from the address that
// serves it; and what a root holder signs, shown before signing.
TEST_F(PublishYear, TheSummaryTellsWhatIsLive) {
  ASSERT_EQ(Keygen("root1", "--root"), 0);
  ASSERT_EQ(Keygen("root2", "--root"), 0);
  ASSERT_EQ(Keygen("signing"), 0);
  ASSERT_EQ(Keys("make --expires-in 200 '" + site + "' '" + Key("signing-public") + "' '" + Key("update-public") + "'"), 0)
      << Log();
  const std::string signing = Fingerprint("signing-public"), update = Fingerprint("update-public");
  const std::string root1 = Fingerprint("root1-public"), root2 = Fingerprint("root2-public");
  for (const char* root : {"root1", "root2"}) {
    ASSERT_EQ(Keys("sign '" + site + "/Chaves.txt' '" + Key(std::string(root) + "-private") + "' '" +
                   (dir / (std::string(root) + ".sig")) + "'"),
              0)
        << Log();
    // Shown before the key is read: then the line that it was written.
    const std::string shown = "signing " + site + "/Chaves.txt:\n  keys file version 1, expires ";
    EXPECT_EQ(Log().rfind(shown, 0), 0u) << Log();
    EXPECT_TRUE(Logged(" (200 day(s) left), 2 signing key(s):\n    signing key " + signing + "\n    signing key " +
                       update + "\nwrote ")) << Log();
  }
  ASSERT_EQ(Keys("combine --threshold 2 --root '" + Key("root1-public") + "' --root '" + Key("root2-public") + "' '" +
                 site + "' '" + (dir / "root1.sig") + "' '" + (dir / "root2.sig") + "'"),
            0)
      << Log();
  mkrar::WriteArchive(site + "/u1.rar", {Entry::File("data/a.txt", "a")});
  ASSERT_EQ(Publish("--sequence 7 --expires-in 30 --mirror https://cdn.example.net/updateqlx/ --threshold 2 --root '" +
                        Key("root1-public") + "' --root '" + Key("root2-public") + "'",
                    "signing"),
            0)
      << Log();
  const core::Manifest manifest(Manifest());
  const core::PublishedArchive u1 = core::PublishedArchives(manifest)[0];
  const std::string expires = core::UtcTimeText(manifest.ReadFreshness().expires);
  const std::string keys_expires = core::UtcTimeText(core::ParseKeysFile(test::ReadFile(site + "/Chaves.txt")).expires);
  auto summary = [&](const std::string& source, const std::string& roots_line) {
    return "published at " + source + ": status \"QS417\", 1 update(s)\n"
           "  update 1: u1.rar, " + std::to_string(u1.size) + " bytes, sha256 " + core::ToHex(u1.sha256) + "\n"
           "sequence 7, expires " + expires + " (30 day(s) left)\n"
           "keys file version 1, expires " + keys_expires + " (200 day(s) left), 2 signing key(s):\n"
           "  signing key " + signing + "\n"
           "  signing key " + update + "\n" + roots_line + "\n"
           "manifest signed by: signing key " + signing + "\n"
           "mirrors: https://cdn.example.net/updateqlx/\n";
  };
  EXPECT_EQ(Run(std::string(QLX_CHECK) + " --summary '" + site + "'"), 0) << Log();
  EXPECT_EQ(Log(), summary(site, "keys file signed by 2 root key(s)"));

  // From the address, with the launchers' roots: the check follows.
  test::LoopbackHttpServer server;
  for (const char* name : {"Atualizar.txt", "Atualizar.txt.sig", "Chaves.txt", "Chaves.txt.sig"})
    server.Expect(std::string("/updateqlx/") + name, test::Reply::File(site + "/" + name), 2);
  server.Expect("/updateqlx/u1.rar", test::Reply::File(site + "/u1.rar"));
  const std::string address = server.Url("/updateqlx/");
  EXPECT_EQ(Run(std::string(QLX_CHECK) + " --summary --threshold 2 --public-key '" + Key("root1-public") +
                "' --public-key '" + Key("root2-public") + "' '" + address + "'"),
            0)
      << Log();
  EXPECT_EQ(Log(), summary(address, "keys file signed by 2 root key(s), of the roots given: " + root1 + ", " + root2) +
                       "qlx-check: " + address +
                       ": 1 update(s); signature, sizes, digests and every archive's entries are what launchers "
                       "accept\n");
  EXPECT_EQ(Run(std::string(QLX_CHECK) + " --summary '" + (dir / "nothing-here") + "'"), 1) << "no manifest";
}

}  // namespace
}  // namespace qlx
