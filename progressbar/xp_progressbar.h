// XP_ProgressBar: the launcher's self-drawn progress bar.
//
// Hosting contract (what a window toolkit does to host a bar):
//   1. Give the bar a UserControlHost (user_control.h); MemoryControlHost does
//      all of it for a toolkit that keeps each control's pixels in memory. The
//      host's hDC() is "the control's own DC": a qlx::gfx::Painter over a pixel
//      surface exactly the control's size. hWnd() reports the client rectangle.
//   2. Construct the bar with the host, then raise the events in this order:
//      Initialize(); ReadProperties(bag) with the control's stored property set
//      (a PropertyBag; entries missing from it read as their defaults); then
//      Paint() whenever the toolkit wants the picture refreshed. After changing
//      the control's size (and so the surface behind hDC()), raise Resize() and
//      then Paint(). WriteProperties(bag) when the toolkit stores the control;
//      Terminate() before the bar and the host go away.
//   3. Every redraw (Paint, the Value write, the other redrawing writes) paints
//      the whole bar into the bar's back buffer and copies it onto the host's
//      surface with one blit before returning. The toolkit copies that surface
//      to the screen at the control's place; the surface painter's serial()
//      tells it whether anything changed since it last looked, so it can present
//      at its own pace (the bar never talks to the screen). A toolkit that
//      composes its window in memory can instead give the host a view of the
//      window's picture at the control's place as its surface, write the value
//      with StoreValue (no redraw) and raise Paint when it composes that place:
//      the blit then lands in the window's picture (ui/hosted_bar.h).
//   4. Everything runs on the GUI thread; nothing is locked.
// The host, its surface and its window are borrowed: they must outlive the bar
// or at least its Terminate event.
//
// Members follow the component's interface: a read of a property is a const
// method named after it, a write is Set<Name>. Failures are qlx::Failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gfx/geometry.h"
#include "gfx/painter.h"
#include "gfx/pixel_buffer.h"
#include "progressbar/user_control.h"

namespace qlx {

// Values of the Long-typed selectors.
enum BarOrientation : std::int32_t { kHorizontal = 0, kVertical = 1 };
enum BarStyle : std::int32_t {
  kSegmented = 0,
  kSmooth = 1,
  kSearching = 2,
  kFlat = 3,
  kEtched = 4,
  kGloss = 5,
  kDark = 6,
  kHatch = 7,
  kPicture = 8,
  kGlass = 9,
};

// Colour codes: top bit set = system colour index in the low 31 bits.
constexpr std::int32_t kSystemColorFlag = static_cast<std::int32_t>(0x80000000u);
constexpr std::int32_t kDefaultBarColor = static_cast<std::int32_t>(0x8000000Du);  // highlight

// A colour code as a plain RGB value.
qlx::gfx::Colorref ResolveColor(std::int32_t code);
// Each channel c becomes amount + ((255 - amount) * c) \ 255, at most 255.
std::int32_t LightenColor(std::int32_t color, std::int32_t amount);
// Per channel weight*c1/255 + (255-weight)*c2/255, rounded (both resolved first).
std::int32_t BlendColors(std::int32_t color1, std::int32_t color2, std::int32_t weight);

class XP_ProgressBar {
 public:
  // Every field starts zero, False or empty; the Initialize event sets them up.
  explicit XP_ProgressBar(UserControlHost& host);
  ~XP_ProgressBar();
  XP_ProgressBar(const XP_ProgressBar&) = delete;
  XP_ProgressBar& operator=(const XP_ProgressBar&) = delete;

  // Host events.
  void Initialize();
  void ReadProperties(const PropertyBag& bag);
  void Resize();
  void Paint();
  void WriteProperties(PropertyBag& bag) const;
  void Terminate();

  // Public members.
  void DrawProgressBar();
  void DrawLine(std::int32_t X, std::int32_t Y, std::int32_t Width, std::int32_t Height,
                qlx::gfx::Painter* cHdc, std::int32_t Color);
  // lEndColor and lStartcolor are resolved in place. bH: ramp left to right.
  void DrawGradient(std::int32_t& lEndColor, std::int32_t& lStartcolor, std::int32_t X,
                    std::int32_t Y, std::int32_t X2, std::int32_t Y2, qlx::gfx::Painter* hdc,
                    bool bH = false);
  void pDraw(qlx::gfx::Painter* hdc, std::int32_t xSrc = 0, std::int32_t ySrc = 0,
             std::int32_t WidthSrc = 0, std::int32_t HeightSrc = 0, std::int32_t xDst = 0,
             std::int32_t yDst = 0);

  void SetBrushStyle(std::int32_t Style);
  std::int32_t Color() const { return m_Color; }
  void SetColor(std::int32_t lColor);
  std::shared_ptr<StdFont> Font() const { return m_Font; }
  void SetFont(std::shared_ptr<StdFont> fnt);
  const ControlWindow* hWnd() const { return m_hWnd; }
  void SetHWnd(const ControlWindow* chWnd) { m_hWnd = chWnd; }
  qlx::gfx::Painter* hdc() const { return m_hDC; }
  // Re-binds the drawing surface to the back buffer (or the control's own DC);
  // the argument itself is not stored.
  void SetHdc(qlx::gfx::Painter* cHdc);
  std::shared_ptr<StdPicture> Image() const { return m_Image; }
  void SetImage(std::shared_ptr<StdPicture> handle);
  std::int32_t Min() const { return m_Min; }
  void SetMin(std::int32_t cMin);
  std::int32_t Max() const { return m_Max; }
  void SetMax(std::int32_t cMax);
  std::int32_t Orientation() const { return m_Orientation; }
  void SetOrientation(std::int32_t cOrientation);
  std::int32_t Scrolling() const { return m_Scrolling; }
  void SetScrolling(std::int32_t lScrolling);
  bool ShowText() const { return m_ShowText; }
  void SetShowText(bool bShowText);
  std::int32_t Value() const;
  void SetValue(std::int32_t cValue);
  // The Value write without its redraw, for a host that paints the bar when it
  // composes its window (it raises Paint then): the same conversion, clamp and
  // failures as SetValue, which is StoreValue followed by the redraw.
  void StoreValue(std::int32_t cValue);

  // Read-only views for tests and diagnostics.
  std::int32_t Percent() const { return m_Percent; }
  std::int32_t BrushStyle() const { return m_BrushStyle; }
  bool Buffered() const { return m_Buffered; }
  qlx::gfx::Size BufferSize() const { return {m_BufferWidth, m_BufferHeight}; }
  const qlx::gfx::PixelBuffer* BackBuffer() const { return m_MemBitmap.get(); }
  qlx::gfx::Rect ClientRect() const { return m_ClientRect; }
  qlx::gfx::Rect FillRect() const { return m_FillRect; }
  qlx::gfx::Rect TextRect() const { return m_TextRect; }
  // How many redraws painted the picture (a redraw whose inputs and target
  // were unchanged since the last one is skipped and not counted).
  std::uint64_t PaintCount() const { return paint_count_; }

 private:
  // Back buffer (rendering.cpp).
  qlx::gfx::Painter* EnsureBuffer(std::int32_t width, std::int32_t height);
  void CreateBuffer(std::int32_t width, std::int32_t height);
  void DestroyBuffer();
  // Caption (rendering.cpp).
  std::string CaptionText() const;
  void DrawCaption();
  void CentreCaption(const std::string& text);
  void DrawCaptionOverlay(const std::string& text);
  void FillSolidRect(const qlx::gfx::Rect& rect, std::int32_t color, qlx::gfx::Painter* dc);
  void FrameSolidRect(const qlx::gfx::Rect& rect, std::int32_t color, qlx::gfx::Painter* dc);
  void SetPixelV(qlx::gfx::Painter* dc, std::int32_t x, std::int32_t y, std::int32_t color);
  // Gradient with colours passed by value (the by-reference results unused).
  void Gradient(std::int32_t end_color, std::int32_t start_color, std::int32_t X, std::int32_t Y,
                std::int32_t X2, std::int32_t Y2, bool bH);
  // XP styles (xp_styles.cpp).
  void LayoutXPFill();
  void DrawXPFill();
  void DrawSearchingBlocks();
  void DrawChunkGaps();
  void DrawXPFrame();
  // Other styles (other_styles.cpp).
  void DrawFlatStyle();
  void DrawEtchedStyle();
  void DrawGlossStyle();
  void DrawDarkStyle();
  void DrawHatchStyle();
  void DrawPictureStyle();
  void DrawGlassStyle();

  // Everything that decides the picture, for skipping a redraw that would paint
  // the same pixels onto an untouched target (see DrawProgressBar).
  struct PictureKey {
    std::int32_t percent = 0, scrolling = 0, orientation = 0, color = 0, brush_style = 0;
    bool show_text = false;
    qlx::gfx::Rect client{};
    const void* image = nullptr;
    const void* image_bitmap = nullptr;
    const void* font = nullptr;
    std::uint64_t font_generation = 0;
    const qlx::gfx::Painter* dc = nullptr;
    qlx::gfx::BkMode bk_mode = qlx::gfx::BkMode::Opaque;
    friend bool operator==(const PictureKey&, const PictureKey&) = default;
  };
  PictureKey CurrentKey() const;

  UserControlHost& host_;

  // The component's fields, in declaration order.
  std::int32_t m_Color = 0;
  qlx::gfx::Painter* m_hDC = nullptr;
  const ControlWindow* m_hWnd = nullptr;
  std::int32_t m_Max = 0;
  std::int32_t m_Min = 0;
  std::int32_t m_Percent = 0;
  bool m_ShowText = false;
  std::int32_t m_Scrolling = 0;
  std::int32_t m_Orientation = 0;
  std::int32_t m_BrushStyle = 0;
  std::shared_ptr<StdPicture> m_Image;
  bool m_Buffered = false;
  std::unique_ptr<qlx::gfx::Painter> m_MemDC;
  std::unique_ptr<qlx::gfx::PixelBuffer> m_MemBitmap;
  qlx::gfx::PixelBuffer* m_OldBitmap = nullptr;
  std::shared_ptr<StdFont> m_TextFont;
  std::shared_ptr<StdFont> m_Font;
  const qlx::gfx::Font* m_OldFont = nullptr;
  std::int32_t m_BufferWidth = 0;
  std::int32_t m_BufferHeight = 0;
  double m_Fraction = 0;
  qlx::gfx::Rect m_ClientRect{};
  qlx::gfx::Rect m_FillRect{};
  qlx::gfx::Rect m_ChunkRect{};
  qlx::gfx::Rect m_TextRect{};
  std::int32_t m_ChunkWidth = 0;
  std::int32_t m_ChunkGap = 0;

  // Redraw skipping: the key and DC serial after the last full paint, and the
  // target and its serial after the last copy onto the control.
  bool drawn_ = false;
  PictureKey drawn_key_{};
  std::uint64_t drawn_serial_ = 0;
  const qlx::gfx::Painter* copied_to_ = nullptr;
  std::uint64_t copied_serial_ = 0;
  qlx::gfx::Rect copied_rect_{};
  std::uint64_t paint_count_ = 0;
};

}  // namespace qlx
