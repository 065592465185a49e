// answer-probe: how long the launcher's window takes to answer, from outside
// the launcher. It waits for the window (class QlxLauncherWindow, title "QLX
// Launcher"), then sends it WM_NULL with SendMessageTimeoutW every INTERVAL_MS
// and times each reply: a message sent to another process's window is handled
// only when that window's thread reads its messages, so the reply time is how
// long the window would leave a click or a repaint waiting. It stops once
// STOP_FILE exists (or the window is gone) and prints the figures.
// Usage: answer-probe.exe STOP_FILE [INTERVAL_MS]   (run under the launcher's Wine server)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

double NowMs() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER c;
  ::QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(frequency);
}

bool Exists(const wchar_t* path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: answer-probe.exe STOP_FILE [INTERVAL_MS]\n", stderr);
    return 2;
  }
  const wchar_t* stop = argv[1];
  const DWORD interval = argc == 3 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 5;
  // A reply slower than this counts at this length (the window did not answer at all).
  constexpr UINT kGiveUpMs = 10000;

  std::puts("waiting for the launcher's window");
  std::fflush(stdout);
  HWND window = nullptr;
  while ((window = ::FindWindowW(L"QlxLauncherWindow", L"QLX Launcher")) == nullptr) {
    if (Exists(stop)) {
      std::fputs("answer-probe: the launcher's window never appeared\n", stderr);
      return 1;
    }
    ::Sleep(1);
  }

  const double start = NowMs();
  struct Reply {
    double took, at;  // its length, and when it was sent (ms after the window appeared)
    SYSTEMTIME clock;  // and by the clock (UTC), to set beside a trace of the launcher
  };
  std::vector<Reply> replies;
  int unanswered = 0;
  bool window_gone = false;
  while (!Exists(stop)) {
    DWORD_PTR result = 0;
    SYSTEMTIME clock;
    ::GetSystemTime(&clock);
    const double sent = NowMs();
    const LRESULT answered = ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kGiveUpMs, &result);
    const double took = NowMs() - sent;
    if (answered == 0) {
      if (!::IsWindow(window)) {
        window_gone = true;
        break;
      }
      ++unanswered;
    }
    replies.push_back({took, sent - start, clock});
    ::Sleep(interval);
  }

  if (replies.empty()) {
    std::fputs("answer-probe: no reply timed\n", stderr);
    return 1;
  }
  std::vector<Reply> sorted = replies;
  std::sort(sorted.begin(), sorted.end(), [](const Reply& a, const Reply& b) { return a.took > b.took; });
  auto quantile = [&](double q) {
    return sorted[static_cast<std::size_t>((1.0 - q) * static_cast<double>(sorted.size() - 1))].took;
  };
  std::size_t over_50 = 0;
  for (const Reply& r : replies) over_50 += r.took > 50.0 ? 1 : 0;
  std::printf("answers: %zu over %.1f s (one every %lu ms)%s\n", replies.size(), (NowMs() - start) / 1000.0,
              static_cast<unsigned long>(interval), window_gone ? ", until the window was gone" : "");
  std::printf("reply time: median %.2f ms, 99th percentile %.2f ms; %zu over 50 ms; %d unanswered within %u ms\n",
              quantile(0.5), quantile(0.99), over_50, unanswered, kGiveUpMs);
  std::printf("slowest:");
  for (std::size_t i = 0; i < std::min<std::size_t>(5, sorted.size()); ++i)
    std::printf("%s %.1f ms at %.2f s (%02u:%02u:%02u.%03u UTC)", i ? "," : "", sorted[i].took, sorted[i].at / 1000.0,
                sorted[i].clock.wHour, sorted[i].clock.wMinute, sorted[i].clock.wSecond, sorted[i].clock.wMilliseconds);
  std::printf(" after the window appeared\n");
  std::printf("longest answer %.1f ms\n", sorted.front().took);
  return 0;
}
