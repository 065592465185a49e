// The message box the launcher draws itself, where the toolkit's own box does
// not serve (SDL's X11 box is one unwrapped line of small bitmap text as wide
// as the text, and Space does not close it): the text wrapped at
// kMessageTextWidth in the font of the boxes, an icon, and an OK button in a
// band at the bottom, as a Windows box looks. Toolkit-neutral: this lays the
// box out and draws its picture; a window surface (window_surface_sdl.cpp)
// puts it in a window of its own and closes it on OK, Enter, Space or Esc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/font.h"
#include "gfx/geometry.h"
#include "gfx/pixel_buffer.h"
#include "platform/runtime.h"

namespace qlx::ui {

// The widest a line of a box's text may be, in pixels; with the icon and the
// margins a box is at most kMessageBoxMaxWidth wide, so it fits a 1,024-pixel screen.
inline constexpr std::int32_t kMessageTextWidth = 560;
inline constexpr std::int32_t kMessageBoxMaxWidth = 640;

// The font of the boxes: the platform's "Arial" at 9 points (a 12-pixel em),
// the size of the system's boxes on Windows; the stock font when none opens.
const gfx::Font& MessageBoxFont();

// Breaks `text` into lines no wider than `max_width` pixels: at a line break,
// else at the last blank that fits (the blank is dropped), else after the last
// '/' or '\' that fits (a long path), else between two characters.
std::vector<std::string> WrapText(const gfx::Font& font, std::string_view text, std::int32_t max_width);

struct MessageBoxLayout {
  std::int32_t width = 0;  // the client area
  std::int32_t height = 0;
  gfx::Rect icon;
  std::vector<std::string> lines;
  gfx::Point text;  // the first line's top-left corner
  std::int32_t line_height = 0;
  gfx::Rect band;    // the bottom band that holds the button
  gfx::Rect button;  // OK
};

MessageBoxLayout LayOutMessageBox(const gfx::Font& font, std::string_view text);

// The box's whole picture (the layout's size); `pressed` draws the button held down.
gfx::PixelBuffer DrawMessageBox(const MessageBoxLayout& layout, const gfx::Font& font, MsgIcon icon,
                                bool pressed = false);

}  // namespace qlx::ui
