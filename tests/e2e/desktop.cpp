/*
 * Support code for end-to-end tests that starts helper processes and drives an X desktop. Child
 * and Run start programs through posix_spawnp. Each child gets the current environment with the
 * given entries overriding it, and its output can be redirected. WaitFor polls a condition every 5
 * ms until a deadline, and most waits below are built on it. XDesktop starts Xvfb, opens one X
 * connection kept in x_, and then starts openbox; every later window query, capture and move goes
 * through that connection. Nginx writes a config under a work folder and counts as ready once curl
 * gets an HTTP answer.
 */
#include "tests/e2e/desktop.h"

#include "gfx/picture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qlx::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers point into the strings of v, so v must outlive the result and must not be resized.
// The trailing nullptr ends the list as exec-style calls require.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Entries are matched by their "NAME=" prefix, so an inherited variable is dropped when extra sets
// the same name. For example, with extra {"DISPLAY=:5"} an inherited DISPLAY=:0 is left out and
// DISPLAY=:5 is appended at the end.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extra) {
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// File actions run in the child in the order they are added. A stdout_file open therefore replaces
// an earlier dup2 onto fd 1. dup2 also clears close-on-exec on the new fd, so an O_CLOEXEC pipe
// end survives exec as fd 1 or fd 3 while the original copy closes.
pid_t Spawn(std::vector<std::string> argv, const Child::Options& o, int stdout_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (!o.stdout_file.empty())
    posix_spawn_file_actions_addopen(&actions, 1, o.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!o.stderr_file.empty())
    posix_spawn_file_actions_addopen(&actions, 2, o.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (o.pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, o.pass_fd, 3);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());
  auto env = Environment(o.env);
  auto c_argv = CStrings(argv);
  auto c_env = CStrings(env);
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns an error number instead of setting errno, which is why
  // rc goes to strerror.
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Uses the shell convention: the exit code, or 128 plus the signal number, so SIGKILL gives 137. A
// stopped or otherwise odd status gives -1.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// ---- Child -------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const Options& options) : pid_(Spawn(argv, options)) {}

Child::~Child() { Stop(); }

// The moved-from object gets pid -1, so its destructor's Stop does nothing.
Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

// The current child is stopped first so it is not left running unowned.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

// Once the child is reaped, status_ holds its result and later calls return at once. waitpid
// returns 0 while the child runs; a -1 error counts as not running and leaves status_ empty.
bool Child::Running() {
  if (pid_ < 0 || status_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = DecodeStatus(status);
    return false;
  }
  return r == 0;
}

// The result stays empty if the deadline passes or if waitpid failed.
std::optional<int> Child::WaitExit(std::chrono::milliseconds timeout) {
  WaitFor([&] { return !Running(); }, timeout);
  return status_;
}

// SIGTERM gets a 3-second grace period before SIGKILL.
void Child::Stop() {
  if (pid_ < 0 || !Running()) return;
  ::kill(pid_, SIGTERM);
  if (!WaitExit(3s)) {
    // SIGKILL ends it for certain; on a busy machine that may take a while, and
    // the process is reaped either way.
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = DecodeStatus(status);
  }
}

// Only stdout is captured through the pipe; stderr is inherited. Reading stops at end-of-file or
// at the deadline.
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              std::chrono::milliseconds timeout) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  Child::Options o;
  o.env = env;
  RunResult result;
  pid_t pid = -1;
  try {
    pid = Spawn(argv, o, fds[1]);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  // read sees end-of-file only once every write end is closed, which includes the parent's copy
  // just closed above.
  const auto deadline = Clock::now() + timeout;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The time left is recomputed each turn. For example, with a 10 s timeout, 4 s in, poll waits
    // at most 6000 ms.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) break;
    // A poll timeout or an interrupted poll goes round again, and the next left <= 0 check ends
    // the loop.
    if (::poll(&p, 1, left) <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // n == 0 means the child and any process that inherited its stdout have all closed it.
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Its output closed, the process may still take a while to end on a busy
  // machine: it has what is left of the time.
  int status = 0;
  // At least 2000 ms is always allowed. For example, if the deadline passed 300 ms ago, the
  // difference is -300 ms and the wait is 2000 ms.
  const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), 2000ms);
  if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, left)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;  // status -1: did not finish in time
  }
  result.status = DecodeStatus(status);
  return result;
}

// done is checked before the deadline, so it runs at least once even with a zero timeout.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// Returns nullopt if the file cannot be opened, for example because no such process exists, or if
// a read fails other than by EINTR.
std::optional<std::string> ReadProcessFile(pid_t pid, const std::string& name) {
  // Plain reads: a read of a process's file fails (ESRCH) once the process has
  // ended, which std::filebuf reports by throwing.
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  // Reads until read returns 0, appending each piece, rather than relying on a file size.
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// ---- pictures ----------------------------------------------------------------

void Picture::Save(const std::string& png_path) const {
  // Writes a binary PPM (P6, 8 bits per channel) from pixels laid out as 0xRRGGBB, then has
  // ImageMagick's convert make the PNG. For example, 0x336699 is written as the bytes 0x33 0x66
  // 0x99.
  const std::string ppm = png_path + ".ppm";
  {
    // The inner scope closes the stream, so the file is flushed before convert reads it.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (std::uint32_t p : pixels) {
      const char rgb[3] = {static_cast<char>((p >> 16) & 0xFF), static_cast<char>((p >> 8) & 0xFF),
                           static_cast<char>(p & 0xFF)};
      out.write(rgb, 3);
    }
  }
  Run({"convert", ppm, png_path});
  std::remove(ppm.c_str());
}

// The whole file is decoded by gfx::DecodePicture. The top byte of each pixel is masked off so
// loaded pictures compare equal with captures, which are masked the same way.
Picture LoadPicture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const gfx::PixelBuffer decoded = gfx::DecodePicture(bytes);
  Picture pic;
  pic.w = decoded.width();
  pic.h = decoded.height();
  pic.pixels.resize(static_cast<std::size_t>(pic.w) * pic.h);
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) pic.pixels[static_cast<std::size_t>(y) * pic.w + x] = decoded.at(x, y) & 0xFFFFFF;
  return pic;
}

// ---- XDesktop ----------------------------------------------------------------

XDesktop::XDesktop() {
  // Xvfb and openbox each run under timeout, so they end after kHelperLifetimeSeconds even if Stop
  // never runs. The order matters: the display number must be read before the connection opens,
  // and openbox needs that display.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  Child::Options o;
  // Spawn places this write end at fd 3 in Xvfb. The parent closes its own copy, so the read loop
  // sees end-of-file if Xvfb ends without writing.
  o.pass_fd = fds[1];
  o.stderr_file = "/dev/null";
  // -displayfd: Xvfb picks a free display number and writes it to fd 3.
  xvfb_ = Child({"timeout", std::to_string(kHelperLifetimeSeconds), "Xvfb", "-displayfd", "3", "-screen", "0",
                 "1280x800x24", "-nolisten", "tcp", "-noreset"},
                o);
  ::close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + 60s;
  char c = 0;
  // Reads one byte at a time until a newline, end-of-file or 60 s; for example, "99\n" gives
  // display ":99". The 200 ms poll lets the deadline be checked.
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;

  Display* dpy = nullptr;
  // Connecting is retried every 5 ms for up to 30 s.
  WaitFor([&] { return (dpy = XOpenDisplay(display_.c_str())) != nullptr; }, 30s);
  if (dpy == nullptr) throw std::runtime_error("cannot open display " + display_);
  x_ = dpy;

  Child::Options wm;
  wm.env = Env();
  wm.stdout_file = "/dev/null";
  wm.stderr_file = "/dev/null";
  openbox_ = Child({"timeout", std::to_string(kHelperLifetimeSeconds), "openbox", "--sm-disable"}, wm);
  // A compliant window manager sets _NET_SUPPORTING_WM_CHECK on the root window to one window, so
  // finding exactly one item there counts as openbox managing the display.
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  bool managed = WaitFor(
      [&] {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        bool ok = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
                                     &after, &data) == Success &&
                  n == 1;
        if (data != nullptr) XFree(data);
        return ok;
      },
      60s);
  if (!managed) throw std::runtime_error("openbox did not start on " + display_);
}

// The connection closes first, and openbox is stopped before the Xvfb it runs on.
XDesktop::~XDesktop() {
  if (x_ != nullptr) XCloseDisplay(static_cast<Display*>(x_));
  openbox_.Stop();
  xvfb_.Stop();
}

namespace {

// Prefers the UTF-8 _NET_WM_NAME, taking up to 1024 32-bit units, with n as the byte count. It
// falls back to WM_NAME through XFetchName and returns an empty string if neither is set.
std::string WindowTitle(Display* dpy, Window w) {
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Depth-first search from the root, which is at depth 0 and is never matched itself. Titles must
// be equal exactly, and windows at most three levels below the root are checked.
void Walk(Display* dpy, Window w, const std::string& title, std::vector<unsigned long>& out, int depth) {
  if (depth > 0 && WindowTitle(dpy, w) == title) out.push_back(w);
  if (depth >= 3) return;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) Walk(dpy, children[i], title, out, depth + 1);
  if (children != nullptr) XFree(children);
}

// Returning 0 lets errors such as BadWindow pass without the default Xlib handler ending the
// process.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::vector<unsigned long> XDesktop::FindWindows(const std::string& title) {
  auto* dpy = static_cast<Display*>(x_);
  auto previous = XSetErrorHandler(IgnoreXErrors);  // windows may vanish while we walk
  std::vector<unsigned long> out;
  Walk(dpy, DefaultRootWindow(dpy), title, out, 0);
  // X errors arrive asynchronously. XSync makes pending ones reach IgnoreXErrors before the
  // previous handler comes back.
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return out;
}

// The position is the window's origin translated to root coordinates and the size comes from its
// attributes. Returns nullopt if the window is gone.
std::optional<Geometry> XDesktop::WindowGeometry(unsigned long window) {
  auto* dpy = static_cast<Display*>(x_);
  auto previous = XSetErrorHandler(IgnoreXErrors);
  XWindowAttributes a{};
  std::optional<Geometry> g;
  if (XGetWindowAttributes(dpy, window, &a)) {
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
      g = Geometry{x, y, a.width, a.height};
  }
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return g;
}

// IsViewable needs the window and all its ancestors to be mapped.
bool XDesktop::Viewable(unsigned long window) {
  auto* dpy = static_cast<Display*>(x_);
  auto previous = XSetErrorHandler(IgnoreXErrors);
  XWindowAttributes a{};
  bool viewable = XGetWindowAttributes(dpy, window, &a) && a.map_state == IsViewable;
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return viewable;
}

// Returns the first element of WM_STATE (in ICCCM terms 1 is Normal and 3 is Iconic), or 0 if the
// property is missing or malformed. Xlib returns 32-bit format data as an array of long.
int XDesktop::WmState(unsigned long window) {
  auto* dpy = static_cast<Display*>(x_);
  Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  int state = 0;
  auto previous = XSetErrorHandler(IgnoreXErrors);
  if (XGetWindowProperty(dpy, window, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after, &data) ==
          Success &&
      data != nullptr && n >= 1 && format == 32) {
    state = static_cast<int>(reinterpret_cast<long*>(data)[0]);
  }
  if (data != nullptr) XFree(data);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return state;
}

// The area must lie inside the root window or XGetImage returns nothing and this throws. On the
// 24-bit screen set up above, the masked pixel gives the 0xRRGGBB layout that Picture uses.
Picture XDesktop::Capture(const Geometry& area) {
  auto* dpy = static_cast<Display*>(x_);
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), area.x, area.y, static_cast<unsigned>(area.w),
                            static_cast<unsigned>(area.h), AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("cannot capture the screen");
  Picture pic;
  pic.w = area.w;
  pic.h = area.h;
  pic.pixels.resize(static_cast<std::size_t>(area.w) * area.h);
  for (int y = 0; y < area.h; ++y)
    for (int x = 0; x < area.w; ++x)
      pic.pixels[static_cast<std::size_t>(y) * area.w + x] = XGetPixel(image, x, y) & 0xFFFFFF;
  XDestroyImage(image);
  return pic;
}

// Stale ConfigureNotify events are drained before the move so they cannot be mistaken for the
// answer. XSelectInput sets this connection's event mask on the window, and the mask is cleared
// and the queue drained again before returning.
bool XDesktop::PlaceWindow(unsigned long window, int x, int y, std::chrono::milliseconds timeout) {
  auto* dpy = static_cast<Display*>(x_);
  auto previous = XSetErrorHandler(IgnoreXErrors);
  XSelectInput(dpy, window, StructureNotifyMask);
  XSync(dpy, False);
  XEvent event;
  while (XCheckTypedWindowEvent(dpy, window, ConfigureNotify, &event)) {
  }
  // A request on a managed window goes to the window manager, which answers
  // the window's clients with a ConfigureNotify in root coordinates (ICCCM
  // 4.1.5): it reaches Wine in the same stream as, and before, any input
  // sent after it.
  XMoveWindow(dpy, window, x, y);
  XFlush(dpy);
  const bool told = WaitFor(
      [&] {
        while (XCheckTypedWindowEvent(dpy, window, ConfigureNotify, &event))
          if (event.xconfigure.send_event && event.xconfigure.x == x && event.xconfigure.y == y) return true;
        return false;
      },
      timeout);
  XSelectInput(dpy, window, NoEventMask);
  XSync(dpy, False);
  while (XCheckTypedWindowEvent(dpy, window, ConfigureNotify, &event)) {
  }
  XSetErrorHandler(previous);
  return told;
}

// Checks whether any client holds the pointer by trying a grab on the root window. A successful
// grab is released at once.
bool XDesktop::PointerFree() {
  auto* dpy = static_cast<Display*>(x_);
  const int r = XGrabPointer(dpy, DefaultRootWindow(dpy), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                             CurrentTime);
  if (r == GrabSuccess) XUngrabPointer(dpy, CurrentTime);
  XSync(dpy, False);
  return r == GrabSuccess;
}

// Runs with the desktop's environment and a 60 s limit. Any nonzero status, including one from a
// timeout, throws with the subcommand's name.
void XDesktop::Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = Run(argv, Env(), 60s);
  if (r.status != 0) throw std::runtime_error("xdotool failed: " + args.front());
}

// --sync makes xdotool wait until the pointer has actually moved.
void XDesktop::MoveMouse(int x, int y) { Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}); }

void XDesktop::Click(int x, int y) {
  MoveMouse(x, y);
  Xdotool({"click", "1"});
}

// ---- Nginx -------------------------------------------------------------------

Nginx::Nginx(const std::string& work_dir, const std::string& root, int port, const std::string& extra,
             const std::string& http_extra) {
  // All files nginx writes go under work_dir. extra goes inside the server block and http_extra
  // inside the http block after the types.
  const std::string conf = work_dir + "/nginx.conf";
  access_log_ = work_dir + "/access.log";
  {
    std::ofstream out(conf);
    // One process, no user switch: it reads the test's private folders as the test does.
    out << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << work_dir << "/nginx.pid;\n"
        << "error_log " << work_dir << "/error.log warn;\n"
        << "events { worker_connections 64; }\n"
        << "http {\n  access_log " << access_log_ << ";\n"
        << "  client_body_temp_path " << work_dir << "/tmp-body;\n"
        << "  proxy_temp_path " << work_dir << "/tmp-proxy;\n"
        << "  fastcgi_temp_path " << work_dir << "/tmp-fastcgi;\n"
        << "  uwsgi_temp_path " << work_dir << "/tmp-uwsgi;\n"
        << "  scgi_temp_path " << work_dir << "/tmp-scgi;\n"
        << "  types { text/plain txt; application/octet-stream rar; }\n" << http_extra << "\n"
        << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n" << extra << "\n  }\n}\n";
  }
  Child::Options o;
  o.stderr_file = work_dir + "/nginx.stderr";
  child_ = Child({"timeout", std::to_string(kHelperLifetimeSeconds), "nginx", "-p", work_dir, "-c", conf, "-e",
                  work_dir + "/error.log"},
                 o);
  // Ready once the port answers.
  bool up = WaitFor(
      [&] {
        // curl prints "000" when nothing answers; any HTTP code at all means something is
        // listening on the port.
        auto r = Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:" + std::to_string(port) + "/"},
                     {}, 10s);
        return !r.out.empty() && r.out != "000";
      },
      60s);
  // Another server on the port answers too: make sure this one is alive.
  if (!up || !child_.Running())
    throw std::runtime_error("nginx did not start on port " + std::to_string(port) + " (is it in use?)");
}

// Stops nginx, sending SIGTERM and then SIGKILL if it has not ended within 3 s.
Nginx::~Nginx() { child_.Stop(); }

}  // namespace qlx::e2e
