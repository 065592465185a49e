// libFuzzer target for the manifest's freshness keys ("Sequencia", "Validade",
// "Chaves": Manifest::ReadFreshness) and its "Atualizacoes" (LatestVersion),
// read from a manifest before its signature is checked. It asserts that what
// is read is what the text says (the expiry's text is the one UtcTimeText
// writes for it) and that a manifest written with it reads the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/manifest.h"
#include "platform/failure.h"
#include "platform/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qlx::core::Manifest manifest(std::string(reinterpret_cast<const char*>(data), size));

  try {
    const unsigned latest = manifest.LatestVersion();
    const double read = qlx::StrictNumber(manifest.Value("Arquivos", "Atualizacoes"));
    if (latest > qlx::core::kLastUpdate || std::fabs(read - latest) > 0.5) std::abort();
  } catch (const qlx::Failure& failure) {
    if (failure.kind() != qlx::ErrorKind::TypeMismatch && failure.kind() != qlx::ErrorKind::Overflow) std::abort();
  }

  qlx::core::Freshness freshness;
  try {
    freshness = manifest.ReadFreshness();
  } catch (const qlx::Failure& failure) {
    if (failure.kind() != qlx::ErrorKind::BadManifest) std::abort();
    return 0;
  }
  if (freshness.sequence > qlx::kMaxCount) std::abort();
  if (freshness.keys_version.has_value() != manifest.NamesKeysFile()) std::abort();
  if (qlx::core::UtcTimeText(freshness.expires) != manifest.Value("Arquivos", "Validade")) std::abort();
  // A count reads back from the plain decimal the tools write for it.
  if (qlx::ParseCount(std::to_string(freshness.sequence)) != freshness.sequence) std::abort();

  const qlx::core::Manifest written(qlx::core::ManifestText("QS417", {}, freshness));
  const qlx::core::Freshness again = written.ReadFreshness();
  if (again.sequence != freshness.sequence || again.expires != freshness.expires ||
      again.keys_version != freshness.keys_version || written.LatestVersion() != 0)
    std::abort();
  return 0;
}
