// A fetch ahead of a release killed half-way: the real update run of a signing
// build in a process of its own (update_child), ended with SIGKILL while the
// archive arrives, so nothing is cleaned up; the next start asks for the rest
// only and keeps the archive whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.h"
#include "core/manifest.h"
#include "core/pre_download.h"
#include "platform/crypto.h"
#include "tests/core/game_world.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signer.h"
#include "tools/mkrar/mkrar.h"

// The test's own environment, copied into each child's.
extern char** environ;

namespace qlx {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// The argument and environment vectors point into the local strings, which outlive the call; on
// failure this returns -1 and no child exists.
pid_t StartChild(const std::string& folder, const std::string& base_url, const std::string& key_file) {
  std::vector<std::string> args = {UPDATE_CHILD_PATH, folder, base_url};
  std::vector<std::string> env = {"QLX_CHILD_PUBLIC_KEY=" + key_file};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Returns the exit code, or -1 for a child ended by a signal, as after the SIGKILL below.
int WaitChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PreDownloadKill, AKilledFetchAheadResumesAtTheNextStart) {
  test::TempDir game{"qlx-ahead-kill"}, site{"qlx-ahead-kill-site"};
  test::WriteFile(game / "Config.ini", "[INFO]\r\nVersao=1\r\n");
  const test::TestSigner signer;
  test::WriteFile(site / "key.pem", signer.public_pem());
  // One entry of 2 << 20 = 2,097,152 bytes; at the 256 KiB/s served below, the whole archive takes
  // about 8 s, which leaves time to kill the child mid-fetch.
  mkrar::WriteArchive(site / "u1.rar", {mkrar::Entry::File("padding.bin", test::Noise(2 << 20))});
  const std::string archive = test::ReadFile(site / "u1.rar");
  // The digest goes into the manifest and gives the kept name, so the test looks at the same file
  // the child writes.
  Sha256Hasher hash;
  hash.Update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
  const Sha256Digest digest = hash.Final();
  // Nothing released: update 1 is published a day ahead.
  const std::string manifest = core::ManifestText(
      build::kStatusToken, {{"u1.rar", archive.size(), digest, core::ClockNow() + 86400}}, test::Fresh(1));
  test::LoopbackHttpServer server;
  server.Serve("/updateqlx/Atualizar.txt", Reply::Ok(manifest));
  server.Serve("/updateqlx/Atualizar.txt.sig", Reply::Ok(signer.Sign(manifest)));
  Reply slow = Reply::RangedFile(archive);
  slow.bytes_per_second = 256 * 1024;
  server.Expect("/updateqlx/u1.rar", slow);

  const std::string kept = game / core::KeptArchiveName("u1.rar", digest);
  const pid_t pid = StartChild(game.path(), server.Url("/updateqlx/"), site / "key.pem");
  ASSERT_GT(pid, 0);
  // Polls for up to 120 s until the kept file holds a quarter of the archive; ec keeps file_size
  // from throwing before the file exists.
  const auto until = std::chrono::steady_clock::now() + 120s;
  std::error_code ec;
  while (std::chrono::steady_clock::now() < until &&
         !(std::filesystem::file_size(kept, ec) >= archive.size() / 4 && !ec))
    std::this_thread::sleep_for(20ms);
  kill(pid, SIGKILL);
  WaitChild(pid);
  // This file_size has no error code, so it throws if the killed child left nothing behind.
  const std::uint64_t partial = std::filesystem::file_size(kept);
  ASSERT_GE(partial, archive.size() / 4);
  ASSERT_LT(partial, archive.size());

  // Requests before this point belong to the killed run and are left out of the count.
  const std::size_t since = server.Requests().size();
  server.Expect("/updateqlx/u1.rar", Reply::RangedFile(archive));
  ASSERT_EQ(WaitChild(StartChild(game.path(), server.Url("/updateqlx/"), site / "key.pem")), 0);
  const auto requests = server.Requests();
  std::vector<std::string> ranges;
  for (std::size_t i = since; i < requests.size(); ++i)
    if (requests[i].target == "/updateqlx/u1.rar") ranges.push_back(requests[i].Header("Range").value_or(""));
  // Exactly one archive request follows, resuming at the first byte not yet held.
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(partial) + "-"});
  EXPECT_EQ(test::ReadFile(kept), archive);
  EXPECT_EQ(test::ReadFile(game / "Config.ini"), "[INFO]\r\nVersao=1\r\n") << "nothing applied before the release";
  EXPECT_FALSE(test::Exists(game / "u1.rar"));
}

}  // namespace
}  // namespace qlx
