// A fresh ECDSA P-256 key pair for tests that sign manifests as the operator
// does: the public key as the launcher is built with it (PEM), signatures as
// the launcher reads them (r || s). One header; the file is chosen by name:
// test_signer_openssl.cpp goes through the operator's signing tool (Linux),
// test_signer_cng.cpp through the system's CNG (Windows, where the operator's
// tools are not built).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/manifest.h"

namespace qlx::test {

class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // "-----BEGIN PUBLIC KEY-----" (SubjectPublicKeyInfo).
  const std::string& public_pem() const { return public_pem_; }
  // The 64-byte signature of SHA-256(text).
  std::string Sign(std::string_view text) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  std::string public_pem_;
};

// The time now, UTC seconds, as manifests and keys files count it.
inline std::int64_t UtcNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A manifest's freshness as the operator's tool writes it today: `sequence`,
// expiring in 30 days.
inline core::Freshness Fresh(std::uint64_t sequence = 1) { return {sequence, UtcNow() + 30 * 86400, std::nullopt}; }

}  // namespace qlx::test
