/*
 * Builds the lines of a human-readable summary of a published manifest, its signatures and its
 * keys file, fetched through trust::GatherSnapshot from a folder or over HTTP. Each part is read
 * in its own try block, so an unreadable part becomes a line saying so instead of ending the
 * summary; only a manifest that cannot be had at all raises. Signers are found by trying each
 * candidate key against each signature, and keys are named by KeyFingerprint throughout.
 */
#include "tools/publish/summary.h"

#include <memory>
#include <optional>

#include "core/archive_name.h"
#include "core/download.h"
#include "core/update_trust.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/http_transfer.h"
#include "platform/paths.h"
#include "platform/pem.h"
#include "platform/runtime.h"
#include "tools/publish/served_check.h"

namespace qlx::publish {

namespace {

// A view over the text's bytes with no copy; it is valid only while the text lives.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// True when `signature` is `key`'s signature of `message`; a key that is not
// a P-256 public key signs nothing.
bool SignedBy(std::string_view message, std::string_view signature, const std::string& key) {
  // A failed check and a key that cannot be read both count as "not signed", so one bad key does
  // not stop the summary.
  try {
    return VerifyP256Signature(Bytes(message), Bytes(signature), key);
  } catch (const Failure&) {
    return false;
  }
}

// The roots of `root_keys` whose signature is one of `signatures` (r || s
// each, one after the other) of `keys_bytes`: their fingerprints.
std::vector<std::string> RootsThatSigned(const std::string& keys_bytes, const std::string& signatures,
                                         const std::vector<std::string>& root_keys) {
  // Each root is listed at most once, because the inner loop stops at its first matching
  // signature; bytes left over that are shorter than one full signature are never checked.
  std::vector<std::string> roots;
  for (const std::string& root : root_keys) {
    for (std::size_t at = 0; at + core::kSignatureSize <= signatures.size(); at += core::kSignatureSize) {
      if (SignedBy(keys_bytes, std::string_view(signatures).substr(at, core::kSignatureSize), root)) {
        roots.push_back(KeyFingerprint(root));
        break;
      }
    }
  }
  return roots;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  // Puts ", " between parts; an empty list gives "".
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

}  // namespace

std::string KeyFingerprint(std::string_view public_pem) {
  // The hash covers the Base64 characters that PemBase64 returns, not the decoded DER; text with
  // no PEM block gives a placeholder instead of raising.
  const std::optional<std::string> base64 = PemBase64(public_pem);
  if (!base64) return "(not a public key)";
  return "sha256:" + core::ToHex(Sha256Of(Bytes(*base64)));
}

std::string ExpiryText(std::int64_t expires, std::int64_t now) {
  // A day begun counts as left: "30 day(s) left" right after a 30-day publish.
  const std::int64_t days = expires >= now ? (expires - now + 86399) / 86400 : (now - expires) / 86400;
  return core::UtcTimeText(expires) +
         (expires >= now ? " (" + std::to_string(days) + " day(s) left)"
                         : " (expired " + std::to_string(days) + " day(s) ago)");
}

std::vector<std::string> KeysFileLines(const core::KeysFile& keys, std::int64_t now) {
  std::vector<std::string> lines = {"keys file version " + std::to_string(keys.version) + ", expires " +
                                    ExpiryText(keys.expires, now) + ", " + std::to_string(keys.signing_keys.size()) +
                                    " signing key(s):"};
  for (const std::string& key : keys.signing_keys) lines.push_back("  signing key " + KeyFingerprint(key));
  return lines;
}

std::vector<std::string> SummaryLines(const std::string& source, const std::vector<std::string>& root_keys,
                                      std::int64_t now) {
  // The files as a launcher's first start asks for them.
  std::unique_ptr<HttpTransfer> transfer;
  // Only an address gets a trailing slash, so that FileUrl joins the names onto it; a folder is
  // read through InFolder with `source` unchanged.
  std::string base = source;
  if (IsAddress(source)) {
    transfer = MakeHttpTransfer();
    if (base.back() != '/') base += '/';
  }
  // The closure holds `transfer` and `base` by reference; both live until the function returns,
  // past every call made through it.
  const trust::SnapshotSource fetch = [&](const std::string& name, std::size_t limit) {
    if (!transfer) return ReadWholeFile(InFolder(source, name), limit);
    core::DownloadOptions options;
    options.limit = limit;
    return core::DownloadBytes(*transfer, Services(), core::FileUrl(base, name), options);
  };
  core::Manifest manifest;
  trust::Snapshot snapshot;
  // If GatherSnapshot fails after the manifest bytes have arrived, the summary continues with a
  // snapshot holding only the manifest, so the keys file and the signatures appear as absent.
  try {
    snapshot = trust::GatherSnapshot(fetch, manifest);
  } catch (const Failure&) {
    if (manifest.bytes().empty()) throw;
    // The manifest came, a signature or the keys file did not: summarise what came.
    snapshot.manifest = &manifest;
  }

  std::vector<std::string> lines;
  std::vector<core::PublishedArchive> archives;
  try {
    archives = core::PublishedArchives(manifest);
  } catch (const Failure& failure) {
    lines.push_back("updates: unreadable (" + std::string(failure.what()) + ")");
  }
  // The heading goes in at the front after the archives are read, so it can show their count,
  // which is 0 when the list was unreadable.
  lines.insert(lines.begin(), "published at " + source + ": status \"" + manifest.Status() + "\", " +
                                  std::to_string(archives.size()) + " update(s)");
  for (std::size_t i = 0; i < archives.size(); ++i)
    lines.push_back("  update " + std::to_string(i + 1) + ": " + archives[i].name + ", " +
                    std::to_string(archives[i].size) + " bytes, sha256 " + core::ToHex(archives[i].sha256));
  try {
    const core::Freshness fresh = manifest.ReadFreshness();
    lines.push_back("sequence " + std::to_string(fresh.sequence) + ", expires " + ExpiryText(fresh.expires, now));
  } catch (const Failure& failure) {
    lines.push_back("sequence and expiry: unreadable (" + std::string(failure.what()) + ")");
  }

  // The keys that may have signed the manifest: the keys file's, else the roots given.
  std::vector<std::string> signers = root_keys;
  std::string signer_kind = "root key";
  if (snapshot.keys_file) {
    try {
      const core::KeysFile keys = core::ParseKeysFile(*snapshot.keys_file);
      const std::vector<std::string> keys_lines = KeysFileLines(keys, now);
      lines.insert(lines.end(), keys_lines.begin(), keys_lines.end());
      const std::vector<std::string> roots = RootsThatSigned(*snapshot.keys_file, snapshot.keys_signatures, root_keys);
      std::string signed_by = "keys file signed by " +
                              std::to_string(snapshot.keys_signatures.size() / core::kSignatureSize) + " root key(s)";
      if (!root_keys.empty())
        signed_by += roots.empty() ? ", none of them a root key given" : ", of the roots given: " + Joined(roots);
      lines.push_back(signed_by);
      signers = keys.signing_keys;
      signer_kind = "signing key";
    } catch (const Failure& failure) {
      lines.push_back("keys file: unreadable (" + std::string(failure.what()) + ")");
      signers.clear();
    }
  } else if (manifest.NamesKeysFile()) {
    lines.push_back("keys file: named by the manifest, but not there");
    signers.clear();
  } else {
    lines.push_back("keys file: none (the manifest is signed by a root key)");
  }
  std::string signed_line = "manifest signed by: ";
  if (snapshot.manifest_signature.empty()) {
    signed_line += "no signature (Atualizar.txt.sig is not there)";
  } else {
    std::string who;
    // The loop does not stop at a match, so if several keys verify, the last one is named.
    for (const std::string& key : signers)
      if (SignedBy(manifest.bytes(), snapshot.manifest_signature, key)) who = signer_kind + " " + KeyFingerprint(key);
    if (!who.empty()) signed_line += who;
    else if (signer_kind == "root key" && root_keys.empty()) signed_line += "a key not given (give the root key with --public-key)";
    else signed_line += "no key that may sign it: launchers refuse it";
  }
  lines.push_back(signed_line);
  const std::vector<std::string> mirrors = manifest.Mirrors();
  lines.push_back(mirrors.empty() ? "mirrors: none" : "mirrors: " + Joined(mirrors));
  return lines;
}

}  // namespace qlx::publish
