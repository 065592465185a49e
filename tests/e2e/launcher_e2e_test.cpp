// The real launcher program on a private X display against a local nginx, as
// the Linux binary and as the Windows program under Wine (with the real
// unrar.dll and a Windows stand-in game): a full update ending with JOGAR and
// the game start, dragging, minimising (also in the middle of an extraction),
// a close in the middle of a download or of an extraction (the next run
// completes), a missing Config.ini, an update that brings a new launcher
// build (releases that cannot take over left out with the player playing; a
// renamed launcher; a deep game folder), and the
// picture of the window checked against its layout, with the bars' pixels
// those of the component.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <thread>

#include "core/build_config.h"
#include "tests/core/tmpfs.h"
#include "tests/e2e/desktop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"
#include "ui/embedded.h"
#include "ui/form_description.h"
#include "ui/hosted_bar.h"

namespace qlx::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kPort = QLX_E2E_PORT;
constexpr const char* kTitle = "QLX Launcher";
constexpr int kClientW = 770, kClientH = 239;
constexpr std::uint32_t kFormBackColor = 0x120A20;  // the stored BackColor &H00200A12, as 0xRRGGBB

struct Box {
  int x, y, w, h;
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};
// Where the window's controls sit, in client pixels.
constexpr Box kLblAtualizacao{112, 72, 521, 17};
constexpr Box kBar2{120, 96, 521, 13};
constexpr Box kBar1{120, 112, 521, 13};
constexpr Box kPicOK{320, 184, 120, 48};
constexpr Box kImg{736, 4, 14, 13};
constexpr Box kImg1{752, 4, 14, 13};
constexpr Box kDrawnControls[] = {kLblAtualizacao, kBar2, kBar1, kPicOK, kImg, kImg1};

// Small entries of the archive whose extraction the window must not wait for:
// enough that unpacking them lasts seconds (under Wine each costs about 9 ms,
// on Linux a few tens of microseconds).
constexpr int kManyEntries = 60000;
constexpr int kManyEntriesWine = 1000;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// What a picture of the window shows, region by region.
struct Layout {
  int stray = 0;          // pixels outside the drawn controls that differ from the background
  bool ok_shown = false;  // picOK's region is the JOGAR picture
  bool ok_hidden = false; // picOK's region is the background (the loading notice)
  bool buttons = false;   // img and img1 show the minimise and close pictures
  int label_ink = 0;      // pixels of text in lblAtualização
  int bar2_green = 0;     // green-dominant pixels in ProgressBar2
  int bar1_blue = 0;      // blue-dominant pixels in ProgressBar1
  bool bar1_full = false; // ProgressBar1 shows exactly the component's pixels at 100 %
  bool bars_full = false; // and ProgressBar2 too
};

// The pixels the progress bar component paints for a bar of the window at
// 100 %: what every platform's window must show there once the update is done.
Picture FullBar(const char* name) {
  const auto bytes = ui::EmbeddedFile("main_window.form");
  const ui::FormDescription form(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  ui::HostedBar bar(gfx::PixelBuffer(521, 13), [&](std::string_view key) { return form.Property(name, key); });
  bar.SetValue(bar.Max());
  bar.Paint();
  Picture p;
  p.w = 521;
  p.h = 13;
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 521; ++x) p.pixels.push_back(bar.pixels().at(x, y) & 0xFFFFFF);
  return p;
}

class Artwork {
 public:
  Artwork()
      : background_(LoadPicture(std::string(QLX_ASSETS) + "/background.jpg")),
        ok_(LoadPicture(std::string(QLX_ASSETS) + "/ok.png")),
        minimize_(LoadPicture(std::string(QLX_ASSETS) + "/minimize.png")),
        close_(LoadPicture(std::string(QLX_ASSETS) + "/close.png")),
        bar2_full_(FullBar("ProgressBar2")),
        bar1_full_(FullBar("ProgressBar1")) {}

  std::uint32_t Background(int x, int y) const { return x < background_.w ? background_.at(x, y) : kFormBackColor; }

  bool Same(const Picture& shot, const Box& at, const Picture* expected) const {
    for (int y = 0; y < at.h; ++y)
      for (int x = 0; x < at.w; ++x) {
        const std::uint32_t want = expected ? expected->at(x, y) : Background(at.x + x, at.y + y);
        if (shot.at(at.x + x, at.y + y) != want) return false;
      }
    return true;
  }

  Layout Read(const Picture& shot) const {
    Layout l;
    for (int y = 0; y < kClientH; ++y)
      for (int x = 0; x < kClientW; ++x) {
        bool in_control = false;
        for (const Box& b : kDrawnControls) in_control = in_control || b.Contains(x, y);
        if (!in_control && shot.at(x, y) != Background(x, y)) ++l.stray;
      }
    l.ok_shown = Same(shot, kPicOK, &ok_);
    l.ok_hidden = Same(shot, kPicOK, nullptr);
    l.buttons = Same(shot, kImg, &minimize_) && Same(shot, kImg1, &close_);
    l.bar1_full = Same(shot, kBar1, &bar1_full_);
    l.bars_full = l.bar1_full && Same(shot, kBar2, &bar2_full_);
    auto count = [&](const Box& b, auto pred) {
      int n = 0;
      for (int y = b.y; y < b.y + b.h; ++y)
        for (int x = b.x; x < b.x + b.w; ++x) {
          const std::uint32_t p = shot.at(x, y);
          const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
          n += pred(x, y, r, g, bl) ? 1 : 0;
        }
      return n;
    };
    l.label_ink = count(kLblAtualizacao, [&](int x, int y, int r, int g, int b) {
      const std::uint32_t q = Background(x, y);
      return std::abs(r - int((q >> 16) & 0xFF)) + std::abs(g - int((q >> 8) & 0xFF)) + std::abs(b - int(q & 0xFF)) > 90;
    });
    l.bar2_green = count(kBar2, [](int, int, int r, int g, int b) { return g > r + 50 && g > b + 50; });
    l.bar1_blue = count(kBar1, [](int, int, int r, int g, int b) { return b > r + 50 && b > g + 50; });
    return l;
  }

 private:
  Picture background_, ok_, minimize_, close_, bar2_full_, bar1_full_;
};

// The Linux processes that run a program of `folder` (their executable, or the
// script their first argument names, is a file there): a launcher release the
// launcher under test started. Wine's processes are ended with their server.
std::vector<pid_t> ProgramsRunningFrom(const std::string& folder) {
  std::vector<pid_t> pids;
  std::error_code ec;
  const std::string prefix = fs::weakly_canonical(folder, ec).string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    const pid_t pid = std::stoi(name);
    std::error_code e;
    const std::string exe = fs::read_symlink(entry.path() / "exe", e).string();
    // A process may end at any moment here: one gone is not running.
    std::optional<std::string> read = ReadProcessFile(pid, "cmdline");
    if (!read) continue;
    std::string cmdline = std::move(*read);
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (exe.rfind(prefix, 0) == 0 || cmdline.find(" " + prefix) != std::string::npos) pids.push_back(pid);
  }
  return pids;
}

enum class Target { Linux, Windows };

std::string TargetName(const ::testing::TestParamInfo<Target>& info) {
  return info.param == Target::Linux ? "Linux" : "WindowsUnderWine";
}

// The Windows build whose programs run under Wine: its launcher pointed at the
// tests' server, its stand-in game, and the demo keys it was configured with.
const std::string kWindowsBuild = QLX_WINDOWS_BUILD;

class LauncherE2E : public ::testing::TestWithParam<Target> {
 protected:
  bool windows() const { return GetParam() == Target::Windows; }

  void SetUp() override {
    if (windows()) {
      if (kWindowsBuild.empty())
        GTEST_SKIP() << "no Windows build: configure with -DQLX_WINDOWS_BUILD=<a Windows build tree>";
      if (!fs::exists(kWindowsBuild + "/tests/e2e/qlx-launcher-e2e.exe"))
        GTEST_SKIP() << "the Windows build has no tests/e2e/qlx-launcher-e2e.exe (build it first)";
      if (!fs::exists(QLX_UNRAR_DLL)) GTEST_SKIP() << "no " << QLX_UNRAR_DLL << " (../shared is not here)";
      if (!fs::exists(kWindowsBuild + "/demo-keys/update-private.pem"))
        GTEST_SKIP() << "the Windows build is not signed with its demo key";
    }
    // Runs of other builds use the same port: take turns.
    lock_fd_ = ::open(("/tmp/qlx-e2e-" + std::to_string(kPort) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock_fd_, 0);
    ASSERT_EQ(::flock(lock_fd_, LOCK_EX), 0);
    desktop_ = std::make_unique<XDesktop>();
    // A program folder with blanks and accents in its name: every file is
    // still found and the game still starts with the token as its one argument.
    game_ = dir_ / "Jogos Ação/Tirvalo Valkren";
    www_ = dir_ / "www";
    fs::create_directories(game_);
    fs::create_directories(www_ + "/updateqlx");
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "nginx");
    if (windows()) {
      fs::copy_file(kWindowsBuild + "/tests/e2e/qlx-launcher-e2e.exe", game_ + "/qlx-launcher.exe");
      fs::copy_file(kWindowsBuild + "/tests/e2e/stand-in-game.exe", game_ + "/TirvaloQLX.exe");
      fs::copy_file(QLX_UNRAR_DLL, game_ + "/unrar.dll");
      PrepareWine();
    } else {
      fs::copy_file(QLX_E2E_LAUNCHER, game_ + "/qlx-launcher");
      Spit(game_ + "/TirvaloQLX.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/game-args.txt\"\n");
      fs::permissions(game_ + "/TirvaloQLX.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
  }

  // One Wine prefix for all the Windows cases of this build tree, made once.
  // Each case runs its own Wine server in the foreground, its output to
  // /dev/null (a server Wine starts by itself would inherit a helper's pipes
  // and keep it waiting), and ends it by its pid.
  std::vector<std::string> WineEnv() const {
    return {"WINEPREFIX=" + std::string(QLX_E2E_OUTPUT) + "/wine-prefix", "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=" + dll_overrides_};
  }
  void PrepareWine() {
    const std::string prefix = std::string(QLX_E2E_OUTPUT) + "/wine-prefix";
    const bool ready = fs::exists(prefix + "/.qlx-ready");
    if (!ready) fs::remove_all(prefix);
    fs::create_directories(prefix);
    Child::Options o;
    o.env = WineEnv();
    o.stdout_file = "/dev/null";
    o.stderr_file = "/dev/null";
    wineserver_ = Child({"wineserver", "-f", "-p"}, o);
    if (!ready) {
      // Not e2e::Run: the services wineboot starts keep a pipe open for as
      // long as the server runs, so its end is read from its exit status.
      // On the test's display: the desktop process it starts serves the
      // windows of every later program of this server.
      Child::Options b = o;
      b.env = desktop_->Env();
      for (const std::string& e : WineEnv()) b.env.push_back(e);
      Child boot({"wineboot", "--init"}, b);
      ASSERT_EQ(boot.WaitExit(300s), std::optional<int>(0)) << "cannot make the Wine prefix";
      Spit(prefix + "/.qlx-ready", "");
    }
  }

  // An update whose extraction lasts seconds on either platform: thousands of
  // small entries (each a file made, written and renamed into place), then one
  // large entry unpacked block by block; the last entry marks the end.
  struct LongExtraction {
    int entries = 0;
    std::string big;
  };
  LongExtraction MakeLongExtraction() {
    LongExtraction u{windows() ? kManyEntriesWine : kManyEntries, RandomBytes(24'000'000, 3)};
    MakeArchive("update001.rar", {{"dados/grande.dat", u.big}, {"fim.txt", "fim"}},
                {"--many", std::to_string(u.entries), "pasta"});
    return u;
  }
  // Publishes the archives made, starts the server and the launcher with
  // Config.ini holding `config`, and returns the launcher's window (0, and the
  // test failed, when none comes).
  unsigned long PublishAndStart(const std::string& config) {
    Publish();
    Spit(game_ + "/Config.ini", config);
    StartServer();
    StartLauncher();
    const unsigned long window = WaitForWindow();
    EXPECT_NE(window, 0u) << Stderr();
    return window;
  }
  // Publishes `update`, starts the launcher at update 1 (Config.ini holds
  // `config`) and returns its window once the extraction has begun (the archive
  // was downloaded and checked). Ends the test when either does not come.
  void StartLongExtraction(const std::string& config, unsigned long& window) {
    window = PublishAndStart(config);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(game_ + "/pasta"); }, 60s)) << Stderr();
  }
  static std::string ManyEntryName(int n) {
    char name[32];
    std::snprintf(name, sizeof(name), "pasta/%05d.txt", n);
    return name;
  }
  static std::string ManyEntryText(int n) { return "line " + std::to_string(n) + "\n"; }

  // Every file of the long extraction is in place with its content, and
  // nothing else is in its folders (no temporary left behind).
  void ExpectLongExtractionApplied(const LongExtraction& u) {
    EXPECT_TRUE(Slurp(game_ + "/dados/grande.dat") == u.big) << "dados/grande.dat is not the archive's";
    EXPECT_EQ(Slurp(game_ + "/fim.txt"), "fim");
    EXPECT_EQ(Slurp(game_ + "/" + ManyEntryName(1)), ManyEntryText(1));
    EXPECT_EQ(Slurp(game_ + "/" + ManyEntryName(u.entries)), ManyEntryText(u.entries));
    EXPECT_EQ(std::distance(fs::directory_iterator(game_ + "/pasta"), fs::directory_iterator()), u.entries)
        << "entries missing, or a temporary left behind";
    EXPECT_EQ(std::distance(fs::directory_iterator(game_ + "/dados"), fs::directory_iterator()), 1);
  }

  // The programs a Wine server starts for itself (services.exe, explorer.exe,
  // winedevice.exe...) outlive a server that is merely ended, waiting on it
  // for ever: asked with -k, the server ends every process it serves, then
  // itself.
  void EndWine() {
    if (!wineserver_.Running()) return;
    Child::Options o;
    o.env = WineEnv();
    o.stdout_file = "/dev/null";
    o.stderr_file = "/dev/null";
    Child kill({"wineserver", "-k"}, o);
    kill.WaitExit(60s);
    wineserver_.WaitExit(60s);
    wineserver_.Stop();
  }

  void TearDown() override {
    launcher_.Stop();
    // A launcher release that the launcher under test started (one that hangs, say).
    if (!windows() && !game_.empty())
      for (pid_t pid : ProgramsRunningFrom(game_)) ::kill(pid, SIGKILL);
    EndWine();
    nginx_.reset();
    desktop_.reset();
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  // An update archive holding the given entries (name -> content), after
  // those that the mkrar options `first` make.
  void MakeArchive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries,
                   const std::vector<std::string>& first = {}) {
    const std::string src = dir_ / ("src/" + name + ".d");
    std::vector<std::string> argv{QLX_MKRAR, www_ + "/updateqlx/" + name};
    argv.insert(argv.end(), first.begin(), first.end());
    argv.insert(argv.end(), {"-C", src});
    for (const auto& [entry, content] : entries) {
      fs::create_directories(fs::path(src + "/" + entry).parent_path());
      Spit(src + "/" + entry, content);
      argv.push_back(entry);
    }
    auto r = e2e::Run(argv);
    ASSERT_EQ(r.status, 0) << "mkrar " << name;
  }

  // Publishes every archive of the update folder, in name order, as the
  // operator does: signed with the build's demo key, or as a plain manifest
  // for a launcher built without one.
  void Publish() {
#ifdef QLX_PUBLISH
    // The Windows launcher trusts its own build's demo key.
    const std::string keys = kWindowsBuild + "/demo-keys";
    std::vector<std::string> command = {QLX_PUBLISH};
    command.insert(command.end(), publish_flags_.begin(), publish_flags_.end());
    if (windows()) {
      command.insert(command.end(), {"--public-key", keys + "/update-public.pem", www_ + "/updateqlx",
                                     keys + "/update-private.pem", build::kStatusToken});
    } else {
      command.insert(command.end(), {"--public-key", QLX_PUBLIC_KEY, www_ + "/updateqlx", QLX_PRIVATE_KEY,
                                     build::kStatusToken});
    }
    auto r = e2e::Run(command);
    ASSERT_EQ(r.status, 0) << "qlx-publish";
#else
    if (windows()) GTEST_SKIP() << "the Windows launcher is signed; this build has no qlx-publish";
    std::vector<std::string> archives;
    for (const auto& e : fs::directory_iterator(www_ + "/updateqlx"))
      if (e.path().extension() == ".rar") archives.push_back(e.path().filename().string());
    std::sort(archives.begin(), archives.end());
    std::string m = std::string("[Status]\r\nNome=") + build::kStatusToken + "\r\n[Arquivos]\r\nAtualizacoes=" +
                    std::to_string(archives.size()) + "\r\n";
    for (std::size_t i = 0; i < archives.size(); ++i)
      m += "Atualizacao" + std::to_string(i + 1) + "=" + archives[i] + "\r\n";
    Spit(www_ + "/updateqlx/Atualizar.txt", m);
#endif
  }

  void StartServer(const std::string& extra = "") {
    nginx_ = std::make_unique<Nginx>(dir_ / "nginx", www_, kPort, extra);
  }

  void StartLauncher() {
    Child::Options o;
    o.env = desktop_->Env();
    o.cwd = dir_.path();  // not the program folder: the launcher finds its own
    // Files, not the test's own output: a program the launcher starts (a
    // release that hangs) inherits them, and a test runner waits for the end of
    // the test's output.
    o.stdout_file = dir_ / "launcher.stdout";
    o.stderr_file = dir_ / "launcher.stderr";
    o.env.insert(o.env.end(), launcher_env_.begin(), launcher_env_.end());
    if (windows()) {
      for (const std::string& e : WineEnv()) o.env.push_back(e);
      launcher_ = Child({"wine", game_ + "/" + (launcher_program_.empty() ? "qlx-launcher.exe" : launcher_program_)}, o);
    } else {
      launcher_ = Child({game_ + "/" + (launcher_program_.empty() ? "qlx-launcher" : launcher_program_)}, o);
    }
  }

  // The launcher's main window once it is on the screen.
  unsigned long WaitForWindow() {
    unsigned long found = 0;
    WaitFor(
        [&] {
          for (unsigned long w : desktop_->FindWindows(kTitle)) {
            auto g = desktop_->WindowGeometry(w);
            if (g && g->w == kClientW && g->h == kClientH && desktop_->Viewable(w)) {
              found = w;
              return true;
            }
          }
          return false;
        },
        60s);
    return found;
  }

  Geometry Where(unsigned long window) {
    auto g = desktop_->WindowGeometry(window);
    EXPECT_TRUE(g.has_value());
    return g.value_or(Geometry{});
  }

  Picture Shot(unsigned long window, const std::string& save_as) {
    Geometry g = Where(window);
    Picture p = desktop_->Capture({g.x, g.y, kClientW, kClientH});
    p.Save(std::string(QLX_E2E_OUTPUT) + "/" + (windows() ? "windows-" : "") + save_as);
    if (const char* shots = std::getenv("QLX_SHOT_DIR"))
      p.Save(std::string(shots) + "/" + (windows() ? "windows-" : "linux-") + save_as);
    return p;
  }

  // A picture of `area` with the window manager's frame around it (the
  // title bar above), saved beside the others and, when QLX_SHOT_DIR names a
  // folder, there too.
  void ShotAround(const Geometry& area, const std::string& save_as) {
    constexpr int kFrame = 6, kTitleBar = 30;
    Geometry g{std::max(0, area.x - kFrame), std::max(0, area.y - kTitleBar), area.w + 2 * kFrame,
               area.h + kTitleBar + kFrame};
    const Picture p = desktop_->Capture(g);
    const std::string name = std::string(windows() ? "windows-" : "linux-") + save_as;
    p.Save(std::string(QLX_E2E_OUTPUT) + "/" + name);
    if (const char* shots = std::getenv("QLX_SHOT_DIR")) p.Save(std::string(shots) + "/" + name);
  }

  // Waits until the window's picture satisfies `want`; returns the last layout read.
  Layout WaitForLayout(unsigned long window, const std::function<bool(const Layout&)>& want, const std::string& save_as) {
    Layout last;
    WaitFor(
        [&] {
          Geometry g = Where(window);
          last = artwork_.Read(desktop_->Capture({g.x, g.y, kClientW, kClientH}));
          return want(last);
        },
        60s);
    Shot(window, save_as);
    return last;
  }

  // Where the screen shows the window. Under Wine the window is first put
  // there: on a busy machine Wine can hold a window where X does not show it
  // until the window is moved, and a player's press lands where they see it.
  Geometry SeenAt(unsigned long window) {
    const Geometry g = Where(window);
    if (windows()) {
      EXPECT_TRUE(desktop_->PlaceWindow(window, g.x, g.y, 30s)) << "the window manager did not place the window";
    }
    return g;
  }

  // A click on a control of the window, where the screen shows it.
  void ClickOn(unsigned long window, const Box& control) {
    const Geometry g = SeenAt(window);
    desktop_->Click(g.x + control.cx(), g.y + control.cy());
  }

  // A left-button drag with the pointer, from a point of the window by (dx, dy),
  // as a person drags: the pointer rests on the window before the press and
  // moves in steps. With `follows`, the window is to follow the pointer: the
  // window manager takes the move over in its own time (under Wine the move
  // loop hands it over, and the window manager moves the window on the
  // pointer's motions after that), so the button is held, the pointer nudged
  // at its end point, until the window is there (at most a generous while),
  // and once released the drag waits for the window manager to let go of the
  // pointer.
  void Drag(unsigned long window, int x, int y, int dx, int dy, bool follows) {
    const Geometry g = SeenAt(window);
    desktop_->MoveMouse(g.x + x, g.y + y);
    std::this_thread::sleep_for(100ms);
    desktop_->Xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(300ms);
    for (int step = 1; step <= 4; ++step) {
      desktop_->MoveMouse(g.x + x + dx * step / 4, g.y + y + dy * step / 4);
      std::this_thread::sleep_for(80ms);
    }
    if (follows) {
      auto nudged = std::chrono::steady_clock::now();
      WaitFor(
          [&] {
            const Geometry now = Where(window);
            if (now.x == g.x + dx && now.y == g.y + dy) return true;
            if (std::chrono::steady_clock::now() - nudged > 500ms) {
              desktop_->MoveMouse(g.x + x + dx + 1, g.y + y + dy);
              desktop_->MoveMouse(g.x + x + dx, g.y + y + dy);
              nudged = std::chrono::steady_clock::now();
            }
            return false;
          },
          20s);
    }
    desktop_->Xdotool({"mouseup", "1"});
    if (follows) {
      EXPECT_TRUE(WaitFor([&] { return desktop_->PointerFree(); }, 20s)) << "the pointer is still held after the drag";
    }
    std::this_thread::sleep_for(250ms);
  }

  std::string Stderr() { return Slurp(dir_ / "launcher.stderr"); }

  // The launcher's message box (a window of its title that is not the main
  // window) once it is on the screen; 0 when none comes.
  unsigned long WaitForBox(std::chrono::seconds within = 120s) {
    unsigned long box = 0;
    WaitFor(
        [&] {
          for (unsigned long w : desktop_->FindWindows(kTitle)) {
            auto g = desktop_->WindowGeometry(w);
            if (g && desktop_->Viewable(w) && !(g->w == kClientW && g->h == kClientH)) box = w;
          }
          return box != 0;
        },
        within);
    return box;
  }
  // Saves a picture for a person to look at under $QLX_SHOT_DIR, when set.
  void SaveShot(const Picture& p, const std::string& name) {
    if (const char* to = std::getenv("QLX_SHOT_DIR")) p.Save(std::string(to) + "/" + (windows() ? "windows-" : "linux-") + name);
  }
  // The screen around a window (a message box and what is behind it).
  void ShootAround(unsigned long window, const std::string& name) {
    constexpr int kScreenW = 1280, kScreenH = 800;  // the Xvfb screen
    const Geometry g = Where(window);
    const int x = std::clamp(g.x - 20, 0, kScreenW - 1), y = std::clamp(g.y - 40, 0, kScreenH - 1);
    SaveShot(desktop_->Capture({x, y, std::min(g.w + 40, kScreenW - x), std::min(g.h + 60, kScreenH - y)}), name);
  }
  // Closes the launcher's message box as a player does, and waits for the end.
  void CloseBox(unsigned long box) {
    desktop_->Xdotool({"windowactivate", "--sync", std::to_string(box)});
    desktop_->Xdotool({"key", "Return"});
    EXPECT_TRUE(launcher_.WaitExit(kEndWithin).has_value()) << Stderr();
  }
  // A scripted server that serves the published folder's files as a file
  // server does (ranges honoured); a script of a path given before wins.
  void ServeFolder(test::LoopbackHttpServer& server) {
    for (const auto& e : fs::directory_iterator(www_ + "/updateqlx")) {
      const std::string name = e.path().filename().string();
      server.Serve("/updateqlx/" + name, test::Reply::RangedFile(Slurp(e.path().string()), "\"" + name + "\""));
    }
  }

  // Once the launcher has ended, its windows go when the display server sees
  // its connection closed, which may come after the process's end. Awaited
  // before a next start, whose windows are then its own.
  bool WindowsGone() {
    return WaitFor([&] { return desktop_->FindWindows(kTitle).empty(); }, kEndWithin);
  }

  // How long the program may take to end once told to, or to answer a click,
  // on a busy machine (a Windows process under Wine takes seconds more: its
  // Wine server's rounds).
  static constexpr std::chrono::seconds kEndWithin{60};

  test::TempDir dir_{"qlx-e2e"};
  std::vector<std::string> publish_flags_;  // qlx-publish's options, before its arguments
  std::string launcher_program_;  // the launcher's file name when not the usual one
  std::vector<std::string> launcher_env_;   // more of the launcher's environment (QLX_E2E_BASE_URL)
  std::string dll_overrides_ = "mscoree,mshtml=";  // Wine's choice of libraries (WINEDLLOVERRIDES)
  std::string game_, www_;
  int lock_fd_ = -1;
  std::unique_ptr<XDesktop> desktop_;
  std::unique_ptr<Nginx> nginx_;
  Child launcher_;
  Child wineserver_;
  Artwork artwork_;
};

TEST_P(LauncherE2E, UpdatesFromTheServerThenJogarStartsTheGame) {
  const std::string map = RandomBytes(1'500'000, 1);
  MakeArchive("update001.rar", {{"data/mapa01.dat", map}, {"leiame.txt", "Bem-vindo"}});
  MakeArchive("update002.rar", {{"notas.txt", "segunda"}});
  const unsigned long window = PublishAndStart("[INFO]\r\nVersao=1\r\n");
  ASSERT_NE(window, 0u);
  const Layout done = WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-updated.png");
  EXPECT_TRUE(done.ok_shown) << Stderr();
  EXPECT_EQ(done.stray, 0) << "something is drawn where only the background belongs (lblArq, lblstats?)";
  EXPECT_TRUE(done.buttons);
  EXPECT_GT(done.label_ink, 40) << "lblAtualização shows no text";
  EXPECT_GT(done.bar2_green, 1000) << "ProgressBar2 is not full of green";
  EXPECT_GT(done.bar1_blue, 1000) << "ProgressBar1 is not full of blue";
  EXPECT_TRUE(done.bars_full) << "the bars are not the component's own pixels";

  EXPECT_TRUE(Slurp(game_ + "/data/mapa01.dat") == map) << "data/mapa01.dat is not the archive's";
  EXPECT_EQ(Slurp(game_ + "/leiame.txt"), "Bem-vindo");
  EXPECT_EQ(Slurp(game_ + "/notas.txt"), "segunda");
  EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=3"), std::string::npos);
  EXPECT_FALSE(fs::exists(game_ + "/update001.rar"));
  EXPECT_FALSE(fs::exists(game_ + "/update002.rar"));
  EXPECT_FALSE(fs::exists(game_ + "/tmpInfo.dat"));
  EXPECT_FALSE(fs::exists(dir_ / "leiame.txt")) << "extracted outside the program folder";
  EXPECT_FALSE(fs::exists(game_ + "/game-args.txt"));

  ClickOn(window, kPicOK);
  EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << Stderr();
  // The game writes its arguments after the launcher has ended: wait for the whole line.
  ASSERT_TRUE(WaitFor([&] { return Slurp(game_ + "/game-args.txt").find('\n') != std::string::npos; }, kEndWithin));
  EXPECT_EQ(Slurp(game_ + "/game-args.txt"), std::string(build::kLaunchToken) + "\n");
}

TEST_P(LauncherE2E, DragsByTheSurfaceOnlyAndMinimises) {
  const unsigned long window = PublishAndStart("[INFO]\r\nVersao=1\r\n");
  ASSERT_NE(window, 0u);
  const Layout current = WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-current.png");
  ASSERT_TRUE(current.ok_shown);
  EXPECT_EQ(current.stray, 0);

  // On the background (left of the panel): the window follows the pointer.
  const Geometry before = Where(window);
  Drag(window, 40, 150, 80, 50, true);
  const auto moved_away = [&] { return Where(window).x != before.x; };
  // In full runs Wine's hand-over of the move loop to the window manager now
  // and then misses a window's first press (the window stays put, nothing
  // else happens); a person would drag again, and so does the test, once.
  if (windows() && !moved_away()) Drag(window, 40, 150, 80, 50, true);
  ASSERT_TRUE(WaitFor(moved_away, 10s));
  const Geometry moved = Where(window);
  EXPECT_EQ(moved.x - before.x, 80);
  EXPECT_EQ(moved.y - before.y, 50);

  // On the controls: nothing moves (and a press on JOGAR released elsewhere starts nothing).
  for (const Box& b : {kBar2, kBar1, kLblAtualizacao, kPicOK}) {
    Drag(window, b.x + 30, b.cy(), -60, 70, false);
    const Geometry after = Where(window);
    EXPECT_EQ(after.x, moved.x) << "dragged by the control at " << b.x << "," << b.y;
    EXPECT_EQ(after.y, moved.y);
  }
  EXPECT_TRUE(launcher_.Running());
  EXPECT_FALSE(fs::exists(game_ + "/game-args.txt"));

  ClickOn(window, kImg);
  EXPECT_TRUE(WaitFor([&] { return desktop_->WmState(window) == 3 && !desktop_->Viewable(window); }, kEndWithin))
      << "the window is not minimised";
  EXPECT_TRUE(launcher_.Running());
}

// The window answers while an archive unpacks: a click on the minimise picture
// in the middle of the extraction is handled there, not once it ends.
TEST_P(LauncherE2E, MinimisesDuringExtractionAndTheUpdateStillCompletes) {
  const LongExtraction update = MakeLongExtraction();
  const int entries = update.entries;
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(StartLongExtraction("[INFO]\r\nVersao=1\r\n", window));
  const std::string archive = game_ + "/update001.rar";
  const auto began = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  };
  // What the download showed is on screen while the archive unpacks: its bar
  // at 100 %, JOGAR still hidden.
  Layout extracting;
  EXPECT_TRUE(WaitFor(
      [&] {
        extracting = artwork_.Read(desktop_->Capture({Where(window).x, Where(window).y, kClientW, kClientH}));
        return extracting.bar1_full;
      },
      30s))
      << "the download's bar is not at 100 % during the extraction";
  Shot(window, "e2e-extracting.png");
  EXPECT_TRUE(extracting.ok_hidden);
  EXPECT_EQ(extracting.stray, 0);

  ClickOn(window, kImg);
  bool before_the_end = false;
  std::size_t unpacked = 0;
  long long minimised_at = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        if (desktop_->WmState(window) != 3 || desktop_->Viewable(window)) return false;
        before_the_end = !fs::exists(game_ + "/fim.txt") && fs::exists(archive);
        minimised_at = since();
        return true;
      },
      kEndWithin))
      << "the window is not minimised";
  if (fs::exists(game_ + "/pasta"))
    unpacked = static_cast<std::size_t>(std::distance(fs::directory_iterator(game_ + "/pasta"), fs::directory_iterator()));
  EXPECT_TRUE(before_the_end) << "the minimise was handled only once the extraction had ended";

  // The update still completes, the window minimised.
  ASSERT_TRUE(WaitFor([&] { return Slurp(game_ + "/Config.ini").find("Versao=2") != std::string::npos; }, 180s))
      << Stderr();
  // For a person reading the log (never checked: the figures vary with the machine).
  std::cout << "minimised " << minimised_at << " ms into the extraction, with " << unpacked << " of " << entries
            << " small entries unpacked; the update was recorded after " << since() << " ms\n";
  EXPECT_TRUE(launcher_.Running()) << Stderr();
  EXPECT_EQ(desktop_->WmState(window), 3) << "the window came back by itself";
  EXPECT_FALSE(fs::exists(archive));
  ExpectLongExtractionApplied(update);
  EXPECT_FALSE(fs::exists(game_ + "/tmpInfo.dat"));
}

// A click on the close picture in the middle of an extraction ends the program
// there: no game file is left half-written, the archive and Config.ini stay as
// they were, and the next start applies the update again.
TEST_P(LauncherE2E, CloseDuringExtractionLeavesNoHalfFileAndTheNextRunAppliesTheUpdate) {
  const LongExtraction update = MakeLongExtraction();
  const std::string config = "[INFO]\r\nVersao=1\r\n";
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(StartLongExtraction(config, window));
  const std::string archive = game_ + "/update001.rar";
  ClickOn(window, kImg1);
  EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << Stderr();

  EXPECT_FALSE(fs::exists(game_ + "/fim.txt")) << "the close was handled only once the extraction had ended";
  ASSERT_TRUE(fs::exists(archive)) << "the archive of an update not applied was deleted";
  EXPECT_EQ(fs::file_size(archive), fs::file_size(www_ + "/updateqlx/update001.rar"));
  EXPECT_EQ(Slurp(game_ + "/Config.ini"), config);
  EXPECT_FALSE(fs::exists(game_ + "/tmpInfo.dat"));
  // Every game file there is whole; only the temporary may hold a part.
  int placed = 0;
  for (const auto& e : fs::recursive_directory_iterator(game_ + "/pasta")) {
    const std::string name = e.path().filename().string();
    if (name == ".qlx-part") continue;
    ASSERT_EQ(name.size(), 9u) << name;
    const int n = std::atoi(name.c_str());
    EXPECT_EQ(Slurp(e.path().string()), ManyEntryText(n)) << name << " is half-written";
    ++placed;
  }
  if (fs::exists(game_ + "/dados/grande.dat")) {
    EXPECT_TRUE(Slurp(game_ + "/dados/grande.dat") == update.big) << "dados/grande.dat is half-written";
  }
  std::cout << "closed with " << placed << " of " << update.entries << " small entries unpacked\n";

  // The next start applies the same update again and cleans up after it.
  EXPECT_TRUE(WindowsGone());
  StartLauncher();
  const unsigned long again = WaitForWindow();
  ASSERT_NE(again, 0u) << Stderr();
  const Layout done = WaitForLayout(again, [](const Layout& l) { return l.ok_shown; }, "e2e-reapplied.png");
  EXPECT_TRUE(done.ok_shown) << Stderr();
  EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=2"), std::string::npos);
  EXPECT_FALSE(fs::exists(archive));
  ExpectLongExtractionApplied(update);
}

TEST_P(LauncherE2E, CloseInTheMiddleOfASlowDownloadEndsTheProgramAndTheNextRunCompletes) {
  const std::string big = RandomBytes(3'000'000, 2);
  MakeArchive("update001.rar", {{"data/grande.dat", big}});
  Publish();
  const std::string config = "[INFO]\r\nVersao=1\r\n";
  Spit(game_ + "/Config.ini", config);
  const auto full = fs::file_size(www_ + "/updateqlx/update001.rar");
  StartServer("    location /updateqlx/ { limit_rate 128k; }");
  StartLauncher();

  const unsigned long window = WaitForWindow();
  ASSERT_NE(window, 0u) << Stderr();
  const std::string archive = game_ + "/update001.rar";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(archive) && fs::file_size(archive) > 100'000; }, 60s));
  const Layout running = artwork_.Read(Shot(window, "e2e-downloading.png"));
  EXPECT_TRUE(running.ok_hidden) << "JOGAR is shown before the update is done";
  EXPECT_EQ(running.stray, 0);
  EXPECT_TRUE(running.buttons);
  EXPECT_GT(running.label_ink, 40);

  ClickOn(window, kImg1);
  EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << Stderr();
  ASSERT_TRUE(fs::exists(archive));
  EXPECT_GT(fs::file_size(archive), 0u);
  EXPECT_LT(fs::file_size(archive), full) << "the download was not cut short";
  EXPECT_EQ(Slurp(game_ + "/Config.ini"), config);
  EXPECT_FALSE(fs::exists(game_ + "/tmpInfo.dat"));
  EXPECT_FALSE(fs::exists(game_ + "/data"));

  // The next start, at full speed, applies the update the close cut short.
  nginx_.reset();
  StartServer();
  EXPECT_TRUE(WindowsGone());
  StartLauncher();
  const unsigned long again = WaitForWindow();
  ASSERT_NE(again, 0u) << Stderr();
  const Layout done = WaitForLayout(again, [](const Layout& l) { return l.ok_shown; }, "e2e-completed.png");
  EXPECT_TRUE(done.ok_shown);
  EXPECT_TRUE(done.bars_full);
  EXPECT_EQ(Slurp(game_ + "/data/grande.dat"), big);
  EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=2"), std::string::npos);
  EXPECT_FALSE(fs::exists(archive));
}

TEST_P(LauncherE2E, MissingConfigShowsItsMessageAndNeverTheWindow) {
  Publish();
  StartServer();
  StartLauncher();

  unsigned long box = 0;
  bool main_window_seen = false;
  WaitFor(
      [&] {
        for (unsigned long w : desktop_->FindWindows(kTitle)) {
          auto g = desktop_->WindowGeometry(w);
          if (!g || !desktop_->Viewable(w)) continue;
          if (g->w == kClientW && g->h == kClientH) main_window_seen = true;
          else box = w;
        }
        return box != 0;
      },
      60s);
  ASSERT_NE(box, 0u) << "no message box; stderr: " << Stderr();
  EXPECT_NE(Stderr().find("Não foi encontrado a versão atual do seu Jogo, instale novamente a aplicação"),
            std::string::npos);
  EXPECT_TRUE(launcher_.Running()) << "the program did not wait for the message to be closed";

  desktop_->Xdotool({"windowactivate", "--sync", std::to_string(box)});
  desktop_->Xdotool({"key", "Return"});
  EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0);
  EXPECT_FALSE(main_window_seen);
  EXPECT_TRUE(WindowsGone());
  EXPECT_EQ(Slurp(nginx_->access_log()).find("/updateqlx/"), std::string::npos) << "the server was asked for the manifest";
}

// A trust record that cannot be written (read-only) is told as a
// write-protected folder is, over the main window: no archive is asked for and
// nothing is applied as if the list had been kept.
TEST_P(LauncherE2E, ATrustRecordThatCannotBeWrittenIsTold) {
  MakeArchive("update001.rar", {{"leiame.txt", "Bem-vindo"}});
  Publish();
  Spit(game_ + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
  StartServer();
  const std::string record = game_ + "/Confianca.ini";
  Spit(record, "[Confianca]\r\n");
  fs::permissions(record, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string config = Slurp(game_ + "/Config.ini");
  StartLauncher();

  const unsigned long box = WaitForBox(60s);
  ASSERT_NE(box, 0u) << "no message box; stderr: " << Stderr();
  EXPECT_NE(Stderr().find("Não foi possível gravar na pasta do jogo ("), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("Verifique se ela não está protegida contra gravação e inicie o launcher novamente."),
            std::string::npos);
  if (const auto g = desktop_->WindowGeometry(box))
    desktop_->Capture({g->x, g->y, g->w, g->h})
        .Save(std::string(QLX_E2E_OUTPUT) + "/" + (windows() ? "windows-" : "") + "e2e-trust-record-read-only.png");
  desktop_->Xdotool({"windowactivate", "--sync", std::to_string(box)});
  desktop_->Xdotool({"key", "Return"});
  EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0);
  EXPECT_EQ(Slurp(game_ + "/Config.ini"), config) << "nothing applied";
  EXPECT_EQ(Slurp(record), "[Confianca]\r\n");
  EXPECT_EQ(Slurp(nginx_->access_log()).find(".rar"), std::string::npos) << "an archive was asked for";
  fs::permissions(record, fs::perms::owner_write, fs::perm_options::add);
}

// An update that brings a new launcher build (the running program's bytes
// with a text of its own after them): the running launcher starts it and
// ends; the new one takes the program's name, records the update, applies the
// next one and shows JOGAR, which starts the game. The old program is kept
// aside until a later start.
TEST_P(LauncherE2E, ANewLauncherFromAnUpdateFinishesTheRun) {
  publish_flags_ = {"--new-launcher"};  // the operator says the update brings a new launcher
  const std::string name = windows() ? "qlx-launcher.exe" : "qlx-launcher";
  const std::string program = game_ + "/" + name;
  const std::string old_build = Slurp(program);
  const std::string new_build = old_build + "nova versão do launcher";
  MakeArchive("update001.rar", {{name, new_build}, {"leiame.txt", "Bem-vindo"}});
  MakeArchive("update002.rar", {{"notas.txt", "segunda"}});
  // The running program's file itself (Windows lets it be renamed, never
  // written over or deleted; Wine would allow both).
  struct stat running_file {};
  ASSERT_EQ(::stat(program.c_str(), &running_file), 0);
  const unsigned long old_window = PublishAndStart("[INFO]\r\nVersao=1\r\n");
  ASSERT_NE(old_window, 0u);
  EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << "the old program ends once the new one answers; " << Stderr();
  // The old program's window goes with its connection to the display, which
  // the display server may see closed after the process's end; the new
  // program's window, shown before it answered, is the one left.
  EXPECT_TRUE(WaitFor([&] { return !desktop_->WindowGeometry(old_window); }, kEndWithin));
  const unsigned long window = WaitForWindow();
  ASSERT_NE(window, 0u) << "the new program shows no window; " << Stderr();
  const Layout done = WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-new-launcher.png");
  EXPECT_TRUE(done.ok_shown) << Stderr();
  EXPECT_TRUE(Slurp(program) == new_build) << "the program's name holds the new build";
  EXPECT_TRUE(Slurp(program + ".qlx-old") == old_build) << "the old build is kept aside";
  struct stat aside {};
  ASSERT_EQ(::stat((program + ".qlx-old").c_str(), &aside), 0);
  EXPECT_EQ(aside.st_ino, running_file.st_ino) << "the running program's own file was renamed aside, not copied";
  EXPECT_FALSE(fs::exists(program + ".qlx-new"));
  EXPECT_FALSE(fs::exists(game_ + "/tmpLauncher.ini"));
  if (!windows()) {
    const std::vector<pid_t> running = ProgramsRunningFrom(game_);
    ASSERT_EQ(running.size(), 1u) << "one launcher runs";
    EXPECT_TRUE(ReadProcessFile(running[0], "exe") == new_build) << "and it is the new build, still running";
  }
  EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=3"), std::string::npos);
  EXPECT_EQ(Slurp(game_ + "/leiame.txt"), "Bem-vindo");
  EXPECT_EQ(Slurp(game_ + "/notas.txt"), "segunda");

  ClickOn(window, kPicOK);
  ASSERT_TRUE(WaitFor([&] { return Slurp(game_ + "/game-args.txt").find('\n') != std::string::npos; }, kEndWithin));
  EXPECT_EQ(Slurp(game_ + "/game-args.txt"), std::string(build::kLaunchToken) + "\n");
}

// Security software that removes a program as soon as it is placed in
// `folder` under `name` (inotify: at the moment the file is closed or moved there).
class Remover {
 public:
  Remover(const std::string& folder, const std::string& name) : folder_(folder), name_(name) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    thread_ = std::thread([this] { Watch(); });
  }
  ~Remover() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool removed() const { return removed_; }

 private:
  void Watch() {
    alignas(struct inotify_event) char buffer[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name && ::unlink((folder_ + "/" + name_).c_str()) == 0) removed_ = true;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
  }
  std::string folder_, name_;
  int fd_ = -1;
  std::atomic<bool> stop_{false}, removed_{false};
  std::thread thread_;
};

// Launcher releases that cannot take over: built for other addresses, trusting
// another key, exiting at once, crashing, hanging, removed once placed
// (security software), or ending abruptly right after their answer (found at
// the next start). The running launcher keeps its program and its name, the
// rest of the update is recorded, the player is told once in the real window
// and JOGAR starts the game. The next release, whose launcher runs, is taken.
TEST_P(LauncherE2E, ALauncherReleaseThatCannotTakeOverLeavesThePlayerPlaying) {
  // The operator says the update brings a new launcher, and takes it as it is:
  // qlx-publish --new-launcher would refuse these releases, which are no
  // launcher builds or are built for other addresses or keys.
  publish_flags_ = {"--new-launcher-as-is"};
  const std::string name = windows() ? "qlx-launcher.exe" : "qlx-launcher";
  const std::string program = game_ + "/" + name;
  const std::string old_build = Slurp(program);
  struct Row {
    const char* what;
    std::string linux_release;  // a script, or a build of the tests' launcher
    std::string windows_release;  // a program of the Windows build
    bool removed = false;  // removed as soon as it is placed
    bool next_start = false;  // found at the player's next start
  };
  const Row rows[] = {
      {"built for other addresses", Slurp(QLX_E2E_LAUNCHER_ELSEWHERE), "qlx-launcher-e2e-elsewhere.exe"},
      {"trusting another key", Slurp(QLX_E2E_LAUNCHER_OTHERKEY), "qlx-launcher-e2e-otherkey.exe"},
      {"exits at once", "#!/bin/sh\nexit 0\n", "stand-in-game.exe"},
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n", "broken-launcher-crash.exe"},
      // Still a program of the folder while it hangs (its arguments name the
      // script), which the test's end ends; at most a minute should it not.
      {"hangs", "#!/bin/sh\nexec timeout 60 tail -f \"$0\"\n", "broken-launcher-hang.exe"},
      {"removed once placed", old_build + "removida", "qlx-launcher-e2e.exe", true},
      {"crashes right after its answer", Slurp(QLX_E2E_LAUNCHER_CRASH), "qlx-launcher-e2e-crash.exe", false, true},
  };
  if (windows() && !fs::exists(kWindowsBuild + "/tests/e2e/qlx-launcher-e2e-crash.exe"))
    GTEST_SKIP() << "the Windows build has no tests/e2e/ launcher releases (build them first)";
  StartServer();
  int shot = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string release = windows() ? Slurp(kWindowsBuild + "/tests/e2e/" + row.windows_release) : row.linux_release;
    if (windows() && row.removed) release += "removida";
    ASSERT_FALSE(release.empty());
    fs::remove_all(www_ + "/updateqlx");
    fs::create_directories(www_ + "/updateqlx");
    MakeArchive("update001.rar", {{name, release}, {"leiame.txt", row.what}});
    Publish();
    Spit(game_ + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
    fs::remove(game_ + "/game-args.txt");
    std::optional<Remover> remover;
    if (row.removed) remover.emplace(game_, name + ".qlx-new");
    StartLauncher();
    if (row.next_start) {
      // The new program answers, takes the name and ends abruptly; the old one ended on the answer.
      EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << Stderr();
      ASSERT_TRUE(WaitFor([&] { return Slurp(program) == release; }, kEndWithin)) << "the new program took the name";
      EXPECT_TRUE(WindowsGone());
      StartLauncher();  // the player's next start
    }
    const unsigned long box = WaitForBox();
    ASSERT_NE(box, 0u) << "no message box; " << Stderr();
    if (remover) {
      EXPECT_TRUE(remover->removed()) << "the remover saw no new program";
      remover.reset();
    }
    if (const char* shots = std::getenv("QLX_SHOT_DIR"); shots != nullptr && shot++ == 0) {
      // The box over the launcher's window.
      Geometry g = Where(box);
      for (unsigned long w : desktop_->FindWindows(kTitle))
        if (auto m = desktop_->WindowGeometry(w); m && m->w == kClientW && m->h == kClientH) {
          const int right = std::max(g.x + g.w, m->x + m->w), bottom = std::max(g.y + g.h, m->y + m->h);
          g.x = std::min(g.x, m->x);
          g.y = std::min(g.y, m->y);
          g.w = right - g.x;
          g.h = bottom - g.y;
        }
      desktop_->Capture({g.x, g.y, g.w, g.h}).Save(std::string(shots) + "/" +
                                                                     (windows() ? "windows" : "linux") +
                                                                     "-new-launcher-failed.png");
    }
    const std::string told = "Não foi possível iniciar a nova versão do launcher. Um antivírus pode tê-la removido.";
    if (!windows() || row.next_start) {
      const std::string err = Stderr();
      const std::size_t first = err.find(told);
      EXPECT_NE(first, std::string::npos) << err;
      EXPECT_EQ(err.find(told, first + 1), std::string::npos) << "told once";
    }
    desktop_->Xdotool({"windowactivate", "--sync", std::to_string(box)});
    desktop_->Xdotool({"key", "Return"});
    // The game is offered: JOGAR starts it.
    const unsigned long window = WaitForWindow();
    ASSERT_NE(window, 0u) << Stderr();
    EXPECT_TRUE(WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-release-left-out.png").ok_shown);
    fs::remove(game_ + "/game-args.txt");  // what a release that is a game stand-in wrote
    ClickOn(window, kPicOK);
    ASSERT_TRUE(WaitFor([&] { return Slurp(game_ + "/game-args.txt").find('\n') != std::string::npos; }, kEndWithin))
        << Stderr();
    EXPECT_TRUE(Slurp(program) == old_build) << "the launcher keeps its own program";
    EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=2"), std::string::npos) << "the update is recorded";
    EXPECT_EQ(Slurp(game_ + "/leiame.txt"), row.what) << "the rest of the update is applied";
    EXPECT_FALSE(fs::exists(game_ + "/tmpLauncher.ini"));
    if (!windows()) {
      EXPECT_FALSE(fs::exists(program + ".qlx-new"));
    }
    EXPECT_TRUE(WindowsGone());
    launcher_.WaitExit(kEndWithin);
    // A release that still runs (one that hangs) ends with the row (under Wine with its server).
    if (windows()) {
      EndWine();
      PrepareWine();
    } else {
      for (pid_t pid : ProgramsRunningFrom(game_)) ::kill(pid, SIGKILL);
    }
  }

  // The next release brings a launcher that runs: it is taken.
  const std::string new_build = old_build + "nova versão do launcher";
  MakeArchive("update002.rar", {{name, new_build}, {"notas.txt", "segunda"}});
  Publish();
  StartLauncher();
  EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << "the old program ends once the new one answers; " << Stderr();
  const unsigned long window = WaitForWindow();
  ASSERT_NE(window, 0u) << Stderr();
  EXPECT_TRUE(WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-next-release.png").ok_shown);
  EXPECT_TRUE(Slurp(program) == new_build);
  EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=3"), std::string::npos);
  EXPECT_EQ(Stderr().find("Não foi possível iniciar"), std::string::npos) << "nothing to tell";
}

// A launcher the player renamed, and a game folder whose path is longer than
// MAX_PATH: the update's new launcher is started, takes the running program's
// own name and finishes the run, and JOGAR starts the game.
TEST_P(LauncherE2E, ANewLauncherTakesARenamedLauncherAndRunsFromALongPath) {
  publish_flags_ = {"--new-launcher"};
  const std::string name = windows() ? "qlx-launcher.exe" : "qlx-launcher";
  struct Row {
    const char* what;
    std::string own_name;
    bool long_path;
  };
  const Row rows[] = {{"renamed", windows() ? "Tirvalo.exe" : "Tirvalo", false},
                      {"long path", name, true}};
  const std::string old_build = Slurp(game_ + "/" + name);
  const std::string new_build = old_build + "nova versão do launcher";
  StartServer();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Not yet: under Wine the new program started by its short name from a
    // folder path beyond MAX_PATH gives no answer (the player is told the new
    // launcher could not start, and plays on with the old one).
    if (row.long_path && windows()) continue;
    if (row.long_path) {
      // Beyond MAX_PATH (260) as Windows counts it, the drive letter included.
      std::string deep = dir_ / "longo";
      while (deep.size() < 300) deep += "/pasta-com-um-nome-bem-comprido";
      fs::create_directories(deep);
      fs::rename(game_, deep + "/Tirvalo Valkren");
      game_ = deep + "/Tirvalo Valkren";
      ASSERT_GT(game_.size(), 260u);
    }
    const std::string program = game_ + "/" + row.own_name;
    if (row.own_name != name) fs::rename(game_ + "/" + name, program);
    Spit(program, old_build);
    fs::remove(game_ + "/" + name + ".qlx-old");
    fs::remove_all(www_ + "/updateqlx");
    fs::create_directories(www_ + "/updateqlx");
    MakeArchive("update001.rar", {{name, new_build}, {"leiame.txt", row.what}});
    Publish();
    Spit(game_ + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
    fs::remove(game_ + "/game-args.txt");
    launcher_program_ = row.own_name;
    StartLauncher();
    EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << "the old program ends once the new one answers; " << Stderr();
    const unsigned long window = WaitForWindow();
    ASSERT_NE(window, 0u) << "the new program shows no window; " << Stderr();
    EXPECT_TRUE(WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-renamed.png").ok_shown);
    EXPECT_TRUE(Slurp(program) == new_build) << "the running program's own name holds the new build";
    EXPECT_TRUE(Slurp(program + ".qlx-old") == old_build);
    if (row.own_name != name) {
      EXPECT_FALSE(fs::exists(game_ + "/" + name)) << "no second launcher beside the renamed one";
    }
    EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=2"), std::string::npos);
    ClickOn(window, kPicOK);
    ASSERT_TRUE(WaitFor([&] { return Slurp(game_ + "/game-args.txt").find('\n') != std::string::npos; }, kEndWithin))
        << Stderr();
    EXPECT_TRUE(WindowsGone());
    if (row.own_name != name) fs::rename(program, game_ + "/" + name);
  }
  launcher_program_.clear();
}

// The hand-over as the player sees it: the new program's window comes where
// the player moved the old one, minimised when it was, and a close of the old
// window while the new program proves itself ends both (no window comes back).
TEST_P(LauncherE2E, TheHandOverKeepsTheWindowsPlaceAndStateAndACloseEndsBoth) {
  publish_flags_ = {"--new-launcher"};
  const std::string name = windows() ? "qlx-launcher.exe" : "qlx-launcher";
  const std::string program = game_ + "/" + name;
  const std::string old_build = Slurp(program);
  const std::string new_build = old_build + "nova versão do launcher";
  MakeArchive("update001.rar", {{"data/grande.dat", RandomBytes(1'500'000, 4)}, {name, new_build}});
  Publish();
  // A download of about 15 s, whatever the size of the build the archive carries.
  const std::string slow_download = "    location /updateqlx/ { limit_rate " +
                                    std::to_string(fs::file_size(www_ + "/updateqlx/update001.rar") / 15 / 1024 + 1) +
                                    "k; }";
  enum class Act { Move, Minimise, Close };
  for (const Act act : {Act::Move, Act::Minimise, Act::Close}) {
    SCOPED_TRACE(act == Act::Move ? "moved" : act == Act::Minimise ? "minimised" : "closed");
    Spit(program, old_build);
    fs::remove_all(game_ + "/data");
    for (const char* copy : {".qlx-old", ".qlx-new"}) fs::remove(program + copy);
    Spit(game_ + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
    // Moves and minimises during a slow download; a close while the new
    // program fetches its manifest, slowly.
    nginx_.reset();
    StartServer(act == Act::Close ? "    location = /updateqlx/Atualizar.txt { limit_rate 40; }"
                                  : slow_download);
    StartLauncher();
    const unsigned long old_window = WaitForWindow();
    ASSERT_NE(old_window, 0u) << Stderr();
    Geometry placed{};
    if (act != Act::Close) {
      ASSERT_TRUE(WaitFor([&] { return fs::exists(game_ + "/update001.rar"); }, 60s)) << Stderr();
      if (act == Act::Move) {
        const Geometry before = Where(old_window);
        Drag(old_window, 40, 150, 80, 50, true);
        if (windows() && Where(old_window).x == before.x) Drag(old_window, 40, 150, 80, 50, true);
        placed = Where(old_window);
        ASSERT_NE(placed.x, before.x) << "the window did not move";
      } else {
        ClickOn(old_window, kImg);
        ASSERT_TRUE(WaitFor([&] { return desktop_->WmState(old_window) == 3; }, kEndWithin)) << "not minimised";
      }
      EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << "the old program ends once the new one answers; " << Stderr();
      EXPECT_TRUE(WaitFor([&] { return !desktop_->WindowGeometry(old_window); }, kEndWithin));
      unsigned long window = 0;
      ASSERT_TRUE(WaitFor(
          [&] {
            for (unsigned long w : desktop_->FindWindows(kTitle)) {
              auto g = desktop_->WindowGeometry(w);
              if (g && g->w == kClientW && g->h == kClientH &&
                  (act == Act::Move ? desktop_->Viewable(w) : desktop_->WmState(w) == 3))
                window = w;
            }
            return window != 0;
          },
          60s))
          << "no window of the new program; " << Stderr();
      ASSERT_TRUE(WaitFor([&] { return Slurp(game_ + "/Config.ini").find("Versao=2") != std::string::npos; }, 60s));
      EXPECT_TRUE(Slurp(program) == new_build);
      if (act == Act::Move) {
        const Geometry now = Where(window);
        EXPECT_EQ(now.x, placed.x) << "the new window is not where the player left the old one";
        EXPECT_EQ(now.y, placed.y);
      } else {
        EXPECT_FALSE(desktop_->Viewable(window)) << "the new window came up restored";
      }
    } else {
      ASSERT_TRUE(WaitFor([&] { return fs::exists(game_ + "/tmpLauncher.ini"); }, 120s)) << Stderr();
      ClickOn(old_window, kImg1);
      EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << Stderr();
      EXPECT_TRUE(WindowsGone());
      // The new program's proof ends: it finds no record and ends without a window.
      if (!windows()) {
        EXPECT_TRUE(WaitFor([&] { return ProgramsRunningFrom(game_).empty(); }, 60s)) << "the new program still runs";
      }
      // Shown, that is: the new program's window exists unshown while it proves itself.
      EXPECT_FALSE(WaitFor(
          [&] {
            for (unsigned long w : desktop_->FindWindows(kTitle))
              if (desktop_->Viewable(w)) return true;
            return false;
          },
          10s))
          << "a window came back";
      EXPECT_TRUE(Slurp(program) == old_build);
      EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=1"), std::string::npos);
    }
    // The new program, still running, ends with the row (under Wine with its server).
    launcher_.Stop();
    if (windows()) {
      EndWine();
      PrepareWine();
    } else {
      for (pid_t pid : ProgramsRunningFrom(game_)) ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(WindowsGone());
  }
}


// A game file that the running game holds (Windows: open without sharing
// writes; Linux, which lets an open file be replaced: a file that cannot be
// replaced, made immutable) keeps the RAR library's text and names the file
// and what to do, in a box that wraps (Linux: at most 640 pixels wide) and
// shows its whole title; Space closes it. Once the file is free the next
// start applies the update.
TEST_P(LauncherE2E, AGameFileThatCannotBeReplacedIsNamedWithWhatToDo) {
  MakeArchive("update001.rar", {{"dados/mapa01.dat", "novo"}, {"leiame.txt", "Bem-vindo"}});
  fs::create_directories(game_ + "/dados");
  const std::string held = game_ + "/dados/mapa01.dat";
  Spit(held, "antigo");
  Child holder;
  if (windows()) {
    Child::Options o;
    o.env = desktop_->Env();
    for (const std::string& e : WineEnv()) o.env.push_back(e);
    o.stdout_file = "/dev/null";
    o.stderr_file = "/dev/null";
    fs::copy_file(kWindowsBuild + "/tests/e2e/file-holder.exe", dir_ / "file-holder.exe");
    holder = Child({"wine", dir_ / "file-holder.exe", held}, o);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(held + ".held"); }, 120s)) << "the file is not held";
    fs::remove(held + ".held");
  } else {
    ASSERT_EQ(e2e::Run({"chattr", "+i", held}).status, 0) << "cannot make the file immutable here";
  }
  struct Release {
    std::function<void()> run;
    ~Release() { run(); }
  } release{[&] {
    if (windows()) holder.Stop();
    else e2e::Run({"chattr", "-i", held});
  }};
  const std::string config = "[INFO]\r\nVersao=1\r\n";
  const unsigned long window = PublishAndStart(config);
  ASSERT_NE(window, 0u);
  const unsigned long box = WaitForBox(120s);
  ASSERT_NE(box, 0u) << "no message box; " << Stderr();
  const Geometry g = Where(box);
  ShotAround(g, "file-cannot-be-replaced.png");
  if (!windows()) {
    EXPECT_LE(g.w, 640) << "the box does not fit a small screen";
    EXPECT_GT(g.h, 100) << "the text did not wrap";
  } else {
    EXPECT_GT(g.w, 200) << "the box is too narrow for its title";
  }
  const std::string err = Stderr();
  EXPECT_NE(err.find("File create error"), std::string::npos) << err;
  EXPECT_NE(err.find("mapa01.dat. Se o jogo estiver aberto, feche o jogo e inicie o launcher novamente"),
            std::string::npos)
      << err;
  if (!windows()) {
    EXPECT_NE(err.find("Não foi possível gravar o arquivo " + held + "."), std::string::npos) << err;
  }

  desktop_->Xdotool({"windowactivate", "--sync", std::to_string(box)});
  desktop_->Xdotool({"key", "space"});
  EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << "Space did not close the box; " << Stderr();
  EXPECT_EQ(Slurp(game_ + "/Config.ini"), config) << "the update was recorded";
  release.run();
  release.run = [] {};
  EXPECT_TRUE(WindowsGone());
  StartLauncher();
  const unsigned long again = WaitForWindow();
  ASSERT_NE(again, 0u) << Stderr();
  EXPECT_TRUE(WaitForLayout(again, [](const Layout& l) { return l.ok_shown; }, "e2e-file-freed.png").ok_shown);
  EXPECT_EQ(Slurp(held), "novo");
  EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=2"), std::string::npos);
}

// Started twice (two double clicks): the second start brings the first
// window forward, restored from the taskbar, and ends at once without a word;
// the first one's update goes on undisturbed.
TEST_P(LauncherE2E, StartedTwiceTheSecondBringsTheFirstForwardAndEndsQuietly) {
  MakeArchive("update001.rar", {{"dados/grande.dat", RandomBytes(2'000'000, 4)}});
  Publish();
  Spit(game_ + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
  StartServer("    location /updateqlx/ { limit_rate 64k; }");
  StartLauncher();
  const unsigned long window = WaitForWindow();
  ASSERT_NE(window, 0u) << Stderr();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(game_ + "/update001.rar"); }, 60s)) << Stderr();
  desktop_->Xdotool({"windowminimize", "--sync", std::to_string(window)});
  ASSERT_TRUE(WaitFor([&] { return desktop_->WmState(window) == 3; }, 30s)) << "the window was not minimised";

  Child::Options o;
  o.env = desktop_->Env();
  o.cwd = dir_.path();
  o.stdout_file = dir_ / "second.stdout";
  o.stderr_file = dir_ / "second.stderr";
  Child second;
  if (windows()) {
    for (const std::string& e : WineEnv()) o.env.push_back(e);
    second = Child({"wine", game_ + "/qlx-launcher.exe"}, o);
  } else {
    second = Child({game_ + "/qlx-launcher"}, o);
  }
  EXPECT_EQ(second.WaitExit(kEndWithin), std::optional<int>(0)) << "the second start did not end";
  EXPECT_TRUE(WaitFor([&] { return desktop_->WmState(window) == 1 && desktop_->Viewable(window); }, 30s))
      << "the first window was not brought back";
  const std::string active = e2e::Run({"xdotool", "getactivewindow"}, desktop_->Env()).out;
  EXPECT_EQ(std::strtoul(active.c_str(), nullptr, 10), window) << "the first window is not in front";
  Shot(window, "e2e-started-twice.png");
  EXPECT_EQ(Slurp(dir_ / "second.stderr").find("QLX Launcher:"), std::string::npos)
      << "the second start told the player something: " << Slurp(dir_ / "second.stderr");
  EXPECT_EQ(WaitForBox(2s), 0u) << "a message box came up";
  EXPECT_TRUE(launcher_.Running()) << Stderr();
  const Layout done = WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-started-twice-done.png");
  EXPECT_TRUE(done.ok_shown) << Stderr();
  EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=2"), std::string::npos);
  EXPECT_EQ(Stderr().find("QLX Launcher:"), std::string::npos) << Stderr();
}

// The keyboard: Esc does not cut an update short; once JOGAR shows, Enter
// starts the game; at a start with nothing to update, Esc closes the window.
TEST_P(LauncherE2E, EnterStartsTheGameOnceJogarShowsAndEscClosesWhenNoUpdateRuns) {
  MakeArchive("update001.rar", {{"dados/grande.dat", RandomBytes(600'000, 5)}});
  Publish();
  Spit(game_ + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
  StartServer("    location /updateqlx/ { limit_rate 64k; }");
  StartLauncher();
  const unsigned long window = WaitForWindow();
  ASSERT_NE(window, 0u) << Stderr();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(game_ + "/update001.rar"); }, 60s)) << Stderr();
  SeenAt(window);
  desktop_->Xdotool({"windowactivate", "--sync", std::to_string(window)});
  desktop_->Xdotool({"key", "Escape"});
  desktop_->Xdotool({"key", "Return"});
  EXPECT_FALSE(launcher_.WaitExit(3s).has_value()) << "Esc ended the program in the middle of an update";
  const Layout done = WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-keyboard-jogar.png");
  ASSERT_TRUE(done.ok_shown) << Stderr();
  EXPECT_FALSE(fs::exists(game_ + "/game-args.txt")) << "Enter started the game before JOGAR showed";
  desktop_->Xdotool({"windowactivate", "--sync", std::to_string(window)});
  desktop_->Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return Slurp(game_ + "/game-args.txt").find('\n') != std::string::npos; }, kEndWithin))
      << "Enter did not start the game; " << Stderr();
  EXPECT_EQ(Slurp(game_ + "/game-args.txt"), std::string(build::kLaunchToken) + "\n");
  EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0);

  fs::remove(game_ + "/game-args.txt");
  EXPECT_TRUE(WindowsGone());
  StartLauncher();
  const unsigned long again = WaitForWindow();
  ASSERT_NE(again, 0u) << Stderr();
  ASSERT_TRUE(WaitForLayout(again, [](const Layout& l) { return l.ok_shown; }, "e2e-keyboard-current.png").ok_shown);
  SeenAt(again);
  desktop_->Xdotool({"windowactivate", "--sync", std::to_string(again)});
  desktop_->Xdotool({"key", "Escape"});
  EXPECT_EQ(launcher_.WaitExit(kEndWithin), 0) << "Esc did not close the window";
  EXPECT_FALSE(fs::exists(game_ + "/game-args.txt")) << "Esc started the game";
  EXPECT_FALSE(fs::exists(game_ + "/tmpInfo.dat"));
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2E, ::testing::Values(Target::Linux, Target::Windows), TargetName);

// The cases of the Windows program alone.

// When every address fails, the player is told the most telling failure: the
// first address sends the list compressed, the second cannot be reached; the
// message is the compressed answer's, not the server-error message.
TEST_P(LauncherE2E, EveryAddressFailingTellsTheMostTellingFailure) {
  test::LoopbackHttpServer first;
  test::Reply gz = test::Reply::Ok(std::string("\x1f\x8b\x08\x00", 4) + "compactado");
  gz.headers.emplace_back("Content-Encoding", "gzip");
  first.Serve("/updateqlx/Atualizar.txt", gz);
  launcher_env_ = {"QLX_E2E_BASE_URL=" + first.Url("/updateqlx/") + ";http://127.0.0.1:" +
                   std::to_string(test::UnusedLoopbackPort()) + "/updateqlx/"};
  Spit(game_ + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
  StartLauncher();
  const unsigned long box = WaitForBox();
  ASSERT_NE(box, 0u) << Stderr();
  ShootAround(box, "most-telling-failure.png");
  EXPECT_NE(Stderr().find("O servidor de atualizações enviou um arquivo compactado"), std::string::npos) << Stderr();
  EXPECT_EQ(Stderr().find("Ocorreu um erro na captura"), std::string::npos) << Stderr();
  CloseBox(box);
  EXPECT_EQ(Slurp(game_ + "/Config.ini"), "[INFO]\r\nVersao=1\r\n");
}

// A server that answers 503 with Retry-After: the status line says it is busy
// and counts the wait down (its text changes while the run waits), and the
// run goes on once the wait has passed.
TEST_P(LauncherE2E, ABusyServerIsToldAndCountedDown) {
  MakeArchive("update001.rar", {{"leiame.txt", "Bem-vindo"}});
  Publish();
  test::LoopbackHttpServer server;
  test::Reply busy = test::Reply::Status(503, "ocupado");
  busy.headers.emplace_back("Retry-After", "12");
  server.Expect("/updateqlx/Atualizar.txt", busy);
  ServeFolder(server);
  launcher_env_ = {"QLX_E2E_BASE_URL=" + server.Url("/updateqlx/")};
  Spit(game_ + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
  StartLauncher();
  const unsigned long window = WaitForWindow();
  ASSERT_NE(window, 0u) << Stderr();
  ASSERT_TRUE(server.WaitForRequests(1, 60s));
  const auto asked = std::chrono::steady_clock::now();
  // The label while the wait lasts, twice, seconds apart: the count goes down.
  std::this_thread::sleep_for(2s);
  const Picture one = Shot(window, "e2e-busy-1.png");
  SaveShot(one, "busy-status.png");
  std::this_thread::sleep_for(2500ms);
  const Picture two = Shot(window, "e2e-busy-2.png");
  int changed = 0;
  for (int y = kLblAtualizacao.y; y < kLblAtualizacao.y + kLblAtualizacao.h; ++y)
    for (int x = kLblAtualizacao.x; x < kLblAtualizacao.x + kLblAtualizacao.w; ++x) changed += one.at(x, y) != two.at(x, y);
  EXPECT_GT(changed, 0) << "the status line did not count down";
  EXPECT_GT(artwork_.Read(one).label_ink, 40);
  const Layout done = WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-busy-done.png");
  EXPECT_TRUE(done.ok_shown) << Stderr();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 12s) << "asked again before the wait had passed";
  EXPECT_EQ(Slurp(game_ + "/leiame.txt"), "Bem-vindo");
}

// A server that stops sending in the middle of an archive: the status line
// says so while the wait lasts, the next address is asked within the
// least-progress window (30 s) of the last byte, and the update completes
// from there.
TEST_P(LauncherE2E, AServerThatStopsSendingIsLeftWithin30sOfItsLastByte) {
  const std::string big = RandomBytes(6'000'000, 7);
  MakeArchive("update001.rar", {{"dados/grande.dat", big}});
  Publish();
  const std::string archive_bytes = Slurp(www_ + "/updateqlx/update001.rar");
  constexpr std::uint64_t kStallAt = 2u << 20;  // a whole number of the launcher's 64 KiB writes
  test::LoopbackHttpServer first, second;
  test::Reply stalling = test::Reply::RangedFile(archive_bytes, "\"a\"");
  stalling.stall_at = kStallAt;
  stalling.stall_for = 300s;
  first.Serve("/updateqlx/update001.rar", stalling);
  ServeFolder(first);
  test::Reply slow_start = test::Reply::RangedFile(archive_bytes, "\"a\"");
  slow_start.stall_after_headers = 4s;  // long enough to see that another server is tried
  second.Serve("/updateqlx/update001.rar", slow_start);
  ServeFolder(second);
  launcher_env_ = {"QLX_E2E_BASE_URL=" + first.Url("/updateqlx/") + ";" + second.Url("/updateqlx/")};
  Spit(game_ + "/Config.ini", "[INFO]\r\nVersao=1\r\n");
  StartLauncher();
  const unsigned long window = WaitForWindow();
  ASSERT_NE(window, 0u) << Stderr();
  const std::string archive = game_ + "/update001.rar";
  auto archive_size = [&] {
    std::error_code ec;
    const auto size = fs::file_size(archive, ec);
    return ec ? 0 : size;
  };
  ASSERT_TRUE(WaitFor([&] { return archive_size() >= kStallAt; }, 120s)) << Stderr();
  const auto last_byte = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(12s);
  SaveShot(Shot(window, "e2e-stalled.png"), "server-stopped-sending.png");
  auto second_asked = [&] {
    for (const auto& r : second.Requests())
      if (r.target.ends_with(".rar")) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(second_asked, 120s)) << Stderr();
  const auto gap = std::chrono::steady_clock::now() - last_byte;
  std::this_thread::sleep_for(1s);
  SaveShot(Shot(window, "e2e-next-server.png"), "next-server.png");
  std::cout << "the next address was asked "
            << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count() << " ms after the last byte\n";
  EXPECT_LT(gap, 34s) << "asked later than the window after the last byte";
  EXPECT_GT(gap, 25s) << "left before a window of silence";
  const Layout done = WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-stall-done.png");
  EXPECT_TRUE(done.ok_shown) << Stderr();
  EXPECT_TRUE(Slurp(game_ + "/dados/grande.dat") == big);
  EXPECT_NE(Slurp(game_ + "/Servidores.ini").find(first.Url("/updateqlx/")), std::string::npos)
      << "the address that stalled is kept, to be asked last at the next starts";
}

// An archive refused as unsafe: on Windows a link (which its extraction never
// makes; the operator let it through). The player is told to tell the game's team, and nothing of
// the archive stays in the folder.
TEST_P(LauncherE2E, ARefusedArchiveTellsTheGamesTeamAndLeavesNothing) {
  // qlx-publish signs no archive that the Linux extraction refuses, even when
  // told to let links through (UpdateRunTest covers that refusal on Linux).
  if (!windows()) GTEST_SKIP() << "qlx-publish signs no archive that Linux refuses";
  publish_flags_ = {"--allow-case-and-links"};
  MakeArchive("update001.rar", {{"dados/novo.dat", "novo"}, {"leiame.txt", "Bem-vindo"}},
              {"--symlink", "atalho", "leiame.txt"});
  Publish();
  const std::string config = "[INFO]\r\nVersao=1\r\n";
  Spit(game_ + "/Config.ini", config);
  std::vector<std::string> before;
  for (const auto& e : fs::directory_iterator(game_)) before.push_back(e.path().filename().string());
  std::sort(before.begin(), before.end());
  StartServer();
  StartLauncher();
  const unsigned long box = WaitForBox();
  ASSERT_NE(box, 0u) << Stderr();
  ShootAround(box, "archive-refused.png");
  EXPECT_NE(Stderr().find("Avise a equipe do jogo"), std::string::npos) << Stderr();
  EXPECT_EQ(Stderr().find("tentada novamente"), std::string::npos) << Stderr();
  CloseBox(box);
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(game_))
    if (e.path().filename() != "Confianca.ini") after.push_back(e.path().filename().string());  // the list it trusted
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before) << "the archive, its record or its entries are left";
  EXPECT_EQ(Slurp(game_ + "/Config.ini"), config);
}

// Without the RAR library the launcher cannot extract any update: the player
// is told to install the launcher again, not that it will be tried again.
// Windows only: on Linux libarchive serves when no libunrar does.
TEST_P(LauncherE2E, AMissingRarLibrarySaysToInstallTheLauncherAgain) {
  if (!windows()) GTEST_SKIP() << "Linux extracts with libarchive when no libunrar is there";
  fs::remove(game_ + "/unrar.dll");
  MakeArchive("update001.rar", {{"leiame.txt", "Bem-vindo"}});
  const std::string config = "[INFO]\r\nVersao=1\r\n";
  Publish();
  Spit(game_ + "/Config.ini", config);
  StartServer();
  StartLauncher();
  const unsigned long box = WaitForBox();
  ASSERT_NE(box, 0u) << Stderr();
  ShootAround(box, "rar-library-missing.png");
  EXPECT_NE(Stderr().find("Instale o launcher novamente"), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("unrar.dll"), std::string::npos) << Stderr();
  EXPECT_EQ(Stderr().find("tentada novamente"), std::string::npos) << Stderr();
  CloseBox(box);
  EXPECT_EQ(Slurp(game_ + "/Config.ini"), config);
}

// An update published 60 s ahead of its release: a start before the release
// offers the game at once with no message, the update's archive fetched and
// kept whole under the name of its digest, nothing of it applied; a start
// after the release applies the kept archive without asking the server for it
// again.
TEST_P(LauncherE2E, AnUpdatePublishedAheadIsKeptBeforeItsReleaseAndAppliedAfterWithoutAskingAgain) {
  const std::string map = RandomBytes(1'500'000, 11);
  MakeArchive("update001.rar", {{"data/mapa02.dat", map}, {"notas.txt", "lançamento"}});
  const std::time_t release = std::time(nullptr) + 60;  // room for a slow start before it
  std::tm utc{};
  ASSERT_NE(gmtime_r(&release, &utc), nullptr);
  char release_text[32];
  ASSERT_GT(std::strftime(release_text, sizeof(release_text), "%Y-%m-%dT%H:%M:%SZ", &utc), 0u);
  publish_flags_ = {"--release-at", release_text};
  const std::string config = "[INFO]\r\nVersao=1\r\n";
  const unsigned long window = PublishAndStart(config);
  ASSERT_NE(window, 0u);
  const std::string archive = www_ + "/updateqlx/update001.rar";
  // The kept name: the archive's, then the first 16 hex digits of its SHA-256.
  const std::string digest = e2e::Run({"sha256sum", archive}).out.substr(0, 16);
  ASSERT_EQ(digest.size(), 16u);
  const std::string kept = game_ + "/update001.rar." + digest + ".qlx-pre";
  auto archive_requests = [&] {
    const std::string log = Slurp(nginx_->access_log());
    int n = 0;
    for (std::size_t at = log.find("GET /updateqlx/update001.rar "); at != std::string::npos;
         at = log.find("GET /updateqlx/update001.rar ", at + 1))
      ++n;
    return n;
  };

  // Before the release: JOGAR, the archive kept whole, nothing applied, no message.
  const Layout early = WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "ahead-early-jogar.png");
  EXPECT_TRUE(early.ok_shown) << Stderr();
  EXPECT_EQ(early.stray, 0);
  EXPECT_EQ(Slurp(game_ + "/Config.ini"), config) << "the update was applied before its release";
  EXPECT_TRUE(fs::exists(kept)) << "no " << kept << "; " << Stderr();
  EXPECT_TRUE(Slurp(kept) == Slurp(archive)) << "the kept archive is not the published one";
  EXPECT_FALSE(fs::exists(game_ + "/update001.rar"));
  EXPECT_FALSE(fs::exists(game_ + "/notas.txt")) << "extracted before its release";
  EXPECT_FALSE(fs::exists(game_ + "/data"));
  EXPECT_EQ(archive_requests(), 1);
  EXPECT_EQ(WaitForBox(2s), 0u) << "a message box came up";
  EXPECT_EQ(Stderr().find("QLX Launcher:"), std::string::npos) << Stderr();
  SeenAt(window);
  desktop_->Xdotool({"windowactivate", "--sync", std::to_string(window)});
  desktop_->Xdotool({"key", "Escape"});
  ASSERT_EQ(launcher_.WaitExit(kEndWithin), 0) << Stderr();
  EXPECT_FALSE(fs::exists(game_ + "/game-args.txt"));
  ASSERT_TRUE(WindowsGone());

  // After the release (by the clock the launcher reads too): applied from the kept archive.
  ASSERT_TRUE(WaitFor([&] { return std::time(nullptr) >= release; }, 180s)) << "the clock did not reach " << release_text;
  StartLauncher();
  const unsigned long after = WaitForWindow();
  ASSERT_NE(after, 0u) << Stderr();
  const Layout done = WaitForLayout(after, [](const Layout& l) { return l.ok_shown; }, "ahead-released-jogar.png");
  EXPECT_TRUE(done.ok_shown) << Stderr();
  EXPECT_TRUE(done.bars_full) << "the bars do not show the update done";
  EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=2"), std::string::npos) << Slurp(game_ + "/Config.ini");
  EXPECT_TRUE(Slurp(game_ + "/data/mapa02.dat") == map) << "data/mapa02.dat is not the archive's";
  EXPECT_EQ(Slurp(game_ + "/notas.txt"), "lançamento");
  EXPECT_FALSE(fs::exists(kept)) << "the kept archive is left";
  EXPECT_FALSE(fs::exists(game_ + "/update001.rar"));
  EXPECT_EQ(archive_requests(), 1) << "the archive was asked for again:\n" << Slurp(nginx_->access_log());
  const std::string log = Slurp(nginx_->access_log());
  EXPECT_NE(log.rfind("GET /updateqlx/Atualizar.txt"), log.find("GET /updateqlx/Atualizar.txt"))
      << "the second start did not ask for the manifest";
  EXPECT_EQ(Stderr().find("QLX Launcher:"), std::string::npos) << Stderr();
}

// The room an update needs, asked for once: the game folder on a small disk
// (a tmpfs) with 4.5 MB free, an update whose archive and contents need about
// 5.6 MB together. The player is told what the whole update needs, in MB;
// once exactly that much is free, the next start downloads and extracts the
// update without another word and records it.
TEST_P(LauncherE2E, TheRoomAskedForIsWhatTheWholeUpdateNeeds) {
  // The game folder as it was made, moved onto a tmpfs mounted at its place.
  const std::string staged = dir_ / "staged";
  fs::rename(game_, staged);
  fs::create_directories(game_);
  std::uintmax_t staged_bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(staged))
    if (e.is_regular_file()) staged_bytes += e.file_size();
  test::Tmpfs disk;
  const std::string why = disk.Mount(game_, std::to_string(staged_bytes / 1024 + 16 * 1024) + "k");
  if (!why.empty()) GTEST_SKIP() << why;
  fs::copy(staged, game_, fs::copy_options::recursive);

  const std::string content = RandomBytes(2'900'000, 8);
  MakeArchive("update001.rar", {{"dados/grande.dat", content}});
  Publish();
  const std::string config = "[INFO]\r\nVersao=1\r\n";
  Spit(game_ + "/Config.ini", config);
  constexpr std::uintmax_t kMiB = 1 << 20;
  // The player's other files leave 4.5 MB free.
  const std::string filler = game_ + "/outros-arquivos.dat";
  Spit(filler, std::string(fs::space(game_).available - 4608 * 1024, 'f'));
  ASSERT_EQ(fs::space(game_).available, 4608u * 1024);
  // The archive, and its contents beside it until it is removed.
  const std::uintmax_t whole = fs::file_size(www_ + "/updateqlx/update001.rar") + content.size();
  const std::uintmax_t asked = (whole + kMiB - 1) / kMiB;
  const std::string told = "Não há espaço livre suficiente no disco para atualizar o jogo: são necessários " +
                           std::to_string(asked) + " MB livres. Libere espaço e inicie o launcher novamente.";

  StartServer();
  StartLauncher();
  const unsigned long box = WaitForBox();
  ASSERT_NE(box, 0u) << Stderr();
  std::this_thread::sleep_for(1s);  // drawn
  ShootAround(box, "no-room-whole-update.png");
  EXPECT_NE(Stderr().find(told), std::string::npos) << Stderr();
  CloseBox(box);
  EXPECT_EQ(Slurp(game_ + "/Config.ini"), config);
  EXPECT_TRUE(WindowsGone());

  // Exactly what was asked for is freed.
  const std::uintmax_t free_before = fs::space(game_).available;
  ASSERT_LT(free_before, asked * kMiB);
  fs::resize_file(filler, fs::file_size(filler) - (asked * kMiB - free_before));
  ASSERT_EQ(fs::space(game_).available, asked * kMiB);
  StartLauncher();
  const unsigned long window = WaitForWindow();
  ASSERT_NE(window, 0u) << Stderr();
  const Layout done = WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-room-freed.png");
  EXPECT_TRUE(done.ok_shown) << Stderr();
  EXPECT_EQ(WaitForBox(2s), 0u) << "a second message came; " << Stderr();
  EXPECT_EQ(Stderr().find("espaço livre"), std::string::npos) << Stderr();
  EXPECT_TRUE(Slurp(game_ + "/dados/grande.dat") == content) << "dados/grande.dat is not the archive's";
  EXPECT_FALSE(fs::exists(game_ + "/update001.rar"));
  EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=2"), std::string::npos);
  launcher_.Stop();  // before the disk goes
}

class WindowsLauncherE2E : public LauncherE2E {};

// Files named as system libraries beside the launcher (an attacker's download
// left there, say) are never loaded: the program imports only the libraries
// Windows always takes from its system folder, binds winhttp, bcrypt and
// crypt32 from the system folder (crypt32 before winhttp, which delay-loads
// it), and loads unrar.dll's own imports (powrprof) from there. Wine is told
// to prefer a native library to its own, as Windows always does; the probe,
// which imports the same libraries, shows the planted ones are what such a
// program gets.
TEST_P(WindowsLauncherE2E, LibrariesPlantedBesideTheProgramAreNeverLoaded) {
  dll_overrides_ += ";bcrypt,crypt32,powrprof,winhttp=n,b";
  const std::vector<std::string> planted = {"bcrypt.dll", "crypt32.dll", "powrprof.dll", "winhttp.dll"};
  for (const std::string& name : planted) fs::copy_file(kWindowsBuild + "/tests/e2e/qlx_planted.dll", game_ + "/" + name);
  fs::copy_file(kWindowsBuild + "/tests/e2e/planted_probe.exe", game_ + "/planted_probe.exe");
  // Each marker as the loader spelt the library's name ("CRYPT32.dll.loaded"),
  // made lower case; sorted as `planted` is.
  auto markers = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(game_)) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name.size() > 7 && name.ends_with(".loaded")) found.push_back(name.substr(0, name.size() - 7));
    }
    std::sort(found.begin(), found.end());
    return found;
  };

  Child::Options o;
  o.env = desktop_->Env();  // the first program of this Wine server starts its desktop: on the test's display
  for (const std::string& e : WineEnv()) o.env.push_back(e);
  o.stdout_file = "/dev/null";
  o.stderr_file = "/dev/null";
  Child probe({"wine", game_ + "/planted_probe.exe"}, o);
  EXPECT_EQ(probe.WaitExit(120s), std::optional<int>(0));
  ASSERT_EQ(markers(), planted) << "the planted libraries are not what an importing program gets here";
  for (const auto& entry : fs::directory_iterator(game_))
    if (entry.path().extension() == ".loaded") fs::remove(entry.path());

  MakeArchive("update001.rar", {{"leiame.txt", "Bem-vindo"}});
  const unsigned long window = PublishAndStart("[INFO]\r\nVersao=1\r\n");
  ASSERT_NE(window, 0u);
  const Layout done = WaitForLayout(window, [](const Layout& l) { return l.ok_shown; }, "e2e-planted.png");
  EXPECT_TRUE(done.ok_shown) << Stderr();
  EXPECT_EQ(Slurp(game_ + "/leiame.txt"), "Bem-vindo") << "the signed update was not applied";
  EXPECT_NE(Slurp(game_ + "/Config.ini").find("Versao=2"), std::string::npos);
  EXPECT_EQ(markers(), std::vector<std::string>{}) << "a planted library was loaded";
}

// The system's box with a short text (the RAR library's "File create
// error" alone) on the test's display: the box is widened to its whole title
// (tests/ui/message_box_win_test.cpp, run here where a box can be shown).
TEST_P(WindowsLauncherE2E, TheSystemsBoxWithAShortTextShowsItsWholeTitle) {
  const std::string tests = kWindowsBuild + "/tests/ui/ui_win_tests.exe";
  if (!fs::exists(tests)) GTEST_SKIP() << "the Windows build has no tests/ui/ui_win_tests.exe (build it first)";
  Child::Options o;
  o.env = desktop_->Env();
  for (const std::string& e : WineEnv()) o.env.push_back(e);
  o.env.push_back("QLX_BOX_HOLD_MS=3000");
  o.stdout_file = dir_ / "box.stdout";
  o.stderr_file = "/dev/null";
  Child run({"wine", tests, "--gtest_filter=SystemMessageBox.*"}, o);
  const unsigned long box = WaitForBox(120s);
  ASSERT_NE(box, 0u) << "no box came";
  std::this_thread::sleep_for(1s);  // drawn (it stays three seconds)
  const Geometry g = Where(box);
  ShotAround(g, "box-short-text-whole-title.png");
  EXPECT_EQ(run.WaitExit(120s), std::optional<int>(0)) << Slurp(dir_ / "box.stdout");
  const std::string out = Slurp(dir_ / "box.stdout");
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(, WindowsLauncherE2E, ::testing::Values(Target::Windows), TargetName);

}  // namespace
}  // namespace qlx::e2e
