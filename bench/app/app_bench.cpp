// The whole launcher at work: it updates a demo game folder with 4 archives
// (256 MiB in all) from nginx on 127.0.0.1, under Xvfb + openbox, beside
// `curl -o` plus `bsdtar -xf` of the same archives one after the other. Then
// the start-up time to the window shown when the installation is current.
// Prints the figures; asserts nothing (see bench/app/run.sh for the goals).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "tests/e2e/desktop.h"

namespace fs = std::filesystem;
using namespace qlx::e2e;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kArchives = 4;
constexpr std::size_t kArchiveBytes = 64u << 20;  // 4 x 64 MiB = 256 MiB

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteRandom(const std::string& path, std::size_t bytes, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < bytes; done += block.size() * 8) {
    for (auto& w : block) w = gen();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(bytes - done, block.size() * 8)));
  }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long PeakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

bool Updated(const std::string& game) {
  if (Slurp(game + "/Config.ini").find("Versao=" + std::to_string(kArchives + 1)) == std::string::npos) return false;
  for (const auto& e : fs::directory_iterator(game))
    if (e.path().extension() == ".rar") return false;
  return true;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "app_bench: %s\n", what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --startup: only the start-up figure (an empty server, nothing to update).
  const bool startup_only = argc > 1 && std::string(argv[1]) == "--startup";
  const int archives = startup_only ? 0 : kArchives;
  char tmpl[] = "/tmp/qlx-app-bench.XXXXXX";
  Check(::mkdtemp(tmpl) != nullptr, "no temporary folder");
  const std::string work = tmpl;
  const std::string updates = work + "/www/updateqlx";
  const std::string game = work + "/game";
  fs::create_directories(updates);
  fs::create_directories(work + "/nginx");
  fs::create_directories(work + "/plain");
  fs::create_directories(game);
  const std::string url = "http://127.0.0.1:" + std::to_string(QLX_BENCH_PORT) + "/updateqlx/";

  std::fprintf(stderr, "making %d archives of %zu MiB...\n", archives, kArchiveBytes >> 20);
  std::vector<std::string> names;
  for (int i = 1; i <= archives; ++i) {
    const std::string src = work + "/src" + std::to_string(i);
    fs::create_directories(src + "/data");
    WriteRandom(src + "/data/pacote" + std::to_string(i) + ".dat", kArchiveBytes, static_cast<unsigned>(i));
    names.push_back("update00" + std::to_string(i) + ".rar");
    Check(Run({QLX_MKRAR, updates + "/" + names.back(), "-C", src, "data"}, {}, 120s).status == 0, "mkrar failed");
    fs::remove_all(src);
  }
#ifdef QLX_PUBLISH
  Check(Run({QLX_PUBLISH, "--public-key", QLX_PUBLIC_KEY, updates, QLX_PRIVATE_KEY, qlx::build::kStatusToken}, {}, 120s)
                .status == 0,
        "qlx-publish failed");
#else
  {
    std::ofstream m(updates + "/Atualizar.txt", std::ios::binary);
    m << "[Status]\r\nNome=" << qlx::build::kStatusToken << "\r\n[Arquivos]\r\nAtualizacoes=" << archives << "\r\n";
    for (int i = 1; i <= archives; ++i) m << "Atualizacao" << i << "=" << names[i - 1] << "\r\n";
  }
#endif

  Nginx nginx(work + "/nginx", work + "/www", QLX_BENCH_PORT, "    sendfile on;");
  XDesktop desktop;

  double plain = 0, launcher_s = 0;
  long rss_kb = 0;
  Child::Options o;
  o.env = desktop.Env();
  o.stderr_file = work + "/launcher.stderr";
  fs::copy_file(QLX_BENCH_LAUNCHER, game + "/qlx-launcher");
  if (startup_only) {
    std::ofstream(game + "/Config.ini", std::ios::binary) << "[INFO]\r\nVersao=1\r\n";
  } else {
    // Each timed part starts with no dirty pages left by the one before, so
    // neither pays for the other's write-back.
    ::sync();
    // curl + bsdtar, one archive after the other, as the launcher works.
    auto t0 = Clock::now();
    for (const auto& name : names) {
      Check(Run({"curl", "-s", "-o", work + "/plain/" + name, url + name}, {}, 300s).status == 0, "curl failed");
      Check(Run({"bsdtar", "-xf", work + "/plain/" + name, "-C", work + "/plain"}, {}, 300s).status == 0,
            "bsdtar failed");
    }
    plain = Seconds(Clock::now() - t0);
    fs::remove_all(work + "/plain");

    // The launcher: from its start until the last update is recorded.
    std::ofstream(game + "/Config.ini", std::ios::binary) << "[INFO]\r\nVersao=1\r\n";
    ::sync();
    t0 = Clock::now();
    Child launcher({game + "/qlx-launcher"}, o);
    const bool done = WaitFor([&] { return Updated(game); }, 600s);
    launcher_s = Seconds(Clock::now() - t0);
    rss_kb = PeakRssKb(launcher.pid());
    launcher.Stop();
    Check(done, "the launcher did not finish the update");
    for (int i = 1; i <= kArchives; ++i)
      Check(fs::file_size(game + "/data/pacote" + std::to_string(i) + ".dat") == kArchiveBytes, "extracted size");
  }

  // Start-up with nothing to do: from the start until the window is on the screen.
  std::vector<double> startups;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    Child again({game + "/qlx-launcher"}, o);
    const bool shown = WaitFor(
        [&] {
          for (unsigned long w : desktop.FindWindows("QLX Launcher")) {
            auto g = desktop.WindowGeometry(w);
            if (g && g->w == 770 && g->h == 239 && desktop.Viewable(w)) return true;
          }
          return false;
        },
        20s);
    startups.push_back(Seconds(Clock::now() - t0) * 1000.0);
    again.Stop();
    Check(shown, "the window did not appear");
  }
  std::sort(startups.begin(), startups.end());

  const double mib = static_cast<double>(kArchives) * static_cast<double>(kArchiveBytes) / (1 << 20);
  if (!startup_only) {
    std::printf("update of %d archives, %.0f MiB in all, from nginx on 127.0.0.1:\n", kArchives, mib);
    std::printf("  curl -o + bsdtar -xf : %7.3f s\n", plain);
    std::printf("  qlx-launcher         : %7.3f s  (%.2fx; goal <= 1.15x)\n", launcher_s, launcher_s / plain);
    std::printf("  launcher peak RSS    : %7.1f MiB (goal < 64 MiB)\n", static_cast<double>(rss_kb) / 1024.0);
  }
  std::printf("start-up to the window shown, installation current (5 runs):\n");
  std::printf("  median %.1f ms, min %.1f ms, max %.1f ms (goal < 150 ms)\n", startups[2], startups[0], startups[4]);
  fs::remove_all(work);
  return 0;
}
