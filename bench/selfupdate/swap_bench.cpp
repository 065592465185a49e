// How long the launcher takes to hand an update run to a new launcher build
// that the update brings: from the moment the running launcher writes its
// record (tmpLauncher.ini, the update applied but for its record) to the new
// program's answer (the record deleted, right after its window is shown) and
// to the new program's window on the screen. The shipped program on a private
// X display, against a local nginx; one new round per measurement.
//
//   swap_bench [rounds]     (default 7); prints one line per round and the medians
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.h"
#include "tests/e2e/desktop.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qlx::e2e::Child;

namespace {

constexpr const char* kTitle = "QLX Launcher";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A failed step ends the benchmark; the processes it started end with their owners.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The processes whose program is a file of `folder` (the new launcher).
std::vector<pid_t> ProgramsRunningFrom(const std::string& folder) {
  std::vector<pid_t> pids;
  const std::string prefix = fs::canonical(folder).string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code x;
    if (fs::read_symlink(e.path() / "exe", x).string().rfind(prefix, 0) == 0) pids.push_back(std::stoi(name));
  }
  return pids;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int Bench(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string base = fs::temp_directory_path() / ("qlx-swap-bench-" + std::to_string(::getpid()));
  const std::string game = base + "/game", www = base + "/www";
  qlx::e2e::XDesktop desktop;
  fs::create_directories(www + "/updateqlx");
  fs::create_directories(base + "/nginx");
  fs::create_directories(base + "/src");
  const std::string old_build = Slurp(QLX_BENCH_LAUNCHER);
  Spit(base + "/src/qlx-launcher", old_build + "a new build of the launcher");
  Check(qlx::e2e::Run({QLX_MKRAR, www + "/updateqlx/update001.rar", "-C", base + "/src", "qlx-launcher"}).status == 0,
        "mkrar");
#ifdef QLX_PUBLISH
  Check(qlx::e2e::Run({QLX_PUBLISH, "--public-key", QLX_PUBLIC_KEY, www + "/updateqlx", QLX_PRIVATE_KEY,
                       qlx::build::kStatusToken})
                .status == 0,
        "qlx-publish");
#else
  Spit(www + "/updateqlx/Atualizar.txt", std::string("[Status]\r\nNome=") + qlx::build::kStatusToken +
                                             "\r\n[Arquivos]\r\nAtualizacoes=1\r\nAtualizacao1=update001.rar\r\n");
#endif
  qlx::e2e::Nginx nginx(base + "/nginx", www, QLX_BENCH_PORT);

  std::vector<double> answers, windows;
  for (int round = 1; round <= rounds; ++round) {
    fs::remove_all(game);
    fs::create_directories(game);
    fs::copy_file(QLX_BENCH_LAUNCHER, game + "/qlx-launcher");
    Spit(game + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
    const std::string record = game + "/tmpLauncher.ini";
    Child::Options o;
    o.env = desktop.Env();
    o.stderr_file = base + "/launcher.stderr";
    Child launcher({game + "/qlx-launcher"}, o);
    // The new program the launcher starts ends with the round, whatever happens.
    struct EndPrograms {
      std::string folder;
      ~EndPrograms() {
        for (pid_t pid : ProgramsRunningFrom(folder)) ::kill(pid, SIGKILL);
      }
    } end_programs{game};
    // The old program's window, then the record.
    std::vector<unsigned long> before;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!Exists(record) && Clock::now() < deadline) {
      before = desktop.FindWindows(kTitle);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto written = Clock::now();
    Check(Exists(record), "no record was written; " + Slurp(base + "/launcher.stderr"));
    while (Exists(record) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(100));
    const auto answered = Clock::now();
    unsigned long shown = 0;
    while (shown == 0 && Clock::now() < deadline) {
      for (unsigned long w : desktop.FindWindows(kTitle))
        if (std::find(before.begin(), before.end(), w) == before.end() && desktop.Viewable(w)) shown = w;
      if (shown == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto on_screen = Clock::now();
    Check(shown != 0, "the new program shows no window; " + Slurp(base + "/launcher.stderr"));
    const double to_answer = std::chrono::duration<double, std::milli>(answered - written).count();
    const double to_window = std::chrono::duration<double, std::milli>(on_screen - written).count();
    answers.push_back(to_answer);
    windows.push_back(to_window);
    std::printf("round %d: record to the new program's answer %.1f ms, to its window on screen %.1f ms\n", round,
                to_answer, to_window);
    launcher.WaitExit(std::chrono::seconds(10));
  }
  std::printf("swap: record to the new program's answer (median) %.1f ms\n", Median(answers));
  std::printf("swap: record to the new program's window (median) %.1f ms\n", Median(windows));
  fs::remove_all(base);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Bench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "swap_bench: %s\n", e.what());
    return 1;
  }
}
