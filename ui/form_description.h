// The stored description of a window: its settings and its controls, read
// from INI-form text (see main_window.form). Positions are kept in twips as stored
// and converted to pixels on request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/geometry.h"

namespace qlx::ui {

inline constexpr int kTwipsPerPixel = 15;

// Twips to pixels, rounding to the nearest pixel.
int TwipsToPixels(int twips);

struct ControlDescription {
  std::string name;
  std::string kind;  // Label, XP_ProgressBar, PictureBox, Image, InternetTransfer
  int left = 0, top = 0, width = 0, height = 0;  // twips
  // Position and size in pixels (each rounded on its own, as stored).
  qlx::gfx::Rect PixelRect() const;
};

class FormDescription {
 public:
  // Parses the text; fails (qlx::Failure, TypeMismatch) when a control listed
  // in the window's "Controls" has no section or a position is not a number.
  explicit FormDescription(std::string text, std::string form_name = "main_window");

  const std::string& name() const { return form_name_; }
  const std::vector<ControlDescription>& controls() const { return controls_; }
  const ControlDescription& Control(std::string_view name) const;

  // A setting of the window (section = form name) or of a control; nullopt when absent.
  std::optional<std::string> Setting(std::string_view section, std::string_view key) const;
  std::string Setting(std::string_view section, std::string_view key, std::string_view fallback) const;
  // A whole-number setting; "&H" hexadecimal allowed. Fails when not a number.
  long long Number(std::string_view section, std::string_view key, long long fallback) const;
  double Real(std::string_view section, std::string_view key, double fallback) const;

  // The stored property set of a component instance: the section "<name> Properties".
  std::optional<std::string> Property(std::string_view control, std::string_view key) const;

  int ClientWidthPixels() const;
  int ClientHeightPixels() const;

 private:
  std::string text_;
  std::string form_name_;
  std::vector<ControlDescription> controls_;
};

// Parses a whole number as stored: decimal, or hexadecimal after "&H". Nullopt when not one.
std::optional<long long> ParseStoredNumber(std::string_view text);

}  // namespace qlx::ui
