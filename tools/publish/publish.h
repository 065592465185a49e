// Publishing a folder of update archives: the manifest Atualizar.txt (status
// token, last update, and each archive's name, size and SHA-256) and its
// detached signature Atualizar.txt.sig, both written into the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/manifest.h"
#include "tools/publish/signing.h"

namespace qlx::publish {

using core::PublishedArchive;
using core::ManifestText;

// True for names the launcher can fetch and store unchanged: letters, digits,
// '.', '_' and '-', not starting with '.' or '-', and no name the launcher
// refuses (core::IsSafeArchiveName: a device name such as "aux.rar" on every
// platform).
bool IsPublishableName(const std::string& name);

// The plain files of `folder` whose names end in ".rar" (any letter case), in
// no particular order and unchecked.
std::vector<std::string> RarFilesIn(const std::string& folder);

// The archives of `folder`: its plain files whose names end in ".rar" (any
// letter case), in natural order ("u2.rar" before "u10.rar"); update N is the
// Nth. Raises InvalidProcedureCall when a name is not publishable or there are
// more than 255.
std::vector<std::string> ListArchives(const std::string& folder);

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
