#include "core/manifest.h"

#include <charconv>
#include <limits>

#include "core/ini.h"
#include "core/numbers.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/paths.h"

namespace qlx::core {

std::string ArchiveKey(unsigned n) { return "Atualizacao" + std::to_string(n); }
std::string SizeKey(unsigned n) { return "Tamanho" + std::to_string(n); }
std::string DigestKey(unsigned n) { return "SHA256_" + std::to_string(n); }

Manifest Manifest::ReadFile(const std::string& path) {
  try {
    // One byte more than a manifest may hold tells a longer file apart.
    std::string bytes = qlx::ReadWholeFile(qlx::ResolveCase(path), kMaxManifestBytes + 1);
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

ArchiveExpectation Manifest::Expectation(unsigned n) const {
  ArchiveExpectation expected;
  const std::string size_text = Value("Arquivos", SizeKey(n));
  const char* first = size_text.data();
  const char* last = first + size_text.size();
  auto [end, ec] = std::from_chars(first, last, expected.size);
  // from_chars takes no sign or blank; the INI reader already trimmed the value.
  if (size_text.empty() || ec != std::errc() || end != last ||
      expected.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    qlx::Raise(qlx::ErrorKind::BadManifest, "no usable " + SizeKey(n));
  if (!ParseSha256Hex(Value("Arquivos", DigestKey(n)), expected.sha256))
    qlx::Raise(qlx::ErrorKind::BadManifest, "no usable " + DigestKey(n));
  return expected;
}

std::string ManifestText(const std::string& status_token, const std::vector<PublishedArchive>& archives) {
  std::string text = "[Status]\r\nNome=" + status_token + "\r\n\r\n[Arquivos]\r\n";
  text += "Atualizacoes=" + std::to_string(archives.size()) + "\r\n";
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const unsigned n = static_cast<unsigned>(i + 1);
    text += ArchiveKey(n) + "=" + archives[i].name + "\r\n";
    text += SizeKey(n) + "=" + std::to_string(archives[i].size) + "\r\n";
    text += DigestKey(n) + "=" + ToHex(archives[i].sha256) + "\r\n";
  }
  return text;
}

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
