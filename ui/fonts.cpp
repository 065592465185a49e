/*
 * Resolves a font family name to a file through fontconfig and opens it with SDL_ttf. OpenFont
 * calls FindFontFile and turns an empty path into a FileNotFound failure, sizing the font from
 * points at 96 dpi.
 */
#include "ui/fonts.h"

#include <fontconfig/fontconfig.h>

#include <cmath>

#include "platform/failure.h"

namespace qlx::ui {

std::string FindFontFile(const std::string& family, bool bold) {
  // A failed fontconfig init yields "", which OpenFont reports as no font file.
  if (!FcInit()) return {};
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return {};
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitution steps must run before FcFontMatch. Match returns the closest installed font,
  // which may be another family.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  if (match != nullptr) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
      file = reinterpret_cast<const char*>(path);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return file;
}

FontPtr OpenFont(const std::string& family, double points, bool bold) {
  const std::string file = FindFontFile(family, bold);
  if (file.empty()) Raise(ErrorKind::FileNotFound, "no font file for " + family);
  // SDL_ttf sizes are points at 72 dpi, i.e. pixels per em; the window's
  // settings are points at 96 dpi, as the players' screens use.
  const int pixels = static_cast<int>(std::lround(points * 96.0 / 72.0));
  TTF_Font* font = TTF_OpenFont(file.c_str(), pixels);
  if (font == nullptr) Raise(ErrorKind::FileNotFound, "cannot open font " + file + ": " + TTF_GetError());
  // From here FontPtr owns the font and closes it with TTF_CloseFont.
  return FontPtr(font);
}

}  // namespace qlx::ui
