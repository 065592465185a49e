/*
 * Reads the update manifest, an INI text of at most kMaxManifestBytes, and turns its [Arquivos]
 * and [Servidores] keys into typed values: archive sizes and SHA-256 digests, freshness data,
 * updates published ahead with their release times, and mirror addresses. Every typed accessor
 * goes through Value, which reads by the rules of ini::Read, and raises BadManifest when a
 * required key is missing or malformed. ManifestText and KeysFileText write the same key layouts
 * back, so Manifest and ParseKeysFile can read their output. ParseUtcTime and UtcTimeText convert
 * timestamps both ways as seconds since the Unix epoch.
 */
#include "core/manifest.h"

#include <chrono>
#include <cstdio>

#include "core/ini.h"
#include "platform/numbers.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/paths.h"
#include "platform/pem.h"

namespace qlx::core {

// These are the key names of archive n in [Arquivos]: for example, ArchiveKey(2) is
// "Atualizacao2".
std::string ArchiveKey(unsigned n) { return "Atualizacao" + std::to_string(n); }
std::string SizeKey(unsigned n) { return "Tamanho" + std::to_string(n); }
std::string DigestKey(unsigned n) { return "SHA256_" + std::to_string(n); }
std::string ReleaseKey(unsigned n) { return "Lancamento" + std::to_string(n); }

Manifest Manifest::ReadFile(const std::string& path) {
  try {
    // One byte more than a manifest may hold tells a longer file apart.
    std::string bytes = qlx::ReadWholeFile(qlx::ResolveCase(path), kMaxManifestBytes + 1);
    // A file longer than the limit yields an empty Manifest rather than a failure, just as a
    // missing file does.
    if (bytes.size() > kMaxManifestBytes) return Manifest();  // not a manifest
    return Manifest(std::move(bytes));
  } catch (const qlx::Failure&) {
    return Manifest();  // absent, a folder, unreadable: no manifest
  }
}

std::string Manifest::Value(std::string_view section, std::string_view key) const {
  return qlx::ini::Read(bytes_, section, key);
}

std::uint8_t Manifest::LatestVersion() const {
  return qlx::NarrowU8(qlx::StrictNumber(Value("Arquivos", "Atualizacoes")));
}

// Returns seconds since 1970-01-01T00:00:00Z: for example, "1970-01-02T00:00:05Z" gives 1 day ×
// 86400 + 5 = 86405. Any other length, separator or non-digit yields nullopt.
std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
  // Exactly "YYYY-MM-DDTHH:MM:SSZ"; the calendar arithmetic is std::chrono's.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  auto field = [&](std::size_t at, std::size_t width) -> std::optional<unsigned> {
    unsigned value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
  };
  const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                         std::chrono::day(*day)};
  // Years before 1970 are refused, so the result is never negative. date.ok() refuses days that
  // the month lacks, such as 02-30.
  if (*year < 1970 || !date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::string UtcTimeText(std::int64_t seconds) {
  // Negative input is clamped to the epoch so the division and remainder below stay non-negative;
  // 86405 prints as 1970-01-02T00:00:05Z.
  if (seconds < 0) seconds = 0;
  const std::chrono::sys_days days{std::chrono::days(seconds / 86400)};
  const std::chrono::year_month_day date{days};
  const std::int64_t in_day = seconds % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return text;
}

// Raises BadManifest when Tamanho<n> is not a count or SHA256_<n> is not 64 hex digits.
ArchiveExpectation Manifest::Expectation(unsigned n) const {
  ArchiveExpectation expected;
  const std::optional<std::uint64_t> size = qlx::ParseCount(Value("Arquivos", SizeKey(n)));
  if (!size) qlx::Raise(qlx::ErrorKind::BadManifest, "no usable " + SizeKey(n));
  expected.size = *size;
  if (!ParseSha256Hex(Value("Arquivos", DigestKey(n)), expected.sha256))
    qlx::Raise(qlx::ErrorKind::BadManifest, "no usable " + DigestKey(n));
  return expected;
}

Freshness Manifest::ReadFreshness() const {
  Freshness freshness;
  const std::optional<std::uint64_t> sequence = qlx::ParseCount(Value("Arquivos", "Sequencia"));
  if (!sequence) qlx::Raise(qlx::ErrorKind::BadManifest, "no usable Sequencia");
  freshness.sequence = *sequence;
  const std::optional<std::int64_t> expires = ParseUtcTime(Value("Arquivos", "Validade"));
  if (!expires) qlx::Raise(qlx::ErrorKind::BadManifest, "no usable Validade");
  freshness.expires = *expires;
  // The keys-file version Chaves is required only when NamesKeysFile says the manifest names a
  // keys file.
  if (NamesKeysFile()) {
    freshness.keys_version = qlx::ParseCount(Value("Arquivos", "Chaves"));
    if (!freshness.keys_version) qlx::Raise(qlx::ErrorKind::BadManifest, "no usable Chaves");
  }
  return freshness;
}

// Parses the [Chaves] section of a keys file: Versao, Validade, and Assinantes between 1 and
// kMaxSigningKeys, then that many base64 lines Assinante1 to AssinanteN, each kept as PEM text.
// Any missing or malformed value raises BadManifest.
KeysFile ParseKeysFile(std::string_view bytes) {
  if (bytes.size() > kMaxKeysFileBytes) qlx::Raise(qlx::ErrorKind::BadManifest, "keys file too long");
  auto value = [&](std::string_view key) { return qlx::ini::Read(bytes, "Chaves", key); };
  KeysFile keys;
  const std::optional<std::uint64_t> version = qlx::ParseCount(value("Versao"));
  const std::optional<std::int64_t> expires = ParseUtcTime(value("Validade"));
  const std::optional<std::uint64_t> count = qlx::ParseCount(value("Assinantes"));
  if (!version || !expires || !count || *count == 0 || *count > kMaxSigningKeys)
    qlx::Raise(qlx::ErrorKind::BadManifest, "keys file without a usable Versao, Validade or Assinantes");
  keys.version = *version;
  keys.expires = *expires;
  for (std::uint64_t k = 1; k <= *count; ++k) {
    const std::string line = value("Assinante" + std::to_string(k));
    if (!qlx::IsBase64Line(line)) qlx::Raise(qlx::ErrorKind::BadManifest, "keys file without a usable Assinante" + std::to_string(k));
    keys.signing_keys.push_back(qlx::PemText(line));
  }
  return keys;
}

// Writes the layout that ParseKeysFile reads, with CR LF line ends. Each key must convert back to
// a single base64 line, or BadManifest is raised.
std::string KeysFileText(const KeysFile& keys) {
  if (keys.signing_keys.empty() || keys.signing_keys.size() > kMaxSigningKeys)
    qlx::Raise(qlx::ErrorKind::BadManifest, "a keys file names 1 to " + std::to_string(kMaxSigningKeys) + " keys");
  std::string text = "[Chaves]\r\nVersao=" + std::to_string(keys.version) + "\r\nValidade=" +
                     UtcTimeText(keys.expires) + "\r\nAssinantes=" + std::to_string(keys.signing_keys.size()) + "\r\n";
  for (std::size_t k = 0; k < keys.signing_keys.size(); ++k) {
    const std::optional<std::string> line = qlx::PemBase64(keys.signing_keys[k]);
    if (!line) qlx::Raise(qlx::ErrorKind::BadManifest, "not a PEM public key");
    text += "Assinante" + std::to_string(k + 1) + "=" + *line + "\r\n";
  }
  return text;
}

// Lists archives 1 to Atualizacoes without release times, then the upcoming ones with theirs. A
// LatestVersion failure is reported as BadManifest.
std::vector<PublishedArchive> PublishedArchives(const Manifest& manifest) {
  unsigned count = 0;
  try {
    count = manifest.LatestVersion();
  } catch (const qlx::Failure&) {
    qlx::Raise(qlx::ErrorKind::BadManifest, "no usable Atualizacoes");
  }
  std::vector<PublishedArchive> archives;
  for (unsigned n = 1; n <= count; ++n) {
    const ArchiveExpectation expected = manifest.Expectation(n);
    const std::string name = manifest.ArchiveName(n);
    if (name.empty()) qlx::Raise(qlx::ErrorKind::BadManifest, "no " + ArchiveKey(n));
    archives.push_back({name, expected.size, expected.sha256});
  }
  for (const UpcomingUpdate& update : manifest.Upcoming())
    archives.push_back({update.name, update.expected.size, update.expected.sha256, update.release_at});
  return archives;
}

// Updates published ahead are numbered right after LatestVersion: with Atualizacoes=3 and
// Futuras=2 they are 4 and 5. An empty Futuras means none, and the last number may not pass
// kLastUpdate.
std::vector<UpcomingUpdate> Manifest::Upcoming() const {
  const std::string listed = Value("Arquivos", "Futuras");
  if (listed.empty()) return {};
  const std::optional<std::uint64_t> count = qlx::ParseCount(listed, kLastUpdate);
  if (!count) qlx::Raise(qlx::ErrorKind::BadManifest, "no usable Futuras");
  const unsigned first = static_cast<unsigned>(LatestVersion()) + 1;
  if (first + *count - 1 > kLastUpdate) qlx::Raise(qlx::ErrorKind::BadManifest, "Futuras beyond update 255");
  std::vector<UpcomingUpdate> upcoming;
  for (unsigned n = first; n < first + *count; ++n) {
    UpcomingUpdate update{n, ArchiveName(n), Expectation(n), 0};
    const std::optional<std::int64_t> release = ParseUtcTime(Value("Arquivos", ReleaseKey(n)));
    // Each upcoming update needs an archive name and a release time no earlier than the previous
    // one's.
    if (update.name.empty() || !release || (!upcoming.empty() && *release < upcoming.back().release_at))
      qlx::Raise(qlx::ErrorKind::BadManifest, "no usable " + ArchiveKey(n) + " or " + ReleaseKey(n));
    update.release_at = *release;
    upcoming.push_back(std::move(update));
  }
  return upcoming;
}

// Because release times never fall, the loop ends on the highest update already due: latest 3,
// update 4 due at 100, update 5 due at 200, and now 150 give 4.
std::uint8_t Manifest::ReleasedVersion(std::int64_t now) const {
  unsigned released = LatestVersion();
  for (const UpcomingUpdate& update : Upcoming())
    if (update.release_at <= now) released = update.number;
  return static_cast<std::uint8_t>(released);
}

std::string MirrorKey(unsigned n) { return "Endereco" + std::to_string(n); }

// Reads Endereco1, Endereco2 and so on, stopping at the first empty one, so a gap hides every
// later address; at most kMaxMirrors are returned.
std::vector<std::string> Manifest::Mirrors() const {
  std::vector<std::string> mirrors;
  for (unsigned n = 1; n <= kMaxMirrors; ++n) {
    std::string address = Value("Servidores", MirrorKey(n));
    if (address.empty()) break;
    mirrors.push_back(std::move(address));
  }
  return mirrors;
}

std::string ManifestText(const std::string& status_token, const std::vector<PublishedArchive>& archives,
                         const Freshness& freshness, const std::vector<std::string>& mirrors) {
  std::string text = "[Status]\r\nNome=" + status_token + "\r\n\r\n[Arquivos]\r\n";
  // Released archives first; those published ahead after them, times never falling.
  std::size_t released = 0;
  while (released < archives.size() && !archives[released].release_at) ++released;
  // The released archives are the leading run without a release time. Every archive after them
  // must carry one, in non-decreasing order, so that Manifest::Upcoming can read them back.
  for (std::size_t i = released; i < archives.size(); ++i)
    if (!archives[i].release_at || (i > released && *archives[i].release_at < *archives[i - 1].release_at))
      qlx::Raise(qlx::ErrorKind::BadManifest, "updates published ahead come last, their release times never falling");
  text += "Atualizacoes=" + std::to_string(released) + "\r\n";
  if (released < archives.size()) text += "Futuras=" + std::to_string(archives.size() - released) + "\r\n";
  text += "Sequencia=" + std::to_string(freshness.sequence) + "\r\n";
  text += "Validade=" + UtcTimeText(freshness.expires) + "\r\n";
  if (freshness.keys_version) text += "Chaves=" + std::to_string(*freshness.keys_version) + "\r\n";
  // Numbering runs on across both groups, matching how Upcoming counts from Atualizacoes+1.
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const unsigned n = static_cast<unsigned>(i + 1);
    text += ArchiveKey(n) + "=" + archives[i].name + "\r\n";
    text += SizeKey(n) + "=" + std::to_string(archives[i].size) + "\r\n";
    text += DigestKey(n) + "=" + ToHex(archives[i].sha256) + "\r\n";
    if (archives[i].release_at) text += ReleaseKey(n) + "=" + UtcTimeText(*archives[i].release_at) + "\r\n";
  }
  // Mirrors past kMaxMirrors are dropped, since Mirrors would never read them.
  if (!mirrors.empty()) {
    text += "\r\n[Servidores]\r\n";
    for (std::size_t i = 0; i < mirrors.size() && i < kMaxMirrors; ++i)
      text += MirrorKey(static_cast<unsigned>(i + 1)) + "=" + mirrors[i] + "\r\n";
  }
  return text;
}

// Lowercase, two digits per byte, high nibble first: 0x3A becomes "3a".
std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

// Accepts exactly two hex digits per digest byte, in either case. Out is assigned only after every
// pair parses, so a failure leaves it unchanged.
bool ParseSha256Hex(std::string_view text, Sha256Digest& out) {
  if (text.size() != out.size() * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest parsed{};
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    parsed[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  out = parsed;
  return true;
}

}  // namespace qlx::core
