// What the operator's tools hold to so that what they write is what launchers
// trust (core/update_trust.h judges it): the root keys and threshold they judge
// with, the sequence a publish may write, the keys file a publish may sign
// against, and the line qlx-check prints for a refused snapshot, naming the
// cause and the file. Apart from the publishing flow (publish.cpp), which
// calls these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/manifest.h"
#include "core/update_trust.h"
#include "tools/publish/archive_check.h"

namespace qlx::publish {

// The text of each file of `paths` (key files, as --root names them).
std::vector<std::string> ReadKeyFiles(const std::vector<std::string>& paths);

// The launchers' root keys and threshold as a tool is told them: the PEM
// texts `root_pems` (read from the files `root_names`, named in refusals) and
// `threshold`. With one root the threshold may be left out (1); with several
// it must be given: a default would make a keys file that launchers needing
// more roots refuse. Without roots: those built into this program with the
// launcher (QLX_UPDATE_PUBLIC_KEY, QLX_EXTRA_ROOT_KEYS, QLX_ROOT_THRESHOLD),
// and its threshold unless one is given. Raises InvalidProcedureCall for a
// threshold of 0 or above the number of roots, a missing threshold, a root
// that is no P-256 public key, and one key given twice (told apart by the key,
// not the text: its base64 on one line is the same root).
trust::RootKeys LaunchersRoots(const std::vector<std::string>& root_pems, const std::vector<std::string>& root_names,
                               std::optional<std::uint64_t> threshold);

// The sequence of the manifest a publish writes into a folder whose manifest
// is `before` (at `manifest_path`), for the keys file version `keys_version`
// (none: a root key signs the manifest itself, version 0), `given` by the
// operator or by default the next. The sequence counts the manifests of one
// keys file: under a newer keys file than `before`'s it starts again (1 by
// default, any given one); under the same one it must rise. Raises
// InvalidProcedureCall, naming the way out, for a sequence above kMaxCount
// (launchers read none: the next after kMaxCount needs a newer keys file), a
// sequence not above `before`'s under the same keys file, and a keys file
// older than the one `before` names (players who took it refuse the manifest).
std::uint64_t PublishSequence(const std::optional<core::Manifest>& before, const std::string& manifest_path,
                              std::optional<std::uint64_t> keys_version, std::optional<std::uint64_t> given);

// Checks the keys file of `folder` (its bytes `keys_bytes`; its root
// signatures beside it, Chaves.txt.sig) before a manifest is signed against
// it with the key whose public half is `signer_pem`, at the time `now`.
// Returns its version, and in `warnings` a line when it expires within 30
// days. Raises, so that nothing is written, when launchers would refuse every
// manifest signed against it: not a keys file they read (BadManifest), not
// signed by `roots.threshold` different roots, past its expiry, or not naming
// the signing key (Verification); each message names the file and what to do.
std::uint64_t CheckKeysFileBeforeSigning(const std::string& folder, const std::string& keys_bytes,
                                         const std::string& signer_pem, const trust::RootKeys& roots, std::int64_t now,
                                         std::vector<std::string>& warnings);

// The problem line for a snapshot the launchers refuse (`result` as
// CheckSnapshot gave it with nothing kept), naming the real cause and the
// file. `expected_manifest` and `expected_signature`, when a published folder
// is given to compare with, tell a cache's mixed pair apart from a bad
// signature.
Problem RefusalProblem(const trust::TrustResult& result, const trust::Snapshot& snapshot, const trust::RootKeys& roots,
                       const std::optional<std::string>& expected_manifest,
                       const std::optional<std::string>& expected_signature);

}  // namespace qlx::publish
