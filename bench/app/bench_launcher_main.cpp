// The launcher program exactly as shipped, pointed at the program benchmark's
// update server. Built in variants by bench/app/CMakeLists.txt: with the
// update-signing key of the build, or with none (QLX_BENCH_UNSIGNED: the
// unsigned protocol, as a launcher built with QLX_ALLOW_UNSIGNED_UPDATES); and
// with the run probe (QLX_BENCH_PROBE, bench/app/run_probe.h) that times the
// run from inside; and with a first address before the server's
// (QLX_BENCH_FIRST_URL, one where nothing listens).
#include <string>

#include "app/launcher_main.h"
#ifdef QLX_BENCH_PROBE
#include "bench/app/run_probe.h"
#endif

int main() {
  qlx::core::RunSettings settings;
  settings.base_url = QLX_BENCH_BASE_URL;
#ifdef QLX_BENCH_FIRST_URL
  settings.base_url = std::string(QLX_BENCH_FIRST_URL) + ";" + settings.base_url;
#endif
#ifdef QLX_BENCH_UNSIGNED
  settings.public_key.clear();
#endif
#ifdef QLX_BENCH_PROBE
  qlx::app::RunLauncher(settings, qlx::bench::MakeProbe().release());
#else
  qlx::app::RunLauncher(settings);
#endif
}
