// The update manifest: the text the operator publishes as Atualizar.txt and
// the launcher keeps as tmpInfo.dat while a run needs it. This file is the one
// place that spells its format, for the launcher and the operator's tools.
//
//   [Status]
//   Nome=<status token>
//   [Arquivos]
//   Atualizacoes=<number of the last update>
//   Atualizacao<n>=<archive file name of update n>
//   Tamanho<n>=<its size in bytes>          (signed manifests)
//   SHA256_<n>=<its SHA-256, 64 hex digits>  (signed manifests)
//   Sequencia=<publish number>              (signed manifests; only rises)
//   Validade=<YYYY-MM-DDTHH:MM:SSZ>         (signed manifests; UTC, its expiry)
//   Chaves=<keys file version>              (when a signing key of the keys file signed it)
//   Futuras=<number of updates published ahead of their release> (signed manifests; 0 when absent)
//   Lancamento<n>=<YYYY-MM-DDTHH:MM:SSZ>    (each such update; UTC, its release)
//
// Updates published ahead are numbered after the released ones
// (Atualizacoes+1 .. Atualizacoes+Futuras), each with Atualizacao<n>,
// Tamanho<n>, SHA256_<n> and Lancamento<n>, times never falling. Launchers
// that do not know "Futuras" read updates 1..Atualizacoes only, so they never
// apply one before its release (docs/transfer.md).
//
// The keys file Chaves.txt names the keys that may sign manifests; root keys
// built into the launcher sign it (Chaves.txt.sig, one signature per root):
//
//   [Chaves]
//   Versao=<version; only rises>
//   Validade=<YYYY-MM-DDTHH:MM:SSZ>
//   Assinantes=<number of signing keys, 1..kMaxSigningKeys>
//   Assinante<k>=<signing key k: the base64 of its SubjectPublicKeyInfo, one line>
//
// Values are read with the launcher's INI rules (core/ini.h), as the settings
// files are, and cut at 4999 characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/numbers.h"  // the count rule (ParseCount) every count here is read by

namespace qlx::core {

// The manifest's name on the server, and the detached signature published
// beside it (signed manifests): ECDSA P-256 / SHA-256 over the manifest's
// exact bytes, stored as the 64 raw bytes r || s.
inline constexpr const char* kManifestFileName = "Atualizar.txt";
inline constexpr const char* kSignatureFileName = "Atualizar.txt.sig";
inline constexpr std::size_t kSignatureSize = qlx::kP256SignatureSize;

// The keys file and its signatures: one to kMaxRootSignatures signatures
// (r || s each) by different root keys, one after the other.
inline constexpr const char* kKeysFileName = "Chaves.txt";
inline constexpr const char* kKeysSignatureFileName = "Chaves.txt.sig";
inline constexpr std::size_t kMaxRootSignatures = 16;
inline constexpr std::size_t kMaxSigningKeys = 16;
// A keys file names at most 16 keys of about 130 characters each.
inline constexpr std::size_t kMaxKeysFileBytes = 16 * 1024;

// Update numbers are unsigned 8-bit: the last possible update is 255.
inline constexpr unsigned kLastUpdate = 255;
// A manifest names at most 255 archives: far below this. A larger answer is
// not a manifest, and is not kept to be read whole into memory.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// The mirror addresses a signed manifest may list (section "Servidores",
// "Endereco1".."Endereco8"): update addresses beside the build's own.
inline constexpr unsigned kMaxMirrors = 8;
std::string MirrorKey(unsigned n);  // "Endereco" + n

// Manifest keys (section "Arquivos") of update n.
std::string ArchiveKey(unsigned n);  // "Atualizacao" + n
std::string SizeKey(unsigned n);     // "Tamanho" + n
std::string DigestKey(unsigned n);   // "SHA256_" + n
std::string ReleaseKey(unsigned n);  // "Lancamento" + n

// A time as the manifest and the keys file write it: "YYYY-MM-DDTHH:MM:SSZ",
// UTC, in seconds since 1970-01-01T00:00:00Z. Parsing takes exactly that form
// (years 1970..9999, a real date and time of day) and gives nullopt otherwise.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);
std::string UtcTimeText(std::int64_t seconds);

// What makes a signed manifest current: its place in the operator's order of
// publishing, its expiry, and the keys file it belongs to (none when a root
// key signed it directly).
struct Freshness {
  std::uint64_t sequence = 0;
  std::int64_t expires = 0;  // UTC seconds
  std::optional<std::uint64_t> keys_version;
};

// What a signed manifest states about one archive.
struct ArchiveExpectation {
  std::uint64_t size = 0;  // bytes
  Sha256Digest sha256{};
};

// One published archive, as the operator's tools write it.
struct PublishedArchive {
  std::string name;   // file name, as the launcher requests it
  std::uint64_t size = 0;
  Sha256Digest sha256{};
  std::optional<std::int64_t> release_at = std::nullopt;  // UTC seconds; unset: released
};

// An update published ahead of its release, as a signed manifest states it.
struct UpcomingUpdate {
  unsigned number = 0;
  std::string name;
  ArchiveExpectation expected;
  std::int64_t release_at = 0;  // UTC seconds
};

class Manifest {
 public:
  Manifest() = default;
  // The manifest whose exact bytes are `bytes`; nothing is checked yet.
  explicit Manifest(std::string bytes) : bytes_(std::move(bytes)) {}

  // Reads the file at `path` once (its name matched without regard to case).
  // An absent or unreadable file, or one longer than kMaxManifestBytes, is an
  // empty manifest, whose every value reads as "".
  static Manifest ReadFile(const std::string& path);

  // The exact bytes, over which a signature is checked.
  const std::string& bytes() const { return bytes_; }
  std::span<const std::uint8_t> data() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }

  // One value by the INI rules; "" when absent.
  std::string Value(std::string_view section, std::string_view key) const;

  std::string Status() const { return Value("Status", "Nome"); }
  // "Atualizacoes" by the strict number rule, narrowed to 0..255; raises the
  // number rules' failure (TypeMismatch, Overflow) when it is not one.
  std::uint8_t LatestVersion() const;
  std::string ArchiveName(unsigned n) const { return Value("Arquivos", ArchiveKey(n)); }
  // The size and digest of update n's archive. Raises BadManifest when either
  // is missing or malformed (size: decimal digits only, below 2^63; digest:
  // exactly 64 hex digits, either case).
  ArchiveExpectation Expectation(unsigned n) const;
  // "Sequencia", "Validade" and "Chaves". Raises BadManifest when the sequence
  // or the expiry is missing or malformed, or "Chaves" is present and is not
  // a number.
  Freshness ReadFreshness() const;
  // True when the manifest names a keys file ("Chaves" is not empty).
  bool NamesKeysFile() const { return !Value("Arquivos", "Chaves").empty(); }
  // The updates published ahead ("Futuras"), in order, numbered after
  // LatestVersion. Raises BadManifest when one is unusable (no name, size,
  // digest or release time, a time earlier than the one before, or a number
  // beyond kLastUpdate); none when "Futuras" is absent.
  std::vector<UpcomingUpdate> Upcoming() const;
  // The last update released at `now` (UTC seconds): LatestVersion and the
  // updates published ahead whose release time is not after `now`.
  std::uint8_t ReleasedVersion(std::int64_t now) const;
  // The mirror addresses listed, in order, up to the first missing one; not
  // checked (core/server_list.h: IsUpdateAddress).
  std::vector<std::string> Mirrors() const;

 private:
  std::string bytes_;
};

// The keys file, read from its exact bytes (at most kMaxKeysFileBytes).
struct KeysFile {
  std::uint64_t version = 0;
  std::int64_t expires = 0;  // UTC seconds
  std::vector<std::string> signing_keys;  // PEM ("BEGIN PUBLIC KEY")
};
// Raises BadManifest when a value is missing or malformed, or the number of
// keys is not 1..kMaxSigningKeys. The keys themselves are checked where they
// are used (a key that is no P-256 public key verifies nothing).
KeysFile ParseKeysFile(std::string_view bytes);
// The keys file text (CR LF line ends) for `keys` (PEM each).
std::string KeysFileText(const KeysFile& keys);

// The manifest text (CR LF line ends) for `archives` as updates 1..N, with
// sizes and digests, `freshness`, and the `mirrors` (at most kMaxMirrors).
// Archives with a release time are published ahead ("Futuras"): they must
// come after every released one, with times that never fall (BadManifest
// otherwise).
// Launchers that do not check signatures read "Nome", "Atualizacoes" and
// "Atualizacao"N from it and ignore the rest.
std::string ManifestText(const std::string& status_token, const std::vector<PublishedArchive>& archives,
                         const Freshness& freshness, const std::vector<std::string>& mirrors = {});
// The archives a manifest names as updates 1..N ("Atualizacoes" read as the
// launcher reads it: Manifest::LatestVersion), with sizes and digests, then
// those it publishes ahead with their release times. Raises BadManifest when
// one is unusable.
std::vector<PublishedArchive> PublishedArchives(const Manifest& manifest);

// Lower-case hex of bytes; and a digest from exactly 64 hex digits (false on
// anything else).
std::string ToHex(std::span<const std::uint8_t> bytes);
bool ParseSha256Hex(std::string_view text, Sha256Digest& out);

}  // namespace qlx::core
