/*
 * Builds and signs a folder's update manifest, and writes and signs its keys file. Publish
 * validates the options, reads the old manifest and keys file, and works out the expiry and the
 * sequence. It then lists the archives (natural order, safe names) or, on a refresh, takes them
 * from the old manifest. It requires published updates to keep their numbers, hashes each archive,
 * and sets release times. Finally it signs the text, verifies that signature with the signer's
 * public key, and writes the manifest and then its signature. WriteKeysFile, SignKeysFile and
 * CombineKeysSignatures are the make, sign and combine steps of a keys file's life.
 */
#include "tools/publish/publish.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "core/archive_name.h"
#include "core/server_list.h"
#include "platform/atomic_file.h"
#include "platform/file_hash.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/paths.h"
#include "platform/pem.h"
#include "tools/publish/folder_review.h"
#include "tools/publish/trust_rules.h"

namespace qlx::publish {

namespace {

bool EndsWithRar(const std::string& name) {
  // Names shorter than ".rar" never match. The suffix is compared without regard to letter case.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".rar";
}

// The char goes through unsigned char so that bytes above 127 never reach tolower as negative
// values.
unsigned char Lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

// Natural order: runs of digits compare by value, everything else byte by byte
// without regard to letter case (as the players' file system matches names).
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // For example, "upd9.rar" against "upd10.rar": the letters match, then the digit runs "9" and
    // "10" compare by length, 1 < 2, so upd9 sorts first.
    bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string_view na(a.data() + i, ie - i), nb(b.data() + j, je - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      // A longer run with no leading zeros is a larger number; comparing lengths and then digits
      // avoids any numeric conversion, so runs of any length cannot overflow.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
    } else {
      if (Lower(a[i]) != Lower(b[j])) return Lower(a[i]) < Lower(b[j]);
      ++i;
      ++j;
    }
  }
  // After a common part, the name with less left over sorts first. Names that compare equal by
  // case and value, such as "a01" and "a1", fall to a plain byte comparison, so the order is
  // strict.
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;
}

// The archive names an existing manifest in the folder gives to updates 1..N.
std::vector<std::string> PublishedNames(const std::string& manifest_path) {
  std::error_code ec;
  // With no manifest in the folder, nothing is published yet and any archive order is accepted.
  if (!std::filesystem::is_regular_file(NativePath(manifest_path), ec)) return {};
  const core::Manifest manifest(ReadWholeFile(manifest_path));
  // Read as the launchers read it ("3.5" is 4, "&H10" is 16): the updates
  // players took are those.
  unsigned count = 0;
  try {
    // A count the launchers would not read stops the publish, with advice, rather than guessing
    // the numbers.
    count = manifest.LatestVersion();
  } catch (const Failure&) {
    Raise(ErrorKind::BadManifest, manifest_path + ": unreadable \"Atualizacoes\"; move it away or use --renumber");
  }
  std::vector<std::string> names;
  // Updates 1..count come first, followed by the updates already announced ahead of release.
  for (unsigned n = 1; n <= count; ++n) names.push_back(manifest.ArchiveName(n));
  try {
    for (const core::UpcomingUpdate& update : manifest.Upcoming()) names.push_back(update.name);
  } catch (const Failure&) {
    Raise(ErrorKind::BadManifest, manifest_path + ": unreadable updates published ahead; move it away or use --renumber");
  }
  return names;
}

// The folder's file `name` when it is there, parsed by `parse`.
template <typename Parse>
auto ReadIfPresent(const std::string& path, Parse parse) -> std::optional<decltype(parse(std::string()))> {
  std::error_code ec;
  // Only a missing or non-regular path gives nullopt; read and parse failures propagate.
  if (!std::filesystem::is_regular_file(NativePath(path), ec)) return std::nullopt;
  return parse(ReadWholeFile(path));
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The release times of `archives`: an update the folder's manifest published
// ahead keeps its time (by name) until that has passed; the updates this
// publish adds take options.release_at, or are released now.
void SetReleaseTimes(std::vector<PublishedArchive>& archives, const std::optional<core::Manifest>& before,
                     const PublishOptions& options) {
  std::vector<PublishedArchive> announced;
  std::size_t before_count = 0;
  // An old manifest whose archives cannot be read counts as having none, so before_count stays 0.
  if (before) {
    try {
      announced = core::PublishedArchives(*before);
      before_count = announced.size();
    } catch (const Failure&) {
    }
  }
  // The time must be strictly later than now.
  if (options.release_at && *options.release_at <= options.now)
    Raise(ErrorKind::InvalidProcedureCall, "--release-at " + core::UtcTimeText(*options.release_at) +
                                               " is not in the future: publish without it to release now");
  // A refresh adds nothing, and neither does a publish whose archives are no more than the old
  // manifest's.
  if (options.release_at && (options.refresh || archives.size() <= before_count))
    Raise(ErrorKind::InvalidProcedureCall, "--release-at: this publish adds no update to release later");
  std::optional<std::int64_t> last_announced;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    // Every time is worked out again: an old time is kept only for the same name while it is still
    // in the future, so a time that has passed is dropped and that update counts as released.
    archives[i].release_at.reset();
    for (const PublishedArchive& old : announced)
      if (old.name == archives[i].name && old.release_at && *old.release_at > options.now)
        archives[i].release_at = last_announced = old.release_at;
    // For example, if update 3 is announced for time T and update 4 is added, leaving out
    // --release-at is refused, so is T minus 1, and T or later is accepted.
    if (i >= before_count && !options.refresh) {
      if (!options.release_at && last_announced)
        Raise(ErrorKind::InvalidProcedureCall,
              "update " + std::to_string(i + 1) + " would come after one released at " +
                  core::UtcTimeText(*last_announced) + ": give --release-at that time or later");
      if (options.release_at && last_announced && *options.release_at < *last_announced)
        Raise(ErrorKind::InvalidProcedureCall, "--release-at is before " + core::UtcTimeText(*last_announced) +
                                                   ", the release of an earlier update");
      // New updates take the given time, or none when released now.
      archives[i].release_at = options.release_at;
    }
  }
}

}  // namespace

std::int64_t UtcNow() {
  // Whole seconds since the Unix epoch by the system clock.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool IsPublishableName(const std::string& name) {
  // A leading '.' or '-' is refused: "-x.rar" fails, while "upd-1.rar" passes if the safe-name
  // check also accepts it.
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
  // What the launcher refuses on either platform (a device name: "aux.rar").
  if (!core::IsSafeArchiveName(name)) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

std::vector<std::string> RarFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Iteration errors land in ec and end the loop, then are raised below. The order is whatever the
  // file system yields.
  for (const auto& entry : std::filesystem::directory_iterator(NativePath(folder), ec)) {
    const std::string name = Utf8Path(entry.path().filename());
    if (EndsWithRar(name) && entry.is_regular_file()) names.push_back(name);
  }
  if (ec) Raise(ErrorKind::PathFileAccess, folder + ": " + ec.message());
  return names;
}

std::vector<std::string> ListArchives(const std::string& folder) {
  std::vector<std::string> names = RarFilesIn(folder);
  for (const std::string& name : names) {
    if (!IsPublishableName(name))
      Raise(ErrorKind::InvalidProcedureCall,
            "archive name '" + name + "': use only letters, digits, '.', '_' and '-' (it is part of a URL), "
                "and no device name such as aux or com1");
  }
  // The update count is capped at kLastUpdate.
  if (names.size() > core::kLastUpdate)
    Raise(ErrorKind::InvalidProcedureCall, "more than 255 archives: update numbers end at 255");
  // The natural order fixes each archive's update number.
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

PublishResult Publish(const std::string& folder, const Signer& signer, const std::string& status_token,
                      const PublishOptions& options) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // For example "AB123": two capital letters, then three digits.
  if (status_token.size() != 5 || !upper(status_token[0]) || !upper(status_token[1]) || !digit(status_token[2]) ||
      !digit(status_token[3]) || !digit(status_token[4]))
    Raise(ErrorKind::InvalidProcedureCall, "status token '" + status_token + "': two capital letters and three digits");
  PublishResult result;
  result.manifest_path = InFolder(folder, core::kManifestFileName);
  result.signature_path = InFolder(folder, core::kSignatureFileName);

  // The old manifest is read before anything is written; its contents drive the sequence, the
  // numbering check, the release times and the default mirrors.
  const std::optional<core::Manifest> before_manifest =
      ReadIfPresent(result.manifest_path, [](std::string bytes) { return core::Manifest(std::move(bytes)); });
  RequireKnownSequence(folder, options.sequence.has_value());
  core::Freshness freshness;
  // For example, 30 days gives now + 2,592,000 seconds.
  if (options.expires_in_days == 0 || options.expires_in_days > 3650)
    Raise(ErrorKind::InvalidProcedureCall, "the expiry must be 1 to 3650 days away");
  freshness.expires = options.now + static_cast<std::int64_t>(options.expires_in_days) * 86400;

  // A folder with a keys file publishes manifests signed by a key it names,
  // while the roots' signatures hold and it has not expired.
  if (const auto keys = ReadIfPresent(InFolder(folder, core::kKeysFileName), [](std::string bytes) { return bytes; }))
    freshness.keys_version =
        CheckKeysFileBeforeSigning(folder, *keys, signer.PublicPem(),
                                   options.roots ? *options.roots : LaunchersRoots({}, {}, std::nullopt), options.now,
                                   result.warnings);
  // The sequence counts the manifests of one keys file and only rises.
  freshness.sequence = PublishSequence(before_manifest, result.manifest_path, freshness.keys_version, options.sequence);

  // An archive skipped or changed under its published number: refused (qlx-publish names every one).
  if (!options.folder_reviewed)
    if (const FolderReview review = ReviewFolder(folder); !review.refusals.empty())
      Raise(ErrorKind::InvalidProcedureCall, ProblemLine(review.refusals.front()));

  // A refresh keeps the updates the folder's manifest names; the archives are not read.
  if (options.refresh) {
    if (!before_manifest) Raise(ErrorKind::InvalidProcedureCall, result.manifest_path + ": no manifest to refresh");
    // A refresh takes its archives from the old manifest: `names` stays empty, so nothing is
    // hashed and the numbering check is skipped.
    result.archives = core::PublishedArchives(*before_manifest);
  }
  const std::vector<std::string> names = options.refresh ? std::vector<std::string>() : ListArchives(folder);
  if (!options.renumber && !options.refresh) {
    const std::vector<std::string> before = PublishedNames(result.manifest_path);
    // Published names must keep their positions, and new names may only follow them: [a, b] then
    // [a, b, c] passes, while [a, c] is refused at update 2.
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (i >= names.size() || names[i] != before[i])
        Raise(ErrorKind::BadManifest,
              "update " + std::to_string(i + 1) + " was published as '" + before[i] + "' but would now be '" +
                  (i < names.size() ? names[i] : std::string("(none)")) +
                  "': players would skip or repeat updates. Keep every published archive, name new ones so "
                  "they sort last, or pass --renumber.");
    }
  }
  for (const std::string& name : names) {
    PublishedArchive archive{name, 0, {}};
    // Sha256OfFile also fills in the archive's size.
    archive.sha256 = qlx::Sha256OfFile(InFolder(folder, name), &archive.size);
    result.archives.push_back(archive);
  }

  // Release times are set on refreshed archives too, so a time that has passed is cleared.
  SetReleaseTimes(result.archives, before_manifest, options);

  // Mirrors come from the options first, then from the old manifest, else there are none; either
  // way they are checked for count and form.
  const std::vector<std::string> mirrors =
      options.mirrors ? *options.mirrors : (before_manifest ? before_manifest->Mirrors() : std::vector<std::string>());
  if (mirrors.size() > core::kMaxMirrors)
    Raise(ErrorKind::InvalidProcedureCall, "more than " + std::to_string(core::kMaxMirrors) + " mirror addresses");
  for (const std::string& mirror : mirrors)
    if (!core::IsUpdateAddress(mirror))
      Raise(ErrorKind::InvalidProcedureCall, "mirror address '" + mirror +
                                                 "': an absolute http:// or https:// address whose path is /updateqlx/");
  const std::string manifest = ManifestText(status_token, result.archives, freshness, mirrors);
  const auto bytes = std::as_bytes(std::span(manifest));
  // The manifest's characters are reinterpreted as unsigned bytes, so the signed message is
  // exactly the text written to disk.
  const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const Signature signature = signer.Sign(message);
  // Self-check: what a launcher with this key's public half will accept.
  if (!VerifyP256Signature(message, signature, signer.PublicPem()))
    Raise(ErrorKind::Verification, "the new signature does not verify");

  // The manifest is replaced first and then its signature; each write is atomic on its own.
  ReplaceFileAtomically(result.manifest_path, manifest);
  ReplaceFileAtomically(result.signature_path, std::string(signature.begin(), signature.end()));
  result.freshness = freshness;
  return result;
}

std::string WriteKeysFile(const std::string& folder, const std::vector<std::string>& signing_keys,
                          std::optional<std::uint64_t> version, std::uint64_t expires_in_days, std::int64_t now) {
  const std::string path = InFolder(folder, core::kKeysFileName);
  const std::optional<core::KeysFile> before =
      ReadIfPresent(path, [](std::string bytes) { return core::ParseKeysFile(bytes); });
  core::KeysFile keys;
  const std::uint64_t before_version = before ? before->version : 0;
  // Without a keys file the default version is 1. A given version must exceed the old one: with an
  // old version of 4, --version 4 is refused.
  keys.version = version.value_or(before_version + 1);
  if (keys.version <= before_version)
    Raise(ErrorKind::InvalidProcedureCall, "version " + std::to_string(keys.version) + " is not above " + path +
                                               "'s (" + std::to_string(before_version) + ")");
  if (expires_in_days == 0 || expires_in_days > 3650)
    Raise(ErrorKind::InvalidProcedureCall, "the expiry must be 1 to 3650 days away");
  keys.expires = now + static_cast<std::int64_t>(expires_in_days) * 86400;
  for (const std::string& key : signing_keys) {
    // Every key is checked before anything is written, so one bad key leaves the folder unchanged.
    if (!IsP256PublicKey(key)) Raise(ErrorKind::Verification, "a signing key is not a P-256 public key (PEM)");
    keys.signing_keys.push_back(key);
  }
  const std::string text = core::KeysFileText(keys);
  std::error_code ec;
  // The old signatures cover the old text, so they are removed (any error is ignored) before the
  // new file replaces it.
  std::filesystem::remove(NativePath(InFolder(folder, core::kKeysSignatureFileName)), ec);
  ReplaceFileAtomically(path, text);
  return text;
}

Signature SignKeysFile(const std::string& keys_bytes, const Signer& root) {
  // Parsing first means a root holder's key never signs bytes that are not a keys file; the exact
  // bytes read are what is signed.
  core::ParseKeysFile(keys_bytes);  // a root holder signs only what is a keys file
  return root.Sign(Bytes(keys_bytes));
}

std::string CombineKeysSignatures(const std::string& keys_bytes, const std::vector<std::string>& parts,
                                  const std::vector<std::string>& root_keys, unsigned threshold) {
  std::vector<bool> signed_by(root_keys.size(), false);
  std::string combined;
  for (const std::string& part : parts) {
    bool verified = false;
    // Each part is credited to the first root, in order, that verifies it; a part that no root
    // verifies stops the combine.
    for (std::size_t r = 0; r < root_keys.size() && !verified; ++r) {
      if (!VerifyP256Signature(Bytes(keys_bytes), Bytes(part), root_keys[r])) continue;
      verified = true;
      // Parts from roots A, A and B give a combined file holding A's first signature and B's,
      // which is 2 roots, enough for a threshold of 2.
      if (!signed_by[r]) combined += part;  // one signature per root key
      signed_by[r] = true;
    }
    if (!verified) Raise(ErrorKind::Verification, "a signature is no root key's signature of this keys file");
  }
  const auto count = static_cast<unsigned>(std::count(signed_by.begin(), signed_by.end(), true));
  if (count < threshold)
    Raise(ErrorKind::Verification, std::to_string(count) + " root key(s) signed; the launchers need " +
                                       std::to_string(threshold));
  // A combined file holding more than kMaxRootSignatures signatures is refused.
  if (combined.size() / core::kSignatureSize > core::kMaxRootSignatures)
    Raise(ErrorKind::Verification, "more root signatures than a launcher reads");
  return combined;
}

}  // namespace qlx::publish
