// Download benchmark: the launcher's DownloadFile (with SetDownloadPercent and
// a message pump in place) beside `curl -o` of the same file to the same disk,
// then the CPU the launcher burns while a server stalls in mid-body.
//
//   http_bench <url of a large file> <folder for the copies> [rounds]
//
// Prints the best and median times of each, their ratio, the peak RSS of this
// process (which only ever runs DownloadFile), and the CPU share of the
// downloading thread during a 5-second stall of a loopback server.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/download.h"
#include "platform/http_transfer.h"
#include "core/update_window.h"
#include "tests/support/loopback_http_server.h"
#include "core/launcher.h"
#include "platform/runtime.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ThreadCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The window as far as the download sees it: the bar's value.
class BenchWindow final : public qlx::core::UpdateWindow {
 public:
  void Show() override {}
  void ShowStatus(const std::string&) override {}
  void ShowFileCount(const std::string&) override {}
  void HideFileCount() override {}
  void ShowCurrentArchive(const std::string&) override {}
  void CenterCurrentArchive() override {}
  void SetUpdatesTotal(std::int32_t) override {}
  void ShowUpdatesDone(std::int32_t) override {}
  void ShowDownloadShare(std::int32_t value) override {
    if (value != last_value && on_change) on_change(value);
    last_value = value;
    ++updates;
  }
  void ShowPlayPicture() override {}

  std::int32_t last_value = -1;
  long updates = 0;
  std::function<void(std::int32_t)> on_change;
};

double RunCurl(const std::string& url, const std::string& out) {
  std::vector<std::string> args = {"curl", "-s", "-f", "-o", out, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("curl");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = Seconds(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return s;
}

double RunLauncher(BenchWindow& window, qlx::HttpTransfer& transfer, const std::string& url, const std::string& out) {
  qlx::core::DownloadShare share{window};
  qlx::core::DownloadOptions options;
  options.progress = &share;
  const auto start = Clock::now();
  qlx::core::DownloadFile(transfer, qlx::Services(), url, out, options);
  const double s = Seconds(Clock::now() - start);
  if (window.last_value != 100) {
    std::fprintf(stderr, "the download ended at %d %%\n", window.last_value);
    std::exit(1);
  }
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <url> <folder> [rounds]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const std::string folder = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

  long pumps = 0;
  qlx::WindowHooks hooks;
  hooks.pump = [&pumps] { ++pumps; };
  auto runtime = qlx::MakePlatformRuntime(hooks);
  qlx::InstallServices(runtime.get());
  BenchWindow window;
  const std::unique_ptr<qlx::HttpTransfer> transfer = qlx::MakeHttpTransfer();

  // Alternate the two so that both meet the same state of the page cache and disk.
  std::vector<double> curl_s, launcher_s;
  for (int i = 0; i < rounds; ++i) {
    curl_s.push_back(RunCurl(url, folder + "/curl.bin"));
    launcher_s.push_back(RunLauncher(window, *transfer, url, folder + "/launcher.bin"));
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const double peak_rss_mb = static_cast<double>(self.ru_maxrss) / 1024.0;

  std::printf("rounds                 %d\n", rounds);
  std::printf("curl -o      best %.3f s  median %.3f s\n", *std::min_element(curl_s.begin(), curl_s.end()), Median(curl_s));
  std::printf("DownloadFile best %.3f s  median %.3f s  (%ld bar updates, %ld pumps in all)\n",
              *std::min_element(launcher_s.begin(), launcher_s.end()), Median(launcher_s), window.updates, pumps);
  std::printf("time ratio (median)    %.3f  (goal <= 1.1)\n", Median(launcher_s) / Median(curl_s));
  std::printf("peak RSS               %.1f MB  (goal < 32)\n", peak_rss_mb);

  // A server that sends a quarter of a 4 MiB body and then stalls for 5 s.
  constexpr std::uint64_t kBody = 4u << 20;
  qlx::test::LoopbackHttpServer server;
  qlx::test::Reply reply = qlx::test::Reply::Ok(std::string(kBody, 'S'));
  reply.stall_at = kBody / 4;
  reply.stall_for = std::chrono::seconds(5);
  server.Serve("/stall.bin", reply);
  double cpu_at_stall = 0, cpu_after_stall = 0;
  Clock::time_point at_stall, after_stall;
  window.on_change = [&](std::int32_t value) {
    if (value == 25) {
      at_stall = Clock::now();
      cpu_at_stall = ThreadCpuSeconds();
    } else if (value == 26) {
      after_stall = Clock::now();
      cpu_after_stall = ThreadCpuSeconds();
    }
  };
  const long pumps_before = pumps;
  RunLauncher(window, *transfer, server.Url("/stall.bin"), folder + "/stall.bin");
  const double stall_s = Seconds(after_stall - at_stall);
  std::printf("stall                  %.2f s, %ld pumps during the download\n", stall_s, pumps - pumps_before);
  std::printf("CPU during the stall   %.2f %% of a core  (goal < 2)\n", 100.0 * (cpu_after_stall - cpu_at_stall) / stall_s);
  qlx::InstallServices(nullptr);
  return 0;
}
