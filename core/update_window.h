// What the update run shows in the launcher's window. The real window (ui/)
// and the tests' headless window implement it; the run knows nothing else of
// the window. The run handles no failure of these: one would be a fault of the
// window (a bar given a value it cannot show), which ends the program with the
// run-time error report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qlx::core {

// Where the window stands on the screen (its top-left corner; when minimised,
// where it comes back to) and whether it is minimised: what a new launcher
// that the run hands over to takes from the old one's window.
struct WindowPlace {
  std::int32_t x = 0, y = 0;
  bool minimised = false;
};

class UpdateWindow {
 public:
  virtual ~UpdateWindow() = default;

  // The window becomes visible (it is created hidden).
  virtual void Show() = 0;
  // Where the shown window is now; nullopt when it cannot tell.
  virtual std::optional<WindowPlace> Place() { return std::nullopt; }
  // The window becomes visible at `place`, minimised when it says so,
  // instead of at its own place.
  virtual void ShowAt(const WindowPlace& place) {
    (void)place;
    Show();
  }

  // The status line above the bars (lblAtualização).
  virtual void ShowStatus(const std::string& text) = 0;
  // The count of archives line (lblstats), and hiding it.
  virtual void ShowFileCount(const std::string& text) = 0;
  virtual void HideFileCount() = 0;
  // The current archive line (lblArq), and centring it for the closing text.
  virtual void ShowCurrentArchive(const std::string& text) = 0;
  virtual void CenterCurrentArchive() = 0;

  // The running download's share in percent (ProgressBar1's Value); values
  // above 100 are the bar's to draw.
  virtual void ShowDownloadShare(std::int32_t percent) = 0;
  // Updates done of the total (ProgressBar2's Max and Value).
  virtual void SetUpdatesTotal(std::int32_t total) = 0;
  virtual void ShowUpdatesDone(std::int32_t done) = 0;

  // The play picture (picOK): from now on a click on it starts the game.
  virtual void ShowPlayPicture() = 0;
};

}  // namespace qlx::core
