// The check of a new launcher an update brings (qlx-publish --new-launcher):
// a program that fetches from none of the addresses this folder is served at,
// or trusts none of the keys it is signed with, would take the players' name
// and never update again. Read from the program's file without running it
// (either platform's program, on either platform): the settings block the
// build keeps in it (core/update_key.h.in, kSettingsBlock).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/publish/archive_check.h"

namespace qlx::publish {

// What a launcher's build fetches from and trusts.
struct LauncherSettings {
  std::vector<std::string> addresses;  // the update addresses, in order
  std::vector<std::string> root_keys;  // PEM, each as the build holds it
  unsigned threshold = 1;
};

// The settings block of the program file `bytes`: nullopt when it holds none,
// or several that differ (a file that is not one launcher build).
std::optional<LauncherSettings> ReadLauncherSettings(const std::string& bytes);

// Where the players' launchers reach this folder now, for the comparison.
struct CurrentAddresses {
  std::vector<std::string> addresses;
  std::string what;  // how the operator reads it: "this qlx-publish's build settings (...)"
};

// The addresses of the launcher this qlx-publish was built with (its build's
// settings, QLX_UPDATE_BASE_URL: a release package pairs the tools with the
// launcher the players run) and the mirror list the folder's manifest will
// carry: `mirrors` when given (--mirror), else those of the folder's manifest.
CurrentAddresses OperatorsAddresses(const std::string& folder, const std::optional<std::vector<std::string>>& mirrors);

// For the last archive (in update order) that brings each platform's program
// at the top of the game folder: its program is extracted to a scratch folder
// and refused when its settings cannot be read, when it shares no address
// with `current`, or when it would not trust a manifest of `folder` signed by
// `signing_public_pem` (the signing key must be one of its root keys with a
// threshold of 1 or, when the folder holds a keys file, enough of its root
// keys must have signed that file). `accepted` gets one line per program that
// passes, saying what it was compared with.
std::vector<Problem> CheckNewLaunchers(const std::string& folder, const std::string& signing_public_pem,
                                       const CurrentAddresses& current, std::vector<std::string>& accepted);

}  // namespace qlx::publish
