#include "tools/publish/served_check.h"

#include <memory>
#include <optional>

#include "archive/rar_library.h"
#include "core/archive_name.h"
#include "core/download.h"
#include "core/manifest.h"
#include "core/update_trust.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/http_transfer.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "tools/publish/publish.h"
#include "tools/publish/scratch_folder.h"
#include "tools/publish/trust_rules.h"

namespace qlx::publish {

namespace {

constexpr const char* kServerError = "launchers end with the server-error message";

// The served files, in a folder: the published one, or a scratch folder the
// files of an address are fetched into.
class Source {
 public:
  Source(const std::string& source, ServedCheckResult& result) : result_(result) {
    if (!IsAddress(source)) {
      folder_ = source;
      return;
    }
    scratch_.emplace();
    folder_ = scratch_->Make("served");
    base_ = source.back() == '/' ? source : source + "/";
    result.fetched_from = base_;
    transfer_ = MakeHttpTransfer();
  }

  // The file `name` in the folder; fetched first from an address, at most
  // `limit` bytes as the launcher takes it. False (with a problem line) when
  // it cannot be fetched.
  bool Fetch(const std::string& name, std::uint64_t limit, const std::string& update) {
    if (!transfer_) return true;
    try {
      core::DownloadOptions options;
      options.limit = limit;
      core::DownloadFile(*transfer_, Services(), core::FileUrl(base_, name), Path(name), options);
      return true;
    } catch (const Failure& failure) {
      result_.problems.push_back(
          {name, "", update + "cannot be fetched from " + core::FileUrl(base_, name) + ": " + failure.what(), false});
      return false;
    }
  }

  std::string Path(const std::string& name) const { return InFolder(folder_, name); }
  const std::string& folder() const { return folder_; }

 private:
  ServedCheckResult& result_;
  std::optional<ScratchFolder> scratch_;
  std::string folder_;
  std::string base_;
  std::unique_ptr<HttpTransfer> transfer_;
};

std::string ReadOrEmpty(const std::string& path, std::uint64_t limit) {
  try {
    return ReadWholeFile(path, limit);
  } catch (const Failure&) {
    return {};
  }
}

}  // namespace

bool IsAddress(const std::string& source) {
  return source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0;
}

ServedCheckResult CheckServed(const std::string& source, const ServedCheckOptions& options) {
  ServedCheckResult result;
  auto add = [&result](const std::string& file, const std::string& what) {
    result.problems.push_back({file, "", what, false});
  };
  Source served(source, result);
  const std::string manifest_name = core::kManifestFileName, signature_name = core::kSignatureFileName;
  // As a launcher's first start gathers and judges it (nothing kept yet): the
  // manifest, its signature and, when it names one, the keys file, as one snapshot.
  core::Manifest manifest;
  trust::Snapshot snapshot;
  try {
    snapshot = trust::GatherSnapshot(
        [&](const std::string& name, std::size_t limit) {
          // The problem line is written where the fetch fails.
          if (!served.Fetch(name, limit, "")) Raise(ErrorKind::Network, name + " cannot be fetched");
          return ReadOrEmpty(served.Path(name), limit);
        },
        manifest);
  } catch (const Failure&) {
    return result;
  }
  const trust::TrustResult judged = trust::CheckSnapshot(snapshot, options.roots, {}, UtcNow());
  if (judged.verdict != trust::Verdict::Trusted) {
    // The real cause and its file (tools/publish/trust_rules.h).
    std::optional<std::string> expected_manifest, expected_signature;
    if (!options.expected_folder.empty()) {
      expected_manifest = ReadOrEmpty(InFolder(options.expected_folder, manifest_name), core::kMaxManifestBytes);
      expected_signature = ReadOrEmpty(InFolder(options.expected_folder, signature_name), core::kSignatureSize + 1);
    }
    result.problems.push_back(RefusalProblem(judged, snapshot, options.roots, expected_manifest, expected_signature));
    return result;
  }
  if (!options.expected_folder.empty()) {
    const std::string expected_path = InFolder(options.expected_folder, manifest_name);
    if (manifest.bytes() != ReadOrEmpty(expected_path, core::kMaxManifestBytes))
      add(manifest_name, "not the manifest published in " + options.expected_folder +
                             " (a stale or changed copy): players would not get that release");
  }
  if (!options.status_token.empty() && manifest.Status() != options.status_token)
    add(manifest_name, "status \"" + manifest.Status() + "\" where launchers expect \"" + options.status_token +
                           "\": " + kServerError);
  unsigned latest = 0;
  try {
    latest = manifest.LatestVersion();
  } catch (const Failure& failure) {
    add(manifest_name, std::string("\"Atualizacoes\" is no update number (") + failure.what() + "): " + kServerError);
    return result;
  }
  result.updates = latest;
  unsigned last = latest;  // the archives published ahead are checked as the others
  try {
    result.upcoming = manifest.Upcoming();
    if (!result.upcoming.empty()) last = result.upcoming.back().number;
  } catch (const Failure& failure) {
    add(manifest_name, std::string("the updates published ahead are unusable (") + failure.what() +
                           "): launchers fetch none of them ahead and never apply them");
  }

  std::vector<std::string> whole;  // the archives that are what the manifest signed
  for (unsigned n = 1; n <= last; ++n) {
    const std::string update = "update " + std::to_string(n) + ": ";
    const std::string name = manifest.ArchiveName(n);
    if (!core::IsSafeArchiveName(name)) {
      add(name.empty() ? manifest_name : name, update + "an archive name the launcher refuses: " + kServerError);
      continue;
    }
    core::ArchiveExpectation expected;
    try {
      expected = manifest.Expectation(n);
    } catch (const Failure& failure) {
      add(name, update + failure.what() + ": " + kServerError);
      continue;
    }
    if (!served.Fetch(name, expected.size, update)) continue;
    try {
      trust::CheckArchive(served.Path(name), expected);
    } catch (const Failure& failure) {
      add(name, update + failure.what() + ": launchers refuse it (an archive changed after publishing, or a stale "
                                          "manifest)");
      continue;
    }
    whole.push_back(name);
  }
  // Every archive served under the signed list was published: each is judged
  // as when it was (the launcher's files an earlier publish let through).
  CheckOptions archives = options.archives;
  archives.published = whole;
  const std::vector<Problem> found = CheckArchives(archive::ActiveLibrary(), served.folder(), whole, archives);
  result.problems.insert(result.problems.end(), found.begin(), found.end());
  return result;
}

}  // namespace qlx::publish
