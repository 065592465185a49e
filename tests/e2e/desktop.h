// What the end-to-end tests and the program benchmark need around the real
// launcher binary: child processes ended by their pid, a private X display
// (Xvfb + openbox) with an Xlib client to look at it, xdotool for input, and a
// local nginx. Every process started here listens on 127.0.0.1 or on its own
// display only, runs under `timeout` so it stops by itself if the test dies, and
// is ended by its pid when its object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qlx::e2e {

using namespace std::chrono_literals;

// Longest life of any helper process, in seconds, should its owner never end it.
inline constexpr int kHelperLifetimeSeconds = 600;

class Child {
 public:
  struct Options {
    std::vector<std::string> env;  // "NAME=value" entries added to the environment
    std::string cwd;
    std::string stdout_file;       // "" keeps the test's own
    std::string stderr_file;
    int pass_fd = -1;              // handed to the child as fd 3
  };
  Child() = default;
  Child(const std::vector<std::string>& argv, const Options& options);
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;

  pid_t pid() const { return pid_; }
  bool Running();
  // The exit status (or 128 + signal) once the process has ended within the time; nullopt otherwise.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL after a grace period; reaps the process.
  void Stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct RunResult {
  int status = -1;
  std::string out;
};
// Runs a command to its end (at most `timeout`), capturing standard output.
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              std::chrono::milliseconds timeout = 30s);

// Polls `done` every few milliseconds until it holds or the time is up.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The content of /proc/<pid>/<name>, or nullopt once the process has ended (it
// may end between a listing of /proc and the read, or in the middle of it).
std::optional<std::string> ReadProcessFile(pid_t pid, const std::string& name);

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;  // on the root window
};

// A 24-bit picture: 0x00RRGGBB per pixel, row by row.
struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * w + x]; }
  // Writes a PNG (through ImageMagick) for a person to look at; best effort.
  void Save(const std::string& png_path) const;
};

// An Xvfb display with openbox managing it.
class XDesktop {
 public:
  XDesktop();  // throws std::runtime_error when the display cannot be started
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  const std::string& display() const { return display_; }
  std::vector<std::string> Env() const { return {"DISPLAY=" + display_}; }

  // Top-level client windows whose title is exactly `title`.
  std::vector<unsigned long> FindWindows(const std::string& title);
  std::optional<Geometry> WindowGeometry(unsigned long window);
  bool Viewable(unsigned long window);
  // ICCCM state: 1 normal, 3 iconic, 0 withdrawn or unknown.
  int WmState(unsigned long window);
  Picture Capture(const Geometry& area);

  // Asks the window manager to put a top-level window's top-left corner at
  // (x, y) on the root window, and waits until it has told the window's
  // clients where the window is (it does so even when nothing moves). Under
  // Wine a window's X position and where Wine holds it can differ until Wine
  // hears of a move; this puts both where X shows the window. False when the
  // word did not come within the time.
  bool PlaceWindow(unsigned long window, int x, int y, std::chrono::milliseconds timeout);
  // Whether no client holds the pointer grabbed (a window manager's move, say):
  // tried with a grab of this client's own, let go at once.
  bool PointerFree();

  // xdotool, on this display.
  void Xdotool(const std::vector<std::string>& args);
  void MoveMouse(int x, int y);
  void Click(int x, int y);

 private:
  Child xvfb_;
  Child openbox_;
  std::string display_;
  void* x_ = nullptr;  // Display*
};

// nginx serving `root` on 127.0.0.1:`port`; `extra` is added inside the server
// block, `http_extra` in the http block (a log_format).
class Nginx {
 public:
  Nginx(const std::string& work_dir, const std::string& root, int port, const std::string& extra = "",
        const std::string& http_extra = "");
  ~Nginx();
  const std::string& access_log() const { return access_log_; }

 private:
  Child child_;
  std::string access_log_;
};

// Loads a picture file (JPEG, PNG) with the launcher's own decoder.
Picture LoadPicture(const std::string& path);

}  // namespace qlx::e2e
