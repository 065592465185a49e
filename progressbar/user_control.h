// The component model that hosts a user control such as XP_ProgressBar: the
// host object, the font and picture objects, and the property bag. The window
// toolkit implements UserControlHost (or uses MemoryControlHost); tests use
// MemoryControlHost directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gfx/font.h"
#include "gfx/geometry.h"
#include "gfx/painter.h"
#include "gfx/pixel_buffer.h"

namespace qlx {

// The window of a control, as far as drawing needs it (the hWnd).
class ControlWindow {
 public:
  virtual ~ControlWindow() = default;
  // Client rectangle in pixels; left and top are 0.
  virtual qlx::gfx::Rect ClientRect() const = 0;
};

// Scale modes of the host object.
enum ScaleModeValue : std::int32_t { kScaleTwips = 1, kScalePixels = 3 };

// The host object a user control talks to. All calls on the GUI thread.
class UserControlHost {
 public:
  virtual ~UserControlHost() = default;

  virtual qlx::gfx::Colorref BackColor() const = 0;
  virtual void SetBackColor(qlx::gfx::Colorref color) = 0;
  virtual std::int32_t ScaleMode() const = 0;
  virtual void SetScaleMode(std::int32_t mode) = 0;
  // The control's inner size and origin in the current scale mode.
  virtual double ScaleWidth() const = 0;
  virtual double ScaleHeight() const = 0;
  virtual double ScaleLeft() const = 0;
  virtual double ScaleTop() const = 0;
  // The control's own DC: a painter over the pixels that the host shows as the
  // control. Borrowed; it stays valid until the host's next resize of the
  // control, and the control re-reads it at every Resize event and redraw.
  virtual qlx::gfx::Painter* hDC() = 0;
  // The control's window. Borrowed; lives as long as the host.
  virtual const ControlWindow* hWnd() const = 0;
  // Tells the host that a stored property changed (the host decides whether the
  // property set must be saved again).
  virtual void PropertyChanged(std::string_view name) = 0;
};

// The standard font object: attributes plus the drawable face they select.
// Handle() is the font the painter selects (the GDI font handle's role); it is
// opened on first use and re-opened after an attribute changes.
class StdFont {
 public:
  // Opens a face for the attributes; returns null when none can be opened.
  using Opener = std::shared_ptr<const qlx::gfx::Font> (*)(const qlx::gfx::FontSpec&);

  // The platform's defaults (FontSpec's: "Arial" 8.25 pt regular), faces from
  // the platform's fonts (gfx::OpenFont).
  StdFont() = default;
  explicit StdFont(qlx::gfx::FontSpec spec, Opener opener = &qlx::gfx::OpenFont)
      : spec_(std::move(spec)), opener_(opener) {}
  // A font object whose face is fixed (tests use a BoxFont to get text whose
  // pixels do not depend on the installed fonts).
  static std::shared_ptr<StdFont> WithFace(std::shared_ptr<const qlx::gfx::Font> face,
                                           qlx::gfx::FontSpec spec = {});

  const qlx::gfx::FontSpec& spec() const { return spec_; }
  void SetSpec(qlx::gfx::FontSpec spec);
  // Changes whenever the attributes change.
  std::uint64_t generation() const { return generation_; }

  // Never null: falls back to the stock font when no face can be opened.
  const qlx::gfx::Font* Handle() const;

  friend bool operator==(const StdFont& a, const StdFont& b) { return a.spec_ == b.spec_; }

 private:
  qlx::gfx::FontSpec spec_;
  Opener opener_ = &qlx::gfx::OpenFont;
  mutable std::shared_ptr<const qlx::gfx::Font> face_;
  mutable bool opened_ = false;
  bool fixed_ = false;
  std::uint64_t generation_ = 0;
};

// The standard picture object: here always a bitmap, or empty (no bitmap).
class StdPicture {
 public:
  StdPicture() = default;
  explicit StdPicture(std::shared_ptr<const qlx::gfx::PixelBuffer> bitmap) : bitmap_(std::move(bitmap)) {}
  // The picture's handle: the bitmap, null for an empty picture.
  const std::shared_ptr<const qlx::gfx::PixelBuffer>& Handle() const { return bitmap_; }

 private:
  std::shared_ptr<const qlx::gfx::PixelBuffer> bitmap_;
};

// A value in a property bag. monostate is Empty; a null object pointer is
// "no object".
using PropertyValue = std::variant<std::monostate, std::int32_t, bool, double, std::string,
                                   std::shared_ptr<StdFont>, std::shared_ptr<StdPicture>>;

// Whole-number conversion of a stored value (Long): numbers round to nearest,
// halves to even; Boolean True is -1; text must be a number ("&H"/"&O" for
// hexadecimal/octal). Failures: TypeMismatch, Overflow (qlx::Failure).
std::int32_t PropertyToLong(const PropertyValue& value);
// Boolean conversion: a number is True when not 0; text "True"/"False" (any
// case) or a number. Failure: TypeMismatch.
bool PropertyToBool(const PropertyValue& value);

// The property set of one control, in the order it was written. An entry equal
// to its default is not written; reading a missing entry returns the default.
class PropertyBag {
 public:
  using Entry = std::pair<std::string, PropertyValue>;

  void WriteProperty(std::string_view name, const PropertyValue& value,
                     const PropertyValue& default_value);
  PropertyValue ReadProperty(std::string_view name, const PropertyValue& default_value) const;

  // For a toolkit that builds a bag from a stored description: store an entry
  // as it stands (replacing one of the same name).
  void Set(std::string_view name, PropertyValue value);
  bool Has(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// A host that keeps the control's own surface in memory: the toolkit's hosting
// for one control (it copies surface() to the screen at the control's place)
// and the headless host of tests. Sizes are in pixels.
class MemoryControlHost : public UserControlHost, public ControlWindow {
 public:
  // A white surface of its own.
  MemoryControlHost(std::int32_t width, std::int32_t height);
  // The given buffer is the surface, pixels as they are: a toolkit that composes
  // its window in memory passes a view of its window's picture at the control's
  // place (gfx::PixelBuffer::View), so the control paints there in place.
  explicit MemoryControlHost(qlx::gfx::PixelBuffer surface);

  // Re-sizes the control: the surface is re-made (white) and hDC() changes; the
  // caller then raises the control's Resize event.
  void SetSize(std::int32_t width, std::int32_t height);

  qlx::gfx::PixelBuffer& surface() { return *surface_; }
  const qlx::gfx::PixelBuffer& surface() const { return *surface_; }
  // Names passed to PropertyChanged, in order.
  const std::vector<std::string>& changed() const { return changed_; }
  void ClearChanged() { changed_.clear(); }

  qlx::gfx::Colorref BackColor() const override { return back_color_; }
  void SetBackColor(qlx::gfx::Colorref color) override { back_color_ = color; }
  std::int32_t ScaleMode() const override { return scale_mode_; }
  void SetScaleMode(std::int32_t mode) override { scale_mode_ = mode; }
  double ScaleWidth() const override;
  double ScaleHeight() const override;
  double ScaleLeft() const override { return 0; }
  double ScaleTop() const override { return 0; }
  qlx::gfx::Painter* hDC() override { return painter_.get(); }
  const ControlWindow* hWnd() const override { return this; }
  void PropertyChanged(std::string_view name) override { changed_.emplace_back(name); }

  qlx::gfx::Rect ClientRect() const override { return {0, 0, width_, height_}; }

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::unique_ptr<qlx::gfx::PixelBuffer> surface_;
  std::unique_ptr<qlx::gfx::Painter> painter_;
  qlx::gfx::Colorref back_color_ = qlx::gfx::Rgb(255, 255, 255);
  std::int32_t scale_mode_ = kScaleTwips;
  std::vector<std::string> changed_;
};

}  // namespace qlx
