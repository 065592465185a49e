// The launcher program exactly as shipped, pointed at the end-to-end tests'
// own update server instead of the built-in address, or at the addresses a
// case names in QLX_E2E_BASE_URL (several, or scripted servers'). Built once more for the
// launcher releases that run but cannot take over an installation of it:
// one built for other addresses (QLX_E2E_BASE_URL names them), one trusting
// another key (QLX_E2E_OTHER_KEY), and one that ends abruptly, as a crash
// does, right after it answered the old program (QLX_E2E_CRASH_AFTER_ANSWER).
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "app/launcher_main.h"
#include "core/self_update.h"

namespace {

#if defined(QLX_E2E_CRASH_AFTER_ANSWER)
// Ends the program when its window first shows after a start from the staged
// name: the moment right after the answer and the name taken.
class CrashAfterAnswer final : public qlx::app::ServiceWrapper, public qlx::core::UpdateWindow {
 public:
  std::unique_ptr<qlx::Runtime> WrapRuntime(std::unique_ptr<qlx::Runtime> real) override {
    staged_ = qlx::core::IsNewProgram(*real);
    return real;
  }
  qlx::core::UpdateWindow& WrapWindow(qlx::core::UpdateWindow& real) override {
    real_ = &real;
    return *this;
  }
  qlx::HttpTransfer& WrapTransfer(qlx::HttpTransfer& real) override { return real; }

  void Show() override {
    if (staged_) std::_Exit(3);  // abruptly: nothing of the program's own ending runs
    real_->Show();
  }
  std::optional<qlx::core::WindowPlace> Place() override { return real_->Place(); }
  void ShowAt(const qlx::core::WindowPlace& place) override {
    if (staged_) std::_Exit(3);
    real_->ShowAt(place);
  }
  void ShowStatus(const std::string& text) override { real_->ShowStatus(text); }
  void ShowFileCount(const std::string& text) override { real_->ShowFileCount(text); }
  void HideFileCount() override { real_->HideFileCount(); }
  void ShowCurrentArchive(const std::string& text) override { real_->ShowCurrentArchive(text); }
  void CenterCurrentArchive() override { real_->CenterCurrentArchive(); }
  void ShowDownloadShare(std::int32_t percent) override { real_->ShowDownloadShare(percent); }
  void SetUpdatesTotal(std::int32_t total) override { real_->SetUpdatesTotal(total); }
  void ShowUpdatesDone(std::int32_t done) override { real_->ShowUpdatesDone(done); }
  void ShowPlayPicture() override { real_->ShowPlayPicture(); }

 private:
  bool staged_ = false;
  qlx::core::UpdateWindow* real_ = nullptr;
};
#endif

}  // namespace

int main() {
  qlx::core::RunSettings settings;
  settings.base_url = QLX_E2E_BASE_URL;
  if (const char* addresses = std::getenv("QLX_E2E_BASE_URL")) settings.base_url = addresses;
#if defined(QLX_E2E_OTHER_KEY)
  // A key no release of these tests is signed with.
  settings.public_key =
      "-----BEGIN PUBLIC KEY-----\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE2whSbhi741qKnrI6K1D1fDMU7lXM\n"
      "wzSnJfdp9XG8k6aJN4eTNZ3PXRfXSXcuUqFvowVoJ9K0npak/AamM/q9Cg==\n"
      "-----END PUBLIC KEY-----";
  settings.more_root_keys.clear();
  settings.root_threshold = 1;
#endif
#if defined(QLX_E2E_CRASH_AFTER_ANSWER)
  CrashAfterAnswer crash;
  qlx::app::RunLauncher(settings, &crash);
#else
  qlx::app::RunLauncher(settings);
#endif
}
