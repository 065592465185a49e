/*
 * Reads a window's stored description from INI text kept whole in the object. The constructor
 * walks the window's comma-separated "Controls" list and records each control's kind and twip
 * position; every other lookup goes back to the text through ini::Get on request. Numbers go
 * through ParseStoredNumber (decimal or "&H" hexadecimal) and reals through from_chars. A present
 * but unparsable value raises TypeMismatch, while an absent one yields the fallback.
 */
#include "ui/form_description.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/failure.h"
#include "core/ini.h"

namespace qlx::ui {

int TwipsToPixels(int twips) {
  // lround rounds halves away from zero: 22 twips (1.47) gives 1, 23 (1.53) gives 2, and -23 gives
  // -2.
  return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

qlx::gfx::Rect ControlDescription::PixelRect() const {
  const int x = TwipsToPixels(left), y = TwipsToPixels(top);
  // The far edges add separately rounded width and height. For example, left 7 and width 7 twips
  // give 0 and 0, so right is 0, not round(14 / 15) = 1.
  return {x, y, x + TwipsToPixels(width), y + TwipsToPixels(height)};
}

std::optional<long long> ParseStoredNumber(std::string_view text) {
  int base = 10;
  // Needs at least one digit after "&H"; a bare "&H" falls through to decimal parsing and fails.
  if (text.size() > 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h')) {
    text.remove_prefix(2);
    base = 16;
  }
  bool negative = false;
  // A minus sign is accepted only in decimal; "&H-1" reaches the unsigned from_chars, which
  // refuses it.
  if (base == 10 && !text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Trailing characters, leading spaces and values overflowing unsigned long long all give
  // nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (base == 16 && value <= 0xFFFFFFFFull) {
    // Eight hex digits are a 32-bit code, as colour codes are stored.
    return static_cast<long long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
  }
  // Hex values above 32 bits are kept only up to the long long maximum; the decimal magnitude has
  // the same limit, so the most negative long long is refused.
  if (value > 0x7FFFFFFFFFFFFFFFull) return std::nullopt;
  return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

FormDescription::FormDescription(std::string text, std::string form_name)
    : text_(std::move(text)), form_name_(std::move(form_name)) {
  // With no "Controls" setting the list is empty and the window has no controls.
  std::string list = Setting(form_name_, "Controls", "");
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    start = comma + 1;
    // Empty entries from ",," or a trailing comma are skipped; spaces are not trimmed, so "a, b"
    // looks up " b".
    if (name.empty()) continue;
    auto kind = Setting(name, "Kind");
    if (!kind) Raise(ErrorKind::TypeMismatch, "stored window: control " + name + " has no description");
    ControlDescription c;
    c.name = name;
    c.kind = *kind;
    // An absent position defaults to 0 twips; an unparsable one raises from Number.
    c.left = static_cast<int>(Number(name, "Left", 0));
    c.top = static_cast<int>(Number(name, "Top", 0));
    c.width = static_cast<int>(Number(name, "Width", 0));
    c.height = static_cast<int>(Number(name, "Height", 0));
    controls_.push_back(std::move(c));
  }
}

const ControlDescription& FormDescription::Control(std::string_view name) const {
  // Linear search; with duplicate names the first listed control wins.
  for (const auto& c : controls_) {
    if (c.name == name) return c;
  }
  Raise(ErrorKind::InvalidProcedureCall, "stored window: no control " + std::string(name));
}

std::optional<std::string> FormDescription::Setting(std::string_view section, std::string_view key) const {
  return ini::Get(text_, section, key);
}

std::string FormDescription::Setting(std::string_view section, std::string_view key,
                                     std::string_view fallback) const {
  auto v = Setting(section, key);
  // A present but empty value is returned as empty, not replaced by the fallback.
  return v ? *v : std::string(fallback);
}

long long FormDescription::Number(std::string_view section, std::string_view key, long long fallback) const {
  auto v = Setting(section, key);
  if (!v) return fallback;
  auto n = ParseStoredNumber(*v);
  if (!n) Raise(ErrorKind::TypeMismatch, "stored window: " + std::string(section) + "." + std::string(key) + " = " + *v);
  return *n;
}

double FormDescription::Real(std::string_view section, std::string_view key, double fallback) const {
  auto v = Setting(section, key);
  if (!v) return fallback;
  double d = 0;
  // No "&H" form here; a leading '+' or whitespace makes the whole value unparsable.
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), d);  // locale-independent
  if (ec != std::errc() || end != v->data() + v->size())
    Raise(ErrorKind::TypeMismatch, "stored window: " + std::string(section) + "." + std::string(key) + " = " + *v);
  return d;
}

std::optional<std::string> FormDescription::Property(std::string_view control, std::string_view key) const {
  // The section name is the control name followed by " Properties".
  return ini::Get(text_, std::string(control) + " Properties", key);
}

// An absent ClientWidth or ClientHeight gives 0 pixels.
int FormDescription::ClientWidthPixels() const { return TwipsToPixels(static_cast<int>(Number(form_name_, "ClientWidth", 0))); }
int FormDescription::ClientHeightPixels() const { return TwipsToPixels(static_cast<int>(Number(form_name_, "ClientHeight", 0))); }

}  // namespace qlx::ui
