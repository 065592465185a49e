#include "tools/publish/publish.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "core/archive_name.h"
#include "platform/atomic_file.h"
#include "platform/file_hash.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/paths.h"

namespace qlx::publish {

namespace {

bool EndsWithRar(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".rar";
}

unsigned char Lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

// Natural order: runs of digits compare by value, everything else byte by byte
// without regard to letter case (as the players' file system matches names).
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string_view na(a.data() + i, ie - i), nb(b.data() + j, je - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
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
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;
}

// The archive names an existing manifest in the folder gives to updates 1..N.
std::vector<std::string> PublishedNames(const std::string& manifest_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(manifest_path, ec)) return {};
  const core::Manifest manifest(ReadWholeFile(manifest_path));
  const std::string count_text = manifest.Value("Arquivos", "Atualizacoes");
  unsigned count = 0;
  auto [end, err] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
  if (err != std::errc() || end != count_text.data() + count_text.size() || count > core::kLastUpdate)
    Raise(ErrorKind::BadManifest, manifest_path + ": unreadable \"Atualizacoes\"; move it away or use --renumber");
  std::vector<std::string> names;
  for (unsigned n = 1; n <= count; ++n) names.push_back(manifest.ArchiveName(n));
  return names;
}

}  // namespace

bool IsPublishableName(const std::string& name) {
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
  if (names.size() > core::kLastUpdate)
    Raise(ErrorKind::InvalidProcedureCall, "more than 255 archives: update numbers end at 255");
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

PublishResult Publish(const std::string& folder, const Signer& signer, const std::string& status_token,
                      bool renumber) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (status_token.size() != 5 || !upper(status_token[0]) || !upper(status_token[1]) || !digit(status_token[2]) ||
      !digit(status_token[3]) || !digit(status_token[4]))
    Raise(ErrorKind::InvalidProcedureCall, "status token '" + status_token + "': two capital letters and three digits");
  PublishResult result;
  result.manifest_path = InFolder(folder, core::kManifestFileName);
  result.signature_path = InFolder(folder, core::kSignatureFileName);

  const std::vector<std::string> names = ListArchives(folder);
  if (!renumber) {
    const std::vector<std::string> before = PublishedNames(result.manifest_path);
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
    archive.sha256 = qlx::Sha256OfFile(InFolder(folder, name), &archive.size);
    result.archives.push_back(archive);
  }

  const std::string manifest = ManifestText(status_token, result.archives);
  const auto bytes = std::as_bytes(std::span(manifest));
  const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const Signature signature = signer.Sign(message);
  // Self-check: what a launcher with this key's public half will accept.
  if (!VerifyP256Signature(message, signature, signer.PublicPem()))
    Raise(ErrorKind::Verification, "the new signature does not verify");

  ReplaceFileAtomically(result.manifest_path, manifest);
  ReplaceFileAtomically(result.signature_path, std::string(signature.begin(), signature.end()));
  return result;
}

}  // namespace qlx::publish
