// The crypto primitives over CNG (bcrypt): SHA-256 in pieces and ECDSA P-256
// verification of a raw r || s signature, which is the form CNG takes. The
// public key comes from its PEM through PemBase64 (platform/pem.h) and crypt32
// (CryptStringToBinaryA for the base64, CryptDecodeObjectEx for the
// SubjectPublicKeyInfo) and is handed to
// CNG as an uncompressed point in a BCRYPT_ECCPUBLIC_BLOB.
#include "platform/system_library_win.h"  // <windows.h>, <bcrypt.h>, <wincrypt.h> and their functions

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/failure.h"
#include "platform/pem.h"

namespace qlx {

namespace {

using platform::BCrypt;
using platform::Crypt32;

bool Ok(NTSTATUS status) { return status >= 0; }

// The DER of the named-curve parameter of a P-256 key: OID 1.2.840.10045.3.1.7.
constexpr std::uint8_t kP256CurveOid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::size_t kCoordinateSize = 32;

// The key's point, X then Y (64 bytes); empty when the PEM is not an SPKI
// public key on P-256 with an uncompressed point (what qlx-keygen writes).
std::vector<std::uint8_t> P256Point(std::string_view pem) {
  if (pem.empty() || pem.size() > 64 * 1024) return {};
  const std::optional<std::string> base64 = PemBase64(pem);
  if (!base64) return {};
  DWORD der_size = 0;
  if (!Crypt32().CryptStringToBinaryA(base64->data(), static_cast<DWORD>(base64->size()), CRYPT_STRING_BASE64, nullptr,
                              &der_size, nullptr, nullptr) ||
      der_size == 0)
    return {};
  std::vector<BYTE> der(der_size);
  if (!Crypt32().CryptStringToBinaryA(base64->data(), static_cast<DWORD>(base64->size()), CRYPT_STRING_BASE64, der.data(),
                              &der_size, nullptr, nullptr))
    return {};
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD info_size = 0;
  if (!Crypt32().CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), der_size,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &info_size))
    return {};
  std::vector<std::uint8_t> point;
  const bool ec = info->Algorithm.pszObjId != nullptr && std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0;
  const CRYPT_OBJID_BLOB& parameters = info->Algorithm.Parameters;
  const bool p256 = parameters.cbData == sizeof kP256CurveOid &&
                    std::memcmp(parameters.pbData, kP256CurveOid, sizeof kP256CurveOid) == 0;
  const CRYPT_BIT_BLOB& key = info->PublicKey;
  if (ec && p256 && key.cUnusedBits == 0 && key.cbData == 1 + 2 * kCoordinateSize && key.pbData[0] == 0x04)
    point.assign(key.pbData + 1, key.pbData + key.cbData);
  ::LocalFree(info);
  return point;
}

// An open algorithm provider, closed at the end of its scope.
class Algorithm {
 public:
  explicit Algorithm(const wchar_t* name) {
    if (!Ok(BCrypt().BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0))) handle_ = nullptr;
  }
  ~Algorithm() {
    if (handle_ != nullptr) BCrypt().BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

struct Sha256Hasher::State {
  Algorithm algorithm{BCRYPT_SHA256_ALGORITHM};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool finished = false;
  ~State() {
    if (hash != nullptr) BCrypt().BCryptDestroyHash(hash);
  }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  // The hash object's memory is left to CNG (Windows 7 and later).
  if (state_->algorithm.get() == nullptr ||
      !Ok(BCrypt().BCryptCreateHash(state_->algorithm.get(), &state_->hash, nullptr, 0, nullptr, 0, 0)))
    Raise(ErrorKind::Verification, "cannot start SHA-256");
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::Update(std::span<const std::uint8_t> bytes) {
  if (state_->finished) Raise(ErrorKind::InvalidProcedureCall, "SHA-256 already finished");
  // BCryptHashData takes a 32-bit length: long spans go in slices.
  constexpr std::size_t kSlice = 1u << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, bytes.size() - at);
    if (!Ok(BCrypt().BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data() + at), static_cast<ULONG>(n), 0)))
      Raise(ErrorKind::Verification, "SHA-256 failed");
  }
}

Sha256Digest Sha256Hasher::Final() {
  if (state_->finished) Raise(ErrorKind::InvalidProcedureCall, "SHA-256 already finished");
  state_->finished = true;
  Sha256Digest digest{};
  if (!Ok(BCrypt().BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    Raise(ErrorKind::Verification, "SHA-256 failed");
  return digest;
}

namespace {

// The key as CNG holds it, or null for a PEM that is not a P-256 public key
// (CNG refuses a point that is not on the curve). Destroyed with its scope.
class Key {
 public:
  explicit Key(std::string_view pem) : ecdsa_(BCRYPT_ECDSA_P256_ALGORITHM) {
    const std::vector<std::uint8_t> point = P256Point(pem);
    if (point.empty() || ecdsa_.get() == nullptr) return;
    std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + point.size());
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, static_cast<ULONG>(kCoordinateSize)};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point.data(), point.size());
    if (!Ok(BCrypt().BCryptImportKeyPair(ecdsa_.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle_, blob.data(),
                                  static_cast<ULONG>(blob.size()), 0)))
      handle_ = nullptr;
  }
  ~Key() {
    if (handle_ != nullptr) BCrypt().BCryptDestroyKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  Algorithm ecdsa_;
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

}  // namespace

bool IsP256PublicKey(std::string_view public_key_pem) { return Key(public_key_pem).get() != nullptr; }

struct P256PublicKey::State {
  explicit State(std::string_view pem) : key(pem) {}
  Key key;
};

P256PublicKey::P256PublicKey(std::string_view public_key_pem)
    : state_(std::make_unique<State>(public_key_pem)) {
  if (state_->key.get() == nullptr) Raise(ErrorKind::Verification, "the update-signing key is not a P-256 public key");
  const std::vector<std::uint8_t> point = P256Point(public_key_pem);
  std::copy(point.begin(), point.end(), point_.begin());
}

P256PublicKey::~P256PublicKey() = default;
P256PublicKey::P256PublicKey(P256PublicKey&&) noexcept = default;
P256PublicKey& P256PublicKey::operator=(P256PublicKey&&) noexcept = default;

bool P256PublicKey::VerifyDigest(const Sha256Digest& digest, std::span<const std::uint8_t> signature) const {
  if (signature.size() != kP256SignatureSize) return false;
  std::vector<std::uint8_t> raw(signature.begin(), signature.end());
  Sha256Digest hash = digest;
  // STATUS_SUCCESS: valid. STATUS_INVALID_SIGNATURE, or any refusal of r or s
  // out of range: not valid.
  return BCrypt().BCryptVerifySignature(state_->key.get(), nullptr, hash.data(), static_cast<ULONG>(hash.size()),
                                        raw.data(), static_cast<ULONG>(raw.size()), 0) == 0;
}

}  // namespace qlx
