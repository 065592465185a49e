/*
 * Reads the settings block that a launcher build carries in its program file (update addresses,
 * threshold and PEM root keys) and checks the launchers that update archives bring.
 * CheckNewLaunchers walks the folder's archives in update order through the active archive
 * library. It extracts each top-level program entry into a scratch subfolder, and a later archive
 * replaces an earlier one for the same program name. It then parses that program's settings with
 * ReadLauncherSettings, compares its addresses with those OperatorsAddresses collected, and asks
 * Distrust whether it would accept a manifest of the folder signed by the given key. Refusals go
 * into the returned problems, and programs that pass get a line in `accepted`.
 */
#include "tools/publish/launcher_check.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>

#include "archive/rar_library.h"
#include "archive/safe_destination.h"
#include "core/build_config.h"
#include "core/manifest.h"
#include "core/program_folder.h"
#include "platform/crypto.h"
#include "platform/failure.h"
#include "platform/file_read.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/pem.h"
#include "tools/publish/publish.h"
#include "tools/publish/scratch_folder.h"

namespace qlx::publish {

namespace {

// The markers are spelt in two parts here so that this program's own file
// never holds a whole one.
const std::string& BeginMarker() {
  // The begin marker ends with a newline, so the block's text starts on the line after it; the end
  // marker has none and may follow any text.
  static const std::string marker = std::string("QLX-LAUNCHER-SETTINGS-") + "BEGIN\n";
  return marker;
}
const std::string& EndMarker() {
  static const std::string marker = std::string("QLX-LAUNCHER-SETTINGS-") + "END";
  return marker;
}

// Splits on ';' and drops empty pieces, so "a;;b;" gives {"a", "b"}. The loop runs while start <=
// size, so a last piece with no ';' after it is still taken.
std::vector<std::string> SplitAddresses(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(';', start), list.size());
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string Joined(const std::vector<std::string>& items) {
  // Empty lists read as "none" in the messages rather than as an empty pair of brackets.
  if (items.empty()) return "none";
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// A view of the string's own bytes, with no copy: it is valid only while `text` lives and is
// unchanged.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Why a program with `settings` would not trust a manifest of `folder` signed
// by `signing_pem`; empty when it would.
std::string Distrust(const LauncherSettings& settings, const std::string& folder, const std::string& signing_pem) {
  // A build with no root keys checks no signature, so no folder's signatures can matter to it.
  if (settings.root_keys.empty()) return "it is a build that checks no signature (unsigned)";
  const std::string keys_path = InFolder(folder, core::kKeysFileName);
  const std::string signatures_path = InFolder(folder, core::kKeysSignatureFileName);
  const std::string count = std::to_string(settings.root_keys.size()) + " root key(s), threshold " +
                            std::to_string(settings.threshold);
  std::error_code ec;
  // The error_code overload makes an unreadable path count as no keys file rather than throwing.
  if (std::filesystem::is_regular_file(NativePath(keys_path), ec)) {
    std::string keys, signatures;
    try {
      keys = ReadWholeFile(keys_path);
      signatures = ReadWholeFile(signatures_path);
    } catch (const Failure&) {
      // A failure to read either file is reported this way.
      return "this folder's keys file " + std::string(core::kKeysFileName) + " has no signatures beside it";
    }
    unsigned signed_by = 0;
    for (const std::string& root : settings.root_keys) {
      // Signatures are read as consecutive kSignatureSize slices, and trailing bytes shorter than
      // a slice are ignored.
      for (std::size_t at = 0; at + core::kSignatureSize <= signatures.size(); at += core::kSignatureSize) {
        bool verified = false;
        try {
          verified = VerifyP256Signature(Bytes(keys), Bytes(signatures.substr(at, core::kSignatureSize)), root);
        } catch (const Failure&) {
          // a root the build holds that is no P-256 key verifies nothing
        }
        if (verified) {
          ++signed_by;
          // Each root is counted once at most: with roots A and B, threshold 2, and slices signed
          // by A, A and B, signed_by ends at 2 and the folder is trusted.
          break;
        }
      }
    }
    if (signed_by >= settings.threshold) return {};
    return "only " + std::to_string(signed_by) + " of its " + count + " signed this folder's keys file " +
           core::kKeysFileName;
  }
  // With no keys file, only a build whose threshold is 1 can trust a manifest signed directly by
  // one of its root keys.
  if (settings.threshold != 1) return "its " + count + " need a keys file, and this folder has none";
  // The keys are compared by what PemBase64 extracts rather than by their whole PEM text; if the
  // signing key yields nothing, no root matches.
  const std::optional<std::string> signing = PemBase64(signing_pem);
  for (const std::string& root : settings.root_keys)
    if (signing && PemBase64(root) == signing) return {};
  return "the key signing this folder is none of its " + count;
}

}  // namespace

std::optional<LauncherSettings> ReadLauncherSettings(const std::string& bytes) {
  std::optional<std::string> block;
  // Every begin marker is visited, and each one needs an end marker after it, or the whole file is
  // refused.
  for (std::size_t at = bytes.find(BeginMarker()); at != std::string::npos;
       at = bytes.find(BeginMarker(), at + 1)) {
    const std::size_t end = bytes.find(EndMarker(), at);
    if (end == std::string::npos) return std::nullopt;
    const std::string text = bytes.substr(at + BeginMarker().size(), end - at - BeginMarker().size());
    // The same block may stand twice (the build's debugging data): never two that differ.
    if (block && *block != text) return std::nullopt;
    block = text;
  }
  if (!block) return std::nullopt;
  LauncherSettings settings;
  std::size_t line_start = 0;
  while (line_start < block->size()) {
    std::size_t line_end = block->find('\n', line_start);
    if (line_end == std::string::npos) line_end = block->size();
    const std::string line = block->substr(line_start, line_end - line_start);
    // "address=" is 8 characters long. Each such line adds an address, in file order.
    if (line.rfind("address=", 0) == 0) settings.addresses.push_back(line.substr(8));
    if (line.rfind("threshold=", 0) == 0) {
      // The threshold must parse within 255 and be nonzero, or the whole settings are refused. A
      // later threshold line overrides an earlier one.
      const std::optional<std::uint64_t> n = ParseCount(line.substr(10), 255);
      if (!n || *n == 0) return std::nullopt;
      settings.threshold = static_cast<unsigned>(*n);
    }
    // Past the last line, line_end + 1 exceeds the block's size and the loop ends.
    line_start = line_end + 1;
  }
  const std::string begin_key = "-----BEGIN PUBLIC KEY-----";
  // PEM keys span several lines, so they are found anywhere in the block rather than line by line.
  // Each is stored as PemText of its extracted base64.
  for (std::size_t at = block->find(begin_key); at != std::string::npos; at = block->find(begin_key, at + 1)) {
    const std::optional<std::string> base64 = PemBase64(std::string_view(*block).substr(at));
    if (!base64) return std::nullopt;
    settings.root_keys.push_back(PemText(*base64));
  }
  // A block without any address line is treated as no settings at all.
  if (settings.addresses.empty()) return std::nullopt;
  return settings;
}

CurrentAddresses OperatorsAddresses(const std::string& folder,
                                    const std::optional<std::vector<std::string>>& given_mirrors) {
  std::vector<std::string> mirrors;
  // Mirrors given on the command line replace the manifest's. A missing or unreadable manifest
  // gives none.
  if (given_mirrors) {
    mirrors = *given_mirrors;
  } else {
    try {
      mirrors = core::Manifest(ReadWholeFile(InFolder(folder, core::kManifestFileName))).Mirrors();
    } catch (const Failure&) {
      // no manifest yet: no mirrors
    }
  }
  CurrentAddresses current;
  // The build's addresses come first and the mirrors follow. `what` names the two sources
  // separately, for the messages.
  current.addresses = SplitAddresses(build::kUpdateBaseUrl);
  current.what = "this qlx-publish's build settings (" + Joined(current.addresses) + ") and the manifest's mirrors (" +
                 Joined(mirrors) + ")";
  current.addresses.insert(current.addresses.end(), mirrors.begin(), mirrors.end());
  return current;
}

std::vector<Problem> CheckNewLaunchers(const std::string& folder, const std::string& signing_public_pem,
                                       const CurrentAddresses& current, std::vector<std::string>& accepted) {
  archive::Library& library = archive::ActiveLibrary();
  // Each archive gets its own subfolder "a1", "a2", and so on, so extractions from different
  // archives never share a path.
  const ScratchFolder scratch;
  struct Found {
    std::string archive;
    std::string entry;
    std::string path;
  };
  // ListArchives returns update order, so a later archive's entry overwrites the map slot and only
  // the last one brought for each program is checked.
  std::map<std::string, Found> programs;  // by the program's name, the last archive's
  std::vector<Problem> problems;
  int count = 0;
  for (const std::string& name : ListArchives(folder)) {
    const std::string into = scratch.Make("a" + std::to_string(++count));
    archive::ArchiveInfo info;
    void* handle = library.OpenArchive({InFolder(folder, name), archive::RAR_OM_EXTRACT, nullptr}, info);
    // An archive that fails to open is passed over silently here.
    if (info.result != 0) continue;  // the archive check says why
    archive::EntryHeader header;
    while (library.ReadHeader(handle, header) == archive::ERAR_SUCCESS) {
      const std::vector<std::string> parts = archive::EntryNameComponents(header.name);
      std::string program;
      // Only a single-component entry name, at the top of the game folder, that NamesEqual matches
      // to a known program name counts.
      for (const char* own : core::kProgramNames)
        if (parts.size() == 1 && NamesEqual(parts.front(), own)) program = own;
      // Directories and redirection entries are never extracted, even under a program's name.
      const bool file = (header.flags & archive::RHDF_DIRECTORY) == 0 && header.redirection == archive::Redirection::None;
      if (program.empty() || !file) {
        // Each header must be skipped or extracted before the next ReadHeader; a failure ends the
        // reading of this archive.
        if (library.ProcessFile(handle, archive::RAR_SKIP, "", "") != archive::ERAR_SUCCESS) break;
        continue;
      }
      const std::string path = InFolder(into, program);
      // The program is written under its canonical name, whatever the letter case of the entry's
      // name.
      if (library.ProcessFile(handle, archive::RAR_EXTRACT, into, path) != archive::ERAR_SUCCESS) break;
      programs[program] = {name, header.name, path};
    }
    library.CloseArchive(handle);
  }
  for (const auto& [program, found] : programs) {
    const std::optional<LauncherSettings> settings = ReadLauncherSettings(ReadWholeFile(found.path));
    if (!settings) {
      problems.push_back({found.archive, found.entry,
                          "no launcher's settings can be read from it (not a launcher of this project's builds)", false});
      continue;
    }
    // Exact string matches, kept in the launcher's order; an address listed twice in either list
    // can appear twice here.
    std::vector<std::string> shared;
    for (const std::string& address : settings->addresses)
      for (const std::string& now : current.addresses)
        if (address == now) shared.push_back(address);
    if (shared.empty()) {
      problems.push_back({found.archive, found.entry,
                          "it fetches from " + Joined(settings->addresses) + ", none of the addresses of " +
                              current.what + ": players who take it would never reach this folder again",
                          false});
    }
    // Both checks always run, so one program can yield two problems.
    const std::string distrust = Distrust(*settings, folder, signing_public_pem);
    if (!distrust.empty()) {
      problems.push_back({found.archive, found.entry,
                          "it would trust no manifest of this folder: " + distrust +
                              ": players who take it would never update again",
                          false});
    }
    // Only a program that passes both checks is accepted.
    if (!shared.empty() && distrust.empty())
      accepted.push_back(found.archive + ": \"" + found.entry + "\": fetches from " + Joined(shared) + " as " +
                         current.what + " do, and trusts the key signing this folder");
  }
  return problems;
}

}  // namespace qlx::publish
