// The system's message box as the Windows window surface shows it: a short
// text (the RAR library's "File create error") no longer cuts the box's title
// ("Q... er"): the box is made wide enough for the whole title beside the
// caption's icon and close button, with its OK button inside it.
#include <windows.h>
#undef MessageBox

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ui/window_surface.h"

namespace qlx::ui {
namespace {

struct BoxSeen {
  int width = 0;
  int title_width = 0;  // the title's text in the caption font
  int caption_buttons = 0;
  RECT client{};
  RECT ok{};  // in client coordinates
};

BoxSeen Look(HWND box) {
  BoxSeen seen;
  RECT r{};
  ::GetWindowRect(box, &r);
  seen.width = r.right - r.left;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  HFONT font = ::CreateFontIndirectW(&metrics.lfCaptionFont);
  HDC dc = ::GetDC(box);
  HGDIOBJ old = ::SelectObject(dc, font);
  const std::wstring title = L"QLX Launcher";
  SIZE size{};
  ::GetTextExtentPoint32W(dc, title.c_str(), static_cast<int>(title.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(box, dc);
  ::DeleteObject(font);
  seen.title_width = size.cx;
  // A title bar's icon, three buttons (minimise and maximise beside close, as
  // a window manager may draw them under Wine), the frame and some padding.
  seen.caption_buttons = ::GetSystemMetrics(SM_CXSMICON) + 3 * metrics.iCaptionWidth +
                         2 * ::GetSystemMetrics(SM_CXFIXEDFRAME) + 32;
  ::GetClientRect(box, &seen.client);
  HWND ok = ::GetDlgItem(box, IDOK);
  if (ok == nullptr) ok = ::GetDlgItem(box, IDCANCEL);
  if (ok != nullptr) {
    ::GetWindowRect(ok, &seen.ok);
    ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&seen.ok), 2);
  }
  return seen;
}

// Under Wine without a display (ctest's runs) no box can be shown: the case
// skips itself there. The end-to-end cases run it on their X display
// (tests/e2e, WindowsLauncherE2E), with QLX_BOX_HOLD_MS set so that the box
// stays long enough for its picture to be taken.
TEST(SystemMessageBox, AShortTextStillShowsTheWholeTitle) {
  const std::unique_ptr<WindowSurface> surface = MakeWindowSurface();
  std::atomic<bool> found{false};
  std::atomic<bool> returned{false};
  BoxSeen seen;
  const char* hold = std::getenv("QLX_BOX_HOLD_MS");
  const int hold_ms = hold != nullptr ? std::atoi(hold) : 300;
  std::thread watcher([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!returned && std::chrono::steady_clock::now() < until) {
      HWND box = ::FindWindowW(L"#32770", L"QLX Launcher");
      if (box != nullptr && ::IsWindowVisible(box)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));  // as shown, after its hook
        seen = Look(box);
        found = true;
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  surface->MessageBox("File create error", MsgIcon::Critical, "QLX Launcher");
  returned = true;
  watcher.join();
  if (!found) GTEST_SKIP() << "no message box could be shown here (no display)";
  EXPECT_GE(seen.width, seen.title_width + seen.caption_buttons)
      << "the box is " << seen.width << " px wide, its title alone " << seen.title_width << " px";
  EXPECT_GT(seen.ok.right, seen.ok.left) << "no OK button";
  EXPECT_GE(seen.ok.left, 0);
  EXPECT_LE(seen.ok.right, seen.client.right) << "the OK button was left outside the widened box";
}

}  // namespace
}  // namespace qlx::ui
