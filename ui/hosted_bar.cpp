#include "ui/hosted_bar.h"

#include <utility>

#include "platform/failure.h"
#include "ui/form_description.h"

namespace qlx::ui {

PropertyBag StoredBarProperties(const HostedBar::StoredProperty& stored) {
  PropertyBag bag;
  for (const char* name : {"Font", "BrushStyle", "Color", "Image", "Max", "Min", "Orientation", "Scrolling",
                           "ShowText", "Value"}) {
    auto text = stored(name);
    if (!text) continue;
    if (std::string_view(name) == "Font" || std::string_view(name) == "Image") {
      // The launcher's bars store neither a picture nor a font other than the
      // default one, which loading does not read back anyway.
      Raise(ErrorKind::TypeMismatch, std::string("stored bar property not supported: ") + name);
    }
    auto number = ParseStoredNumber(*text);
    if (number && *number >= INT32_MIN && *number <= INT32_MAX) {
      bag.Set(name, static_cast<std::int32_t>(*number));
    } else {
      bag.Set(name, *text);
    }
  }
  return bag;
}

HostedBar::HostedBar(gfx::PixelBuffer surface, const StoredProperty& stored)
    : host_(std::move(surface)), bar_(host_) {
  bar_.Initialize();
  bar_.ReadProperties(StoredBarProperties(stored));
  bar_.Paint();
}

HostedBar::~HostedBar() { bar_.Terminate(); }

bool HostedBar::SetValue(std::int32_t value) {
  const std::int32_t before = bar_.Percent();
  bar_.StoreValue(value);
  // The percentage is the only part of the picture a value decides.
  return bar_.Percent() != before;
}

void HostedBar::Paint() {
  // The window drew over the bar's place in its picture without this painter,
  // which the bar's copy-skipping cannot see: selecting the surface again
  // counts as a change of the control's DC (Painter::serial), so the bar copies
  // its back buffer once more. Its own paint is still skipped when the picture
  // did not change.
  gfx::Painter& dc = *host_.hDC();
  dc.SelectBitmap(dc.bitmap());
  bar_.Paint();
}

}  // namespace qlx::ui
