// What the update checks cost a player: hashing a downloaded archive (read
// from disk, with the window's turn every 1 MiB), checking the manifest's
// signature, and what the lasting trust adds at start-up: the whole snapshot
// check (keys file signed by 2 of 3 roots, manifest by a signing key it names,
// sequence and expiry) and reading what the launcher kept.
// Run: bash bench/trust/run.sh
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/publish/publish.h"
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

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The start-up check as the run makes it. Arg 0: the default build, one root
// key signing the manifest itself. Arg 1: 3 root keys and a threshold of 2,
// a keys file naming 2 signing keys and the manifest signed by the second; the
// worst case, where the root signatures come in the order tried last.
void BM_StartupSnapshotCheck(benchmark::State& state) {
  const bool with_keys_file = state.range(0) != 0;
  std::vector<qlx::publish::KeyPair> roots;
  for (int i = 0; i < 3; ++i) roots.push_back(qlx::publish::GenerateKeyPair(""));
  const auto signing = qlx::publish::GenerateKeyPair(""), spare = qlx::publish::GenerateKeyPair("");
  const std::int64_t now = qlx::publish::UtcNow();
  const std::string keys =
      qlx::core::KeysFileText({4, now + 300 * 86400, {spare.public_pem, signing.public_pem}});
  std::string keys_signatures;
  for (int i : {2, 1}) {
    const auto sig = qlx::publish::Signer::FromPem(roots[i].private_pem, "").Sign(Bytes(keys));
    keys_signatures.append(sig.begin(), sig.end());
  }
  std::vector<qlx::core::PublishedArchive> archives;
  for (int n = 1; n <= 255; ++n) archives.push_back({"u" + std::to_string(n) + ".rar", 123456789, {}});
  const std::optional<std::uint64_t> keys_version = with_keys_file ? std::optional<std::uint64_t>(4) : std::nullopt;
  const std::string text = qlx::core::ManifestText("QS417", archives, {77, now + 30 * 86400, keys_version});
  const auto& signer = with_keys_file ? signing : roots[0];
  const auto sig = qlx::publish::Signer::FromPem(signer.private_pem, "").Sign(Bytes(text));
  const qlx::core::Manifest manifest(text);
  qlx::trust::RootKeys launcher{{roots[0].public_pem}, 1};
  qlx::trust::Snapshot snapshot{&manifest, std::string(sig.begin(), sig.end()), std::nullopt, ""};
  if (with_keys_file) {
    launcher = {{roots[0].public_pem, roots[1].public_pem, roots[2].public_pem}, 2};
    snapshot.keys_file = keys;
    snapshot.keys_signatures = keys_signatures;
  }
  // What a start kept: a lower sequence of the same keys file (a root's own list counts as version 0).
  const qlx::trust::KeptTrust kept{70, with_keys_file ? 3u : 0u};
  for (auto _ : state) {
    const auto result = qlx::trust::CheckSnapshot(snapshot, launcher, kept, now);
    if (result.verdict != qlx::trust::Verdict::Trusted) state.SkipWithError("not trusted");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_StartupSnapshotCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Reading Confianca.ini at every start, and recording a risen sequence (once
// per publish a player sees).
void BM_KeptTrustReadAndRecord(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "qlx-bench-Confianca.ini").string();
  std::uint64_t sequence = 1;
  qlx::trust::RecordKeptTrust(path, {}, {sequence, 1});
  const bool record = state.range(0) != 0;
  for (auto _ : state) {
    const qlx::trust::KeptTrust kept = qlx::trust::ReadKeptTrust(path);
    if (record) qlx::trust::RecordKeptTrust(path, kept, {++sequence, kept.keys_version});
    benchmark::DoNotOptimize(kept);
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_KeptTrustReadAndRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(ArchiveFile().c_str());
  return 0;
}
