// The pumping worker (platform/pumping_worker.h): work on a thread of its own
// while the GUI thread pumps through the installed runtime. Built for Windows
// too, where the threads are MinGW's posix threads under Wine.
#include "platform/pumping_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/failure.h"
#include "tests/platform/scratch_folder.h"
#include "tests/support/fake_runtime.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for `ready`; false when it never came (a frozen window).
template <class Ready>
bool WaitFor(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class PumpingWorkerTest : public ::testing::Test {
 protected:
  PumpingWorkerTest() {
    rt.on_pump = [this] {
      ++pumps;
      if (on_pump) on_pump();
    };
  }
  test::ScratchFolder dir;
  test::FakeRuntime rt{dir.path()};
  std::atomic<int> pumps{0};  // counted on the GUI thread, read by the work
  std::function<void()> on_pump;
};

// Work that says nothing for a long time (a library closing a large file)
// still finds the window pumped, again and again, while the GUI thread waits;
// and its result comes back.
TEST_F(PumpingWorkerTest, TheGuiThreadPumpsWhileTheWorkIsSilent) {
  PumpingWorker worker;
  const std::thread::id gui = std::this_thread::get_id();
  std::thread::id ran_on;
  const int result = worker.Run([&] {
    ran_on = std::this_thread::get_id();
    return WaitFor([&] { return pumps.load() >= 5; }) ? 42 : -1;
  });
  EXPECT_EQ(result, 42) << "the window was not pumped while the work ran";
  EXPECT_NE(ran_on, gui);
}

// The kept part of a partial archive is hashed while the rest downloads: Start
// returns at once, the GUI thread goes on, and Finish waits later.
TEST_F(PumpingWorkerTest, StartsNowAndIsWaitedForLater) {
  PumpingWorker worker;
  std::atomic<bool> gui_went_on{false};
  std::atomic<bool> finished{false};
  worker.Start([&] {
    if (!WaitFor([&] { return gui_went_on.load(); })) throw std::runtime_error("Start did not return");
    finished = true;
  });
  gui_went_on = true;  // reached only when Start did not wait for the work
  worker.Finish();
  EXPECT_TRUE(finished.load());
  worker.Finish();  // nothing started since: returns at once
}

// What the work raised reaches the GUI thread, whatever it is, and the worker
// takes new work afterwards (the extraction uses one for all its entries).
TEST_F(PumpingWorkerTest, WhatTheWorkRaisesIsRaisedByFinish) {
  PumpingWorker worker;
  try {
    worker.Run([] { Raise(ErrorKind::PathFileAccess, "the partial cannot be read"); });
    ADD_FAILURE() << "nothing raised";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), ErrorKind::PathFileAccess);
  }
  EXPECT_THROW(worker.Run([] { throw std::runtime_error("other"); }), std::runtime_error);
  EXPECT_EQ(worker.Run([] { return 7; }), 7) << "the failures are not raised again";
  worker.Start([] {});
  EXPECT_THROW(worker.Start([] {}), Failure) << "one piece of work at a time";
  worker.Finish();
}

// A hand-over returns only after a pump that came after it: the window then
// finds each block the library reported written.
TEST_F(PumpingWorkerTest, EachHandOverWaitsForAPump) {
  // A pump that takes its time, counted once it has ended.
  std::atomic<int> pumped{0};
  on_pump = [&] {
    std::this_thread::sleep_for(1ms);
    ++pumped;
  };
  PumpingWorker worker;
  int without_pump = 0;
  worker.Run([&] {
    for (int block = 0; block < 50; ++block) {
      const int before = pumped.load();
      worker.HandOver();
      if (pumped.load() == before) ++without_pump;
    }
  });
  on_pump = nullptr;
  EXPECT_EQ(without_pump, 0);
  EXPECT_GE(pumped.load(), 50);
  // Work run on the GUI thread itself: a hand-over is one pump.
  const int before = pumps.load();
  worker.HandOver();
  EXPECT_EQ(pumps.load(), before + 1);
}

// The program ends in a pump (the player closed the window): the work stops
// at its next hand-over or stop point, its thread ends, and the end of the
// program passes on, never what the stopped work raised.
TEST_F(PumpingWorkerTest, APumpThatRaisesStopsTheWorkAndPassesOn) {
  for (const bool hand_over : {true, false}) {
    SCOPED_TRACE(hand_over ? "work that hands over" : "work that only checks");
    pumps = 0;
    on_pump = [&] {
      if (pumps.load() == 3) rt.EndProgram(0);
    };
    std::atomic<bool> unwound{false};
    std::atomic<int> blocks{0};
    PumpingWorker worker;
    try {
      worker.Run([&] {
        struct Unwound {
          std::atomic<bool>& flag;
          ~Unwound() { flag = true; }
        } guard{unwound};
        for (;;) {  // ends only by being stopped
          ++blocks;
          if (hand_over) {
            worker.HandOver();
          } else {
            worker.StopPoint();
            std::this_thread::sleep_for(1ms);
          }
        }
      });
      ADD_FAILURE() << "the end of the program did not pass";
    } catch (const ProgramEnded& ended) {
      EXPECT_EQ(ended.exit_code, 0);
    }
    EXPECT_TRUE(unwound.load()) << "the work still runs after Finish";
    EXPECT_TRUE(worker.Stopping());
    const int seen = blocks.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(blocks.load(), seen) << "the work goes on after the end of the program";
    on_pump = nullptr;
  }
}

// A worker that goes away without Finish (a failed download) stops its work
// and waits for its thread, whether the work waits in a hand-over that no pump
// answers or only checks between blocks; the work's failure is dropped.
TEST_F(PumpingWorkerTest, GoingAwayWithoutFinishStopsAndJoins) {
  for (const bool hand_over : {true, false}) {
    SCOPED_TRACE(hand_over ? "waiting in a hand-over" : "checking between blocks");
    std::atomic<bool> unwound{false};
    std::atomic<int> blocks{0};
    {
      PumpingWorker worker;
      worker.Start([&] {
        struct Unwound {
          std::atomic<bool>& flag;
          ~Unwound() { flag = true; }
        } guard{unwound};
        for (;;) {
          ++blocks;
          if (hand_over) worker.HandOver();  // no Finish pumps: waits until stopped
          worker.StopPoint();
          std::this_thread::sleep_for(1ms);
        }
      });
      ASSERT_TRUE(WaitFor([&] { return blocks.load() >= 1; }));
    }
    EXPECT_TRUE(unwound.load()) << "the worker went away before its thread ended";
    EXPECT_EQ(pumps.load(), 0) << "nothing pumps without Finish";
  }
  {
    PumpingWorker failing;
    failing.Start([] { throw std::runtime_error("dropped"); });
  }
  PumpingWorker never_started;
}

}  // namespace
}  // namespace qlx
