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
#include "platform/numbers.h"
#include "platform/pem.h"
#include "tests/support/fake_runtime.h"
#include "core/launcher.h"
#include "tests/support/test_signer.h"
#include "tests/support/temp_dir.h"
#include "core/update_key.h"
#include "core/update_run.h"

namespace qlx {
namespace {

// Keys: two roots (r1, r2), two signing keys (s1, s2); made once.
struct Keys {
  // r1 and r2 act as the root keys of every RootKeys built below unless a case gives its own; s1
  // and s2 only sign manifests and are named in keys files, never counted as roots.
  test::TestSigner r1, r2, s1, s2;
};
// The keys are made in a function-local static, so they are generated once on first use and every
// test shares the same four signers, which keeps the cost of key generation to a single time.
const Keys& TestKeys() {
  static const Keys keys;
  return keys;
}

// Every CheckSnapshot call is given this fixed time instead of the clock, so the expiry cases stay
// on the same side of their limits on any day the tests run.
constexpr std::int64_t kNow = 1'800'000'000;  // 2027-01-15T08:00:00Z
// Offsets from kNow are built from this: kNow - 23 * 3600 and kNow - 2 * kDay sit on either side
// of the expiry tolerance that the snapshot cases check.
constexpr std::int64_t kDay = 86400;

// Manifest text with one archive, u1.rar of size 3, plus the freshness fields; a nullopt
// keys_version writes a manifest that names no keys file, which then has to be signed by a root
// itself.
std::string ManifestOf(std::uint64_t sequence, std::int64_t expires, std::optional<std::uint64_t> keys_version) {
  return core::ManifestText("QS417", {{"u1.rar", 3, {}}}, {sequence, expires, keys_version});
}

// The keys file lists the public PEM of each signer in `named`, in the order given; the list
// starts empty and is filled here before the text is written.
std::string KeysOf(std::uint64_t version, std::int64_t expires, const std::vector<const test::TestSigner*>& named) {
  core::KeysFile keys{version, expires, {}};
  for (const auto* k : named) keys.signing_keys.push_back(k->public_pem());
  return core::KeysFileText(keys);
}

// The one check of what a run fetched, case by case: who signed, how old it
// is, whether the pieces belong together, and the cause named for each refusal.
TEST(Snapshot, WhatIsTrustedOutdatedExpiredOrRefused) {
  const Keys& k = TestKeys();
  using trust::Cause;
  using trust::Verdict;
  // keys_v2 names only s1 and keys_v3 names only s2, so s1 is no longer a signing key at version
  // 3; the leaked-key case depends on this.
  const std::string keys_v2 = KeysOf(2, kNow + 300 * kDay, {&k.s1});
  const std::string keys_v2_both = KeysOf(2, kNow + 300 * kDay, {&k.s1, &k.s2});
  const std::string keys_v3 = KeysOf(3, kNow + 300 * kDay, {&k.s2});
  // The sequence ceiling cases pin kept trust at this value and check that only a newer keys file
  // signed by the roots can restart the sequence from below it.
  constexpr std::uint64_t kTop = kMaxCount;  // the highest sequence a launcher reads
  // The first root's key as another text: its base64 on one line.
  const std::string r1_one_line = "-----BEGIN PUBLIC KEY-----\n" + *PemBase64(k.r1.public_pem()) +
                                  "\n-----END PUBLIC KEY-----\n";
  struct Case {
    const char* what;
    std::string manifest;
    const test::TestSigner* manifest_signer;
    // nullopt means no keys file was fetched; the keys file's signatures are added to the snapshot
    // in the loop, one per entry of keys_signers.
    std::optional<std::string> keys;  // with the roots' signatures below
    std::vector<const test::TestSigner*> keys_signers;
    // The number of roots that must sign: either the manifest itself, when it names no keys file,
    // or the keys file.
    unsigned threshold;
    // What an earlier run recorded, as {sequence, keys_version}; an empty value reads as {0, 0}.
    trust::KeptTrust kept;
    Verdict verdict;
    Cause cause;
    // Checked only when the verdict is Trusted; a refused snapshot must leave the accepted trust
    // equal to `kept` (see the loop).
    trust::KeptTrust accepted;  // when Trusted
    std::vector<std::string> roots = {};  // r1 and r2 when empty
  };
  // Sequence 5, expiring in 30 days, with no keys file: it is trusted only when a root signs it
  // directly.
  const std::string fresh = ManifestOf(5, kNow + 30 * kDay, std::nullopt);
  // Worked example: "a signing key the keys file names" starts from kept {4, 1}; manifest sequence
  // 5 under keys file 2 is accepted as {5, 2}. In "a keys file older than one kept", kept {1, 3}
  // refuses keys file 2 even though 5 > 1, because the keys version is compared before the
  // sequence.
  const Case cases[] = {
      {"a root signs the manifest itself", fresh, &k.r1, {}, {}, 1, {}, Verdict::Trusted, Cause::None, {5, 0}},
      {"the same sequence again", fresh, &k.r1, {}, {}, 1, {5, 0}, Verdict::Trusted, Cause::None, {5, 0}},
      {"a lower sequence than kept", fresh, &k.r1, {}, {}, 1, {6, 0}, Verdict::Outdated, Cause::OlderSequence, {}},
      {"expired two days ago", ManifestOf(5, kNow - 2 * kDay, std::nullopt), &k.r1, {}, {}, 1, {}, Verdict::Expired,
       Cause::ManifestExpired, {}},
      {"expired 23 hours ago: within the clock's tolerance", ManifestOf(5, kNow - 23 * 3600, std::nullopt), &k.r1, {}, {},
       1, {}, Verdict::Trusted, Cause::None, {5, 0}},
      {"signed by a key that is no root", fresh, &k.s1, {}, {}, 1, {}, Verdict::Untrusted, Cause::ManifestSignature, {}},
      {"a root signs it itself, but two roots are needed", fresh, &k.r1, {}, {}, 2, {}, Verdict::Untrusted,
       Cause::RootSignedManifest, {}},
      {"no sequence and expiry (an old manifest)",
       "[Status]\r\nNome=QS417\r\n[Arquivos]\r\nAtualizacoes=1\r\nAtualizacao1=u1.rar\r\n", &k.r1, {}, {}, 1, {},
       Verdict::Untrusted, Cause::UnreadableFreshness, {}},
      {"a signing key the keys file names", ManifestOf(5, kNow + kDay, 2), &k.s1, keys_v2, {&k.r1}, 1, {4, 1},
       Verdict::Trusted, Cause::None, {5, 2}},
      {"two roots of two sign the keys file", ManifestOf(5, kNow + kDay, 2), &k.s1, keys_v2, {&k.r2, &k.r1}, 2, {},
       Verdict::Trusted, Cause::None, {5, 2}},
      {"keys file signed by a signing key", ManifestOf(5, kNow + kDay, 2), &k.s1, keys_v2, {&k.s1}, 1, {},
       Verdict::Untrusted, Cause::KeysFileSignatures, {}},
      {"a key the keys file no longer names", ManifestOf(5, kNow + kDay, 2), &k.s2, keys_v2, {&k.r1}, 1, {},
       Verdict::Untrusted, Cause::ManifestSignature, {}},
      {"the manifest belongs to another keys file", ManifestOf(5, kNow + kDay, 1), &k.s1, keys_v2_both, {&k.r1}, 1, {},
       Verdict::Untrusted, Cause::OtherKeysFile, {}},
      {"the manifest names a keys file that was not fetched", ManifestOf(5, kNow + kDay, 2), &k.s1, {}, {}, 1, {},
       Verdict::Untrusted, Cause::KeysFileMissing, {}},
      {"a keys file older than one kept", ManifestOf(5, kNow + kDay, 2), &k.s1, keys_v2, {&k.r1}, 1, {1, 3},
       Verdict::Outdated, Cause::OlderKeysFile, {}},
      {"a root's own list after a keys file was taken", fresh, &k.r1, {}, {}, 1, {1, 2}, Verdict::Outdated,
       Cause::OlderKeysFile, {}},

      // The sequence's ceiling: the top is the highest readable, one more is none.
      {"a list at the top of the sequence", ManifestOf(kTop, kNow + kDay, 2), &k.s1, keys_v2, {&k.r1}, 1, {4, 2},
       Verdict::Trusted, Cause::None, {kTop, 2}},
      {"a sequence above what launchers read, its signature sound",
       core::ManifestText("QS417", {{"u1.rar", 3, {}}}, {0, kNow + kDay, 2}).replace(
           core::ManifestText("QS417", {{"u1.rar", 3, {}}}, {0, kNow + kDay, 2}).find("Sequencia=0"),
           std::string("Sequencia=0").size(), "Sequencia=9223372036854775808"),
       &k.s1, keys_v2, {&k.r1}, 1, {4, 2}, Verdict::Untrusted, Cause::UnreadableFreshness, {}},
      {"pinned at the top: an honest list of the same keys file is older", ManifestOf(6, kNow + kDay, 2), &k.s1, keys_v2,
       {&k.r1}, 1, {kTop, 2}, Verdict::Outdated, Cause::OlderSequence, {}},
      {"pinned at the top: the roots' newer keys file starts the sequence again", ManifestOf(1, kNow + kDay, 3), &k.s2,
       keys_v3, {&k.r1, &k.r2}, 2, {kTop, 2}, Verdict::Trusted, Cause::None, {1, 3}},
      {"after the recovery, the pinning list replayed", ManifestOf(kTop, kNow + kDay, 2), &k.s1, keys_v2, {&k.r1, &k.r2},
       2, {1, 3}, Verdict::Outdated, Cause::OlderKeysFile, {}},
      {"after the recovery, a lower sequence of the new keys file replayed", ManifestOf(1, kNow + kDay, 3), &k.s2, keys_v3,
       {&k.r1, &k.r2}, 2, {7, 3}, Verdict::Outdated, Cause::OlderSequence, {}},
      {"a newer keys file that one root of two signed restarts nothing", ManifestOf(1, kNow + kDay, 3), &k.s2, keys_v3,
       {&k.r1}, 2, {kTop, 2}, Verdict::Untrusted, Cause::KeysFileSignatures, {}},
      {"a leaked signing key cannot start the sequence again: the newer keys file must name it",
       ManifestOf(1, kNow + kDay, 3), &k.s1, keys_v3, {&k.r1, &k.r2}, 2, {kTop, 2}, Verdict::Untrusted,
       Cause::ManifestSignature, {}},

      // One root counted twice.
      {"one root of the two needed", ManifestOf(5, kNow + kDay, 2), &k.s1, keys_v2, {&k.r1}, 2, {}, Verdict::Untrusted,
       Cause::KeysFileSignatures, {}},
      {"one root's signature twice", ManifestOf(5, kNow + kDay, 2), &k.s1, keys_v2, {&k.r1, &k.r1}, 2, {},
       Verdict::Untrusted, Cause::KeysFileSignatures, {}},
      {"one root given twice in the same text, its signature twice", ManifestOf(5, kNow + kDay, 2), &k.s1, keys_v2,
       {&k.r1, &k.r1}, 2, {}, Verdict::Untrusted, Cause::KeysFileSignatures, {},
       {k.r1.public_pem(), k.r1.public_pem()}},
      {"one root given twice in two texts, its signature twice", ManifestOf(5, kNow + kDay, 2), &k.s1, keys_v2,
       {&k.r1, &k.r1}, 2, {}, Verdict::Untrusted, Cause::KeysFileSignatures, {}, {k.r1.public_pem(), r1_one_line}},
      {"a root's key in another text still counts once", ManifestOf(5, kNow + kDay, 2), &k.s1, keys_v2, {&k.r1}, 1, {},
       Verdict::Trusted, Cause::None, {5, 2}, {r1_one_line}},

      // Keys files near and past their end.
      {"an expired keys file", ManifestOf(5, kNow + kDay, 2), &k.s1, KeysOf(2, kNow - 2 * kDay, {&k.s1}), {&k.r1}, 1,
       {}, Verdict::Expired, Cause::KeysFileExpired, {}},
      {"a keys file that expires tomorrow is still good", ManifestOf(5, kNow + kDay, 2), &k.s1,
       KeysOf(2, kNow + kDay, {&k.s1}), {&k.r1}, 1, {}, Verdict::Trusted, Cause::None, {5, 2}},
      {"a fresh manifest of an expired keys file", ManifestOf(5, kNow + 30 * kDay, 2), &k.s1,
       KeysOf(2, kNow - 2 * kDay, {&k.s1}), {&k.r1, &k.r2}, 2, {}, Verdict::Expired, Cause::KeysFileExpired, {}},
      {"a keys file made but never signed by the roots", ManifestOf(5, kNow + kDay, 2), &k.s1, keys_v2, {}, 1, {},
       Verdict::Untrusted, Cause::KeysFileSignatures, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const core::Manifest manifest(c.manifest);
    trust::Snapshot snapshot;
    snapshot.manifest = &manifest;
    // The signature covers the exact text that the Manifest was built from, so any change to those
    // bytes has to make the check fail.
    snapshot.manifest_signature = c.manifest_signer->Sign(c.manifest);
    snapshot.keys_file = c.keys;
    // The roots' signatures are joined into one string. This line dereferences c.keys, so any case
    // that lists keys_signers must also carry a keys file.
    for (const auto* signer : c.keys_signers) snapshot.keys_signatures += signer->Sign(*c.keys);
    // An empty roots field falls back to the two distinct roots; cases that supply their own list
    // test the same key written twice or written in another PEM form.
    const trust::RootKeys roots{c.roots.empty() ? std::vector<std::string>{k.r1.public_pem(), k.r2.public_pem()}
                                                : c.roots,
                                c.threshold};
    const trust::TrustResult result = trust::CheckSnapshot(snapshot, roots, c.kept, kNow);
    // The enums are compared as ints so that gtest can print the values when a case fails.
    EXPECT_EQ(static_cast<int>(result.verdict), static_cast<int>(c.verdict));
    EXPECT_EQ(static_cast<int>(result.cause), static_cast<int>(c.cause));
    // A verdict other than Trusted must hand back the kept trust unchanged, so a refused or
    // outdated snapshot never moves the record forward.
    const trust::KeptTrust expected = c.verdict == Verdict::Trusted ? c.accepted : c.kept;
    EXPECT_EQ(result.accepted.sequence, expected.sequence);
    EXPECT_EQ(result.accepted.keys_version, expected.keys_version);
  }
}

// What a launcher kept before the sequence counted per keys file reads as it
// did: its Sequencia belongs to its Chaves. An unreadable value is 0.
TEST(KeptTrust, ReadAsEarlierLaunchersWroteIt) {
  test::TempDir dir{"qlx-trust"};
  const std::string path = dir / "Confianca.ini";
  // The record as earlier launchers wrote it, with the sequence and the keys version in one
  // section and CRLF line ends.
  test::WriteFile(path, "[Confianca]\r\nSequencia=41\r\nChaves=3\r\n");
  trust::KeptTrust kept = trust::ReadKeptTrust(path);
  EXPECT_EQ(kept.sequence, 41u);
  EXPECT_EQ(kept.keys_version, 3u);
  // Afterwards the file holds exactly the new pair, in the same section and line format it was
  // read in.
  trust::RecordKeptTrust(path, kept, {1, 4});
  EXPECT_EQ(test::ReadFile(path), "[Confianca]\r\nSequencia=1\r\nChaves=4\r\n");
  // One above 9223372036854775807, the largest value the size cases below accept; with Chaves
  // absent, both fields have to read as 0.
  test::WriteFile(path, "[Confianca]\r\nSequencia=9223372036854775808\r\n");
  kept = trust::ReadKeptTrust(path);
  EXPECT_EQ(kept.sequence, 0u);
  EXPECT_EQ(kept.keys_version, 0u);
  // A record that cannot be written raises: the run tells the player.
  std::filesystem::remove(path);
  // A directory now occupies the record's path, so writing the record fails and has to throw
  // instead of failing silently.
  std::filesystem::create_directory(path);
  EXPECT_THROW(trust::RecordKeptTrust(path, {}, {1, 0}), Failure);
}

// Only the exact bytes signed verify: a manifest or keys file changed by one
// byte, a signature followed by more bytes, or one from another publish.
TEST(Snapshot, TheBytesReadAreTheBytesChecked) {
  test::TempDir dir{"qlx-trust"};
  const Keys& k = TestKeys();
  const trust::RootKeys roots{{k.r1.public_pem()}, 1};
  const std::string text = ManifestOf(5, kNow + kDay, 1);
  const std::string keys = KeysOf(1, kNow + kDay, {&k.s1});
  test::WriteFile(dir / "tmpInfo.dat", text);
  // The name here differs in letter case from the one written, and the manifest's bytes are still
  // read, as the ArchiveName check shows.
  const core::Manifest manifest = core::Manifest::ReadFile(dir / "TMPINFO.DAT");
  // The file on disk is overwritten after the read; the verdict below has to rest on the bytes
  // held by `manifest`, not on what the file holds now.
  test::WriteFile(dir / "tmpInfo.dat", ManifestOf(5, kNow + kDay, 1) + "Atualizacao2=evil.rar\r\n");
  // Each snapshot is checked against r1 as the only root, with empty kept trust, so only the bytes
  // and the signatures decide the verdict.
  auto verdict = [&](const core::Manifest& m, std::string signature, std::string keys_file, std::string keys_sigs) {
    trust::Snapshot snapshot{&m, std::move(signature), std::move(keys_file), std::move(keys_sigs)};
    return trust::CheckSnapshot(snapshot, roots, {}, kNow).verdict;
  };
  // s1 is trusted only because the keys file signed by r1 names it; the keys file is what links
  // the manifest to the root.
  const std::string sig = k.s1.Sign(text), keys_sig = k.r1.Sign(keys);
  EXPECT_EQ(verdict(manifest, sig, keys, keys_sig), trust::Verdict::Trusted) << "what was read, not the file now";
  EXPECT_EQ(manifest.ArchiveName(1), "u1.rar");
  const core::Manifest changed(text + " ");
  EXPECT_EQ(verdict(changed, sig, keys, keys_sig), trust::Verdict::Untrusted) << "the manifest one byte longer";
  EXPECT_EQ(verdict(manifest, sig + std::string(1, '\0'), keys, keys_sig), trust::Verdict::Untrusted)
      << "a valid signature followed by a byte";
  EXPECT_EQ(verdict(manifest, k.s1.Sign(ManifestOf(6, kNow + kDay, 1)), keys, keys_sig), trust::Verdict::Untrusted)
      << "the signature of another publish";
  EXPECT_EQ(verdict(manifest, sig, keys + " ", keys_sig), trust::Verdict::Untrusted) << "the keys file changed";
  EXPECT_EQ(verdict(manifest, sig, keys, keys_sig + std::string(1, '\0')), trust::Verdict::Untrusted)
      << "root signatures followed by a byte";
  std::string many;
  // kMaxRootSignatures + 1 copies of a valid signature: the whole set is refused, not just the
  // copies past the limit.
  for (std::size_t i = 0; i <= core::kMaxRootSignatures; ++i) many += keys_sig;
  EXPECT_EQ(verdict(manifest, sig, keys, many), trust::Verdict::Untrusted) << "more signatures than a launcher reads";
  // A default-constructed Manifest has no bytes, so no signature can match it.
  EXPECT_EQ(verdict(core::Manifest(), sig, keys, keys_sig), trust::Verdict::Untrusted) << "no manifest";
  // A missing file reads as empty bytes instead of throwing.
  EXPECT_EQ(core::Manifest::ReadFile(dir / "missing").bytes(), "");
}

// The files are asked for as launchers ask for them, each with its limit: the
// keys file only when the manifest names one, nothing but the manifest in a
// build that checks nothing; a source's failure passes on.
TEST(Snapshot, GatheredInTheLaunchersOrderWithItsLimits) {
  const Keys& k = TestKeys();
  const std::string with_keys = ManifestOf(5, kNow + kDay, 1), without_keys = ManifestOf(5, kNow + kDay, std::nullopt);
  const std::string keys = KeysOf(1, kNow + kDay, {&k.s1});
  std::vector<std::string> asked;
  // Each call returns a fetcher that records "name:limit" for every request, serves the four
  // published files, and raises a Network failure for any other name.
  auto site = [&](const std::string& manifest) {
    // The manifest is captured by value, so each site() call serves its own text while all of them
    // log to the same `asked`.
    return [&asked, manifest, &k, &keys](const std::string& name, std::size_t limit) -> std::string {
      asked.push_back(name + ":" + std::to_string(limit));
      if (name == "Atualizar.txt") return manifest;
      if (name == "Atualizar.txt.sig") return k.s1.Sign(manifest);
      if (name == "Chaves.txt") return keys;
      if (name == "Chaves.txt.sig") return k.r1.Sign(keys);
      Raise(ErrorKind::Network, name + " not found");
    };
  };
  core::Manifest manifest;
  trust::Snapshot snapshot = trust::GatherSnapshot(site(with_keys), manifest);
  // The manifest is fetched first, and its keys version decides whether Chaves.txt is requested;
  // each file comes with its own byte limit.
  EXPECT_EQ(asked, (std::vector<std::string>{"Atualizar.txt:1048576", "Atualizar.txt.sig:65", "Chaves.txt:16384",
                                             "Chaves.txt.sig:1024"}));
  EXPECT_EQ(snapshot.manifest, &manifest);
  EXPECT_EQ(manifest.bytes(), with_keys);
  EXPECT_EQ(trust::CheckSnapshot(snapshot, {{k.r1.public_pem()}, 1}, {}, kNow).verdict, trust::Verdict::Trusted);

  asked.clear();
  snapshot = trust::GatherSnapshot(site(without_keys), manifest);
  // This manifest names no keys file, so the gathering stops after the manifest and its signature.
  EXPECT_EQ(asked, (std::vector<std::string>{"Atualizar.txt:1048576", "Atualizar.txt.sig:65"}));
  EXPECT_FALSE(snapshot.keys_file);
  asked.clear();
  // With the check turned off, only the manifest is fetched, not even its signature.
  trust::GatherSnapshot(site(with_keys), manifest, false);
  EXPECT_EQ(asked, (std::vector<std::string>{"Atualizar.txt:1048576"})) << "a build that checks nothing";

  // This source serves the same text under every other name, and the manifest names keys file 1,
  // so the request for Chaves.txt is made and its failure has to reach the caller.
  auto failing = [](const std::string& name, std::size_t) -> std::string {
    if (name == "Chaves.txt") Raise(ErrorKind::Network, "no keys file");
    return ManifestOf(5, kNow + kDay, 1);
  };
  EXPECT_THROW(trust::GatherSnapshot(failing, manifest), Failure);
}

// The time form of the manifest and the keys file, and the keys file's own.
TEST(Snapshot, TimesAndKeysFilesAreReadExactly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Accepted only when every field is in range and zero-padded, with T and Z and no time before
  // 1970: a leap day parses only in a leap year, and hour 24 is refused.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2027-01-15T08:00:00Z", kNow},
      {"2028-02-29T23:59:59Z", 1835481599},
      {"2027-02-29T00:00:00Z", std::nullopt},
      {"2027-01-15T24:00:00Z", std::nullopt},
      {"2027-01-15 08:00:00Z", std::nullopt},
      {"2027-01-15T08:00:00", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2027-1-15T08:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::ParseUtcTime(c.text), c.seconds) << c.text;
    // Every accepted text must be written back exactly as it was read.
    if (c.seconds) {
      EXPECT_EQ(core::UtcTimeText(*c.seconds), c.text);
    }
  }
  const Keys& k = TestKeys();
  const std::string text = KeysOf(7, kNow, {&k.s1, &k.s2});
  const core::KeysFile keys = core::ParseKeysFile(text);
  EXPECT_EQ(keys.version, 7u);
  EXPECT_EQ(keys.expires, kNow);
  ASSERT_EQ(keys.signing_keys.size(), 2u);
  EXPECT_TRUE(IsP256PublicKey(keys.signing_keys[1]));
  EXPECT_EQ(core::KeysFileText(keys), text) << "read and written alike";
  // A version with nothing else, a text cut off before its first signer, and one byte over
  // kMaxKeysFileBytes: each must raise BadManifest, not some other kind of failure.
  for (const std::string& bad : {std::string("[Chaves]\r\nVersao=1\r\n"), text.substr(0, text.find("Assinante1")),
                                 std::string(core::kMaxKeysFileBytes + 1, ' ')}) {
    try {
      core::ParseKeysFile(bad);
      ADD_FAILURE() << "accepted " << bad.substr(0, 60);
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), ErrorKind::BadManifest);
    }
  }
}

TEST(BuiltInKey, IsAP256PublicKeyOrAbsentInAnUnsignedBuild) {
  const std::string key = build::kUpdatePublicKey;
  // An empty built-in key marks a build without signatures; otherwise the key must parse as P-256
  // and be the default key of RunSettings.
  if (key.empty()) GTEST_SKIP() << "built with QLX_ALLOW_UNSIGNED_UPDATES";
  EXPECT_TRUE(IsP256PublicKey(key));
  EXPECT_EQ(core::RunSettings{}.public_key, key);
}

TEST(ArchiveExpectation, ReadFromTheManifest) {
  test::TempDir dir{"qlx-trust"};
  // The same digest that ArchiveCheck below expects for "abc"; the upper-case copy has to read the
  // same, since ToHex writes lower case.
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  struct Case {
    std::string size, sha;
    std::optional<std::uint64_t> expected;  // nullopt: BadManifest
  };
  // Surrounding spaces are accepted, and sizes run up to 9223372036854775807. Signs, decimals,
  // trailing letters and an &H prefix are refused, and the digest must be exactly 64 hex digits.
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
    // The size and the digest are looked up by the archive's number, so archive 7 reads Tamanho7
    // and SHA256_7.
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
  // An archive line with no size or digest entry cannot produce an expectation.
  EXPECT_THROW(core::Manifest("[Arquivos]\r\nAtualizacao7=u7.rar\r\n").Expectation(7), Failure) << "no keys";
}

TEST(ArchiveCheck, SizeAndDigestMustBothMatch) {
  test::TempDir dir{"qlx-trust"};
  // Known SHA-256 values: "abc", and one million 'a' (more than one read block).
  test::WriteFile(dir / "abc", "abc");
  test::WriteFile(dir / "million", std::string(1000000, 'a'));
  // Receives the byte count read while hashing, so a single pass over the file gives both the size
  // and the digest.
  std::uint64_t size = 0;
  EXPECT_EQ(core::ToHex(qlx::Sha256OfFile(dir / "abc", &size)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(core::ToHex(qlx::Sha256OfFile(dir / "million", &size)),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(size, 1000000u);

  // The expectation is taken from the file itself, so the pass that follows shows that a matching
  // size and digest are accepted.
  trust::ArchiveExpectation expected{1000000, qlx::Sha256OfFile(dir / "million")};
  EXPECT_NO_THROW(trust::CheckArchive(dir / "million", expected));

  // A large archive gives the caller its turn (the window's pump) every 1 MiB.
  test::WriteFile(dir / "large", std::string(5 * 1024 * 1024 + 1, 'z'));
  int turns = 0;
  qlx::Sha256OfFile(dir / "large", nullptr, [&] { ++turns; });
  // The file is 5 MiB plus 1 byte, which gives 5 turns: one for each full MiB read, none for the
  // last byte.
  EXPECT_EQ(turns, 5);
  struct Case {
    const char* what;
    std::string content;
  };
  // Same length and the same bytes except at one offset, so only the digest can catch this change.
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
      // Every mismatch, whether of size or of content, must be reported as Verification.
      EXPECT_EQ(f.kind(), ErrorKind::Verification) << c.what;
    }
  }
  try {
    trust::CheckArchive(dir / "missing", expected);
    ADD_FAILURE();
  } catch (const Failure& f) {
    // A missing archive is a different kind of failure from a changed one.
    EXPECT_EQ(f.kind(), ErrorKind::FileNotFound);
  }
  EXPECT_THROW(trust::CheckArchive(dir.path(), expected), Failure) << "a folder";
}

TEST(CloseLauncher, RemovesTheRunsCopyAndKeepsTheRecords) {
  test::TempDir dir{"qlx-trust"};
  test::FakeRuntime rt{dir.path()};
  for (const char* name : {"tmpInfo.dat", "Confianca.ini", "Config.ini"}) test::WriteFile(dir / name, "partial");
  // CloseLauncher ends the program by throwing ProgramEnded; the file removal is checked after it
  // has thrown.
  EXPECT_THROW(qlx::core::CloseLauncher(rt), ProgramEnded);
  EXPECT_FALSE(test::Exists(dir / "tmpInfo.dat"));
  for (const char* name : {"Confianca.ini", "Config.ini"}) EXPECT_TRUE(test::Exists(dir / name)) << name;
}

}  // namespace
}  // namespace qlx
