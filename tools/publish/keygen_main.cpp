// qlx-keygen: makes an ECDSA P-256 key pair: a signing key, which signs update
// manifests, or with --root a root key, which the launcher is built with and
// which signs the keys file naming the signing keys (both are the same kind of
// key; --root only changes the advice printed).
//
//   qlx-keygen [--root] [--passphrase-file FILE | --unencrypted] PRIVATE.pem PUBLIC.pem
//
// The private key is written only readable by its owner, encrypted with a
// passphrase (asked on the terminal unless --passphrase-file gives it);
// --unencrypted leaves it in the clear (demo and test keys only). Neither file
// may exist already: a signing key is never overwritten by accident.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/arguments.h"
#include "tools/publish/cli_common.h"
#include "platform/failure.h"
#include "tools/publish/signing.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: qlx-keygen [--root] [--passphrase-file FILE | --unencrypted] PRIVATE.pem PUBLIC.pem\n");
  return 2;
}

std::string AskPassphrase() {
  std::string pass = qlx::publish::AskPassphrase("Passphrase for the new signing key: ", /*confirm=*/true);
  if (pass.empty()) qlx::Raise(qlx::ErrorKind::InvalidProcedureCall, "empty passphrase; use --unencrypted for a demo key");
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = qlx::tools::Arguments(argc, argv);
  std::string passphrase_file;
  bool unencrypted = false, root = false;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--passphrase-file" && i + 1 < args.size()) passphrase_file = args[++i];
    else if (args[i] == "--unencrypted") unencrypted = true;
    else if (args[i] == "--root") root = true;
    else if (args[i].rfind("--", 0) == 0) return Usage();
    else files.push_back(args[i]);
  }
  if (files.size() != 2 || (unencrypted && !passphrase_file.empty())) return Usage();
  try {
    std::string passphrase;
    if (!unencrypted) passphrase = passphrase_file.empty() ? AskPassphrase() : qlx::publish::ReadPassphraseFile(passphrase_file);
    qlx::publish::KeyPair pair = qlx::publish::GenerateKeyPair(passphrase);
    qlx::publish::Cleanse(passphrase);
    qlx::publish::WriteNewFile(files[0], pair.private_pem, 0600);
    qlx::publish::WriteNewFile(files[1], pair.public_pem, 0644);
    if (root)
      std::fprintf(stderr,
                   "root private key: %s (keep it offline, with its holder; it signs keys files only)\n"
                   "root public key:  %s (build the launcher with it: -DQLX_UPDATE_PUBLIC_KEY or "
                   "-DQLX_EXTRA_ROOT_KEYS)\n",
                   files[0].c_str(), files[1].c_str());
    else
      std::fprintf(stderr,
                   "private key: %s (keep it secret, off the update server)\n"
                   "public key:  %s (build the launcher with -DQLX_UPDATE_PUBLIC_KEY=<this file>, or name it "
                   "in the keys file: qlx-keys make)\n",
                   files[0].c_str(), files[1].c_str());
    return 0;
  } catch (const qlx::Failure& f) {
    std::fprintf(stderr, "qlx-keygen: %s\n", f.what());
    return 1;
  }
}
