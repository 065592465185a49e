/*
 * Linux test signer backed by the publishing tool: the private PEM of a generated pair is loaded
 * into a Signer kept in Key, and the public PEM is kept as it is.
 */
#include "tests/support/test_signer.h"

#include <cstdint>
#include <span>

#include "tools/publish/signing.h"

namespace qlx::test {

struct TestSigner::Key {
  publish::Signer signer;
};

TestSigner::TestSigner() {
  const publish::KeyPair pair = publish::GenerateKeyPair("");
  key_ = std::make_unique<Key>(Key{publish::Signer::FromPem(pair.private_pem, "")});
  public_pem_ = pair.public_pem;
}

TestSigner::~TestSigner() = default;

std::string TestSigner::Sign(std::string_view text) const {
  const publish::Signature s =
      key_->signer.Sign(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return std::string(s.begin(), s.end());
}

}  // namespace qlx::test
