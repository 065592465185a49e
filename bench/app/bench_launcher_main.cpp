// The launcher program exactly as shipped, pointed at the program benchmark's
// update server. Built in variants by bench/app/CMakeLists.txt: with the
// update-signing key of the build, or with none (QLX_BENCH_UNSIGNED: the
// unsigned protocol, as a launcher built with QLX_ALLOW_UNSIGNED_UPDATES); and
// with the run probe (QLX_BENCH_PROBE, bench/app/run_probe.h) that times the
// run from inside.
#include "app/launcher_main.h"
#include "core/launcher.h"
#include "core/update_trust.h"
#ifdef QLX_BENCH_PROBE
#include "bench/app/run_probe.h"
#endif

int main() {
  qlx::core::UpdateBaseUrl = QLX_BENCH_BASE_URL;
#ifdef QLX_BENCH_UNSIGNED
  qlx::core::UpdatePublicKey.clear();
#endif
#ifdef QLX_BENCH_PROBE
  qlx::app::RunLauncher(&qlx::bench::WrapServicesWithProbe);
#else
  qlx::app::RunLauncher();
#endif
}
