// Work that runs on a thread of its own while the GUI thread keeps the window
// answering: the one way the launcher does "run this on a thread, pump while
// waiting" (loading the UnRAR library and its large writes, hashing a kept
// partial archive while the rest downloads, hashing during the download).
//
// The thread that makes the worker is its GUI thread: Start, Finish and Run
// are called there, and while Finish (or Run) waits it pumps window messages
// through qlx::Services() at least every kPumpSliceMs, and once after each
// hand-over of the work (HandOver). The work may also start now and be waited
// for later: the GUI thread goes on with its own work (which pumps by itself)
// meanwhile.
//
// What a pump raises (a test runtime's qlx::ProgramEnded; the real runtime
// ends the process there) stops the work at its next HandOver or StopPoint and
// passes on once the worker thread has ended; what the work itself raised is
// then dropped. Otherwise what the work raised is raised by Finish. A worker
// that goes away stops its work the same way and waits for its thread, also
// when Finish was never called (a failed download).
//
// Hand-written: no library runs a call in the background while the calling
// thread keeps its own message loop. std::thread, std::mutex and
// std::condition_variable only: they work in the Windows build (MinGW's posix
// threads) and under Wine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace qlx {

class PumpingWorker {
 public:
  // Longest time the GUI thread waits in Finish between two pumps.
  static constexpr int kPumpSliceMs = 8;

  PumpingWorker();
  // Stops the work (at its next HandOver or StopPoint) and waits for its
  // thread; what the work raised is dropped.
  ~PumpingWorker();
  PumpingWorker(const PumpingWorker&) = delete;
  PumpingWorker& operator=(const PumpingWorker&) = delete;

  // Starts `work` on a new thread and returns at once. One piece of work at a
  // time: starting while one has not been finished raises InvalidProcedureCall.
  void Start(std::function<void()> work);

  // Waits for the work started last, pumping as described above, and raises
  // what it raised. Does nothing when no work was started.
  void Finish();

  // Start and Finish in one: runs `work` on the worker and returns what it
  // returns.
  template <class Work>
  std::invoke_result_t<Work&> Run(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
      Start(std::forward<Work>(work));
      Finish();
    } else {
      std::optional<Result> result;
      Start([&result, &work] { result.emplace(work()); });
      Finish();
      return std::move(*result);
    }
  }

  // For the work, after each block of data it has made (a library's write):
  // on the worker thread it waits until the GUI thread has pumped once, so a
  // pump finds the block done, as when the work ran on the GUI thread; on the
  // GUI thread (work run there directly) it is one pump. Raises (a type of
  // its own, which the worker takes as the end of the work) when the work is
  // to stop.
  void HandOver();

  // For the work between two blocks that need no pump: raises as HandOver
  // does when the work is to stop, else returns at once.
  void StopPoint();

  // True once the work was told to stop (the worker goes away, or a pump
  // raised). For work that must not raise where it checks.
  bool Stopping() const { return stop_.load(); }

 private:
  struct Stopped {};
  void Stop();  // tells the work to stop and waits for its thread

  const std::thread::id gui_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  // Guarded by mutex_; stop_ is also read without it (Stopping, StopPoint).
  bool done_ = true;      // the work has ended (or none was started)
  bool block_ = false;    // the work waits for a pump after a block of data
  std::atomic<bool> stop_{false};  // the work is to stop
  std::exception_ptr failure_;     // what the work raised
};

}  // namespace qlx
