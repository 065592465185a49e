// qlx-keys: the keys file Chaves.txt, which names the keys that may sign
// manifests, and its root signatures.
//
//   qlx-keys make [--version N] [--expires-in DAYS] FOLDER SIGNING-PUBLIC.pem...
//   qlx-keys sign [--passphrase-file FILE] KEYS-FILE ROOT-PRIVATE.pem SIGNATURE-OUT
//   qlx-keys combine --root ROOT-PUBLIC.pem... [--threshold K] FOLDER SIGNATURE...
//
// make writes FOLDER/Chaves.txt naming the signing keys (version: one more
// than the folder's, unless given; expiry: DAYS from now, default 365) and
// removes the signatures of the file it replaces. sign shows what the holder
// signs (the keys file's version, expiry and signing keys' fingerprints) before
// it reads the root key, then makes that root key's signature of the keys file,
// on the machine that holds that root key: the
// holders never need to meet. combine checks every signature against the root
// public keys and writes FOLDER/Chaves.txt.sig once at least K different roots
// signed: K is the launchers' QLX_ROOT_THRESHOLD, and must be given with more
// than one --root (one root: 1). One root key given twice, however its text is
// written, is refused. Then publish with a named signing key (qlx-publish).
#include <cstdio>
#include <string>
#include <vector>

#include "core/manifest.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/paths.h"
#include "tools/arguments.h"
#include "tools/publish/cli_common.h"
#include "tools/publish/publish.h"
#include "tools/publish/summary.h"
#include "tools/publish/trust_rules.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qlx-keys make [--version N] [--expires-in DAYS] FOLDER SIGNING-PUBLIC.pem...\n"
               "       qlx-keys sign [--passphrase-file FILE] KEYS-FILE ROOT-PRIVATE.pem SIGNATURE-OUT\n"
               "       qlx-keys combine --root ROOT-PUBLIC.pem... [--threshold K] FOLDER SIGNATURE...\n");
  return 2;
}

int Make(const std::vector<std::string>& args) {
  std::optional<std::uint64_t> version;
  std::uint64_t days = 365;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--version" && i + 1 < args.size()) {
      version = qlx::ParseCount(args[++i]);
      if (!version) return Usage();
    } else if (args[i] == "--expires-in" && i + 1 < args.size()) {
      const auto parsed = qlx::ParseCount(args[++i]);
      if (!parsed) return Usage();
      days = *parsed;
    } else if (args[i].rfind("--", 0) == 0) {
      return Usage();
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() < 2) return Usage();
  // A manifest's sequence starts again under a newer keys file: at the last
  // version launchers read there could be none newer.
  if (version && *version >= qlx::kMaxCount)
    qlx::Raise(qlx::ErrorKind::InvalidProcedureCall, "version " + std::to_string(*version) +
                                                         ": below " + std::to_string(qlx::kMaxCount) +
                                                         ", so that a newer keys file can follow it");
  std::vector<std::string> keys;
  for (std::size_t i = 1; i < positional.size(); ++i) keys.push_back(qlx::ReadWholeFile(positional[i]));
  const std::string text = qlx::publish::WriteKeysFile(positional[0], keys, version, days, qlx::publish::UtcNow());
  const qlx::core::KeysFile made = qlx::core::ParseKeysFile(text);
  std::printf("wrote %s: version %llu, %zu signing key(s), expires %s; now have it signed by the root keys\n",
              qlx::InFolder(positional[0], qlx::core::kKeysFileName).c_str(),
              static_cast<unsigned long long>(made.version), made.signing_keys.size(),
              qlx::core::UtcTimeText(made.expires).c_str());
  return 0;
}

int Sign(const std::vector<std::string>& args) {
  std::string passphrase_file;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--passphrase-file" && i + 1 < args.size()) passphrase_file = args[++i];
    else if (args[i].rfind("--", 0) == 0) return Usage();
    else positional.push_back(args[i]);
  }
  if (positional.size() != 3) return Usage();
  // What the holder signs, shown before the key is read (and its passphrase asked).
  const std::string keys_bytes = qlx::ReadWholeFile(positional[0], qlx::core::kMaxKeysFileBytes);
  std::printf("signing %s:\n", positional[0].c_str());
  for (const std::string& line : qlx::publish::KeysFileLines(qlx::core::ParseKeysFile(keys_bytes), qlx::publish::UtcNow()))
    std::printf("  %s\n", line.c_str());
  std::fflush(stdout);
  std::string passphrase = passphrase_file.empty() ? "" : qlx::publish::ReadPassphraseFile(passphrase_file);
  std::string private_pem = qlx::ReadWholeFile(positional[1]);
  auto root = qlx::publish::Signer::FromPem(private_pem, passphrase, /*prompt=*/passphrase_file.empty());
  qlx::publish::Cleanse(private_pem);
  qlx::publish::Cleanse(passphrase);
  const qlx::publish::Signature signature =
      qlx::publish::SignKeysFile(keys_bytes, root);
  qlx::publish::WriteNewFile(positional[2], std::string(signature.begin(), signature.end()), 0644);
  std::printf("wrote %s: this root key's signature of %s\n", positional[2].c_str(), positional[0].c_str());
  return 0;
}

int Combine(const std::vector<std::string>& args) {
  std::optional<std::uint64_t> threshold;
  std::vector<std::string> root_files, positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--threshold" && i + 1 < args.size()) {
      threshold = qlx::ParseCount(args[++i]);
      if (!threshold || *threshold > qlx::core::kMaxRootSignatures) return Usage();
    } else if (args[i] == "--root" && i + 1 < args.size()) {
      root_files.push_back(args[++i]);
    } else if (args[i].rfind("--", 0) == 0) {
      return Usage();
    } else {
      positional.push_back(args[i]);
    }
  }
  if (root_files.empty() || positional.size() < 2) return Usage();
  // Several roots need the launchers' threshold; one root given twice is refused.
  const qlx::trust::RootKeys roots =
      qlx::publish::LaunchersRoots(qlx::publish::ReadKeyFiles(root_files), root_files, threshold);
  const std::string keys = qlx::ReadWholeFile(qlx::InFolder(positional[0], qlx::core::kKeysFileName),
                                              qlx::core::kMaxKeysFileBytes);
  std::vector<std::string> parts;
  for (std::size_t i = 1; i < positional.size(); ++i)
    parts.push_back(qlx::ReadWholeFile(positional[i], qlx::core::kSignatureSize + 1));
  const std::string combined = qlx::publish::CombineKeysSignatures(keys, parts, roots.keys, roots.threshold);
  const std::string out = qlx::InFolder(positional[0], qlx::core::kKeysSignatureFileName);
  qlx::ReplaceFileAtomically(out, combined);
  std::printf("wrote %s: %zu root signature(s)\n", out.c_str(), combined.size() / qlx::core::kSignatureSize);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all = qlx::tools::Arguments(argc, argv);
  if (all.empty()) return Usage();
  const std::string command = all[0];
  const std::vector<std::string> args(all.begin() + 1, all.end());
  try {
    if (command == "make") return Make(args);
    if (command == "sign") return Sign(args);
    if (command == "combine") return Combine(args);
    return Usage();
  } catch (const qlx::Failure& f) {
    std::fprintf(stderr, "qlx-keys: %s\n", f.what());
    return 1;
  }
}
