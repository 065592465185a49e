// libFuzzer target for the keys file (core/manifest.h: ParseKeysFile), which
// arrives from the update server before its signatures are checked. Besides
// the sanitizers' checks it asserts that what is read writes back as a keys
// file that reads the same, and that its numbers and keys are in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/manifest.h"
#include "platform/failure.h"
#include "platform/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  qlx::core::KeysFile keys;
  try {
    keys = qlx::core::ParseKeysFile(input);
  } catch (const qlx::Failure& failure) {
    if (failure.kind() != qlx::ErrorKind::BadManifest) std::abort();  // the one failure it raises
    return 0;
  }
  if (keys.version > qlx::kMaxCount || keys.signing_keys.empty() ||
      keys.signing_keys.size() > qlx::core::kMaxSigningKeys)
    std::abort();
  if (qlx::core::ParseUtcTime(qlx::core::UtcTimeText(keys.expires)) != keys.expires) std::abort();
  for (const std::string& key : keys.signing_keys)
    if (!qlx::PemBase64(key)) std::abort();  // every key given as a PEM the providers read
  // parse -> text -> parse: the same keys file, and the text a fixed point.
  const std::string text = qlx::core::KeysFileText(keys);
  const qlx::core::KeysFile again = qlx::core::ParseKeysFile(text);
  if (again.version != keys.version || again.expires != keys.expires || again.signing_keys != keys.signing_keys)
    std::abort();
  if (qlx::core::KeysFileText(again) != text) std::abort();
  return 0;
}
