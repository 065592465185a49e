#include "core/update_run.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/build_config.h"
#include "core/download.h"
#include "core/ini_file.h"
#include "core/launcher.h"
#include "archive/extract.h"
#include "core/numbers.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "core/update_trust.h"

namespace qlx::core {

namespace {

constexpr const char* kOldLauncher = "Tirvalo Valkren Launcher.exe";
constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

// The run's failure rule: a failure raised inside a step abandons the rest of
// that step and the run goes on with the next one. Ending the program is not a
// failure and passes through untouched. Returns whether the step completed.
template <typename Fn>
bool Step(Fn&& body) {
  try {
    body();
    return true;
  } catch (const qlx::Failure&) {
    return false;
  }
}

// The address of a file under the update folder. Bytes that cannot stand in a
// URL path (a blank, '#', '%', non-ASCII) are percent-encoded so the request
// names exactly that file.
std::string FileUrl(const std::string& name) {
  static const char* kHex = "0123456789ABCDEF";
  std::string url = UpdateBaseUrl;
  for (unsigned char c : name) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~!$&'()*+,;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

// Wrong status, or a manifest that cannot be used: the local copy goes, the
// player is told, and the program ends at once.
[[noreturn]] void EndWithServerError(const std::string& manifest) {
  Step([&] { qlx::Services().DeleteFile(manifest); });
  qlx::Services().MessageBox(kServerError, qlx::MsgIcon::Critical);
  qlx::Services().EndProgram(0);
  std::abort();  // not reached
}

// An update that could not be downloaded or extracted: nothing is recorded for
// it, no later update is applied, and the next start tries it again. The
// message is the extraction's own when it has one.
[[noreturn]] void EndIncomplete(const std::string& message = kUpdateIncomplete) {
  qlx::Services().MessageBox(message, qlx::MsgIcon::Critical);
  CloseLauncher();
}

}  // namespace

bool IsSafeArchiveName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  if (name.find("..") != std::string::npos) return false;
  for (const char* own : {kConfigFile, kManifestCopy, kGameExecutable})
    if (qlx::NamesEqual(name, own)) return false;
  return true;
}

void RunUpdate() {
  const std::string manifest = ProgramFile(kManifestCopy);
  const std::string config = ProgramFile(kConfigFile);
  std::uint8_t latest = 0;

  // Fetch and check the manifest.
  // A manifest names at most 255 archives: far below the cap. A larger answer
  // is not a manifest, and is not kept to be read whole into memory.
  Step([&] {
    std::uint64_t received = 0;
    try {
      DownloadFile(FileUrl("Atualizar.txt"), manifest, [&](std::span<const std::uint8_t> bytes) {
        received += bytes.size();
        if (received > kMaxManifestBytes) qlx::Raise(qlx::ErrorKind::BadManifest, "the manifest is too large");
      });
    } catch (const qlx::Failure& failure) {
      if (failure.kind() == qlx::ErrorKind::BadManifest) qlx::Services().DeleteFile(manifest);
      throw;
    }
  });
  Step([&] { FetchManifestSignature(); });  // a signing build only
  Step([&] { Window().MakeVisible(); });
  Step([&] { Window().SetUpdateCaption("Conectando-se ao Servidor de atualizações..."); });
  Step([&] { latest = static_cast<std::uint8_t>(ReadVersion(2)); });
  bool status_ok = false;
  // A signing build trusts the manifest only with a valid signature.
  Step([&] {
    status_ok = ManifestSignatureValid() &&
                qlx::core::ReadIni(manifest, "Status", "Nome") == qlx::build::kStatusToken;
  });
  if (!status_ok) EndWithServerError(manifest);

  // Decide.
  if (LocalVersion == 0) LocalVersion = 1;
  if (static_cast<int>(LocalVersion) == static_cast<int>(latest) + 1) {
    Step([&] { Window().SetStatsVisible(false); });
    Step([&] { Window().SetArqCentered(); });
    Step([&] { Window().SetArqCaption("Não há atualizações disponíveis!"); });
    Step([&] { Window().SetUpdateCaption("Jogo atualizado!"); });
    Step([&] { Window().SetProgressBar2Max(1); });
    Step([&] { Window().SetProgressBar2Value(1); });
    Step([&] { qlx::Services().DeleteFile(manifest); });
    UpdateDone = true;
    Step([&] { Window().ShowOK(); });
    return;
  }

  // Updates pending. The count is unsigned 8-bit: with the installation ahead
  // of the server the subtraction fails and the bar keeps its maximum.
  Step([&] {
    if (LocalVersion > latest) qlx::Raise(qlx::ErrorKind::Overflow, "installation ahead of the server");
    Window().SetProgressBar2Max(static_cast<std::int32_t>(latest - LocalVersion) + 1);
  });
  Step([&] { Window().SetProgressBar2Value(0); });

  // Update numbers count in unsigned 8 bits: the loops end after 255.
  for (int n = LocalVersion; n <= latest; ++n) {
    UpdateFiles[n] = qlx::core::ReadIni(manifest, "Arquivos", "Atualizacao" + std::to_string(n));
    if (n == 255) break;
  }
  // A name that could reach outside the program folder makes the manifest unusable.
  for (int n = LocalVersion; n <= latest; ++n) {
    if (!IsSafeArchiveName(UpdateFiles[n])) EndWithServerError(manifest);
    if (n == 255) break;
  }
  // A signing build needs each pending archive's size and digest.
  if (!Step([&] { ReadArchiveDigests(LocalVersion, latest); })) EndWithServerError(manifest);
  Step([&] { qlx::Services().DeleteFile(manifest); });
  Step([&] { qlx::Services().DeleteFile(ProgramFile(kOldLauncher)); });

  for (int n = LocalVersion; n <= latest; ++n) {
    const std::string& name = UpdateFiles[n];
    const std::string archive = ProgramFile(name);
    std::uint8_t shown = 0;
    Step([&] { Window().SetUpdateCaption("Baixando Atualizações..."); });
    Step([&] { shown = qlx::NarrowU8(qlx::LeadingNumber(qlx::core::ReadIni(config, "INFO", "Versao"))); });
    Step([&] { Window().SetStatsCaption("Baixando arquivo: " + std::to_string(shown) + "/" + std::to_string(latest)); });
    Step([&] { Window().SetArqCaption("Aquivo atual: " + name); });
    // An archive that is not the signed one counts as a failed download.
    if (!Step([&] {
          ArchiveCheck check(static_cast<unsigned>(n));
          DownloadFile(FileUrl(name), archive, [&](std::span<const std::uint8_t> bytes) { check.Add(bytes); });
          check.Check(archive);
        }))
      EndIncomplete();
    Step([&] { Window().SetUpdateCaption("Extraindo o Arquivo:" + name); });
    Step([&] { Window().SetProgressBar2Value(Window().ProgressBar2Value() + 1); });
    std::string failed = kUpdateIncomplete;
    if (!Step([&] {
          try {
            qlx::archive::ExtractArchive(qlx::archive::kModeExtract, archive, "");
          } catch (const qlx::archive::ExtractionFailure& f) {
            failed = f.message();
            throw;
          }
        }))
      EndIncomplete(failed);
    // The archive goes before the update is recorded: an interruption in
    // between applies the update once more instead of leaving the archive behind.
    Step([&] { qlx::Services().DeleteFile(archive); });
    Step([&] { qlx::core::WriteIni(config, "INFO", "Versao", std::to_string(n + 1)); });
    if (n == 255) break;
  }

  Step([&] { Window().SetStatsVisible(false); });
  Step([&] { Window().SetArqCentered(); });
  Step([&] { Window().SetArqCaption("A atualização está concluida."); });
  Step([&] { Window().SetUpdateCaption("Jogo atualizado!"); });
  UpdateDone = true;
  Step([&] { Window().ShowOK(); });
}

}  // namespace qlx::core
