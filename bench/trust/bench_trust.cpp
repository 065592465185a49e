// What the update checks cost a player: hashing a downloaded archive (read
// from disk, with the window's turn every 1 MiB) and checking the manifest's
// signature. Run: build/bench/trust/bench_trust
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/publish/signing.h"
#include "core/update_trust.h"
#include "platform/file_hash.h"

namespace {

// A 64 MiB archive stand-in in the temporary folder, made once.
const std::string& ArchiveFile() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / "qlx-bench-trust.rar").string();
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (int mib = 0; mib < 64; ++mib) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + mib * 7) & 0xFF);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return p;
  }();
  return path;
}

void BM_CheckArchive64MiB(benchmark::State& state) {
  const std::string& path = ArchiveFile();
  qlx::trust::ArchiveExpectation expected;
  expected.sha256 = qlx::Sha256OfFile(path, &expected.size);
  int turns = 0;
  for (auto _ : state) qlx::trust::CheckArchive(path, expected, [&] { ++turns; });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected.size));
  benchmark::DoNotOptimize(turns);
}
BENCHMARK(BM_CheckArchive64MiB)->Unit(benchmark::kMillisecond);

void BM_VerifyManifestSignature(benchmark::State& state) {
  const auto pair = qlx::publish::GenerateKeyPair("");
  std::string manifest = "[Status]\r\nNome=QS417\r\n[Arquivos]\r\nAtualizacoes=255\r\n";
  for (int n = 1; n <= 255; ++n)
    manifest += "Atualizacao" + std::to_string(n) + "=u" + std::to_string(n) + ".rar\r\nTamanho" + std::to_string(n) +
                "=123456789\r\nSHA256_" + std::to_string(n) + "=" + std::string(64, 'a') + "\r\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size());
  const auto signature = qlx::publish::Signer::FromPem(pair.private_pem, "").Sign(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(qlx::VerifyP256Signature(bytes, signature, pair.public_pem));
}
BENCHMARK(BM_VerifyManifestSignature)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(ArchiveFile().c_str());
  return 0;
}
