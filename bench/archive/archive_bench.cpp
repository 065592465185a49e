// Extraction benchmark: ExtractArchive (the provider this process chooses)
// beside `bsdtar -xf` of the same archive into the same disk, in turns.
//
//   archive_bench <archive.rar> <work folder> [rounds] [libunrar path]
//
// With a libunrar path that library serves the extraction; otherwise the
// provider the process chooses (libarchive where no libunrar is installed).
//
// Prints the best and median wall times of each and their ratio, and the CPU
// time (user + system) of each run: on a shared machine the wall time also holds
// waits for the disk and for other processes. Each run starts from an empty
// folder, after a sync, with the archive in the page cache.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_runtime.h"
#include "archive/extract.h"
#include "archive/rar_library.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Cpu(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double wall = 0;
  double cpu = 0;
};

void Fresh(const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  ::sync();
}

Run TimeLauncher(const std::string& archive, const std::string& folder) {
  Fresh(folder);
  qlx::test::FakeRuntime rt(folder);
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  qlx::archive::ExtractArchive(qlx::archive::kModeExtract, archive, "");
  const Run s{Seconds(Clock::now() - start), 0};
  ::getrusage(RUSAGE_SELF, &after);
  if (!rt.boxes.empty()) {
    std::fprintf(stderr, "unexpected message: %s\n", rt.boxes[0].text.c_str());
    std::exit(1);
  }
  return {s.wall, Cpu(after) - Cpu(before)};
}

Run TimeBsdtar(const std::string& archive, const std::string& folder) {
  Fresh(folder);
  std::vector<std::string> args = {"bsdtar", "-xf", archive, "-C", folder};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "bsdtar", nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("bsdtar");
    std::exit(1);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  const Run s{Seconds(Clock::now() - start), Cpu(ru)};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bsdtar failed\n");
    std::exit(1);
  }
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: archive_bench <archive.rar> <work folder> [rounds] [libunrar path]\n");
    return 2;
  }
  const std::string archive = fs::absolute(argv[1]).string();
  const std::string work = fs::absolute(argv[2]).string();
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::unique_ptr<qlx::archive::Library> unrar;
  if (argc > 4) {
    unrar = qlx::archive::LoadUnrar({argv[4]});
    qlx::archive::UseUtf8CharacterType();
    qlx::archive::UseLibraryForTesting(unrar.get());
  }
  const auto size = fs::file_size(archive);
  {
    qlx::test::FakeRuntime rt(work);
    std::printf("archive: %s, %.1f MiB; provider: %s\n", archive.c_str(), size / 1048576.0,
                qlx::archive::ActiveLibrary().Name().c_str());
  }
  std::vector<Run> launcher, bsdtar;
  // One untimed run of each: the archive enters the page cache, and the file
  // system has served a first 256 MiB of writes for both.
  TimeBsdtar(archive, work + "/bsdtar");
  TimeLauncher(archive, work + "/launcher");
  for (int i = 0; i < rounds; ++i) {
    // Alternate who goes first, so neither always meets the other's writeback.
    if (i % 2 == 0) {
      launcher.push_back(TimeLauncher(archive, work + "/launcher"));
      bsdtar.push_back(TimeBsdtar(archive, work + "/bsdtar"));
    } else {
      bsdtar.push_back(TimeBsdtar(archive, work + "/bsdtar"));
      launcher.push_back(TimeLauncher(archive, work + "/launcher"));
    }
    std::printf("round %d: ExtractArchive %.3f s (cpu %.3f s), bsdtar -xf %.3f s (cpu %.3f s)\n", i + 1,
                launcher.back().wall, launcher.back().cpu, bsdtar.back().wall, bsdtar.back().cpu);
  }
  auto walls = [](const std::vector<Run>& runs) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.wall);
    return v;
  };
  auto cpus = [](const std::vector<Run>& runs) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.cpu);
    return v;
  };
  const auto lw = walls(launcher), bw = walls(bsdtar), lc = cpus(launcher), bc = cpus(bsdtar);
  const double lb = *std::min_element(lw.begin(), lw.end()), bb = *std::min_element(bw.begin(), bw.end());
  const double lm = Median(lw), bm = Median(bw), lcm = Median(lc), bcm = Median(bc);
  std::printf("ExtractArchive: wall best %.3f s, median %.3f s (%.0f MiB/s at best); cpu median %.3f s\n", lb, lm,
              size / 1048576.0 / lb, lcm);
  std::printf("bsdtar -xf:     wall best %.3f s, median %.3f s (%.0f MiB/s at best); cpu median %.3f s\n", bb, bm,
              size / 1048576.0 / bb, bcm);
  std::printf("ratio ExtractArchive / bsdtar: wall best %.3f, wall median %.3f, cpu median %.3f (goal <= 1.1)\n",
              lb / bb, lm / bm, lcm / bcm);
  return 0;
}
