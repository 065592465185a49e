// The platform's faces on Linux: the file fontconfig chooses for a face name,
// opened and drawn by SDL2_ttf (FreeType).
#include "gfx/font.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

namespace qlx::gfx {

namespace {

// Text as SDL_ttf takes it: UTF-8 in which every character is valid, made from
// DecodeUtf8's characters so that bad bytes draw as on every other platform.
std::string CleanUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char32_t cp : DecodeUtf8(text)) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// One opened SDL2_ttf face. SDL_ttf is not thread-safe; like all drawing, it is
// used from the GUI thread only.
class TtfFont : public Font {
 public:
  explicit TtfFont(TTF_Font* font) : font_(font) {}
  ~TtfFont() override { TTF_CloseFont(font_); }

  Size Measure(std::string_view text) const override {
    int w = 0, h = 0;
    const std::string s = CleanUtf8(text);
    if (s.empty() || TTF_SizeUTF8(font_, s.c_str(), &w, &h) != 0) w = 0;
    return {w, TTF_FontHeight(font_)};
  }

  void Draw(PixelBuffer& target, std::int32_t x, std::int32_t y, std::string_view text,
            Colorref color, const Rect& clip) const override {
    const std::string s = CleanUtf8(text);
    if (s.empty()) return;
    const SDL_Color c{static_cast<Uint8>(RedOf(color)), static_cast<Uint8>(GreenOf(color)),
                      static_cast<Uint8>(BlueOf(color)), 255};
    SDL_Surface* raw = TTF_RenderUTF8_Blended(font_, s.c_str(), c);
    if (!raw) return;
    SDL_Surface* glyphs = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(raw);
    if (!glyphs) return;
    const std::int64_t x0 = std::max<std::int64_t>(x, clip.left);
    const std::int64_t y0 = std::max<std::int64_t>(y, clip.top);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + glyphs->w, clip.right);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + glyphs->h, clip.bottom);
    const Pixel fg = ToPixel(color);
    for (std::int64_t yy = y0; yy < y1; ++yy) {
      const auto* src = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(glyphs->pixels) +
                                                        (yy - y) * glyphs->pitch);
      Pixel* dst = target.row(static_cast<std::int32_t>(yy));
      for (std::int64_t xx = x0; xx < x1; ++xx) {
        const std::uint32_t a = src[xx - x] >> 24;
        if (a == 0) continue;
        Pixel& d = dst[xx];
        if (a == 255) { d = fg; continue; }
        auto mix = [a](std::uint32_t f, std::uint32_t b) { return (f * a + b * (255 - a) + 127) / 255; };
        d = (mix((fg >> 16) & 0xFF, (d >> 16) & 0xFF) << 16) |
            (mix((fg >> 8) & 0xFF, (d >> 8) & 0xFF) << 8) | mix(fg & 0xFF, d & 0xFF);
      }
    }
    SDL_FreeSurface(glyphs);
  }

 private:
  TTF_Font* font_;
};

// The font file fontconfig chooses for a face name, or "" when none.
std::string MatchFontFile(const FontSpec& spec, int* index) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return {};
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(spec.face.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, spec.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, spec.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  std::string file;
  if (match) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
      file = reinterpret_cast<const char*>(path);
    }
    if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    FcPatternDestroy(match);
  }
  return file;
}

}  // namespace

std::shared_ptr<const Font> OpenFont(const FontSpec& spec) {
  // Faces are opened once per distinct spec and stay open for the process's
  // life: the cache is never destroyed, and the one TTF_Init reference taken
  // here is never given back, so a toolkit that pairs its own TTF_Init with
  // TTF_Quit (SDL_ttf counts them) cannot close the engine under these faces.
  using Key = std::tuple<std::string, double, bool, bool, bool, bool>;
  static std::mutex mutex;
  static auto* cache = new std::map<Key, std::shared_ptr<const Font>>();
  static bool engine = false;
  const std::lock_guard<std::mutex> lock(mutex);
  const Key key = std::make_tuple(spec.face, spec.size_points, spec.bold, spec.italic,
                                  spec.underline, spec.strikethrough);
  if (auto it = cache->find(key); it != cache->end()) return it->second;
  if (!engine) {
    if (TTF_Init() != 0) return nullptr;
    engine = true;
  }
  int index = 0;
  const std::string file = MatchFontFile(spec, &index);
  if (file.empty()) return nullptr;
  // Point sizes are at 96 pixels per inch; SDL_ttf's size is the pixel em.
  const long pixels = std::lround(spec.size_points * 96.0 / 72.0);
  if (pixels < 1 || pixels > 1000) return nullptr;
  TTF_Font* font = TTF_OpenFontIndex(file.c_str(), static_cast<int>(pixels), index);
  if (!font) return nullptr;
  int style = TTF_STYLE_NORMAL;
  if (spec.underline) style |= TTF_STYLE_UNDERLINE;
  if (spec.strikethrough) style |= TTF_STYLE_STRIKETHROUGH;
  TTF_SetFontStyle(font, style);
  auto opened = std::make_shared<TtfFont>(font);
  cache->emplace(key, opened);
  return opened;
}

}  // namespace qlx::gfx
