// One XP_ProgressBar placed on the window: its host object (the control's own
// pixels, kept in memory), the bar, and the copy of those pixels into the
// window's picture.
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

  // Creates the bar at its size in pixels and raises Initialize and then
  // ReadProperties with the stored set. Failures (a stored value that does not
  // convert) pass to the caller.
  HostedBar(int width, int height, const StoredProperty& stored);
  ~HostedBar();  // raises Terminate
  HostedBar(const HostedBar&) = delete;
  HostedBar& operator=(const HostedBar&) = delete;

  void SetMax(std::int32_t max) { bar_.SetMax(max); }
  std::int32_t Max() const { return bar_.Max(); }
  std::int32_t Color() const { return bar_.Color(); }
  std::int32_t Value() const { return bar_.Value(); }
  void SetValue(std::int32_t value) { bar_.SetValue(value); }

  // True once after the bar painted new pixels onto its surface.
  bool TakeRedrawn();

  // The bar's own pixels, as it last painted them.
  const qlx::gfx::PixelBuffer& pixels() const { return host_.surface(); }

 private:
  MemoryControlHost host_;
  XP_ProgressBar bar_;
  std::uint64_t seen_serial_ = 0;
};

}  // namespace qlx::ui
