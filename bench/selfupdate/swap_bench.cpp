// How long the launcher takes to hand an update run to a new launcher build
// that the update brings: from the moment the running launcher writes its
// record (tmpLauncher.ini, the update applied but for its record) to the new
// program's answer (the record deleted, once it has proved itself: the
// manifest fetched from its own addresses and trusted with its own keys) and
// to the new program's window on the screen. The shipped program on a private
// X display, against a local nginx; one new round per measurement.
//
//   swap_bench [rounds]     (default 7); prints one line per round and the medians
//   swap_bench <rounds> --windows <Windows build tree> <unrar.dll> <port>
//                           the same with the Windows program under Wine (the
//                           tree's qlx-launcher-e2e.exe, which asks 127.0.0.1:<port>)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// The Windows program under Wine, when asked for: a Windows build tree whose
// tests/e2e/qlx-launcher-e2e.exe serves `port`, signed with that tree's demo key.
struct WindowsTarget {
  std::string build, unrar_dll;
  int port = 0;
};

int Bench(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  std::optional<WindowsTarget> windows_target;
  if (argc == 6 && std::string(argv[2]) == "--windows") windows_target = WindowsTarget{argv[3], argv[4], std::atoi(argv[5])};
  const bool wine = windows_target.has_value();
  const std::string base = fs::temp_directory_path() / ("qlx-swap-bench-" + std::to_string(::getpid()));
  const std::string game = base + "/game", www = base + "/www";
  const std::string name = wine ? "qlx-launcher.exe" : "qlx-launcher";
  const std::string launcher_file = wine ? windows_target->build + "/tests/e2e/qlx-launcher-e2e.exe" : QLX_BENCH_LAUNCHER;
  qlx::e2e::XDesktop desktop;
  fs::create_directories(www + "/updateqlx");
  fs::create_directories(base + "/nginx");
  fs::create_directories(base + "/src");
  const std::string old_build = Slurp(launcher_file);
  Check(!old_build.empty(), "no launcher at " + launcher_file);
  Spit(base + "/src/" + name, old_build + "a new build of the launcher");
  Check(qlx::e2e::Run({QLX_MKRAR, www + "/updateqlx/update001.rar", "-C", base + "/src", name}).status == 0, "mkrar");
#ifdef QLX_PUBLISH
  const std::string public_key = wine ? windows_target->build + "/demo-keys/update-public.pem" : QLX_PUBLIC_KEY;
  const std::string private_key = wine ? windows_target->build + "/demo-keys/update-private.pem" : QLX_PRIVATE_KEY;
  Check(qlx::e2e::Run({QLX_PUBLISH, "--new-launcher", "--public-key", public_key, www + "/updateqlx", private_key,
                       qlx::build::kStatusToken})
                .status == 0,
        "qlx-publish");
#else
  Check(!wine, "the Windows launcher is signed; this build has no qlx-publish");
  Spit(www + "/updateqlx/Atualizar.txt", std::string("[Status]\r\nNome=") + qlx::build::kStatusToken +
                                             "\r\n[Arquivos]\r\nAtualizacoes=1\r\nAtualizacao1=update001.rar\r\n");
#endif
  const int port = wine ? windows_target->port : QLX_BENCH_PORT;
  // The port is the end-to-end tests' in the Windows case: take turns with them.
  const int lock = ::open(("/tmp/qlx-e2e-" + std::to_string(port) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  Check(lock >= 0 && ::flock(lock, LOCK_EX) == 0, "cannot take the port's lock");
  qlx::e2e::Nginx nginx(base + "/nginx", www, port);
  // Wine: a prefix of the benchmark's own, made once; a server per round,
  // ended with every program it serves (the new launcher among them).
  const std::vector<std::string> wine_env = {"WINEPREFIX=" + base + "/wine-prefix", "WINEDEBUG=-all",
                                             "WINEDLLOVERRIDES=mscoree,mshtml="};
  auto wine_options = [&] {
    Child::Options o;
    o.env = desktop.Env();
    o.env.insert(o.env.end(), wine_env.begin(), wine_env.end());
    o.stdout_file = "/dev/null";
    o.stderr_file = "/dev/null";
    return o;
  };
  if (wine) {
    Child server({"wineserver", "-f", "-p"}, wine_options());
    Child boot({"wineboot", "--init"}, wine_options());
    Check(boot.WaitExit(std::chrono::seconds(180)) == std::optional<int>(0), "cannot make the Wine prefix");
    Child kill({"wineserver", "-k"}, wine_options());
    kill.WaitExit(std::chrono::seconds(20));
    server.WaitExit(std::chrono::seconds(20));
  }

  std::vector<double> answers, windows;
  for (int round = 1; round <= rounds; ++round) {
    fs::remove_all(game);
    fs::create_directories(game);
    fs::copy_file(launcher_file, game + "/" + name);
    Spit(game + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
    if (wine) fs::copy_file(windows_target->unrar_dll, game + "/unrar.dll");
    const std::string record = game + "/tmpLauncher.ini";
    Child wineserver;
    if (wine) wineserver = Child({"wineserver", "-f", "-p"}, wine_options());
    Child::Options o = wine ? wine_options() : Child::Options{};
    if (!wine) o.env = desktop.Env();
    o.stderr_file = base + "/launcher.stderr";
    Child launcher(wine ? std::vector<std::string>{"wine", game + "/" + name} : std::vector<std::string>{game + "/" + name},
                   o);
    // The new program the launcher starts ends with the round, whatever happens.
    struct EndPrograms {
      std::string folder;
      std::function<void()> end_wine;
      ~EndPrograms() {
        for (pid_t pid : ProgramsRunningFrom(folder)) ::kill(pid, SIGKILL);
        if (end_wine) end_wine();
      }
    } end_programs{game, nullptr};
    if (wine) {
      end_programs.end_wine = [&] {
        Child kill({"wineserver", "-k"}, wine_options());
        kill.WaitExit(std::chrono::seconds(20));
        wineserver.WaitExit(std::chrono::seconds(20));
        wineserver.Stop();
      };
    }
    // The old program's window, then the record.
    std::vector<unsigned long> before;
    const auto deadline = Clock::now() + std::chrono::seconds(wine ? 90 : 30);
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
  const char* on = wine ? " (Windows program under Wine)" : "";
  std::printf("swap%s: record to the new program's answer (median) %.1f ms\n", on, Median(answers));
  std::printf("swap%s: record to the new program's window (median) %.1f ms\n", on, Median(windows));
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
