// The Value write of the launcher's bar (521 x 13, Segmented, no caption): a
// full redraw into the back buffer plus the copy onto the control, and a write
// whose inputs did not change. Run: build/bench/progressbar/bench_progressbar
#include <benchmark/benchmark.h>

#include "gfx/color.h"
#include "progressbar/xp_progressbar.h"

namespace {

struct LauncherBar {
  LauncherBar() : host(521, 13), bar(host) {
    bar.Initialize();
    qlx::PropertyBag stored;
    stored.Set("Color", static_cast<std::int32_t>(qlx::gfx::Rgb(0, 0, 192)));
    bar.ReadProperties(stored);
  }
  qlx::MemoryControlHost host;
  qlx::XP_ProgressBar bar;
};

// Each iteration writes a different percentage, so every write repaints.
void BM_ValueWriteFullRedraw(benchmark::State& state) {
  LauncherBar b;
  std::int32_t v = 0;
  for (auto _ : state) {
    b.bar.SetValue(v);
    v = (v + 1) % 101;
    benchmark::DoNotOptimize(b.host.surface().at(260, 6));
  }
  state.counters["paints"] = static_cast<double>(b.bar.PaintCount());
}
BENCHMARK(BM_ValueWriteFullRedraw);

void BM_ValueWriteUnchanged(benchmark::State& state) {
  LauncherBar b;
  b.bar.SetValue(57);
  const auto paints = b.bar.PaintCount();
  for (auto _ : state) {
    b.bar.SetValue(57);
    benchmark::ClobberMemory();
  }
  if (b.bar.PaintCount() != paints) state.SkipWithError("an unchanged write repainted");
}
BENCHMARK(BM_ValueWriteUnchanged);

}  // namespace

BENCHMARK_MAIN();
