// Resume benchmark: an update of one 256 MiB archive from nginx on 127.0.0.1,
// run by the launcher's own update run (real transfer control, files, hashing
// and extraction; a headless window), for the signing and the unsigned
// launcher. Each round times:
//   whole    a start that downloads the archive from byte 0;
//   resumed  a start after one that the player closed at 90 % of the archive.
// The time of a download is that of the run's archive step: from the caption
// that names the archive to the caption of its extraction (a resumed signing
// run hashes the part on disk inside it). The bytes the server sent for the
// archive come from nginx's access log.
//
//   resume_bench <work folder> <port> [rounds] [nginx limit_rate, e.g. 50m]
//
// Prints, per launcher, the medians and their ratios beside the goals:
// transferred at most 11 % of the archive, and at most 0.2 x the time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "core/launcher.h"
#include "core/update_window.h"
#include "core/update_run.h"
#include "core/update_trust.h"
#include "platform/crypto.h"
#include "platform/file_hash.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"
#include "tests/e2e/desktop.h"
#include "tests/support/fake_runtime.h"
#include "tools/mkrar/mkrar.h"
#include "tools/publish/publish.h"
#include "tools/publish/signing.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kArchiveBytes = 256ull << 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The window as far as the run sees it: times the archive step from its
// captions, and ends the program once the archive's bar reaches `cut_at`.
class BenchWindow final : public qlx::core::UpdateWindow {
 public:
  void Show() override {}
  void ShowStatus(const std::string& text) override {
    if (text.rfind("Extraindo o Arquivo:", 0) == 0 && in_archive) {
      archive_end = Clock::now();
      in_archive = false;
    }
  }
  void ShowFileCount(const std::string&) override {}
  void HideFileCount() override {}
  void ShowCurrentArchive(const std::string& text) override {
    if (text.rfind("Aquivo atual: ", 0) == 0) {
      archive_start = Clock::now();
      in_archive = true;
    }
  }
  void CenterCurrentArchive() override {}
  void SetUpdatesTotal(std::int32_t) override {}
  void ShowUpdatesDone(std::int32_t) override {}
  void ShowDownloadShare(std::int32_t value) override {
    if (in_archive && cut_at && value >= *cut_at) qlx::Services().EndProgram(0);  // the player closes the window
  }
  void ShowPlayPicture() override { ok = true; }

  std::optional<int> cut_at;
  bool in_archive = false;
  bool ok = false;
  Clock::time_point archive_start{}, archive_end{};
};

struct RunResult {
  bool completed = false;
  double archive_seconds = 0;  // the archive step, when it ended
  double run_seconds = 0;
};

// One start of the launcher in `game`.
RunResult Start(const std::string& game, const std::string& base_url, const std::string& key, std::optional<int> cut_at) {
  qlx::test::FakeRuntime runtime(game);
  auto transfer = qlx::MakeHttpTransfer();
  BenchWindow window;
  window.cut_at = cut_at;
  qlx::core::RunSettings settings;
  settings.base_url = base_url;
  settings.public_key = key;
  qlx::core::UpdateRun run(runtime, *transfer, window, settings);
  RunResult result;
  const auto start = Clock::now();
  try {
    run.Main([&] { run.RunUpdate(); });
    result.completed = window.ok && runtime.boxes.empty();
  } catch (const qlx::ProgramEnded&) {
  }
  result.run_seconds = Seconds(Clock::now() - start);
  if (window.archive_end > window.archive_start) result.archive_seconds = Seconds(window.archive_end - window.archive_start);
  if (!runtime.boxes.empty()) std::fprintf(stderr, "told: %s\n", runtime.boxes.front().text.c_str());
  return result;
}

// The bytes nginx sent for the last request of the archive, from its access
// log ("combined": ... "GET /updateqlx/u1.rar HTTP/1.1" 206 12345 ...).
std::uint64_t LastArchiveBytes(const std::string& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line))
    if (line.find("/updateqlx/u1.rar") != std::string::npos) last = line;
  const auto quote = last.find("\" ");
  if (quote == std::string::npos) return 0;
  std::istringstream rest(last.substr(quote + 2));
  int status = 0;
  std::uint64_t bytes = 0;
  rest >> status >> bytes;
  return bytes;
}

void FreshGame(const std::string& game) {
  fs::remove_all(game);
  fs::create_directories(game);
  std::ofstream(game + "/Config.ini", std::ios::binary) << "[INFO]\r\nVersao=1\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: resume_bench <work folder> <port> [rounds] [limit_rate]\n");
    return 2;
  }
  const std::string work = argv[1];
  const int port = std::stoi(argv[2]);
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  const std::string rate = argc > 4 ? argv[4] : "";
  const std::string www = work + "/www/updateqlx";
  const std::string game = work + "/game";
  fs::create_directories(www);
  fs::create_directories(work + "/nginx");

  // The archive: 256 MiB that do not compress, stored; the manifest signed for it.
  {
    const std::string payload = work + "/payload.bin";
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::ofstream out(payload, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::uint64_t done = 0; done < kArchiveBytes; done += block.size()) {
      random.read(block.data(), static_cast<std::streamsize>(block.size()));
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  qlx::mkrar::WriteArchive(www + "/u1.rar", {qlx::mkrar::Entry::FileFrom("payload.bin", work + "/payload.bin")});
  fs::remove(work + "/payload.bin");
  const qlx::publish::KeyPair key = qlx::publish::GenerateKeyPair("");
  qlx::publish::PublishedArchive archive{"u1.rar", 0, {}};
  archive.sha256 = qlx::Sha256OfFile(www + "/u1.rar", &archive.size);
  const std::string manifest = qlx::publish::ManifestText(qlx::build::kStatusToken, {archive},
                                                            {1, qlx::publish::UtcNow() + 86400, std::nullopt});
  std::ofstream(www + "/Atualizar.txt", std::ios::binary) << manifest;
  const qlx::publish::Signature sig = qlx::publish::Signer::FromPem(key.private_pem, "").Sign(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()));
  std::ofstream(www + "/Atualizar.txt.sig", std::ios::binary).write(reinterpret_cast<const char*>(sig.data()), sig.size());

  std::string extra = "    sendfile on;";
  if (!rate.empty()) extra += "\n    limit_rate " + rate + ";";
  qlx::e2e::Nginx nginx(work + "/nginx", work + "/www", port, extra);
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port) + "/updateqlx/";

  std::printf("archive %.1f MiB from nginx on 127.0.0.1%s; %d rounds, medians\n",
              static_cast<double>(archive.size) / (1 << 20),
              rate.empty() ? "" : (" at limit_rate " + rate + "/s").c_str(), rounds);
  int status = 0;
  for (const bool signing : {true, false}) {
    const std::string launcher_key = signing ? key.public_pem : std::string();
    std::vector<double> whole, resumed, whole_run, resumed_run, sent_share;
    for (int round = 0; round < rounds; ++round) {
      FreshGame(game);
      const RunResult w = Start(game, base_url, launcher_key, std::nullopt);
      FreshGame(game);
      const RunResult cut = Start(game, base_url, launcher_key, 90);
      const std::uint64_t partial = fs::exists(game + "/u1.rar") ? fs::file_size(game + "/u1.rar") : 0;
      const RunResult r = Start(game, base_url, launcher_key, std::nullopt);
      const std::uint64_t sent = LastArchiveBytes(nginx.access_log());
      if (!w.completed || cut.completed || !r.completed) {
        std::fprintf(stderr, "round %d: a run did not end as it should\n", round);
        status = 1;
      }
      whole.push_back(w.archive_seconds);
      resumed.push_back(r.archive_seconds);
      whole_run.push_back(w.run_seconds);
      resumed_run.push_back(r.run_seconds);
      sent_share.push_back(static_cast<double>(sent) / static_cast<double>(archive.size));
      std::printf("  %s round %d: partial %.1f %%, sent %.1f %%, archive step %.3f s whole / %.3f s resumed\n",
                  signing ? "signing " : "unsigned", round + 1, 100.0 * partial / archive.size, 100.0 * sent_share.back(),
                  whole.back(), resumed.back());
    }
    const double time_ratio = Median(resumed) / Median(whole);
    const double share = Median(sent_share);
    std::printf("%s launcher: archive step whole %.3f s, resumed %.3f s: %.3f x (goal <= 0.2); "
                "sent %.1f %% of the archive (goal <= 11 %%); whole runs %.3f s, resumed runs %.3f s\n",
                signing ? "signing" : "unsigned", Median(whole), Median(resumed), time_ratio, 100.0 * share,
                Median(whole_run), Median(resumed_run));
  }
  fs::remove_all(game);
  return status;
}
