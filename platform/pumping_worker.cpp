/*
 * Runs one piece of work on a second thread while the GUI thread pumps, with one mutex and one
 * condition variable between them. Finish waits for done_ or block_ and pumps at least once per
 * slice; HandOver sets block_ and waits until Finish clears it after a pump. Stop sets stop_, so
 * the next HandOver or StopPoint throws Stopped, which the thread swallows. What the work throws
 * is kept in failure_ and rethrown by Finish after the join.
 */
#include "platform/pumping_worker.h"

#include <chrono>

#include "platform/failure.h"
#include "platform/runtime.h"

namespace qlx {

PumpingWorker::PumpingWorker() = default;

PumpingWorker::~PumpingWorker() { Stop(); }

void PumpingWorker::Start(std::function<void()> work) {
  // thread_ stays joinable until Finish or Stop joins it, so a second Start before then raises.
  if (thread_.joinable()) Raise(ErrorKind::InvalidProcedureCall, "a worker runs one piece of work at a time");
  {
    std::lock_guard lock(mutex_);
    done_ = block_ = false;
    stop_ = false;
    failure_ = nullptr;
  }
  thread_ = std::thread([this, work = std::move(work)] {
    std::exception_ptr failure;
    try {
      work();
    } catch (const Stopped&) {
      // Told to stop: nothing to report.
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    failure_ = failure;
    done_ = true;
    changed_.notify_all();
  });
}

void PumpingWorker::Finish() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  try {
    const auto slice = std::chrono::milliseconds(kPumpSliceMs);
    for (;;) {
      changed_.wait_for(lock, slice, [&] { return done_ || block_; });
      if (done_) break;
      // block_ is copied before unlocking: only a hand-over seen before the pump is released after
      // it, and one made during the pump waits for the next round.
      const bool block = block_;
      lock.unlock();
      Services().PumpMessages();
      lock.lock();
      if (block) {
        block_ = false;
        changed_.notify_all();
      }
    }
  } catch (...) {
    if (lock.owns_lock()) lock.unlock();
    // Stop joins the thread before the pump's exception passes on, and it clears failure_, so what
    // the work raised is dropped.
    Stop();
    throw;
  }
  lock.unlock();
  thread_.join();
  std::exception_ptr failure = std::exchange(failure_, nullptr);
  if (failure) std::rethrow_exception(failure);
}

void PumpingWorker::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  thread_.join();
  failure_ = nullptr;
}

void PumpingWorker::HandOver() {
  // Work that runs on the GUI thread has nobody to pump for it, so it pumps here instead of
  // waiting.
  if (std::this_thread::get_id() == gui_) {
    Services().PumpMessages();
    return;
  }
  std::unique_lock lock(mutex_);
  if (stop_) throw Stopped{};
  block_ = true;
  changed_.notify_all();
  // Woken when Finish clears block_ after its pump, or when Stop sets stop_.
  changed_.wait(lock, [&] { return !block_ || stop_; });
  if (stop_) throw Stopped{};
}

void PumpingWorker::StopPoint() {
  // On the GUI thread this never raises.
  if (stop_.load() && std::this_thread::get_id() != gui_) throw Stopped{};
}

}  // namespace qlx
