// XP_ProgressBar: state, property members, Value conversions, persistence and
// the host events. Drawing is in rendering.cpp, xp_styles.cpp, other_styles.cpp.
#include "progressbar/xp_progressbar.h"

#include "gfx/color.h"
#include "platform/failure.h"
#include "progressbar/number_conversion.h"

namespace qlx {

using bar::ToLong;

// A code with the top bit set names a system colour whose index is in the low 31 bits, so
// kDefaultBarColor goes to GetSysColor(13). Any other code is already RGB and is returned as it
// stands; for example, 0x0000FF comes back unchanged.
qlx::gfx::Colorref ResolveColor(std::int32_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  if (bits & 0x80000000u) return qlx::gfx::GetSysColor(bits & 0x7FFFFFFFu);
  return bits;
}

XP_ProgressBar::XP_ProgressBar(UserControlHost& host) : host_(host) {}

XP_ProgressBar::~XP_ProgressBar() { DestroyBuffer(); }

void XP_ProgressBar::Initialize() {
  SetFont(std::make_shared<StdFont>());
  host_.SetBackColor(qlx::gfx::Rgb(255, 255, 255));
  // Pixels must be set before SetHdc, because SetHdc sizes the back buffer from ScaleWidth and
  // ScaleHeight, which are measured in the current scale mode.
  host_.SetScaleMode(kScalePixels);
  SetHdc(host_.hDC());
  SetHWnd(host_.hWnd());
  m_Max = 100;
  m_Min = 0;
  m_Percent = 0;
  m_Orientation = kHorizontal;
  m_Scrolling = kSegmented;
  // m_Color keeps the resolved RGB, not the system code, so Color() reads back a plain colour.
  m_Color = static_cast<std::int32_t>(ResolveColor(kDefaultBarColor));
  DrawProgressBar();
}

void XP_ProgressBar::ReadProperties(const PropertyBag& bag) {
  // "Font" is restored first when the set holds one; otherwise the font made by
  // Initialize stays.
  const PropertyValue font = bag.ReadProperty("Font", std::monostate{});
  if (const auto* stored = std::get_if<std::shared_ptr<StdFont>>(&font); stored && *stored) {
    SetFont(*stored);
  }
  // This assigns the field directly rather than calling SetBrushStyle, so no PropertyChanged is
  // reported for BrushStyle during loading.
  m_BrushStyle = PropertyToLong(bag.ReadProperty("BrushStyle", std::int32_t{4}));
  SetColor(PropertyToLong(bag.ReadProperty("Color", kDefaultBarColor)));
  const PropertyValue image = bag.ReadProperty("Image", std::shared_ptr<StdPicture>{});
  // A picture pointer replaces m_Image, even a null one. Empty clears it. Any other kind raises
  // TypeMismatch, and the properties after Image are then left unread.
  if (const auto* picture = std::get_if<std::shared_ptr<StdPicture>>(&image)) {
    m_Image = *picture;
  } else if (std::holds_alternative<std::monostate>(image)) {
    m_Image.reset();
  } else {
    Raise(ErrorKind::TypeMismatch, "Image is not a picture");
  }
  // Max and Min are read before Value because StoreValue divides by m_Max and adds m_Min. Neither
  // SetMax nor SetMin redraws.
  SetMax(PropertyToLong(bag.ReadProperty("Max", std::int32_t{100})));
  SetMin(PropertyToLong(bag.ReadProperty("Min", std::int32_t{0})));
  SetOrientation(PropertyToLong(bag.ReadProperty("Orientation", std::int32_t{0})));
  SetScrolling(PropertyToLong(bag.ReadProperty("Scrolling", std::int32_t{0})));
  SetShowText(PropertyToBool(bag.ReadProperty("ShowText", false)));
  // The stored entry goes through StoreValue's conversion using the Max and Min just read, and
  // then the bar redraws.
  SetValue(PropertyToLong(bag.ReadProperty("Value", std::int32_t{0})));
}

// This rebinds the back buffer to the new client size without redrawing. The caller raises Paint
// afterwards.
void XP_ProgressBar::Resize() { SetHdc(host_.hDC()); }

void XP_ProgressBar::Paint() { DrawProgressBar(); }

void XP_ProgressBar::WriteProperties(PropertyBag& bag) const {
  bag.WriteProperty("Font", m_Font, std::monostate{});  // no default: always written
  bag.WriteProperty("BrushStyle", m_BrushStyle, std::int32_t{4});
  bag.WriteProperty("Color", m_Color, kDefaultBarColor);
  bag.WriteProperty("Image", m_Image, std::shared_ptr<StdPicture>{});
  bag.WriteProperty("Max", m_Max, std::int32_t{100});
  bag.WriteProperty("Min", m_Min, std::int32_t{0});
  bag.WriteProperty("Orientation", m_Orientation, std::int32_t{0});
  bag.WriteProperty("Scrolling", m_Scrolling, std::int32_t{0});
  bag.WriteProperty("ShowText", m_ShowText, false);
  // The stored "Value" is m_Percent, the clamped percentage, not what Value() computes from it.
  bag.WriteProperty("Value", m_Percent, std::int32_t{0});
}

void XP_ProgressBar::Terminate() { DestroyBuffer(); }

// There is no redraw here; the new style takes effect at the next DrawProgressBar.
void XP_ProgressBar::SetBrushStyle(std::int32_t Style) {
  m_BrushStyle = Style;
  host_.PropertyChanged("BrushStyle");
}

void XP_ProgressBar::SetColor(std::int32_t lColor) {
  m_Color = static_cast<std::int32_t>(ResolveColor(lColor));
  DrawProgressBar();
}

// There is no redraw and no PropertyChanged. The font object is shared, so a later SetSpec on it
// still shows at the next redraw through its generation.
void XP_ProgressBar::SetFont(std::shared_ptr<StdFont> fnt) { m_Font = std::move(fnt); }

void XP_ProgressBar::SetHdc(qlx::gfx::Painter* /*cHdc*/) {
  const std::int32_t width = ToLong(host_.ScaleWidth());
  const std::int32_t height = ToLong(host_.ScaleHeight());
  // When EnsureBuffer gives no painter, drawing goes straight onto the host's DC.
  if (qlx::gfx::Painter* buffer = EnsureBuffer(width, height)) {
    m_hDC = buffer;
    m_Buffered = true;
  } else {
    m_hDC = host_.hDC();
  }
}

void XP_ProgressBar::SetImage(std::shared_ptr<StdPicture> handle) {
  m_Image = std::move(handle);
  host_.PropertyChanged("Image");
  DrawProgressBar();
}

// Neither Min nor Max rescales m_Percent. A new bound affects only the next StoreValue and
// Value().
void XP_ProgressBar::SetMin(std::int32_t cMin) {
  m_Min = cMin;
  host_.PropertyChanged("Min");
}

void XP_ProgressBar::SetMax(std::int32_t cMax) {
  m_Max = cMax;
  host_.PropertyChanged("Max");
}

void XP_ProgressBar::SetOrientation(std::int32_t cOrientation) {
  m_Orientation = cOrientation;
  host_.PropertyChanged("Orientation");
  DrawProgressBar();
}

void XP_ProgressBar::SetScrolling(std::int32_t lScrolling) {
  m_Scrolling = lScrolling;
  host_.PropertyChanged("Scrolling");
  DrawProgressBar();
}

void XP_ProgressBar::SetShowText(bool bShowText) {
  m_ShowText = bShowText;
  host_.PropertyChanged("ShowText");
  DrawProgressBar();
}

void XP_ProgressBar::SetValue(std::int32_t cValue) {
  StoreValue(cValue);
  DrawProgressBar();
}

// Percent is ToLong(Value*100/Max + Min), capped at 100, with no lower cap. For example, Max 200,
// Min 0 and Value 50 give 5000/200 = 25. A Value above 21474836 overflows the multiplication. Any
// Raise leaves m_Percent unchanged.
void XP_ProgressBar::StoreValue(std::int32_t cValue) {
  std::int32_t scaled = 0;
  if (__builtin_mul_overflow(cValue, 100, &scaled)) Raise(ErrorKind::Overflow, "Value * 100");
  if (m_Max == 0) {
    // 0 / 0 is an overflow in the platform's arithmetic; x / 0 a division by zero.
    if (scaled == 0) Raise(ErrorKind::Overflow, "0 / Max 0");
    Raise(ErrorKind::DivisionByZero, "Value / Max 0");
  }
  const double x = static_cast<double>(scaled) / static_cast<double>(m_Max) + static_cast<double>(m_Min);
  m_Percent = ToLong(x);
  if (m_Percent > 100) m_Percent = 100;  // as every redraw clamps it
}

// This divides by Min when Min is positive and by 1 otherwise. With Min 0 it inverts StoreValue:
// percent 25 and Max 200 give 0.25*200 = 50.
std::int32_t XP_ProgressBar::Value() const {
  const double r = (static_cast<double>(m_Percent) / 100.0) * static_cast<double>(m_Max);
  const double d = m_Min > 0 ? static_cast<double>(m_Min) : 1.0;
  return ToLong(r / d);
}

}  // namespace qlx
