// The manifest the operator publishes beside the update archives: its text
// from the archives' names, sizes and SHA-256 digests. Plain text work, no
// signing: the Windows build's tests write their servers' manifests with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/update_trust.h"

namespace qlx::publish {

inline constexpr const char* kManifestName = "Atualizar.txt";

struct PublishedArchive {
  std::string name;   // file name inside the folder, as the launcher requests it
  std::uint64_t size;  // bytes
  trust::Sha256 sha256;
};

// The manifest text (CR LF line ends). Old launchers read "Nome",
// "Atualizacoes" and "Atualizacao"N from it and ignore the rest.
std::string ManifestText(const std::string& status_token, const std::vector<PublishedArchive>& archives);

}  // namespace qlx::publish
