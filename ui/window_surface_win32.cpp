// The window surface over Win32: a WS_POPUP window whose client area is a
// top-down 32-bit DIB section, copied to the screen with BitBlt in WM_PAINT
// (a partial StretchDIBits of a top-down DIB with a non-zero source row drew
// the wrong rows under Wine; BitBlt from the section's DC has no such case).
// The caption drag is the system's own move loop, started as a press on a
// title bar would: ReleaseCapture, then WM_NCLBUTTONDOWN with HTCAPTION.
//
// Exceptions never cross the system's frames: what an event handler throws
// (the end of the program in a test, a failure) is kept and thrown again once
// DispatchMessageW (or the modal loop that called the window) has returned.
#include <windows.h>
#include <windowsx.h>
#undef MessageBox
#undef DeleteFile

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>

#include "platform/failure.h"
#include "ui/window_surface.h"

namespace qlx::ui {

namespace {

constexpr wchar_t kClassName[] = L"QlxLauncherWindow";
constexpr int kIconResource = 1;  // the program's icon (app/launcher.rc)

// A system cursor by its resource number (IDC_* are the ANSI form of those numbers).
HCURSOR SystemCursor(LPSTR id) { return ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(id)); }

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// An icon made from ARGB pixels, for a program without an icon resource.
HICON IconFromPixels(const gfx::PixelBuffer& icon) {
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof(h);
  h.bV5Width = icon.width();
  h.bV5Height = -icon.height();
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  for (std::int32_t y = 0; y < icon.height(); ++y)
    std::memcpy(static_cast<gfx::Pixel*>(bits) + static_cast<std::size_t>(y) * icon.width(), icon.row(y),
                icon.width() * sizeof(gfx::Pixel));
  HBITMAP mask = ::CreateBitmap(icon.width(), icon.height(), 1, 1, nullptr);
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = color;
  ii.hbmMask = mask;
  HICON result = ::CreateIconIndirect(&ii);
  ::DeleteObject(color);
  ::DeleteObject(mask);
  return result;
}

// MessageBoxW sizes its box for the text alone: a short text (a library's
// "File create error") cut the title to "Q... er". A hook of this thread sees
// the box made, and once the box has laid itself out (WM_INITDIALOG) it is
// widened to hold its whole title beside the caption's icon and buttons, the
// OK button moved to stay where the box put it.
thread_local HHOOK box_hook = nullptr;

// The width a window needs for its caption to show `title` whole.
int CaptionWidthFor(HWND window, const std::wstring& title) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return 0;
  HFONT font = ::CreateFontIndirectW(&metrics.lfCaptionFont);
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  SIZE text{};
  ::GetTextExtentPoint32W(dc, title.c_str(), static_cast<int>(title.size()), &text);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  ::DeleteObject(font);
  // The frame on both sides, the caption's icon, room for the caption's
  // buttons (a window manager drawing the frame, as under Wine, may show
  // minimise and maximise beside close) and around the text.
  return text.cx + 2 * ::GetSystemMetrics(SM_CXFIXEDFRAME) + ::GetSystemMetrics(SM_CXSMICON) +
         4 * metrics.iCaptionWidth + 64;
}

void FitTitle(HWND box) {
  wchar_t title[256] = {};
  ::GetWindowTextW(box, title, 256);
  RECT r{};
  ::GetWindowRect(box, &r);
  const int need = CaptionWidthFor(box, title);
  const int grow = need - (r.right - r.left);
  if (grow <= 0) return;
  ::SetWindowPos(box, nullptr, r.left - grow / 2, r.top, need, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  HWND ok = ::GetDlgItem(box, IDOK);
  if (ok == nullptr) ok = ::GetDlgItem(box, IDCANCEL);  // an MB_OK box's button may carry either id
  if (ok == nullptr) return;
  RECT b{};
  ::GetWindowRect(ok, &b);
  POINT at{b.left, b.top};
  ::ScreenToClient(box, &at);
  RECT client{};
  ::GetClientRect(box, &client);
  // A button in the middle (Wine) stays in the middle; one at the right
  // (Windows) keeps its distance from the right edge.
  const int width = b.right - b.left;
  const int old_client = client.right - grow;
  const bool centred = std::abs(at.x + width / 2 - old_client / 2) <= 2;
  const int x = centred ? (client.right - width) / 2 : at.x + grow;
  ::SetWindowPos(ok, nullptr, x, at.y, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
}

thread_local WNDPROC box_procedure = nullptr;

// The box's own procedure first (it lays the box out on WM_INITDIALOG), then
// the widening.
LRESULT CALLBACK BoxProcedure(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
  const LRESULT result = ::CallWindowProcW(box_procedure, box, message, wparam, lparam);
  if (message == WM_INITDIALOG) FitTitle(box);
  return result;
}

// Sees the box made (the first dialog of this thread while the hook is set)
// and puts BoxProcedure in front of its procedure.
LRESULT CALLBACK WatchForBox(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) {
    HWND window = reinterpret_cast<HWND>(wparam);
    wchar_t kind[16] = {};
    ::GetClassNameW(window, kind, 16);
    if (std::wcscmp(kind, L"#32770") == 0) {
      box_procedure = reinterpret_cast<WNDPROC>(
          ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BoxProcedure)));
      ::UnhookWindowsHookEx(box_hook);
      box_hook = nullptr;
    }
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

class Win32WindowSurface final : public WindowSurface {
 public:
  ~Win32WindowSurface() override {
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (memory_dc_ != nullptr) {
      ::SelectObject(memory_dc_, old_bitmap_);
      ::DeleteDC(memory_dc_);
    }
    if (dib_ != nullptr) ::DeleteObject(dib_);
    if (own_icon_ != nullptr) ::DestroyIcon(own_icon_);
  }

  void Create(const SurfaceSettings& settings, SurfaceEvents& events) override {
    if (window_ != nullptr) return;
    events_ = &events;
    width_ = settings.width;
    height_ = settings.height;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    HICON icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 0, 0,
                                                 LR_DEFAULTSIZE | LR_SHARED));
    if (icon == nullptr && settings.icon != nullptr && !settings.icon->empty())
      icon = own_icon_ = IconFromPixels(*settings.icon);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Win32WindowSurface::Procedure;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hCursor = SystemCursor(IDC_ARROW);
    wc.lpszClassName = kClassName;
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      Raise(ErrorKind::LibraryMissing, "cannot register the window class");

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // top-down: row 0 is the top row, as in a PixelBuffer
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dib_ = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib_ == nullptr || bits == nullptr) Raise(ErrorKind::LibraryMissing, "cannot make the window's picture");
    bits_ = static_cast<gfx::Pixel*>(bits);
    memory_dc_ = ::CreateCompatibleDC(nullptr);
    old_bitmap_ = ::SelectObject(memory_dc_, dib_);

    // Centred on the work area. WS_POPUP: no frame, no title bar, no system
    // buttons, not resizable; WS_MINIMIZEBOX and WS_SYSMENU let the taskbar
    // button minimise and restore it, WS_EX_APPWINDOW gives it that button.
    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int x = area.left + ((area.right - area.left) - width_) / 2;
    const int y = area.top + ((area.bottom - area.top) - height_) / 2;
    window_ = ::CreateWindowExW(WS_EX_APPWINDOW, kClassName, Wide(settings.title).c_str(),
                                WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width_, height_, nullptr, nullptr,
                                instance, this);
    if (window_ == nullptr) Raise(ErrorKind::LibraryMissing, "cannot create the window");
    arrow_ = SystemCursor(IDC_ARROW);
    hand_ = SystemCursor(IDC_HAND);
    cursor_ = arrow_;
  }

  void Show() override {
    if (window_ == nullptr) return;
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetForegroundWindow(window_);
    ::UpdateWindow(window_);
  }

  // The restored place in the placement's own (work area) coordinates, which
  // ShowAt gives back to SetWindowPlacement: a minimised window has no other.
  std::optional<core::WindowPlace> Place() override {
    if (window_ == nullptr) return std::nullopt;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!::GetWindowPlacement(window_, &placement)) return std::nullopt;
    return core::WindowPlace{placement.rcNormalPosition.left, placement.rcNormalPosition.top,
                             ::IsIconic(window_) != FALSE};
  }

  void ShowAt(const core::WindowPlace& place) override {
    if (window_ == nullptr) return;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!::GetWindowPlacement(window_, &placement)) {
      Show();
      return;
    }
    ::OffsetRect(&placement.rcNormalPosition, place.x - placement.rcNormalPosition.left,
                 place.y - placement.rcNormalPosition.top);
    placement.showCmd = place.minimised ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL;
    ::SetWindowPlacement(window_, &placement);
    if (place.minimised) return;
    ::SetForegroundWindow(window_);
    ::UpdateWindow(window_);
  }

  void Present(const gfx::PixelBuffer& picture, const gfx::Rect& part) override {
    if (window_ == nullptr) return;
    const gfx::Rect at = gfx::Intersection(part, {0, 0, std::min(width_, picture.width()),
                                                  std::min(height_, picture.height())});
    if (at.empty()) return;
    for (std::int32_t y = at.top; y < at.bottom; ++y)
      std::memcpy(bits_ + static_cast<std::size_t>(y) * width_ + at.left, picture.row(y) + at.left,
                  at.width() * sizeof(gfx::Pixel));
    ::GdiFlush();
    const RECT r{at.left, at.top, at.right, at.bottom};
    ::InvalidateRect(window_, &r, FALSE);
    ::UpdateWindow(window_);  // painted now, not at the next pump
  }

  void StartCaptionDrag() override {
    if (window_ == nullptr) return;
    // The system's move loop runs inside this call until the button goes up.
    ::ReleaseCapture();
    ::SendMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }

  void Minimise() override {
    if (window_ != nullptr) ::ShowWindow(window_, SW_MINIMIZE);
  }

  void SetPointer(Pointer pointer) override {
    cursor_ = pointer == Pointer::Hand ? hand_ : arrow_;
    if (cursor_ != nullptr) ::SetCursor(cursor_);
  }

  void MessageBox(const std::string& text, MsgIcon icon, const std::string& title) override {
    const UINT style = MB_OK | MB_SETFOREGROUND | (icon == MsgIcon::Critical ? MB_ICONERROR : MB_ICONINFORMATION);
    HWND owner = window_ != nullptr && ::IsWindowVisible(window_) ? window_ : nullptr;
    box_hook = ::SetWindowsHookExW(WH_CBT, &WatchForBox, nullptr, ::GetCurrentThreadId());
    ::MessageBoxW(owner, Wide(text).c_str(), Wide(title).c_str(), style | (owner == nullptr ? MB_TASKMODAL : 0));
    if (box_hook != nullptr) ::UnhookWindowsHookEx(box_hook);
    box_hook = nullptr;
    Rethrow();
  }

  void Pump() override {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
      Rethrow();
    }
    Rethrow();
  }

  void Wait(int max_wait_ms) override {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, max_wait_ms < 0 ? INFINITE : static_cast<DWORD>(max_wait_ms),
                                  QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    Pump();
  }

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32WindowSurface*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    return self->Handle(hwnd, message, wparam, lparam);
  }

  LRESULT Handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        const RECT& r = ps.rcPaint;
        ::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory_dc_, r.left, r.top, SRCCOPY);
        ::EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;  // every pixel comes from the picture
      case WM_LBUTTONDOWN:
        Deliver([&] { events_->MouseDown(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)); });
        return 0;
      case WM_LBUTTONUP:
        Deliver([&] { events_->MouseUp(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)); });
        return 0;
      case WM_MOUSEMOVE:
        Deliver([&] { events_->MouseMove(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)); });
        return 0;
      case WM_SETCURSOR:
        if (LOWORD(lparam) == HTCLIENT && cursor_ != nullptr) {
          ::SetCursor(cursor_);
          return TRUE;
        }
        break;
      case WM_KEYDOWN:
        if ((lparam & (1 << 30)) != 0) break;  // a repeat
        if (wparam == VK_RETURN) Deliver([&] { events_->KeyDown(Key::Enter); });
        if (wparam == VK_ESCAPE) Deliver([&] { events_->KeyDown(Key::Escape); });
        return 0;
      case WM_CLOSE:  // Alt+F4, the taskbar's close: the window decides
        Deliver([&] { events_->CloseRequested(); });
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }

  template <typename F>
  void Deliver(F&& handler) {
    if (events_ == nullptr || pending_) return;
    try {
      handler();
    } catch (...) {
      pending_ = std::current_exception();
    }
  }

  void Rethrow() {
    if (!pending_) return;
    std::exception_ptr e = pending_;
    pending_ = nullptr;
    std::rethrow_exception(e);
  }

  SurfaceEvents* events_ = nullptr;
  HWND window_ = nullptr;
  HBITMAP dib_ = nullptr;
  HDC memory_dc_ = nullptr;
  HGDIOBJ old_bitmap_ = nullptr;
  gfx::Pixel* bits_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  HCURSOR arrow_ = nullptr;
  HCURSOR hand_ = nullptr;
  HCURSOR cursor_ = nullptr;
  HICON own_icon_ = nullptr;
  std::exception_ptr pending_;
};

}  // namespace

std::unique_ptr<WindowSurface> MakeWindowSurface() { return std::make_unique<Win32WindowSurface>(); }

namespace {

struct WindowSearch {
  DWORD process;
  HWND main = nullptr;
  HWND box = nullptr;
};

BOOL CALLBACK ConsiderWindow(HWND window, LPARAM found) {
  auto& s = *reinterpret_cast<WindowSearch*>(found);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner != s.process || !::IsWindowVisible(window)) return TRUE;
  wchar_t kind[64] = {};
  ::GetClassNameW(window, kind, 64);
  if (std::wcscmp(kind, kClassName) == 0) s.main = window;
  else if (std::wcscmp(kind, L"#32770") == 0) s.box = window;
  return TRUE;
}

}  // namespace

// The process's shown main window (or, before it is shown, a box of its own),
// restored when minimised, then the foreground: this process was just started
// by the player, so Windows lets it give the foreground away.
void BringProgramWindowForward(std::uint32_t process_id) {
  if (process_id == 0) return;
  WindowSearch search{process_id};
  ::EnumWindows(&ConsiderWindow, reinterpret_cast<LPARAM>(&search));
  HWND front = search.box;
  if (search.main != nullptr) {
    if (::IsIconic(search.main)) ::ShowWindow(search.main, SW_RESTORE);
    front = ::GetLastActivePopup(search.main);  // a box the window owns, or itself
  }
  if (front != nullptr) ::SetForegroundWindow(front);
}

}  // namespace qlx::ui
