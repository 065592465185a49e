// Publishing a folder of update archives: the manifest Atualizar.txt (status
// token, last update, and each archive's name, size and SHA-256) and its
// detached signature Atualizar.txt.sig, both written into the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/publish/signing.h"
#include "core/update_trust.h"

namespace qlx::publish {

inline constexpr const char* kManifestName = "Atualizar.txt";

struct PublishedArchive {
  std::string name;   // file name inside the folder, as the launcher requests it
  std::uint64_t size;  // bytes
  trust::Sha256 sha256;
};

// True for names the launcher can fetch and store unchanged: letters, digits,
// '.', '_' and '-', not starting with '.' or '-'.
bool IsPublishableName(const std::string& name);

// The archives of `folder`: its plain files whose names end in ".rar" (any
// letter case), in natural order ("u2.rar" before "u10.rar"); update N is the
// Nth. Raises InvalidProcedureCall when a name is not publishable or there are
// more than 255.
std::vector<std::string> ListArchives(const std::string& folder);

// The manifest text (CR LF line ends). Old launchers read "Nome",
// "Atualizacoes" and "Atualizacao"N from it and ignore the rest.
std::string ManifestText(const std::string& status_token, const std::vector<PublishedArchive>& archives);

struct PublishResult {
  std::vector<PublishedArchive> archives;
  std::string manifest_path;
  std::string signature_path;
};

// Hashes every archive, writes the manifest and its signature into `folder`
// (each replaced atomically; the signature last). Refuses, before writing
// anything, a status token that is not two capital letters and three digits,
// and a folder whose existing manifest numbers its updates differently (an
// update already published must keep its number) unless `renumber` is set.
PublishResult Publish(const std::string& folder, const Signer& signer, const std::string& status_token,
                      bool renumber = false);

}  // namespace qlx::publish
