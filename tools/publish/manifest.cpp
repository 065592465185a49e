/*
 * Builds the manifest text: a Status section holding the token, then an Arquivos section with the
 * count and, for each archive numbered from 1, its name, size and hex SHA-256, with CR LF line
 * ends.
 */
#include "tools/publish/manifest.h"

namespace qlx::publish {

std::string ManifestText(const std::string& status_token, const std::vector<PublishedArchive>& archives) {
  std::string text = "[Status]\r\nNome=" + status_token + "\r\n\r\n[Arquivos]\r\n";
  text += "Atualizacoes=" + std::to_string(archives.size()) + "\r\n";
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const unsigned n = static_cast<unsigned>(i + 1);
    text += "Atualizacao" + std::to_string(n) + "=" + archives[i].name + "\r\n";
    text += trust::SizeKey(n) + "=" + std::to_string(archives[i].size) + "\r\n";
    text += trust::DigestKey(n) + "=" + trust::ToHex(archives[i].sha256) + "\r\n";
  }
  return text;
}

}  // namespace qlx::publish
