// The update run killed at random moments, then run again to the end: the
// installation must end up exactly as if nothing had happened.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "core/build_config.h"
#include "tests/support/loopback_http_server.h"
#include "tools/mkrar/mkrar.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace qlx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kUpdates = 5;

// Starts the headless launcher; returns its process id. `more` are further arguments.
pid_t StartLauncher(const std::string& folder, const std::string& base_url, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {UPDATE_CHILD_PATH, folder, base_url};
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, UPDATE_CHILD_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the launcher");
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Every file under `root` with its size and a hash of its content (folders as "<dir>").
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      files[rel] = "<dir>";
    } else {
      std::string content = test::ReadFile(e.path().string());
      files[rel] = std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(content));
    }
  }
  return files;
}

TEST(CrashSafety, KilledAtRandomMomentsTheNextRunCompletesTheInstallation) {
  test::TempDir work{"qlx-crash-src"};
  test::LoopbackHttpServer server;
  std::string manifest = "[Status]\r\nNome=" + std::string(build::kStatusToken) + "\r\n[Arquivos]\r\nAtualizacoes=" +
                         std::to_string(kUpdates) + "\r\n";
  for (int n = 1; n <= kUpdates; ++n) {
    std::string name = "u" + std::to_string(n) + ".rar";
    manifest += "Atualizacao" + std::to_string(n) + "=" + name + "\r\n";
    std::vector<mkrar::Entry> entries = {
        mkrar::Entry::Folder("data"),
        mkrar::Entry::File("data/u" + std::to_string(n) + ".bin", std::string(60000 + n, static_cast<char>('a' + n))),
        mkrar::Entry::File("shared.txt", "after " + std::to_string(n)),
    };
    mkrar::WriteArchive(work / name, entries);
    test::Reply reply = test::Reply::File(work / name);
    reply.bytes_per_second = 600000;  // spreads a run over about half a second
    server.Serve("/updateqlx/" + name, reply);
  }
  server.Serve("/updateqlx/Atualizar.txt", test::Reply::Ok(manifest));
  const std::string base = server.Url("/updateqlx/");
  const std::string config = "[INFO]\r\nVersao=1\r\n";

  // The expected result, and how long an undisturbed run takes.
  test::TempDir clean{"qlx-crash-clean"};
  test::WriteFile(clean / "Config.ini", config);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(StartLauncher(clean.path(), base)), 0);
  auto run_time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const auto expected = Snapshot(clean.path());
  ASSERT_EQ(test::ReadFile(clean / "Config.ini"), "[INFO]\r\nVersao=6\r\n");
  ASSERT_EQ(test::ReadFile(clean / "shared.txt"), "after 5");
  ASSERT_EQ(expected.size(), 2u + 1u + kUpdates) << "Config.ini, shared.txt, data/ and one file per update";

  std::mt19937 random(20261213);
  std::uniform_int_distribution<long> moment(0, run_time.count());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::TempDir dir{"qlx-crash"};
    test::WriteFile(dir / "Config.ini", config);
    pid_t pid = StartLauncher(dir.path(), base);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ::kill(pid, SIGKILL);
    Wait(pid);

    // Whatever the moment, the version file is whole and names an update.
    std::string after_kill = test::ReadFile(dir / "Config.ini");
    EXPECT_TRUE(after_kill.size() == config.size() && after_kill.rfind("[INFO]\r\nVersao=", 0) == 0 &&
                after_kill[15] >= '1' && after_kill[15] <= '6')
        << after_kill;

    ASSERT_EQ(Wait(StartLauncher(dir.path(), base)), 0);
    EXPECT_EQ(Snapshot(dir.path()), expected);
  }
}

// The processes whose program is a file of `folder`: the launcher a test
// started and the new launcher it handed the run to.
std::vector<pid_t> ProgramsRunningFrom(const std::string& folder) {
  std::vector<pid_t> pids;
  const std::string prefix = fs::canonical(folder).string() + "/";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e;
    if (fs::read_symlink(entry.path() / "exe", e).string().rfind(prefix, 0) == 0) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Waits until no program of `folder` runs (the new launcher ends on its own
// once its run is done); false after `limit`.
bool AllEnded(const std::string& folder, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ProgramsRunningFrom(folder).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// An update that brings a new launcher, with every launcher of the folder
// killed at random moments (the old one downloading, extracting, waiting for
// the new one's answer; the new one taking the program's name and recording
// the update): the next start, as the player makes it, runs one working
// program, which completes the installation with the new build at the
// program's name, or with the old one put back when the kill cut the new
// one's first run short (as a crash there would).
TEST(CrashSafety, KilledAtRandomMomentsOfALauncherUpdateTheNextStartCompletesIt) {
  test::TempDir work{"qlx-crash-src"};
  test::LoopbackHttpServer server;
  const std::string old_build = test::ReadFile(UPDATE_CHILD_PATH);
  const std::string new_build = old_build + "a new build of the launcher";
  std::string manifest = "[Status]\r\nNome=" + std::string(build::kStatusToken) +
                         "\r\n[Arquivos]\r\nAtualizacoes=3\r\n";
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "u" + std::to_string(n) + ".rar";
    manifest += "Atualizacao" + std::to_string(n) + "=" + name + "\r\n";
    std::vector<mkrar::Entry> entries = {mkrar::Entry::File("data/u" + std::to_string(n) + ".bin",
                                                            std::string(60000 + n, static_cast<char>('a' + n)))};
    if (n == 2) entries.push_back(mkrar::Entry::File("qlx-launcher", new_build));
    mkrar::WriteArchive(work / name, entries);
    test::Reply reply = test::Reply::File(work / name);
    reply.bytes_per_second = n == 2 ? 40'000'000 : 300000;
    server.Serve("/updateqlx/" + name, reply);
  }
  server.Serve("/updateqlx/Atualizar.txt", test::Reply::Ok(manifest));
  const std::string config = "[INFO]\r\nVersao=1\r\n";
  // A game folder with the launcher (the headless one) at the program's name.
  auto make_folder = [&](const test::TempDir& dir) {
    test::WriteFile(dir / "Config.ini", config);
    test::WriteFile(dir / "child-url.txt", server.Url("/updateqlx/") + "\n");
    fs::copy_file(UPDATE_CHILD_PATH, dir / "qlx-launcher");
  };
  auto start = [](const test::TempDir& dir) {
    const std::string program = dir / "qlx-launcher";
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start the launcher");
    return pid;
  };
  // What a finished installation holds but for the program and its copies:
  // a kill in the new program's first run counts as its crash, and the next
  // start puts the old build back (the update recorded all the same).
  auto finished = [](const test::TempDir& dir) {
    auto files = Snapshot(dir.path());
    for (const char* copy : {"qlx-launcher", "qlx-launcher.qlx-old", "qlx-launcher.qlx-bad"}) files.erase(copy);
    return files;
  };

  test::TempDir clean{"qlx-crash-clean"};
  make_folder(clean);
  const auto started = std::chrono::steady_clock::now();
  const pid_t clean_pid = start(clean);
  // When the new program stands beside the old one, until it has taken the
  // program's name: half of the kills land in that stretch.
  std::optional<std::chrono::steady_clock::time_point> staged_from, staged_until;
  while (!::waitpid(clean_pid, nullptr, WNOHANG) || !ProgramsRunningFrom(clean.path()).empty()) {
    const bool staged = test::Exists(clean / "qlx-launcher.qlx-new") || test::Exists(clean / "tmpLauncher.ini");
    if (staged && !staged_from) staged_from = std::chrono::steady_clock::now();
    if (staged) staged_until = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - started > 60s) break;
    std::this_thread::sleep_for(200us);
  }
  ASSERT_TRUE(AllEnded(clean.path(), 30s));
  ASSERT_TRUE(staged_from.has_value()) << "the new program was never seen beside the old one";
  const auto run_time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const auto swap_from = std::chrono::duration_cast<std::chrono::milliseconds>(*staged_from - started);
  const auto swap_until = std::chrono::duration_cast<std::chrono::milliseconds>(*staged_until - started) + 20ms;
  ASSERT_EQ(test::ReadFile(clean / "Config.ini"), "[INFO]\r\nVersao=4\r\n");
  ASSERT_TRUE(test::ReadFile(clean / "qlx-launcher") == new_build);
  const auto expected = finished(clean);

  std::mt19937 random(20261213);
  std::uniform_int_distribution<long> moment(0, run_time.count());
  std::uniform_int_distribution<long> swap_moment(swap_from.count(), swap_until.count());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::TempDir dir{"qlx-crash"};
    make_folder(dir);
    const pid_t pid = start(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 == 0 ? moment(random) : swap_moment(random)));
    for (pid_t running : ProgramsRunningFrom(dir.path())) ::kill(running, SIGKILL);
    ::kill(pid, SIGKILL);
    Wait(pid);
    ASSERT_TRUE(AllEnded(dir.path(), 5s));

    // One working program at the program's name: the old build or the new one, whole.
    const std::string program = test::ReadFile(dir / "qlx-launcher");
    EXPECT_TRUE(program == old_build || program == new_build) << "qlx-launcher is neither build";
    EXPECT_EQ(Wait(start(dir)), 0);
    ASSERT_TRUE(AllEnded(dir.path(), 30s));
    EXPECT_EQ(finished(dir), expected);
    const std::string after = test::ReadFile(dir / "qlx-launcher");
    EXPECT_TRUE(after == new_build || after == old_build) << "qlx-launcher is neither build after the next start";
  }
}

// The player closes the window while an entry is being written: the program
// ends as the close picture always ends it; the entry is not left half-written
// under its name, the archive stays, Config.ini still names that update, and
// the next start applies it. Through each RAR library the launcher may load.
class CloseDuringExtraction : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Providers, CloseDuringExtraction, ::testing::Values("libarchive", "libunrar"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST_P(CloseDuringExtraction, ClosedInTheMiddleOfAnEntryTheNextRunCompletesTheInstallation) {
  const bool unrar = GetParam() == "libunrar";
  if (unrar && !fs::exists(QLX_UNRAR_LIBRARY))
    GTEST_SKIP() << "the UnRAR library is not at " << QLX_UNRAR_LIBRARY << " (the shared folder is not beside the checkout)";
  test::TempDir work{"qlx-close-src"};
  test::LoopbackHttpServer server;
  std::string big(16 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) ^ (i >> 12));
  std::string manifest = "[Status]\r\nNome=" + std::string(build::kStatusToken) + "\r\n[Arquivos]\r\nAtualizacoes=3\r\n";
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "u" + std::to_string(n) + ".rar";
    manifest += "Atualizacao" + std::to_string(n) + "=" + name + "\r\n";
    std::vector<mkrar::Entry> entries = {mkrar::Entry::File("data/u" + std::to_string(n) + ".bin", std::string(1000 + n, 'u')),
                                         mkrar::Entry::File("shared.txt", "after " + std::to_string(n))};
    if (n == 2) entries.insert(entries.begin() + 1, mkrar::Entry::File("data/big.pak", big));
    mkrar::WriteArchive(work / name, entries);
    server.Serve("/updateqlx/" + name, test::Reply::File(work / name));
  }
  server.Serve("/updateqlx/Atualizar.txt", test::Reply::Ok(manifest));
  const std::string base = server.Url("/updateqlx/");
  auto install = [&](const std::string& folder) {
    test::WriteFile(folder + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
    fs::create_directory(folder + "/data");
    test::WriteFile(folder + "/data/big.pak", "the installed version");
    // The launcher loads the library from its program folder, where the game installs it.
    if (unrar) fs::copy_file(QLX_UNRAR_LIBRARY, folder + "/libunrar.so");
  };

  test::TempDir clean{"qlx-close-clean"};
  install(clean.path());
  ASSERT_EQ(Wait(StartLauncher(clean.path(), base)), 0);
  const auto expected = Snapshot(clean.path());
  ASSERT_EQ(test::ReadFile(clean / "Config.ini"), "[INFO]\r\nVersao=4\r\n");
  ASSERT_TRUE(test::ReadFile(clean / "data/big.pak") == big);

  test::TempDir dir{"qlx-close"};
  install(dir.path());
  const int ended = Wait(StartLauncher(dir.path(), base, {"--close-when", dir / "data/.qlx-part", std::to_string(2 << 20)}));
  EXPECT_EQ(ended, 0) << "the close ends the program as it always does";
  EXPECT_EQ(test::ReadFile(dir / "Config.ini"), "[INFO]\r\nVersao=2\r\n") << "update 1 applied, update 2 not";
  EXPECT_EQ(test::ReadFile(dir / "data/big.pak"), "the installed version") << "not half-written under its name";
  EXPECT_TRUE(test::Exists(dir / "u2.rar")) << "the archive stays";
  EXPECT_EQ(test::ReadFile(dir / "shared.txt"), "after 1") << "nothing after the entry being written";

  ASSERT_EQ(Wait(StartLauncher(dir.path(), base)), 0);
  EXPECT_EQ(Snapshot(dir.path()), expected);
}

}  // namespace
}  // namespace qlx
