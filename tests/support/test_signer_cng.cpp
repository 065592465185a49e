// The key pair made and used by CNG (bcrypt); its public key written out as the
// SubjectPublicKeyInfo PEM that the launcher is built with. The DER is put
// together here: for a P-256 key it is a fixed 27-byte head and the point.
#include "tests/support/test_signer.h"

#include "platform/text_win.h"  // <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qlx::test {

namespace {

// Turns a failing NTSTATUS into an exception naming the step and the status number.
void Check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
}

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 04 X Y } }, up to the point's X.
constexpr std::uint8_t kSpkiHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                      0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00,
                                      0x04};

// Two calls: the first gets the size, and the second fills the string and gives the length without
// the terminating null, which resize trims to. The base64 is then cut into 64-character lines; the
// 91-byte DER here (27 + 64) gives 124 characters, so lines of 64 and 60.
std::string Pem(const std::vector<std::uint8_t>& der) {
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!::CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), flags, nullptr, &size))
    throw std::runtime_error("CryptBinaryToStringA failed");
  std::string base64(size, '\0');
  if (!::CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), flags, base64.data(), &size))
    throw std::runtime_error("CryptBinaryToStringA failed");
  base64.resize(size);
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (std::size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

}  // namespace

// Handles are released in reverse order of opening and null ones are skipped, so a constructor
// that throws partway still frees what it made.
struct TestSigner::Key {
  BCRYPT_ALG_HANDLE ecdsa = nullptr;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  ~Key() {
    if (key != nullptr) ::BCryptDestroyKey(key);
    if (sha256 != nullptr) ::BCryptCloseAlgorithmProvider(sha256, 0);
    if (ecdsa != nullptr) ::BCryptCloseAlgorithmProvider(ecdsa, 0);
  }
};

// Opens the ECDSA P-256 and SHA-256 providers, makes and finalizes a key pair (only then is it
// usable), and exports the public blob with a sizing call and then a filling call.
TestSigner::TestSigner() : key_(std::make_unique<Key>()) {
  Check(::BCryptOpenAlgorithmProvider(&key_->ecdsa, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0), "opening ECDSA P-256");
  Check(::BCryptOpenAlgorithmProvider(&key_->sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0), "opening SHA-256");
  Check(::BCryptGenerateKeyPair(key_->ecdsa, &key_->key, 256, 0), "making a key pair");
  Check(::BCryptFinalizeKeyPair(key_->key, 0), "finishing the key pair");
  ULONG size = 0;
  Check(::BCryptExportKey(key_->key, nullptr, BCRYPT_ECCPUBLIC_BLOB, nullptr, 0, &size, 0), "sizing the public key");
  std::vector<std::uint8_t> blob(size);
  Check(::BCryptExportKey(key_->key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), size, &size, 0),
        "exporting the public key");
  // BCRYPT_ECCKEY_BLOB, then X and Y of cbKey bytes each.
  const auto* header = reinterpret_cast<const BCRYPT_ECCKEY_BLOB*>(blob.data());
  // A P-256 blob is the header plus a 32-byte X and a 32-byte Y; anything else is rejected before
  // the DER is built.
  if (header->cbKey != 32 || size != sizeof(BCRYPT_ECCKEY_BLOB) + 64) throw std::runtime_error("not a P-256 point");
  std::vector<std::uint8_t> der(std::begin(kSpkiHead), std::end(kSpkiHead));
  // X and Y follow the fixed head and complete the uncompressed point: 27 + 64 = 91 bytes.
  der.insert(der.end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB), blob.end());
  public_pem_ = Pem(der);
}

TestSigner::~TestSigner() = default;

// The hash handle is destroyed before the status is checked, so a failing hash step does not leave
// it open. With no padding info, BCryptSignHash on this ECDSA key writes r and then s, 32 bytes
// each.
std::string TestSigner::Sign(std::string_view text) const {
  BCRYPT_HASH_HANDLE hash = nullptr;
  Check(::BCryptCreateHash(key_->sha256, &hash, nullptr, 0, nullptr, 0, 0), "starting a hash");
  std::uint8_t digest[32];
  NTSTATUS status = ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                     static_cast<ULONG>(text.size()), 0);
  if (BCRYPT_SUCCESS(status)) status = ::BCryptFinishHash(hash, digest, sizeof digest, 0);
  ::BCryptDestroyHash(hash);
  Check(status, "hashing");
  std::string signature(64, '\0');
  ULONG size = 0;
  Check(::BCryptSignHash(key_->key, nullptr, digest, sizeof digest, reinterpret_cast<PUCHAR>(signature.data()),
                         static_cast<ULONG>(signature.size()), &size, 0),
        "signing");
  if (size != 64) throw std::runtime_error("a signature of " + std::to_string(size) + " bytes");
  return signature;
}

}  // namespace qlx::test
