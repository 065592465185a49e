/*
 * Supports the control's stored properties and its hosting: StdFont opens its face lazily from a
 * spec, PropertyBag keeps named values matched without regard to case, the conversion helpers turn
 * stored values into Long and Boolean, and MemoryControlHost gives an in-memory surface with its
 * painter. WriteProperty drops an entry equal to its default, so a value never written and one
 * written as the default read back alike. Numbers, Booleans and numeric text compare and convert
 * by value, with True as -1.
 */
#include "progressbar/user_control.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/failure.h"
#include "progressbar/number_conversion.h"

namespace qlx {

// A font bound to a given face: opened_ and fixed_ are set, so Handle never calls the opener, and
// SetSpec keeps this face while still raising the generation.
std::shared_ptr<StdFont> StdFont::WithFace(std::shared_ptr<const qlx::gfx::Font> face, qlx::gfx::FontSpec spec) {
  auto font = std::make_shared<StdFont>(std::move(spec));
  font->face_ = std::move(face);
  font->opened_ = true;
  font->fixed_ = true;
  return font;
}

// Each call raises generation_, which the progress bar's picture key reads to notice a changed
// font on the same object; a font without a fixed face drops its face so the next Handle opens one
// from the new spec.
void StdFont::SetSpec(qlx::gfx::FontSpec spec) {
  spec_ = std::move(spec);
  ++generation_;
  if (!fixed_) {
    face_.reset();
    opened_ = false;
  }
}

// Opens at most once per spec; with no opener, or an opener that returns null, the stock font is
// returned, and that null result stays cached until SetSpec.
const qlx::gfx::Font* StdFont::Handle() const {
  if (!opened_) {
    face_ = opener_ ? opener_(spec_) : nullptr;
    opened_ = true;
  }
  return face_ ? face_.get() : &qlx::gfx::StockFont();
}

namespace {

// The unsigned char cast keeps bytes above 127 valid input to std::isspace.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A stored text as a number, or TypeMismatch. "&H"/"&O" read a 32-bit pattern
// (so "&H8000000D" is the negative Long of that pattern).
double TextToNumber(std::string_view raw) {
  const std::string_view s = Trim(raw);
  // Example: "&H10" gives 16 and "&HFFFFFFFF" gives -1, because the bits are read unsigned and
  // then reinterpreted as signed; more than 32 bits fails from_chars and raises TypeMismatch, as
  // does a sign after the prefix.
  if (s.size() > 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
    const int base = (s[1] == 'H' || s[1] == 'h') ? 16 : 8;
    std::uint32_t bits = 0;
    const auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), bits, base);
    if (ec != std::errc() || end != s.data() + s.size()) Raise(ErrorKind::TypeMismatch, std::string(raw));
    return static_cast<double>(static_cast<std::int32_t>(bits));
  }
  // One leading plus is skipped because from_chars takes only a minus; the whole text must parse,
  // and "inf" or an out-of-range "1e400" both raise.
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) {
    Raise(ErrorKind::TypeMismatch, std::string(raw));
  }
  return v;
}

// True counts as -1 and false as 0, matching the True text in PropertyToLong; strings, fonts,
// pictures and Empty give no number.
std::optional<double> NumericValue(const PropertyValue& v) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? -1.0 : 0.0;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

// Numbers compare by value across kinds, so 0, false and 0.0 are equal and true equals -1;
// otherwise the kinds must match, fonts compare by contents, and a present picture differs from
// everything.
bool SameValue(const PropertyValue& a, const PropertyValue& b) {
  const auto na = NumericValue(a), nb = NumericValue(b);
  if (na && nb) return *na == *nb;
  if (a.index() != b.index()) return false;
  if (const auto* s = std::get_if<std::string>(&a)) return *s == std::get<std::string>(b);
  if (const auto* f = std::get_if<std::shared_ptr<StdFont>>(&a)) {
    const auto& g = std::get<std::shared_ptr<StdFont>>(b);
    return (!*f && !g) || (*f && g && **f == *g);
  }
  if (const auto* p = std::get_if<std::shared_ptr<StdPicture>>(&a)) {
    const auto& q = std::get<std::shared_ptr<StdPicture>>(b);
    return !*p && !q;  // pictures equal a default only when both are absent
  }
  return true;  // both Empty
}

}  // namespace

// Empty is 0; text is trimmed and checked for True or False without case, else parsed and rounded
// half to even, so "2.5" gives 2 and "3.5" gives 4; fonts and pictures raise TypeMismatch.
std::int32_t PropertyToLong(const PropertyValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return 0;
  if (const auto n = NumericValue(value)) return bar::ToLong(*n);
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (EqualsIgnoringCase(Trim(*s), "True")) return -1;
    if (EqualsIgnoringCase(Trim(*s), "False")) return 0;
    return bar::ToLong(TextToNumber(*s));
  }
  Raise(ErrorKind::TypeMismatch, "an object where a number is required");
}

// Any nonzero number is true, including 0.5, which is not rounded first.
bool PropertyToBool(const PropertyValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return false;
  if (const auto n = NumericValue(value)) return *n != 0;
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (EqualsIgnoringCase(Trim(*s), "True")) return true;
    if (EqualsIgnoringCase(Trim(*s), "False")) return false;
    return TextToNumber(*s) != 0;
  }
  Raise(ErrorKind::TypeMismatch, "an object where a Boolean is required");
}

void PropertyBag::WriteProperty(std::string_view name, const PropertyValue& value,
                                const PropertyValue& default_value) {
  // A value equal to its default removes every entry of that name, so defaults are never stored.
  if (SameValue(value, default_value)) {
    std::erase_if(entries_, [&](const Entry& e) { return EqualsIgnoringCase(e.first, name); });
    return;
  }
  Set(name, value);
}

// First match wins; Set keeps at most one entry per name.
PropertyValue PropertyBag::ReadProperty(std::string_view name, const PropertyValue& default_value) const {
  for (const Entry& e : entries_) {
    if (EqualsIgnoringCase(e.first, name)) return e.second;
  }
  return default_value;
}

// A match keeps its stored spelling and takes the new value; an unknown name is appended.
void PropertyBag::Set(std::string_view name, PropertyValue value) {
  for (Entry& e : entries_) {
    if (EqualsIgnoringCase(e.first, name)) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(name), std::move(value));
}

bool PropertyBag::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return EqualsIgnoringCase(e.first, name); });
}

MemoryControlHost::MemoryControlHost(std::int32_t width, std::int32_t height)
    : width_(0), height_(0) {
  // SetSize builds the surface; negative sizes become 0.
  SetSize(width, height);
}

// The painter draws into the moved surface, whose address stays fixed because unique_ptr holds it.
MemoryControlHost::MemoryControlHost(qlx::gfx::PixelBuffer surface)
    : width_(surface.width()),
      height_(surface.height()),
      surface_(std::make_unique<qlx::gfx::PixelBuffer>(std::move(surface))),
      painter_(std::make_unique<qlx::gfx::Painter>(surface_.get())) {}

// Each call replaces any earlier drawing with a fresh white surface, and the painter is rebuilt
// after it because it points at that surface.
void MemoryControlHost::SetSize(std::int32_t width, std::int32_t height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  surface_ = std::make_unique<qlx::gfx::PixelBuffer>(width_, height_, qlx::gfx::ToPixel(qlx::gfx::Rgb(255, 255, 255)));
  painter_ = std::make_unique<qlx::gfx::Painter>(surface_.get());
}

double MemoryControlHost::ScaleWidth() const {
  // In twips mode each pixel counts as 15 units: a width of 100 reads as 1500; any other mode
  // returns pixels.
  return scale_mode_ == kScaleTwips ? width_ * 15.0 : static_cast<double>(width_);
}

double MemoryControlHost::ScaleHeight() const {
  return scale_mode_ == kScaleTwips ? height_ * 15.0 : static_cast<double>(height_);
}

}  // namespace qlx
