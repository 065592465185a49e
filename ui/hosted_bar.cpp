#include "ui/hosted_bar.h"

#include "platform/failure.h"
#include "ui/form_description.h"

namespace qlx::ui {

namespace {

// The stored texts as the property bag's values: whole numbers (decimal or
// "&H" hexadecimal, as colour codes are stored) become Longs, anything else
// stays text for the bar's own conversion to judge.
PropertyBag BagFromStored(const HostedBar::StoredProperty& stored) {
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

}  // namespace

HostedBar::HostedBar(int width, int height, const StoredProperty& stored) : host_(width, height), bar_(host_) {
  bar_.Initialize();
  bar_.ReadProperties(BagFromStored(stored));
  bar_.Paint();
  seen_serial_ = 0;
}

HostedBar::~HostedBar() { bar_.Terminate(); }

bool HostedBar::TakeRedrawn() {
  const std::uint64_t serial = host_.hDC()->serial();
  if (serial == seen_serial_) return false;
  seen_serial_ = serial;
  return true;
}

}  // namespace qlx::ui
