// A game folder, a loopback server that publishes updates (signed or not), and
// program starts of the launcher against them: what the tests of the update
// run's failures and of resumed downloads share. Update n installs game.dat
// holding "update n".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "core/ini_file.h"
#include "core/launcher.h"
#include "core/program_folder.h"
#include "core/run_endings.h"
#include "core/update_run.h"
#include "core/update_trust.h"
#include "platform/crypto.h"
#include "platform/http_transfer.h"
#include "tests/support/fake_runtime.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_dir.h"
#include "tests/trust/tls_site.h"
#include "tools/mkrar/mkrar.h"
#include "platform/shared_library.h"
#include "tests/support/test_signer.h"
#include "core/manifest.h"

namespace qlx::test {

using namespace std::chrono_literals;

inline const std::string kConfig = "[INFO]\r\nVersao=1\r\n";

// Bytes that no compression or pattern makes shorter.
inline std::string Noise(std::size_t size, std::uint32_t seed = 2463534242u) {
  std::string s(size, '\0');
  std::uint32_t x = seed | 1u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// What the launcher meets, and what it lives in. Update n installs game.dat
// holding "update n".
class World {
 public:
  World(const std::string& folder, bool signing) : folder_(folder), signing_(signing), rt(folder) {
    settings.request_timeout = 2s;
    settings.connect_timeout = 2s;
    settings.min_progress_window = 300ms;  // at least 1024 bytes in each 300 ms of waiting
    base_url = server.Url("/updateqlx/");
    SetArchives({"u1.rar"});
    WriteFile(Path("Config.ini"), kConfig);
    rt.on_pump = [this] { OnPump(); };
  }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  const std::string& folder() const { return folder_; }
  bool signing() const { return signing_; }

  // The updates on the server, by archive name; `padding` bytes of noise make
  // an archive that large (store-only, so the archive is a little larger).
  // `salt` makes the padding differ (another build of the same updates).
  void SetArchives(const std::vector<std::string>& names, std::size_t padding = 0, std::uint32_t salt = 0) {
    archives.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string made = scratch / ("a" + std::to_string(++made_));
      std::vector<mkrar::Entry> entries = {mkrar::Entry::File("game.dat", "update " + std::to_string(i + 1))};
      if (padding > 0) entries.push_back(mkrar::Entry::File("padding.bin", Noise(padding, 2463534242u + salt)));
      padded = padding > 0;
      mkrar::WriteArchive(made, entries);
      archives.emplace_back(names[i], ReadFile(made));
    }
  }

  // The manifest naming `archives` (with sizes and digests in a signing
  // build), and its signature.
  std::string Manifest() const {
    if (!signing_) {
      std::string m = "[Status]\r\nNome=" + std::string(build::kStatusToken) + "\r\n[Arquivos]\r\nAtualizacoes=" +
                      std::to_string(archives.size()) + "\r\n";
      for (std::size_t i = 0; i < archives.size(); ++i)
        m += "Atualizacao" + std::to_string(i + 1) + "=" + archives[i].first + "\r\n";
      if (!mirrors.empty()) m += "[Servidores]\r\n";
      for (std::size_t i = 0; i < mirrors.size(); ++i) m += core::MirrorKey(static_cast<unsigned>(i + 1)) + "=" + mirrors[i] + "\r\n";
      return m;
    }
    std::vector<core::PublishedArchive> listed;
    for (const auto& [name, bytes] : archives) {
      Sha256Hasher hash;
      hash.Update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      listed.push_back({name, bytes.size(), hash.Final()});
    }
    core::Freshness fresh = Fresh(sequence);
    if (expired) fresh.expires = UtcNow() - 2 * 86400;
    return core::ManifestText(build::kStatusToken, listed, fresh, mirrors);
  }
  std::string Signature(const std::string& manifest) const { return key().Sign(manifest); }

  // Scripts one start: the manifest, its signature in a signing build, and
  // (when `with_archives`) every archive once, each as given or as it is.
  void Serve(bool with_archives = true, std::optional<Reply> manifest = {}, std::optional<Reply> signature = {},
             std::optional<Reply> archive = {}) {
    const std::string text = Manifest();
    server.Expect("/updateqlx/Atualizar.txt", manifest.value_or(Reply::Ok(text)));
    if (signing_) server.Expect("/updateqlx/Atualizar.txt.sig", signature.value_or(Reply::Ok(Signature(text))));
    if (!with_archives) return;
    for (std::size_t i = 0; i < archives.size(); ++i) {
      Reply reply = (i == 0 && archive) ? *archive : Reply::Ok(archives[i].second);
      server.Expect("/updateqlx/" + archives[i].first, reply);
    }
  }
  // The second start's server when the first left nothing to do or to resume.
  void ServeNothingPending() { Serve(false); }

  // One program start with a fresh headless window; the exit code when the
  // program ended.
  std::optional<int> Start() {
    qlx::core::RunSettings run;
    run.base_url = base_url;
    run.public_key = signing_ ? key().public_pem() : std::string();
    rt.boxes.clear();
    window = std::make_unique<RecordingWindow>(MakeHttpTransfer(settings));
    seen_request_ = false;
    visible_at_first_request = std::nullopt;
    return window->Start(run);
  }
  bool UpdateDone() const { return window && window->update_done(); }

  std::string Versao() const { return qlx::core::ReadIni(Path("Config.ini"), "INFO", "Versao"); }

  // Everything in the game folder, relative, folders ending in '/', but the
  // RAR library that the installation itself holds (Windows: ProvideRarLibrary)
  // and, in a signing build, what the launcher keeps of the lists it trusted
  // (Confianca.ini: the signed run's tests hold it to what it must say).
  std::set<std::string> Files() const {
    std::set<std::string> out;
    const std::filesystem::path root = FsPath(folder_);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::u8string relative = std::filesystem::relative(e.path(), root).generic_u8string();
      std::string rel(relative.begin(), relative.end());
      if (e.is_directory() && !e.is_symlink()) rel += "/";
      const auto& libraries = UnrarLibraryNames();
      if (std::find(libraries.begin(), libraries.end(), rel) != libraries.end()) continue;
      if (signing_ && rel == qlx::core::kKeptTrustFile) continue;
      out.insert(rel);
    }
    return out;
  }

  static const TestSigner& key() {
    static const TestSigner signer;
    return signer;
  }

  TempDir scratch{"qlx-scenario-site"};
  TempDir outside{"qlx-scenario-outside"};  // a place the launcher must never write to
  std::string base_url;
  std::uint64_t sequence = 1;         // of the signed manifest
  bool expired = false;               // the signed manifest expired two days ago
  std::vector<std::string> mirrors;  // the manifest lists

  HttpSettings settings;
  std::vector<std::pair<std::string, std::string>> archives;  // name, bytes
  bool padded = false;                                        // the archives install padding.bin too
  std::function<void()> on_pump;                            // a row's own act during a pump
  std::optional<bool> visible_at_first_request;             // the window, when the server was first asked

 private:
  void OnPump() {
    if (!seen_request_ && (!server.Requests().empty() || tls_asked())) {
      seen_request_ = true;
      bool caption = false;
      for (const auto& e : window->events) caption |= e == "update:Conectando-se ao Servidor de atualizações...";
      visible_at_first_request = window->visible && caption;
    }
    if (on_pump) on_pump();
  }
  bool tls_asked() const { return tls_used; }

  std::string folder_;
  bool signing_;
  int made_ = 0;
  bool seen_request_ = false;

 public:
  FakeRuntime rt;
  LoopbackHttpServer server;
  std::unique_ptr<RecordingWindow> window;
  TempDir tls_dir{"qlx-scenario-tls"};
  std::unique_ptr<TlsSite> tls;
  bool tls_used = false;  // the first request goes to the TLS site (its requests are not recorded)
};

}  // namespace qlx::test
