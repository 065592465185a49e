// Fonts by family name, found through fontconfig ("Arial" maps to Liberation
// Sans on a Debian machine) and opened with SDL_ttf.
#pragma once

#include <SDL_ttf.h>

#include <memory>
#include <string>

namespace qlx::ui {

struct FontCloser {
  void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
using FontPtr = std::unique_ptr<TTF_Font, FontCloser>;

// The file that fontconfig picks for the family and weight; "" when none.
std::string FindFontFile(const std::string& family, bool bold);

// Opens the family at `points` on a 96 dots-per-inch screen (8.25 pt = 11 px).
// Fails (qlx::Failure, FileNotFound) when no font file can be opened. TTF_Init
// must have run.
FontPtr OpenFont(const std::string& family, double points, bool bold);

}  // namespace qlx::ui
