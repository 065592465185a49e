// qlx-check: checks what is served, as a launcher would, before players meet it.
//
//   qlx-check --public-key PUBLIC.pem [--public-key MORE.pem ...] [--threshold N]
//             [--status-token TOKEN] [--expect FOLDER] [--allow-case-and-links]
//             [--new-launcher] FOLDER|ADDRESS
//   qlx-check --summary [--public-key PUBLIC.pem ...] FOLDER|ADDRESS
//
// FOLDER is a published update folder; ADDRESS the update address a launcher
// is built with (http://host/updateqlx/), whose files are fetched as a launcher
// fetches them. The manifest, its signature and the keys file are judged as
// the launchers judge them: each --public-key is one of the root keys they were
// built with (QLX_UPDATE_PUBLIC_KEY first, then each of QLX_EXTRA_ROOT_KEYS)
// and --threshold is their QLX_ROOT_THRESHOLD (1 when not given). Its status must be TOKEN when given, every
// archive must have the signed size and SHA-256, and every archive is listed
// with qlx-publish's check. --expect FOLDER: the served manifest must be the
// one published in FOLDER (a mirror still serving an older one is stale).
// Prints one line per problem; exits 0 when players' launchers would accept
// the copy, 1 when they would not, 2 for a usage error.
//
// --summary prints first what is published (tools/publish/summary.h): the
// updates, the sequence and expiry with the days left, the keys file's version,
// expiry and signers, the key that signed the manifest and the mirror list.
// Without --public-key it prints only that (exit 0, or 1 when no manifest can
// be had); with them, the check follows.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/numbers.h"
#include "platform/runtime.h"
#include "tools/arguments.h"
#include "tools/publish/publish.h"
#include "tools/publish/served_check.h"
#include "tools/publish/publish.h"
#include "tools/publish/summary.h"
#include "tools/publish/trust_rules.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qlx-check --public-key PUBLIC.pem [--public-key MORE.pem ...] [--threshold N] "
               "[--status-token TOKEN] [--expect FOLDER] [--allow-case-and-links] [--new-launcher] FOLDER|ADDRESS\n"
               "       qlx-check --summary [--public-key PUBLIC.pem ...] FOLDER|ADDRESS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = qlx::tools::Arguments(argc, argv);
  qlx::publish::ServedCheckOptions options;
  std::vector<std::string> public_keys;
  std::string threshold = "1";
  std::vector<std::string> positional;
  bool summary = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--public-key" && i + 1 < args.size()) public_keys.push_back(args[++i]);
    else if (args[i] == "--threshold" && i + 1 < args.size()) threshold = args[++i];
    else if (args[i] == "--status-token" && i + 1 < args.size()) options.status_token = args[++i];
    else if (args[i] == "--expect" && i + 1 < args.size()) options.expected_folder = args[++i];
    else if (args[i] == "--allow-case-and-links") options.archives.allow_case_and_links = true;
    else if (args[i] == "--new-launcher") options.archives.new_launcher = true;
    else if (args[i] == "--summary") summary = true;
    else if (args[i].rfind("--", 0) == 0) return Usage();
    else positional.push_back(args[i]);
  }
  const std::optional<std::uint64_t> roots_needed = qlx::ParseCount(threshold);
  if (positional.size() != 1 || (public_keys.empty() && !summary) || !roots_needed || *roots_needed < 1 ||
      (*roots_needed > public_keys.size() && !public_keys.empty()))
    return Usage();
  try {
    const std::unique_ptr<qlx::Runtime> runtime = qlx::MakePlatformRuntime();
    qlx::InstallServices(runtime.get());
    // One root given twice, however written, is refused as launchers' configure refuses it.
    if (!public_keys.empty())
      options.roots = qlx::publish::LaunchersRoots(qlx::publish::ReadKeyFiles(public_keys), public_keys, *roots_needed);
    if (summary) {
      for (const std::string& line : qlx::publish::SummaryLines(positional[0], options.roots.keys, qlx::publish::UtcNow()))
        std::printf("%s\n", line.c_str());
      if (public_keys.empty()) return 0;
    }
    const auto result = qlx::publish::CheckServed(positional[0], options);
    for (const auto& problem : result.problems)
      std::printf("%s\n", qlx::publish::ProblemLine(problem).c_str());
    const std::string what = result.fetched_from.empty() ? positional[0] : result.fetched_from;
    if (qlx::publish::AnyRefusal(result.problems)) {
      std::printf("qlx-check: %s: players' launchers would refuse this copy\n", what.c_str());
      return 1;
    }
    std::printf("qlx-check: %s: %u update(s); signature, sizes, digests and every archive's entries are what "
                "launchers accept\n",
                what.c_str(), result.updates);
    const std::int64_t now = qlx::publish::UtcNow();
    for (const auto& update : result.upcoming)
      std::printf("qlx-check: update %u (%s) is published ahead: released at %s%s\n", update.number,
                  update.name.c_str(), qlx::core::UtcTimeText(update.release_at).c_str(),
                  update.release_at <= now ? " (passed: launchers apply it; publish again so that older launchers do)"
                                           : "");
    return 0;
  } catch (const qlx::Failure& f) {
    std::fprintf(stderr, "qlx-check: %s\n", f.what());
    return 1;
  }
}
