// The platform's faces on Windows: GDI fonts ("Arial" from the form), measured
// with GetTextExtentPoint32W and drawn with ExtTextOutW into a DIB section
// holding the part of the picture the text covers, so that GDI's grey
// anti-aliasing blends with what is already there.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "gfx/font.h"

namespace qlx::gfx {

namespace {

std::wstring Utf16(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (char32_t cp : DecodeUtf8(text)) {
    if (cp < 0x10000) {
      out.push_back(static_cast<wchar_t>(cp));
    } else {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

// One GDI font with a memory DC to measure and draw with. GUI thread only.
class GdiFont : public Font {
 public:
  GdiFont(HFONT font, HDC dc) : font_(font), dc_(dc) {
    ::SelectObject(dc_, font_);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc_, &tm);
    height_ = tm.tmHeight;
  }
  ~GdiFont() override {
    ::DeleteDC(dc_);
    ::DeleteObject(font_);
  }

  Size Measure(std::string_view text) const override {
    const std::wstring w = Utf16(text);
    SIZE s{};
    if (!w.empty()) ::GetTextExtentPoint32W(dc_, w.c_str(), static_cast<int>(w.size()), &s);
    return {static_cast<std::int32_t>(s.cx), height_};
  }

  void Draw(PixelBuffer& target, std::int32_t x, std::int32_t y, std::string_view text, Colorref color,
            const Rect& clip) const override {
    const std::wstring w = Utf16(text);
    if (w.empty() || clip.empty()) return;
    const std::int32_t cw = clip.width(), ch = clip.height();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = cw;
    info.bmiHeader.biHeight = -ch;  // top-down rows, as a PixelBuffer's
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib == nullptr || bits == nullptr) return;
    auto* rows = static_cast<Pixel*>(bits);
    for (std::int32_t r = 0; r < ch; ++r)
      std::memcpy(rows + static_cast<std::size_t>(r) * cw, target.row(clip.top + r) + clip.left, cw * sizeof(Pixel));
    HGDIOBJ old = ::SelectObject(dc_, dib);
    ::SetBkMode(dc_, TRANSPARENT);
    ::SetTextColor(dc_, RGB(RedOf(color), GreenOf(color), BlueOf(color)));
    ::SetTextAlign(dc_, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    RECT r{0, 0, cw, ch};
    ::ExtTextOutW(dc_, x - clip.left, y - clip.top, ETO_CLIPPED, &r, w.c_str(), static_cast<UINT>(w.size()), nullptr);
    ::GdiFlush();
    for (std::int32_t row = 0; row < ch; ++row) {
      Pixel* dst = target.row(clip.top + row) + clip.left;
      const Pixel* src = rows + static_cast<std::size_t>(row) * cw;
      for (std::int32_t i = 0; i < cw; ++i) dst[i] = src[i] & 0x00FFFFFF;  // GDI leaves the top byte undefined
    }
    ::SelectObject(dc_, old);
    ::DeleteObject(dib);
  }

 private:
  HFONT font_;
  HDC dc_;
  std::int32_t height_ = 0;
};

}  // namespace

std::shared_ptr<const Font> OpenFont(const FontSpec& spec) {
  using Key = std::tuple<std::string, double, bool, bool, bool, bool>;
  static std::mutex mutex;
  static auto* cache = new std::map<Key, std::shared_ptr<const Font>>();  // kept for the process's life
  const std::lock_guard<std::mutex> lock(mutex);
  const Key key = std::make_tuple(spec.face, spec.size_points, spec.bold, spec.italic, spec.underline,
                                  spec.strikethrough);
  if (auto it = cache->find(key); it != cache->end()) return it->second;
  // Point sizes are at 96 pixels per inch; a negative height asks GDI for that em size.
  const long pixels = std::lround(spec.size_points * 96.0 / 72.0);
  if (pixels < 1 || pixels > 1000) return nullptr;
  const std::wstring face = Utf16(spec.face);
  if (face.size() >= LF_FACESIZE) return nullptr;
  HFONT font = ::CreateFontW(-static_cast<int>(pixels), 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL, spec.italic,
                             spec.underline, spec.strikethrough, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, face.c_str());
  if (font == nullptr) return nullptr;
  HDC dc = ::CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    ::DeleteObject(font);
    return nullptr;
  }
  auto opened = std::make_shared<GdiFont>(font, dc);
  cache->emplace(key, opened);
  return opened;
}

}  // namespace qlx::gfx
