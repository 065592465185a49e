// The whole launcher at work, under Xvfb + openbox, beside `curl -o` plus
// `bsdtar -xf` of the same archives one after the other:
//
// 1. 4 archives (256 MiB) from nginx on 127.0.0.1: rounds that alternate
//    curl + bsdtar, the signing launcher and the unsigned launcher; the median
//    and spread of each, of their ratios, and the launchers' peak RSS.
// 2. The same on a throttled link (nginx limit_rate) for the last 2 archives.
// 3. The probe launchers (run_probe.h) on 127.0.0.1: where the launcher's time
//    goes, and the longest stretch without a message pump during a whole
//    update, for the 4 archives and for one archive of a single 256 MiB entry.
// 4. The start-up time to the window shown when the installation is current.
// 5. (--many) 200 pending updates of 64 KiB each: the signing launcher beside
//    one curl fetching the 200 archives over one connection followed by
//    bsdtar on each, and the TCP connections the launcher opened (nginx's
//    $connection of each of its requests).
//
// Prints the figures beside their goals; asserts nothing (no timed test).
//
//   app_bench [rounds] [--disk]   (default 9 rounds on 127.0.0.1, 5 throttled; see bench/app/run.sh)
//   app_bench --startup           only the start-up figure
//   app_bench --many [rounds]     only the many small updates (default 5 rounds)
//   app_bench --one LAUNCHER [n]  n runs of one launcher variant on the 4 archives
//                                 (qlx-launcher-bench, -unsigned, -probe, -probe-unsigned)
//
// The work folder lies in /dev/shm unless --disk puts it in /tmp. The
// environment variable QLX_BENCH_WRAP puts a command before every launcher
// started (a profiler).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "tests/e2e/desktop.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace qlx::e2e;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kArchives = 4;
constexpr std::size_t kArchiveBytes = 64u << 20;  // 4 x 64 MiB = 256 MiB
constexpr std::size_t kSingleBytes = 256u << 20;  // one entry of 256 MiB
constexpr int kThrottledFrom = 3;                 // the throttled rounds fetch updates 3 and 4
constexpr const char* kThrottle = "20m";          // nginx limit_rate: 20 MiB/s
constexpr int kThrottledRounds = 5;               // unless fewer rounds are asked for
constexpr int kProbeRuns = 3;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "app_bench: %s\n", what.c_str());
    std::exit(1);
  }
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
  Check(out.good(), "cannot write " + path);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds (user + system) of the children waited for so far: the
// difference around a side is the CPU its processes used, every thread of
// them, whatever else the machine runs.
double ChildrenCpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Median and spread of a series of figures.
struct Summary {
  double median = 0, min = 0, max = 0;
};
Summary Summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

// Runs a command to its end and returns whether it succeeded. Waits on the
// process itself (no polling), so the time measured around it is its own.
bool RunQuiet(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"timeout", "300"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The served update folder and what the launcher must end with.
struct UpdateSet {
  std::string folder;               // served as /updateqlx/ while current
  std::vector<std::string> names;   // archives, update 1 first
  std::vector<std::pair<std::string, std::size_t>> files;  // extracted file, size
};

UpdateSet MakeSet(const std::string& work, const std::string& name, int archives, std::size_t bytes,
                  const std::string& prefix = "update00") {
  UpdateSet set;
  set.folder = work + "/sets/" + name;
  fs::create_directories(set.folder);
  for (int i = 1; i <= archives; ++i) {
    const std::string src = work + "/src";
    const std::string file = "data/pacote" + std::to_string(i) + ".dat";
    fs::create_directories(src + "/data");
    WriteRandom(src + "/" + file, bytes, static_cast<unsigned>(i) + 100u * static_cast<unsigned>(archives));
    set.names.push_back(prefix + std::to_string(i) + ".rar");
    set.files.emplace_back(file, bytes);
    Check(Run({QLX_MKRAR, set.folder + "/" + set.names.back(), "-C", src, "data"}, {}, 300s).status == 0,
          "mkrar failed");
    fs::remove_all(src);
  }
#ifdef QLX_PUBLISH
  Check(Run({QLX_PUBLISH, "--public-key", QLX_PUBLIC_KEY, set.folder, QLX_PRIVATE_KEY, qlx::build::kStatusToken},
            {}, 300s)
                .status == 0,
        "qlx-publish failed");
#else
  std::ofstream m(set.folder + "/Atualizar.txt", std::ios::binary);
  m << "[Status]\r\nNome=" << qlx::build::kStatusToken << "\r\n[Arquivos]\r\nAtualizacoes=" << archives << "\r\n";
  for (int i = 1; i <= archives; ++i) m << "Atualizacao" << i << "=" << set.names[i - 1] << "\r\n";
#endif
  return set;
}

// What one run of a launcher gave.
struct LauncherRun {
  double seconds = 0;  // from its start until the last update is recorded
  double cpu = 0;      // CPU seconds of the whole process
  long rss_kb = 0;
  std::map<std::string, std::string> probe;  // the probe's report, if any
  Clock::time_point started;
};

class Bench {
 public:
  Bench(std::string work, XDesktop& desktop, bool on_disk)
      : work_(std::move(work)), desktop_(desktop), on_disk_(on_disk) {
    game_ = work_ + "/game";
    fs::create_directories(game_);
    for (const auto& [name, path] : kLaunchers) fs::copy_file(path, game_ + "/" + name);
  }

  const std::string& game() const { return game_; }

  // Makes `set` the served folder.
  void Serve(const UpdateSet& set) {
    const std::string link = work_ + "/www/updateqlx";
    fs::create_directories(work_ + "/www");
    fs::remove(link);
    fs::create_directory_symlink(set.folder, link);
  }

  // curl + bsdtar of updates `from`..last of `set`, one archive after the other:
  // the time, and the CPU seconds of the processes.
  std::pair<double, double> Plain(const UpdateSet& set, int from, const std::string& url) {
    const std::string out = work_ + "/plain";
    fs::remove_all(out);
    fs::create_directories(out);
    if (on_disk_) ::sync();
    const double cpu0 = ChildrenCpuSeconds();
    const auto t0 = Clock::now();
    for (std::size_t i = static_cast<std::size_t>(from - 1); i < set.names.size(); ++i) {
      const std::string& name = set.names[i];
      Check(RunQuiet({"curl", "-s", "-f", "-o", out + "/" + name, url + name}), "curl failed");
      Check(RunQuiet({"bsdtar", "-xf", out + "/" + name, "-C", out}), "bsdtar failed");
    }
    const double s = Seconds(Clock::now() - t0);
    const double cpu = ChildrenCpuSeconds() - cpu0;
    for (std::size_t i = static_cast<std::size_t>(from - 1); i < set.names.size(); ++i)
      Check(fs::file_size(out + "/" + set.files[i].first) == set.files[i].second, "bsdtar extracted a wrong size");
    fs::remove_all(out);
    return {s, cpu};
  }

  // One curl for every archive of `set` (one connection), then bsdtar on each.
  double PlainOneCurl(const UpdateSet& set, const std::string& url) {
    const std::string out = work_ + "/plain";
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> curl = {"curl", "-s", "-f"};
    for (const std::string& name : set.names) {
      curl.insert(curl.end(), {"-o", out + "/" + name, url + name});
    }
    const auto t0 = Clock::now();
    Check(RunQuiet(curl), "curl failed");
    for (const std::string& name : set.names)
      Check(RunQuiet({"bsdtar", "-xf", out + "/" + name, "-C", out}), "bsdtar failed");
    const double s = Seconds(Clock::now() - t0);
    for (const auto& [file, size] : set.files) Check(fs::file_size(out + "/" + file) == size, "bsdtar extracted a wrong size");
    fs::remove_all(out);
    return s;
  }

  // One launcher, from update `from` to the end of `set`. The time runs from
  // its start until Config.ini names the update after the last and no archive
  // is left (the launcher's last writes), seen through inotify on the folder.
  LauncherRun Launcher(const std::string& which, const UpdateSet& set, int from) {
    fs::remove_all(game_ + "/data");
    std::ofstream(game_ + "/Config.ini", std::ios::binary) << "[INFO]\r\nVersao=" << from << "\r\n";
    const bool probed = which.find("probe") != std::string::npos;
    const std::string report = work_ + "/probe.txt";
    int report_fd = -1;
    if (probed) {
      report_fd = ::open(report.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      Check(report_fd >= 0, "cannot open the probe's report");
    }
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    Check(watch >= 0 && ::inotify_add_watch(watch, game_.c_str(),
                                            IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) >= 0,
          "inotify");
    const std::string last = "Versao=" + std::to_string(set.names.size() + 1);
    auto updated = [&] {
      if (Slurp(game_ + "/Config.ini").find(last) == std::string::npos) return false;
      for (const auto& e : fs::directory_iterator(game_))
        if (e.path().extension() == ".rar") return false;
      return true;
    };
    Child::Options o;
    o.env = desktop_.Env();
    o.stderr_file = work_ + "/launcher.stderr";
    o.pass_fd = report_fd;
    if (on_disk_) ::sync();
    LauncherRun run;
    const double cpu0 = ChildrenCpuSeconds();
    run.started = Clock::now();
    // QLX_BENCH_WRAP: a command put before the launcher, split at blanks (a
    // profiler: "perf record -g -o FILE"); its figures are then the wrapper's.
    std::vector<std::string> cmd;
    if (const char* wrap = std::getenv("QLX_BENCH_WRAP")) {
      std::string word;
      for (const char* c = wrap;; ++c) {
        if (*c == ' ' || *c == '\0') {
          if (!word.empty()) cmd.push_back(word);
          word.clear();
          if (*c == '\0') break;
        } else {
          word += *c;
        }
      }
    }
    cmd.push_back(game_ + "/" + which);
    Child launcher(cmd, o);
    const auto deadline = run.started + 300s;
    bool done = false;
    while (!(done = updated()) && Clock::now() < deadline && launcher.Running()) {
      pollfd p{watch, POLLIN, 0};
      ::poll(&p, 1, 100);
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
    run.seconds = Seconds(Clock::now() - run.started);
    ::close(watch);
    if (probed) {
      // The probe reports right after picOK, a moment after the last record.
      WaitFor([&] { return Slurp(report).find("end=1") != std::string::npos; }, 10s);
      std::ifstream in(report);
      std::string line;
      while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) run.probe[line.substr(0, eq)] = line.substr(eq + 1);
      }
      ::close(report_fd);
    }
    run.rss_kb = PeakRssKb(launcher.pid());
    launcher.Stop();
    run.cpu = ChildrenCpuSeconds() - cpu0;
    if (!done) std::fprintf(stderr, "%s", Slurp(o.stderr_file).c_str());
    Check(done, which + " did not finish the update");
    for (std::size_t i = static_cast<std::size_t>(from - 1); i < set.files.size(); ++i)
      Check(fs::file_size(game_ + "/" + set.files[i].first) == set.files[i].second,
            which + " extracted a wrong size");
    return run;
  }

  // From the start until the window is on the screen, the installation current.
  double StartUpMs(const UpdateSet& set) {
    std::ofstream(game_ + "/Config.ini", std::ios::binary) << "[INFO]\r\nVersao=" << set.names.size() + 1 << "\r\n";
    Child::Options o;
    o.env = desktop_.Env();
    o.stderr_file = work_ + "/launcher.stderr";
    const auto t0 = Clock::now();
    Child again({game_ + "/qlx-launcher-bench"}, o);
    const bool shown = WaitFor(
        [&] {
          for (unsigned long w : desktop_.FindWindows("QLX Launcher")) {
            auto g = desktop_.WindowGeometry(w);
            if (g && g->w == 770 && g->h == 239 && desktop_.Viewable(w)) return true;
          }
          return false;
        },
        20s);
    const double ms = Seconds(Clock::now() - t0) * 1000.0;
    again.Stop();
    Check(shown, "the window did not appear");
    return ms;
  }

 private:
  inline static const std::vector<std::pair<std::string, std::string>> kLaunchers = {
      {"qlx-launcher-bench", QLX_BENCH_LAUNCHER},
      {"qlx-launcher-bench-unsigned", QLX_BENCH_LAUNCHER_UNSIGNED},
      {"qlx-launcher-bench-probe", QLX_BENCH_LAUNCHER_PROBE},
      {"qlx-launcher-bench-probe-unsigned", QLX_BENCH_LAUNCHER_PROBE_UNSIGNED},
      {"qlx-launcher-bench-refused-first", QLX_BENCH_LAUNCHER_REFUSED_FIRST},
  };
  std::string work_;
  XDesktop& desktop_;
  bool on_disk_;
  std::string game_;
};

// The comparison of one link: rounds alternating the three sides.
struct Comparison {
  std::vector<double> plain, signing, unsigned_, signing_ratio, unsigned_ratio, signing_rss, unsigned_rss;
  std::vector<double> plain_cpu, signing_cpu, unsigned_cpu;
};

Comparison Compare(Bench& bench, const UpdateSet& set, int from, int rounds, const std::string& url) {
  Comparison c;
  for (int round = 0; round < rounds; ++round) {
    std::pair<double, double> plain_run;
    LauncherRun signing, unsigned_;
    // Each round starts with another side, so no side always follows the same one.
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0: plain_run = bench.Plain(set, from, url); break;
        case 1: signing = bench.Launcher("qlx-launcher-bench", set, from); break;
        default: unsigned_ = bench.Launcher("qlx-launcher-bench-unsigned", set, from); break;
      }
    }
    const double plain = plain_run.first;
    std::fprintf(stderr, "  round %d: curl+bsdtar %.3f s, signing %.3f s, unsigned %.3f s\n", round + 1, plain,
                 signing.seconds, unsigned_.seconds);
    c.plain_cpu.push_back(plain_run.second);
    c.signing_cpu.push_back(signing.cpu);
    c.unsigned_cpu.push_back(unsigned_.cpu);
    c.plain.push_back(plain);
    c.signing.push_back(signing.seconds);
    c.unsigned_.push_back(unsigned_.seconds);
    c.signing_ratio.push_back(signing.seconds / plain);
    c.unsigned_ratio.push_back(unsigned_.seconds / plain);
    c.signing_rss.push_back(static_cast<double>(signing.rss_kb) / 1024.0);
    c.unsigned_rss.push_back(static_cast<double>(unsigned_.rss_kb) / 1024.0);
  }
  return c;
}

void PrintSeconds(const char* label, const std::vector<double>& v, const std::vector<double>& cpu) {
  const Summary s = Summarize(v), c = Summarize(cpu);
  std::printf("  %-28s %7.3f s   [%.3f .. %.3f]  CPU %.3f s\n", label, s.median, s.min, s.max, c.median);
}

void PrintRatio(const char* label, const std::vector<double>& v, const char* goal) {
  const Summary s = Summarize(v);
  std::printf("  %-28s %7.3fx    [%.3f .. %.3f]  (goal %s)\n", label, s.median, s.min, s.max, goal);
}

double Ms(const std::map<std::string, std::string>& probe, const std::string& key) {
  auto it = probe.find(key);
  return it == probe.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr) / 1e6;
}

double StartMs(const LauncherRun& run) {
  const double spawned = std::chrono::duration<double, std::milli>(run.started.time_since_epoch()).count();
  return Ms(run.probe, "run_start_ns") - spawned;
}

double TotalMs(const LauncherRun& run) {
  const double spawned = std::chrono::duration<double, std::milli>(run.started.time_since_epoch()).count();
  return Ms(run.probe, "end_ns") - spawned;
}

// Each column: the probe runs of one kind; each figure the median over them.
using ProbeRuns = std::vector<LauncherRun>;

double MedianOf(const ProbeRuns& runs, const std::function<double(const LauncherRun&)>& ms) {
  std::vector<double> v;
  for (const auto& r : runs) v.push_back(ms(r));
  return Summarize(v).median;
}

void PrintBreakdown(const std::vector<std::pair<std::string, const ProbeRuns*>>& columns) {
  std::printf("  %-44s", "");
  for (const auto& [name, runs] : columns) std::printf(" %12s", name.c_str());
  std::printf("\n");
  auto row = [&](const char* label, const std::function<double(const LauncherRun&)>& ms) {
    std::printf("  %-44s", label);
    for (const auto& [name, runs] : columns) std::printf(" %9.1f ms", MedianOf(*runs, ms));
    std::printf("\n");
  };
  auto key = [](const char* k) { return [k](const LauncherRun& r) { return Ms(r.probe, k); }; };
  row("start-up (to the run's start, window made)", StartMs);
  row("manifest and signature", key("phase_manifest_ns"));
  row("download (all archives)", key("phase_download_ns"));
  row("  inside the transfer control", key("download_transfer_ns"));
  row("  file writes", key("download_write_ns"));
  row("  download bar", key("download_bar_ns"));
  row("  message pumps", key("download_pump_ns"));
  row("  the rest: hash copy, gathering, percentage", [](const LauncherRun& r) {
    return Ms(r.probe, "phase_download_ns") - Ms(r.probe, "download_transfer_ns") -
           Ms(r.probe, "download_write_ns") - Ms(r.probe, "download_bar_ns") - Ms(r.probe, "download_pump_ns");
  });
  row("wait for the hash after each download", key("phase_check_ns"));
  row("extraction", key("phase_extract_ns"));
  row("record (archive deleted, Config.ini)", key("phase_record_ns"));
  row("total, from the start to picOK", TotalMs);
  std::printf("  %-44s", "1 KiB portions / message pumps (first run)");
  for (const auto& [name, runs] : columns) {
    const auto& probe = runs->front().probe;
    std::printf(" %5s/%-6s", probe.count("portions") ? probe.at("portions").c_str() : "?",
                probe.count("pumps") ? probe.at("pumps").c_str() : "?");
  }
  std::printf("\n");
}

}  // namespace

// 200 small updates: the signing launcher beside one curl + bsdtar, rounds
// alternating; the connections the launcher opened, from nginx's log.
void ManySmallUpdates(const std::string& work, int rounds) {
  constexpr int kMany = 200;
  constexpr std::size_t kSmall = 64u << 10;
  std::fprintf(stderr, "making %d archives of %zu KiB...\n", kMany, kSmall >> 10);
  const UpdateSet many = MakeSet(work, "many", kMany, kSmall, "u");
  XDesktop desktop;
  Bench bench(work, desktop, false);
  bench.Serve(many);
  const std::string url = "http://127.0.0.1:" + std::to_string(QLX_BENCH_PORT) + "/updateqlx/";
  const std::string log = work + "/nginx/connections.log";
  Nginx nginx(work + "/nginx", work + "/www", QLX_BENCH_PORT, "    sendfile on;\n    access_log " + log + " connection;",
              "  log_format connection '$connection $request_uri';");
  std::vector<double> plain, launcher, ratio, refused_first;
  std::size_t connections = 0, requests = 0;
  for (int round = 0; round < rounds; ++round) {
    double p = 0;
    LauncherRun l;
    for (int k = 0; k < 3; ++k) {
      if ((round + k) % 3 == 2) {
        refused_first.push_back(bench.Launcher("qlx-launcher-bench-refused-first", many, 1).seconds);
      } else if ((round + k) % 3 == 0) {
        p = bench.PlainOneCurl(many, url);
      } else {
        std::ofstream(log, std::ios::trunc).close();  // nginx appends: only this run's lines
        l = bench.Launcher("qlx-launcher-bench", many, 1);
        std::ifstream in(log);
        std::set<std::string> ids;
        std::string line;
        requests = 0;
        while (std::getline(in, line)) {
          ids.insert(line.substr(0, line.find(' ')));
          ++requests;
        }
        connections = ids.size();
      }
    }
    std::fprintf(stderr, "  round %d: curl+bsdtar %.3f s, launcher %.3f s, %zu connections\n", round + 1, p, l.seconds,
                 connections);
    plain.push_back(p);
    launcher.push_back(l.seconds);
    ratio.push_back(l.seconds / p);
  }
  std::printf("%d pending updates of %zu KiB from nginx on 127.0.0.1; %d rounds, median [min .. max]:\n", kMany,
              kSmall >> 10, rounds);
  for (const auto& [label, v] : {std::pair{"one curl + bsdtar each", &plain}, std::pair{"signing launcher", &launcher},
                                 std::pair{"the same, first address refused", &refused_first}}) {
    const Summary s = Summarize(*v);
    std::printf("  %-28s %7.3f s   [%.3f .. %.3f]\n", label, s.median, s.min, s.max);
  }
  PrintRatio("launcher / curl+bsdtar", ratio, "<= 1.2x");
  std::printf("  TCP connections the launcher opened (last round): %zu for %zu requests\n", connections, requests);
  std::vector<double> cost;
  for (std::size_t i = 0; i < refused_first.size(); ++i) cost.push_back(refused_first[i] - launcher[i]);
  const Summary c = Summarize(cost);
  std::printf("  a first address that refuses connections (port %d) costs %.3f s [%.3f .. %.3f] (goal < 0.5 s)\n",
              QLX_BENCH_REFUSED_PORT, c.median, c.min, c.max);
}

int main(int argc, char** argv) {
  bool startup_only = false, on_disk = false, many_only = false;
  int rounds = 9;
  std::string one;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--startup") {
      startup_only = true;
    } else if (arg == "--many") {
      many_only = true;
    } else if (arg == "--disk") {
      on_disk = true;
    } else if (arg == "--one" && i + 1 < argc) {
      one = argv[++i];
    } else if (std::atoi(arg.c_str()) > 0) {
      rounds = std::atoi(arg.c_str());
    } else {
      std::fprintf(stderr, "usage: app_bench [rounds] [--disk] [--startup | --many | --one LAUNCHER]\n");
      return 2;
    }
  }
  // In memory by default: the write-back of other work on a shared disk would
  // decide the figures; both sides write the same bytes either way.
  const std::string base = !on_disk && fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  on_disk = base == "/tmp";
  std::string tmpl = base + "/qlx-app-bench.XXXXXX";
  Check(::mkdtemp(tmpl.data()) != nullptr, "no temporary folder");
  const std::string work = tmpl;
  fs::create_directories(work + "/nginx");
  const std::string url = "http://127.0.0.1:" + std::to_string(QLX_BENCH_PORT) + "/updateqlx/";
  if (many_only) {
    ManySmallUpdates(work, rounds == 9 ? 5 : rounds);
    fs::remove_all(work);
    return 0;
  }

  std::fprintf(stderr, "making the archives...\n");
  const UpdateSet four = MakeSet(work, "four", startup_only ? 0 : kArchives, kArchiveBytes);
  const UpdateSet single = startup_only ? UpdateSet{} : MakeSet(work, "single", 1, kSingleBytes);

  XDesktop desktop;
  Bench bench(work, desktop, on_disk);
  bench.Serve(four);

  // --one: only runs of one launcher (for a profiler, see QLX_BENCH_WRAP).
  if (!one.empty()) {
    Nginx nginx(work + "/nginx", work + "/www", QLX_BENCH_PORT, "    sendfile on;");
    for (int i = 0; i < rounds; ++i) {
      const LauncherRun r = bench.Launcher(one, four, 1);
      std::printf("%s: %.3f s, CPU %.3f s, peak RSS %.1f MiB\n", one.c_str(), r.seconds, r.cpu,
                  static_cast<double>(r.rss_kb) / 1024.0);
      for (const auto& [k, v] : r.probe) std::printf("  %s=%s\n", k.c_str(), v.c_str());
    }
    fs::remove_all(work);
    return 0;
  }
  std::printf("work folder in %s%s\n", base.c_str(), on_disk ? " (on disk)" : " (in memory)");
  if (!startup_only) {
#ifndef QLX_PUBLISH
    std::printf("note: this build has no update-signing key; the \"signing\" launcher checks nothing\n");
#endif
    const double mib = static_cast<double>(kArchives) * static_cast<double>(kArchiveBytes) / (1 << 20);
    Comparison local, throttled;
    const int throttled_rounds = std::min(rounds, kThrottledRounds);
    {
      Nginx nginx(work + "/nginx", work + "/www", QLX_BENCH_PORT, "    sendfile on;");
      std::fprintf(stderr, "127.0.0.1, %d rounds...\n", rounds);
      local = Compare(bench, four, 1, rounds, url);
    }
    {
      Nginx nginx(work + "/nginx", work + "/www", QLX_BENCH_PORT,
                  std::string("    sendfile on;\n    limit_rate ") + kThrottle + ";");
      std::fprintf(stderr, "throttled to %s/s, %d rounds...\n", kThrottle, throttled_rounds);
      throttled = Compare(bench, four, kThrottledFrom, throttled_rounds, url);
    }
    ProbeRuns probe_signing, probe_unsigned, probe_single;
    {
      Nginx nginx(work + "/nginx", work + "/www", QLX_BENCH_PORT, "    sendfile on;");
      std::fprintf(stderr, "probe launchers, %d runs of each...\n", kProbeRuns);
      for (int i = 0; i < kProbeRuns; ++i) {
        probe_signing.push_back(bench.Launcher("qlx-launcher-bench-probe", four, 1));
        probe_unsigned.push_back(bench.Launcher("qlx-launcher-bench-probe-unsigned", four, 1));
      }
      bench.Serve(single);
      for (int i = 0; i < kProbeRuns; ++i) probe_single.push_back(bench.Launcher("qlx-launcher-bench-probe", single, 1));
      bench.Serve(four);
    }

    std::printf("update of %d archives, %.0f MiB in all, from nginx on 127.0.0.1; %d rounds, median [min .. max]:\n",
                kArchives, mib, rounds);
    PrintSeconds("curl -o + bsdtar -xf", local.plain, local.plain_cpu);
    PrintSeconds("signing launcher", local.signing, local.signing_cpu);
    PrintSeconds("unsigned launcher", local.unsigned_, local.unsigned_cpu);
    PrintRatio("signing / curl+bsdtar", local.signing_ratio, "<= 1.0x");
    PrintRatio("unsigned / curl+bsdtar", local.unsigned_ratio, "<= 0.95x");
    const Summary rss_s = Summarize(local.signing_rss), rss_u = Summarize(local.unsigned_rss);
    std::printf("  %-28s %7.1f MiB [%.1f .. %.1f]  (goal < 40 MiB)\n", "signing launcher peak RSS", rss_s.median,
                rss_s.min, rss_s.max);
    std::printf("  %-28s %7.1f MiB [%.1f .. %.1f]\n", "unsigned launcher peak RSS", rss_u.median, rss_u.min,
                rss_u.max);
    std::printf("ratio (median) %.2fx\n", Summarize(local.signing_ratio).median);

    std::printf("throttled link (nginx limit_rate %s/s), updates %d to %d (%.0f MiB); %d rounds:\n", kThrottle,
                kThrottledFrom, kArchives,
                static_cast<double>(kArchives - kThrottledFrom + 1) * static_cast<double>(kArchiveBytes) / (1 << 20),
                throttled_rounds);
    PrintSeconds("curl -o + bsdtar -xf", throttled.plain, throttled.plain_cpu);
    PrintSeconds("signing launcher", throttled.signing, throttled.signing_cpu);
    PrintSeconds("unsigned launcher", throttled.unsigned_, throttled.unsigned_cpu);
    PrintRatio("signing / curl+bsdtar", throttled.signing_ratio, "<= 1.02x");
    PrintRatio("unsigned / curl+bsdtar", throttled.unsigned_ratio, "none");

    std::printf("where the launcher's time goes (probe launchers, median of %d runs each, 127.0.0.1):\n", kProbeRuns);
    PrintBreakdown({{"signing", &probe_signing}, {"unsigned", &probe_unsigned}, {"1 x 256 MiB", &probe_single}});

    // Per kind: the median of the runs' longest gaps (one run's figure may
    // hold a moment when the machine gave the launcher no CPU), and the longest.
    std::printf("longest time without a message pump during a whole update, median [longest] of %d runs "
                "(goal < 50 ms):\n",
                kProbeRuns);
    const std::vector<std::pair<const char*, const ProbeRuns*>> gaps = {
        {"4 archives of 64 MiB, signing", &probe_signing},
        {"4 archives of 64 MiB, unsigned", &probe_unsigned},
        {"1 archive, one 256 MiB entry, signing", &probe_single}};
    double longest = 0;
    for (const auto& [label, runs] : gaps) {
      std::vector<double> g;
      std::string where;
      double worst = -1;
      for (const auto& r : *runs) {
        g.push_back(Ms(r.probe, "longest_gap_ns"));
        if (g.back() > worst) {
          worst = g.back();
          where = r.probe.count("longest_gap_where") ? r.probe.at("longest_gap_where") : "?";
        }
      }
      const Summary s = Summarize(g);
      longest = std::max(longest, s.median);
      std::printf("  %-40s %8.1f ms [%.1f]  (the longest: %s)\n", label, s.median, s.max, where.c_str());
    }
    std::printf("longest pump gap %.1f ms\n", longest);
  }

  {
    Nginx nginx(work + "/nginx", work + "/www", QLX_BENCH_PORT, "    sendfile on;");
    std::vector<double> startups;
    for (int round = 0; round < 5; ++round) startups.push_back(bench.StartUpMs(four));
    const Summary s = Summarize(startups);
    std::printf("start-up to the window shown, installation current (5 runs):\n");
    std::printf("  median %.1f ms [%.1f .. %.1f] (goal < 150 ms)\n", s.median, s.min, s.max);
  }
  fs::remove_all(work);
  return 0;
}
