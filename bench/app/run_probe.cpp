/*
 * Wraps the launcher's runtime, update window, transfer control and opened files so that every
 * call passes through to the real service while one static Probe, shared by all wrappers, records
 * times on the GUI thread. The run's visible events drive the probe through its phases: showing
 * the window begins it in manifest, a "Baixando" status enters download, closing a file during
 * download enters check, an "Extraindo" status enters extract, and deleting the current archive
 * during extraction enters record. The probe finishes once, either when the play picture shows or
 * when the program ends, and writes one report.
 */
#include "bench/app/run_probe.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/update_window.h"
#include "platform/http_transfer.h"

namespace qlx::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The run's steps in the order the run takes them; a step ends where the next
// one begins. Each archive passes through download, check, extract and record.
enum Phase { kStartup, kManifest, kDownload, kCheck, kExtract, kRecord, kDone, kPhases };
// Indexed by Phase, so kPhaseNames[kCheck] is "check"; the array's size is kPhases, which is one
// more than the last named phase.
constexpr std::array<const char*, kPhases> kPhaseNames = {"startup", "manifest", "download", "check",
                                                          "extract", "record",   "done"};

// Truncates toward zero to whole nanoseconds for the integer report values.
std::int64_t Ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

// Keeps what follows the last '/' or '\', so "x/y\\a.rar" gives "a.rar" and a path with neither
// comes back whole; this lets a download URL and a deleted path be compared by file name alone.
std::string LastPart(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Everything runs on the GUI thread, as the launcher does: no locking.
class Probe {
 public:
  bool begun() const { return begun_; }
  Phase phase() const { return phase_; }

  // Sets the phase directly rather than through Enter, so no time is charged to startup; all three
  // clocks start at t, and the first gap is measured from here.
  void Begin(Clock::time_point t) {
    begun_ = true;
    run_start_ = phase_start_ = last_pump_end_ = t;
    phase_ = kManifest;
  }

  // Adds the time since the phase began to that phase's total, then appends the new phase's name
  // to gap_steps_. A pump during download followed by a file close and an extraction status, with
  // no pump in between, gives "download, check, extract".
  void Enter(Phase next, Clock::time_point t = Clock::now()) {
    if (finished_) return;
    in_phase_[phase_] += t - phase_start_;
    phase_ = next;
    phase_start_ = t;
    gap_steps_ += std::string(", ") + kPhaseNames[phase_];
  }

  void SetArchive(std::string name) { archive_ = std::move(name); }
  const std::string& archive() const { return archive_; }

  // A message pump (or a wait for messages) that ran from `start` to `end`.
  void Pumped(Clock::time_point start, Clock::time_point end) {
    // Gap(start) measures from the previous pump's end to this pump's start, which is the stretch
    // with no pumping. The step list and archive are then reset so the next stretch starts from
    // the current phase.
    if (!begun_ || finished_) return;
    Gap(start);
    last_pump_end_ = end;
    gap_steps_ = kPhaseNames[phase_];
    gap_archive_ = archive_;
    ++pumps_;
    // Pumps inside the transfer control count as transfer time.
    if (phase_ == kDownload && transfer_depth_ == 0) download_pump_ += end - start;
  }

  // Time spent inside one call of the transfer control.
  void EnterTransfer() { ++transfer_depth_; }
  // The depth drops before the test, so only the outermost transfer call adds its duration; a
  // nested call returns to depth 1 and adds nothing.
  void LeaveTransfer(Clock::duration d) {
    --transfer_depth_;
    if (phase_ == kDownload && transfer_depth_ == 0) download_transfer_ += d;
  }
  void Portion() {
    if (phase_ == kDownload) ++portions_;
  }
  void Wrote(Clock::duration d) {
    if (phase_ == kDownload) download_write_ += d;
  }
  void BarSet(Clock::duration d) {
    if (phase_ == kDownload) download_bar_ += d;
  }
  // Only the first message box's text is kept for the report.
  void Message(const std::string& text) {
    if (message_.empty()) message_ = text;
  }

  // Closes the last gap and the last phase at the same instant t. A probe that never began still
  // reports, with zero phase times.
  void Finish(const char* result) {
    if (finished_) return;
    const auto t = Clock::now();
    if (begun_) {
      Gap(t);
      Enter(kDone, t);
    }
    finished_ = true;
    std::string out;
    auto put = [&](const std::string& key, const std::string& value) { out += key + "=" + value + "\n"; };
    auto put_ns = [&](const std::string& key, Clock::duration d) { put(key, std::to_string(Ns(d))); };
    put("result", result);
    put_ns("run_start_ns", run_start_.time_since_epoch());
    put_ns("end_ns", t.time_since_epoch());
    // Starts at kManifest and stops before kDone, so startup and done never appear in the report.
    for (int p = kManifest; p < kDone; ++p) put_ns(std::string("phase_") + kPhaseNames[p] + "_ns", in_phase_[p]);
    put_ns("download_transfer_ns", download_transfer_);
    put_ns("download_write_ns", download_write_);
    put_ns("download_bar_ns", download_bar_);
    put_ns("download_pump_ns", download_pump_);
    put("portions", std::to_string(portions_));
    put("pumps", std::to_string(pumps_));
    put_ns("longest_gap_ns", longest_gap_);
    put("longest_gap_where", longest_where_);
    put("message", message_);
    put("end", "1");
    // Repeats the write until all bytes are out, and stops at the first write that returns 0 or
    // less.
    std::string_view rest = out;
    while (!rest.empty()) {
      const ssize_t n = ::write(3, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  // The steps that a stretch without a pump ran through, and the archive at its start.
  void Gap(Clock::time_point until) {
    const auto gap = until - last_pump_end_;
    if (gap > longest_gap_) {
      longest_gap_ = gap;
      // With gap_steps_ "download, check" and gap_archive_ "a.rar", the result is "download,
      // check, from a.rar".
      longest_where_ = gap_steps_ + (gap_archive_.empty() ? "" : ", from " + gap_archive_);
    }
  }

  bool begun_ = false;
  bool finished_ = false;
  Phase phase_ = kStartup;
  Clock::time_point run_start_{}, phase_start_{}, last_pump_end_{};
  // Each phase's accumulated time, indexed by Phase.
  std::array<Clock::duration, kPhases> in_phase_{};
  std::string archive_;
  // Nesting depth of transfer calls that are in progress.
  int transfer_depth_ = 0;
  Clock::duration download_transfer_{}, download_write_{}, download_bar_{}, download_pump_{};
  long portions_ = 0;
  long pumps_ = 0;
  Clock::duration longest_gap_{};
  // Matches the phase Begin enters, so a gap before the first pump is labelled correctly.
  std::string gap_steps_ = "manifest";
  std::string gap_archive_;
  std::string longest_where_;
  std::string message_;
};

// A function-local static, built on first use and shared by every wrapper and by
// TimedTransferCall.
Probe& TheProbe() {
  static Probe probe;
  return probe;
}

// start is initialized before the constructor body runs, and the destructor records the elapsed
// time even if call throws. Returning call() works both for void calls and for calls that return a
// value.
template <typename Fn>
auto TimedTransferCall(Fn&& call) {
  struct Scope {
    Clock::time_point start = Clock::now();
    Scope() { TheProbe().EnterTransfer(); }
    ~Scope() { TheProbe().LeaveTransfer(Clock::now() - start); }
  } scope;
  return call();
}

// Wrap must set real_ before any other method is used, because every override dereferences it.
class ProbedTransfer final : public HttpTransfer {
 public:
  void Wrap(HttpTransfer* real) { real_ = real; }
  void SetURL(const std::string& url) override {
    // During download the URL's file name becomes the current archive, which DeleteFile later
    // matches.
    if (TheProbe().phase() == kDownload) TheProbe().SetArchive(LastPart(url));
    real_->SetURL(url);
  }
  void Execute(const std::string& operation, const std::string& request_headers) override {
    TimedTransferCall([&] { real_->Execute(operation, request_headers); });
  }
  bool StillExecuting() override {
    return TimedTransferCall([&] { return real_->StillExecuting(); });
  }
  void CheckResponse() override { real_->CheckResponse(); }
  int StatusCode() override { return real_->StatusCode(); }
  std::string GetHeader(const std::string& name) override { return real_->GetHeader(name); }
  // Counted before the call, so a chunk call that throws is still counted.
  std::vector<std::uint8_t> GetChunk(std::size_t size) override {
    TheProbe().Portion();
    return TimedTransferCall([&] { return real_->GetChunk(size); });
  }

 private:
  HttpTransfer* real_ = nullptr;
};

class ProbedWindow final : public core::UpdateWindow {
 public:
  void Wrap(core::UpdateWindow* real) { real_ = real; }

  // The run's first step: the probe starts timing.
  void Show() override {
    // Show and ShowAt can both begin the probe; only the first call counts.
    if (!TheProbe().begun()) TheProbe().Begin(Clock::now());
    real_->Show();
  }
  std::optional<core::WindowPlace> Place() override { return real_->Place(); }
  void ShowAt(const core::WindowPlace& place) override {
    if (!TheProbe().begun()) TheProbe().Begin(Clock::now());
    real_->ShowAt(place);
  }
  void ShowStatus(const std::string& text) override {
    // The run's texts mark its steps: "Baixando Atualizações..." before each
    // archive's download, "Extraindo o Arquivo:" before its extraction.
    if (text.rfind("Baixando", 0) == 0) TheProbe().Enter(kDownload);
    // A status that starts with neither word leaves the phase unchanged.
    if (text.rfind("Extraindo", 0) == 0) TheProbe().Enter(kExtract);
    real_->ShowStatus(text);
  }
  void ShowFileCount(const std::string& text) override { real_->ShowFileCount(text); }
  void HideFileCount() override { real_->HideFileCount(); }
  void ShowCurrentArchive(const std::string& text) override { real_->ShowCurrentArchive(text); }
  void CenterCurrentArchive() override { real_->CenterCurrentArchive(); }
  void SetUpdatesTotal(std::int32_t total) override { real_->SetUpdatesTotal(total); }
  void ShowUpdatesDone(std::int32_t done) override { real_->ShowUpdatesDone(done); }
  void ShowDownloadShare(std::int32_t percent) override {
    const auto start = Clock::now();
    real_->ShowDownloadShare(percent);
    TheProbe().BarSet(Clock::now() - start);
  }
  void ShowPlayPicture() override {
    real_->ShowPlayPicture();
    // Finishes after the real call, so drawing the picture counts toward the last phase.
    TheProbe().Finish("ok");
  }

 private:
  core::UpdateWindow* real_ = nullptr;
};

class ProbedFile final : public BinaryFile {
 public:
  // Takes ownership of the real file; it is destroyed with the wrapper.
  explicit ProbedFile(std::unique_ptr<BinaryFile> real) : real_(std::move(real)) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    const auto start = Clock::now();
    real_->Write(bytes);
    TheProbe().Wrote(Clock::now() - start);
  }
  void Close() override {
    real_->Close();
    // The archive is whole on disk: what follows until the extraction is its check.
    if (TheProbe().phase() == kDownload) TheProbe().Enter(kCheck);
  }

 private:
  std::unique_ptr<BinaryFile> real_;
};

class ProbedRuntime final : public Runtime {
 public:
  explicit ProbedRuntime(std::unique_ptr<Runtime> real) : real_(std::move(real)) {}

  void MessageBox(const std::string& text, MsgIcon icon, const std::string& title) override {
    TheProbe().Message(text);
    real_->MessageBox(text, icon, title);
  }
  std::string ProgramFolder() override {
    return real_->ProgramFolder();
  }
  std::string ProgramPath() override { return real_->ProgramPath(); }
  bool FindPlainFile(const std::string& path) override {
    return real_->FindPlainFile(path);
  }
  void DeleteFile(const std::string& path) override {
    real_->DeleteFile(path);
    // The archive goes once it is extracted; then the update is recorded.
    if (TheProbe().phase() == kExtract && LastPart(path) == TheProbe().archive()) TheProbe().Enter(kRecord);
  }
  std::unique_ptr<BinaryFile> OpenBinary(const std::string& path, KeepBytes keep) override {
    // Every opened file is wrapped, but the write time it reports counts only during download.
    return std::make_unique<ProbedFile>(real_->OpenBinary(path, keep));
  }
  std::uint64_t FreeSpace(const std::string& folder) override {
    return real_->FreeSpace(folder);
  }
  void StartProcess(const std::string& executable, const std::vector<std::string>& arguments) override {
    real_->StartProcess(executable, arguments);
  }
  void SetWorkingFolder(const std::string& path) override {
    real_->SetWorkingFolder(path);
  }
  void PumpMessages() override {
    const auto start = Clock::now();
    real_->PumpMessages();
    TheProbe().Pumped(start, Clock::now());
  }
  // Waiting for messages counts as a pump, so its time never extends a gap.
  void WaitForMessages(int max_wait_ms) override {
    const auto start = Clock::now();
    real_->WaitForMessages(max_wait_ms);
    TheProbe().Pumped(start, Clock::now());
  }
  // Reports before handing over, since the real EndProgram does not return.
  [[noreturn]] void EndProgram(int exit_code) override {
    TheProbe().Finish("ended");
    real_->EndProgram(exit_code);
    std::abort();  // not reached: EndProgram does not return
  }

 private:
  std::unique_ptr<Runtime> real_;
};

// The window and transfer wrappers are members returned by reference, so they live as long as this
// object; the runtime wrapper instead takes ownership of the real runtime.
class ProbeWrapper final : public app::ServiceWrapper {
 public:
  std::unique_ptr<Runtime> WrapRuntime(std::unique_ptr<Runtime> real) override {
    return std::make_unique<ProbedRuntime>(std::move(real));
  }
  core::UpdateWindow& WrapWindow(core::UpdateWindow& real) override {
    window_.Wrap(&real);
    return window_;
  }
  HttpTransfer& WrapTransfer(HttpTransfer& real) override {
    transfer_.Wrap(&real);
    return transfer_;
  }

 private:
  ProbedWindow window_;
  ProbedTransfer transfer_;
};

}  // namespace

// The launcher entry point releases this pointer into RunLauncher.
std::unique_ptr<app::ServiceWrapper> MakeProbe() { return std::make_unique<ProbeWrapper>(); }

}  // namespace qlx::bench
