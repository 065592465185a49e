// What is live, at a glance: the summary of a published folder or of what an
// update address serves (qlx-check --summary), and of a keys file before a
// root-key holder signs it (qlx-keys sign).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest.h"

namespace qlx::publish {

// A key's fingerprint: "sha256:" and the SHA-256, in hex, of the one-line
// base64 of its PEM block (the key as the keys file writes it). The same key
// has the same fingerprint in every tool; by hand:
//   sed '/-----/d' KEY.pem | tr -d '\r\n' | sha256sum
std::string KeyFingerprint(std::string_view public_pem);

// "2027-01-13 03:40:00 UTC (30 days left)", or "(expired 2 days ago)".
std::string ExpiryText(std::int64_t expires, std::int64_t now);

// The keys file's version, expiry and signing keys (a fingerprint each), one
// line each, for a holder about to sign it.
std::vector<std::string> KeysFileLines(const core::KeysFile& keys, std::int64_t now);

// The summary of `source` (a folder, or an update address such as
// http://host/updateqlx/, whose files are fetched as a launcher fetches them):
// status and updates (name, size, SHA-256 each), sequence and expiry with the
// days left, the keys file's version, expiry, signing keys and which roots
// signed it, the key that signed the manifest, and the mirror list.
// `root_keys` (PEM; may be empty) are the launchers' root keys: they name the
// roots that signed the keys file, or the key that signed a manifest without
// one. Needs the runtime services installed for an address. Raises when the
// manifest cannot be had.
std::vector<std::string> SummaryLines(const std::string& source, const std::vector<std::string>& root_keys,
                                      std::int64_t now);

}  // namespace qlx::publish
