// One XP_ProgressBar placed on the window: its host object, the bar, and when
// it paints.
//
// The bar paints where the window composes. Its host's surface is a view of the
// window's picture at the bar's place (gfx::PixelBuffer::View), so the one copy
// the component makes by design, its back buffer onto the control's own DC, is
// the copy into the window's picture; nothing copies the bar's pixels again
// before the window's picture goes to the screen. A value write only stores the
// value (XP_ProgressBar::StoreValue) and tells the window whether the picture
// changed; the window raises Paint when it composes the bar's place, so a
// thousand writes between two presents cost one paint.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gfx/pixel_buffer.h"
#include "progressbar/user_control.h"
#include "progressbar/xp_progressbar.h"

namespace qlx::ui {

class HostedBar {
 public:
  // The stored property set, entry by name; nullopt for an entry not stored.
  using StoredProperty = std::function<std::optional<std::string>(std::string_view name)>;

  // Creates the bar over `surface`, the control's pixels at the bar's size (a
  // view of the window's picture, or a buffer of its own to paint the bar
  // alone), and raises Initialize, ReadProperties with the stored set and Paint.
  // A view's pixels must outlive the bar. Failures (a stored value that does not
  // convert) pass to the caller.
  HostedBar(gfx::PixelBuffer surface, const StoredProperty& stored);
  ~HostedBar();  // raises Terminate
  HostedBar(const HostedBar&) = delete;
  HostedBar& operator=(const HostedBar&) = delete;

  void SetMax(std::int32_t max) { bar_.SetMax(max); }
  std::int32_t Max() const { return bar_.Max(); }
  std::int32_t Color() const { return bar_.Color(); }
  std::int32_t Value() const { return bar_.Value(); }
  // Stores the value, converted and checked as the bar's Value write does (its
  // failures pass to the caller), and paints nothing. True when the bar's
  // picture is no longer the one painted: the caller marks its place dirty.
  bool SetValue(std::int32_t value);

  // Paints the bar onto its surface: the component redraws its back buffer
  // when its picture changed and copies it onto the surface. The window calls
  // it when it composes the bar's place, after painting over that place.
  void Paint();

  // The control's pixels: the bar as last painted, unless something else drew
  // over the viewed picture since.
  const gfx::PixelBuffer& pixels() const { return host_.surface(); }
  // How many times the component painted its picture.
  std::uint64_t PaintCount() const { return bar_.PaintCount(); }

 private:
  MemoryControlHost host_;
  XP_ProgressBar bar_;
};

// The stored texts as the bar's property bag: whole numbers (decimal or "&H"
// hexadecimal, as colour codes are stored) become Longs, anything else stays
// text for the bar's own conversion to judge. A stored Font or Image is refused
// (TypeMismatch): the launcher's bars store neither.
PropertyBag StoredBarProperties(const HostedBar::StoredProperty& stored);

}  // namespace qlx::ui
