// qlx-publish: publishes a folder of update archives.
//
//   qlx-publish [--passphrase-file FILE] [--public-key PUBLIC.pem] [--renumber]
//               [--allow-case-and-links] [--new-launcher | --new-launcher-as-is] [--sequence N] [--expires-in DAYS] [--refresh]
//               [--mirror URL]... [--root ROOT-PUBLIC.pem... --threshold K] [--release-at YYYY-MM-DDTHH:MM:SSZ]
//               FOLDER PRIVATE.pem STATUS_TOKEN
//
// Every *.rar file of FOLDER is an update, numbered in natural name order
// (u2.rar before u10.rar). Writes FOLDER/Atualizar.txt (status, last update,
// each archive's name, size and SHA-256) and FOLDER/Atualizar.txt.sig; then the
// whole folder is what the server serves under /updateqlx/. --public-key
// refuses to sign unless the private key is the half of that public key (the
// one the launcher was built with). An encrypted private key asks for its
// passphrase on the terminal unless --passphrase-file gives it.
//
// Before anything is signed every archive is listed and judged with the
// launcher's own rules (tools/publish/archive_check.h): one line per problem,
// and nothing is written while one is refused. --allow-case-and-links lets
// case collisions and links through as warnings; --new-launcher lets the
// updates this publish adds bring the launcher's own files (an archive already
// published, unchanged, is judged as it was when it was published), and then
// reads the settings of the last program of each platform the updates bring
// (without running it) and refuses one that fetches from none of the addresses
// of this tool's build settings and the manifest's mirrors, or that would not
// trust the key signing the folder (tools/publish/launcher_check.h); a line
// says what each was compared with. --new-launcher-as-is lets the updates bring
// the launcher's files with no such check (a program from another build
// process: the operator answers for it). An archive that cannot be read, or a
// published one whose bytes changed, is refused by name; each file that is not
// a RAR archive gets a "left out:" line.
//
// The manifest carries a sequence (--sequence, by default one more than the
// folder's manifest's) and an expiry (--expires-in days from now, default 30);
// launchers refuse a lower sequence than one they took, and an expired list.
// --refresh re-signs the folder's manifest with the next sequence and a new
// expiry, its updates unchanged (for a scheduled job). When the folder holds a
// keys file (Chaves.txt, made with qlx-keys), the key must be one it names
// (and --public-key, a root key then, is left out), the keys file must carry
// the signatures of the launchers' threshold of roots (each --root is one of
// them, --threshold their QLX_ROOT_THRESHOLD; without --root, the roots built
// into this program) and must not have expired: nothing is written otherwise,
// and a warning tells when it expires within 30 days. The sequence counts the
// manifests of one keys file: under a newer keys file it starts again at 1;
// one above 9223372036854775807, which launchers cannot read, is refused. Each --mirror lists an
// update address beside the launchers' own (up to 8; without --mirror the
// folder's manifest's are kept). --release-at TIME (UTC) publishes the updates
// this publish adds ahead of their release: launchers fetch and keep them now
// and apply them once their clock reads TIME (README, "Publishing a release
// ahead").
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/pem.h"
#include "platform/runtime.h"
#include "tools/publish/archive_check.h"
#include "tools/arguments.h"
#include "tools/publish/cli_common.h"
#include "tools/publish/folder_review.h"
#include "tools/publish/launcher_check.h"
#include "tools/publish/publish.h"
#include "tools/publish/trust_rules.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qlx-publish [--passphrase-file FILE] [--public-key PUBLIC.pem] [--renumber] "
               "[--allow-case-and-links] [--new-launcher | --new-launcher-as-is] [--sequence N] [--expires-in DAYS] "
               "[--refresh] [--mirror URL]... [--root ROOT-PUBLIC.pem... --threshold K] "
               "[--release-at YYYY-MM-DDTHH:MM:SSZ] FOLDER PRIVATE.pem STATUS_TOKEN\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = qlx::tools::Arguments(argc, argv);
  std::string passphrase_file, public_key;
  bool launcher_as_is = false;
  qlx::publish::CheckOptions check;
  qlx::publish::PublishOptions options;
  options.now = qlx::publish::UtcNow();
  std::vector<std::string> positional, root_files;
  std::optional<std::uint64_t> threshold;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--passphrase-file" && i + 1 < args.size()) passphrase_file = args[++i];
    else if (args[i] == "--public-key" && i + 1 < args.size()) public_key = args[++i];
    else if (args[i] == "--allow-case-and-links") check.allow_case_and_links = true;
    else if (args[i] == "--new-launcher") check.new_launcher = true;
    else if (args[i] == "--new-launcher-as-is") check.new_launcher = launcher_as_is = true;
    else if (args[i] == "--renumber") options.renumber = true;
    else if (args[i] == "--refresh") options.refresh = true;
    else if (args[i] == "--mirror" && i + 1 < args.size()) {
      if (!options.mirrors) options.mirrors.emplace();
      options.mirrors->push_back(args[++i]);
    }
    else if (args[i] == "--release-at" && i + 1 < args.size()) {
      options.release_at = qlx::core::ParseUtcTime(args[++i]);
      if (!options.release_at) return Usage();
    }
    else if (args[i] == "--root" && i + 1 < args.size()) root_files.push_back(args[++i]);
    else if (args[i] == "--threshold" && i + 1 < args.size()) {
      threshold = qlx::ParseCount(args[++i]);
      if (!threshold) return Usage();
    } else if (args[i] == "--sequence" && i + 1 < args.size()) {
      // Any count is read, so that one above what launchers read is refused by name.
      options.sequence = qlx::ParseCount(args[++i], std::numeric_limits<std::uint64_t>::max());
      if (!options.sequence) return Usage();
    } else if (args[i] == "--expires-in" && i + 1 < args.size()) {
      const auto days = qlx::ParseCount(args[++i]);
      if (!days) return Usage();
      options.expires_in_days = *days;
    }
    else if (args[i].rfind("--", 0) == 0) return Usage();
    else positional.push_back(args[i]);
  }
  if (positional.size() != 3) return Usage();
  try {
    // The archives are listed through the launcher's RAR library, which the
    // runtime services locate (beside this program, then the system's path).
    const std::unique_ptr<qlx::Runtime> runtime = qlx::MakePlatformRuntime();
    qlx::InstallServices(runtime.get());
    // A lost manifest first: without it no archive counts as published.
    qlx::publish::RequireKnownSequence(positional[0], options.sequence.has_value());
    // Archives it cannot read or whose published bytes changed, and files that are no update.
    const qlx::publish::FolderReview review = qlx::publish::ReviewFolder(positional[0]);
    for (const std::string& line : review.left_out) std::fprintf(stderr, "%s\n", line.c_str());
    check.published = review.published;
    options.folder_reviewed = true;  // refused below when it refuses anything
    auto problems = qlx::publish::CheckFolder(positional[0], check);
    problems.insert(problems.begin(), review.refusals.begin(), review.refusals.end());
    for (const auto& problem : problems) std::fprintf(stderr, "%s\n", qlx::publish::ProblemLine(problem).c_str());
    if (qlx::publish::AnyRefusal(problems)) {
      std::fprintf(stderr, "qlx-publish: players' launchers would refuse this: nothing signed or written\n");
      return 1;
    }
    std::string passphrase = passphrase_file.empty() ? "" : qlx::publish::ReadPassphraseFile(passphrase_file);
    std::string private_pem = qlx::ReadWholeFile(positional[1]);
    auto signer = qlx::publish::Signer::FromPem(private_pem, passphrase, /*prompt=*/passphrase_file.empty());
    qlx::publish::Cleanse(private_pem);
    qlx::publish::Cleanse(passphrase);
    if (!public_key.empty() && qlx::PemBase64(qlx::ReadWholeFile(public_key)) != qlx::PemBase64(signer.PublicPem()))
      qlx::Raise(qlx::ErrorKind::Verification,
                 "the private key is not the half of " + public_key + ": launchers built with it would refuse this manifest");
    if (!root_files.empty() || threshold)
      options.roots = qlx::publish::LaunchersRoots(qlx::publish::ReadKeyFiles(root_files), root_files, threshold);
    if (launcher_as_is) {
      std::fprintf(stderr, "warning: the new launchers' addresses and keys are not checked (--new-launcher-as-is)\n");
    } else if (check.new_launcher) {
      std::vector<std::string> accepted;
      const auto launchers = qlx::publish::CheckNewLaunchers(
          positional[0], signer.PublicPem(), qlx::publish::OperatorsAddresses(positional[0], options.mirrors), accepted);
      for (const auto& line : accepted) std::printf("new launcher: %s\n", line.c_str());
      for (const auto& problem : launchers) std::fprintf(stderr, "%s\n", qlx::publish::ProblemLine(problem).c_str());
      if (!launchers.empty()) {
        std::fprintf(stderr, "qlx-publish: players who take this launcher would be stranded: nothing signed or written\n");
        return 1;
      }
    }
    auto result = qlx::publish::Publish(positional[0], signer, positional[2], options);
    for (const std::string& warning : result.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    for (std::size_t i = 0; i < result.archives.size(); ++i)
      std::printf("update %zu: %s (%llu bytes, sha256 %s)\n", i + 1, result.archives[i].name.c_str(),
                  static_cast<unsigned long long>(result.archives[i].size),
                  qlx::core::ToHex(result.archives[i].sha256).c_str());
    for (std::size_t i = 0; i < result.archives.size(); ++i)
      if (result.archives[i].release_at)
        std::printf("update %zu: published ahead, released at %s\n", i + 1,
                    qlx::core::UtcTimeText(*result.archives[i].release_at).c_str());
    std::printf("sequence %llu, expires %s\n", static_cast<unsigned long long>(result.freshness.sequence),
                qlx::core::UtcTimeText(result.freshness.expires).c_str());
    std::printf("wrote %s and %s\n", result.manifest_path.c_str(), result.signature_path.c_str());
    return 0;
  } catch (const qlx::Failure& f) {
    std::fprintf(stderr, "qlx-publish: %s\n", f.what());
    return 1;
  }
}
