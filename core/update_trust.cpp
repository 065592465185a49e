#include "core/update_trust.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/failure.h"
#include "core/openssl_handles.h"
#include "core/download.h"
#include "core/ini_file.h"
#include "core/launcher.h"
#include "platform/runtime.h"
#include "core/update_key.h"


namespace qlx::trust {

namespace {

using ossl::Deleter;
using ossl::PKey;
using ossl::Bio;
using ossl::MdCtx;
using ossl::EcdsaSig;

constexpr std::size_t kReadBlock = 64 * 1024;  // bytes per read when hashing a file

// The key, or null when the PEM is not a P-256 public key.
PKey LoadP256PublicKey(std::string_view pem) {
  if (pem.empty() || pem.size() > std::numeric_limits<int>::max()) return nullptr;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  PKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  char group[64] = {};
  std::size_t group_len = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_len) != 1)
    return nullptr;
  if (std::string_view(group, group_len) != "prime256v1") return nullptr;
  return key;
}

// r || s as the DER structure that OpenSSL's verifier takes.
std::vector<unsigned char> RawSignatureToDer(std::span<const std::uint8_t> raw) {
  EcdsaSig sig(ECDSA_SIG_new());
  if (!sig) return {};
  BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
  if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  int len = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (len <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(len));
  unsigned char* out = der.data();
  if (i2d_ECDSA_SIG(sig.get(), &out) != len) return {};
  return der;
}

// Reads a file's bytes, at most `limit` of them (a longer file comes back
// `limit` bytes long).
bool ReadFile(const std::string& path, std::vector<std::uint8_t>& out,
              std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.clear();
  std::istreambuf_iterator<char> it(in), end;
  for (; it != end && out.size() < limit; ++it) out.push_back(static_cast<std::uint8_t>(*it));
  return !in.bad();
}

}  // namespace

std::string SizeKey(unsigned n) { return "Tamanho" + std::to_string(n); }
std::string DigestKey(unsigned n) { return "SHA256_" + std::to_string(n); }

bool IsP256PublicKey(std::string_view pem) { return LoadP256PublicKey(pem) != nullptr; }

bool VerifySignature(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                     std::string_view public_key_pem) {
  PKey key = LoadP256PublicKey(public_key_pem);
  if (!key) Raise(ErrorKind::Verification, "the update-signing key is not a P-256 public key");
  if (signature.size() != kSignatureSize) return false;
  std::vector<unsigned char> der = RawSignatureToDer(signature);
  if (der.empty()) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    Raise(ErrorKind::Verification, "cannot start the signature check");
  // 1: valid; 0: invalid; negative: malformed input. Only 1 counts.
  return EVP_DigestVerify(ctx.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}

void CheckManifestSignature(const std::string& manifest_path, const std::string& signature_path,
                            std::string_view public_key_pem) {
  std::vector<std::uint8_t> manifest, signature;
  if (!ReadFile(manifest_path, manifest)) Raise(ErrorKind::Verification, "manifest missing");
  // One byte more than a signature is enough to tell that a file is none.
  if (!ReadFile(signature_path, signature, kSignatureSize + 1))
    Raise(ErrorKind::Verification, "manifest signature missing");
  if (!VerifySignature(manifest, signature, public_key_pem))
    Raise(ErrorKind::Verification, "the manifest signature does not match");
}

ArchiveExpectation ReadArchiveExpectation(const std::string& manifest_path, unsigned n) {
  ArchiveExpectation expected;
  const std::string size_text = qlx::core::ReadIni(manifest_path, "Arquivos", SizeKey(n));
  const char* first = size_text.data();
  const char* last = first + size_text.size();
  auto [end, ec] = std::from_chars(first, last, expected.size);
  // from_chars takes no sign or blank; the INI reader already trimmed the value.
  if (size_text.empty() || ec != std::errc() || end != last ||
      expected.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    Raise(ErrorKind::BadManifest, "no usable " + SizeKey(n));
  if (!ParseSha256Hex(qlx::core::ReadIni(manifest_path, "Arquivos", DigestKey(n)), expected.sha256))
    Raise(ErrorKind::BadManifest, "no usable " + DigestKey(n));
  return expected;
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    Raise(ErrorKind::Verification, "cannot start SHA-256");
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::Update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1)
    Raise(ErrorKind::Verification, "SHA-256 failed");
  size_ += bytes.size();
}

Sha256 Sha256Stream::Final() {
  Sha256 digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &len) != 1 || len != digest.size())
    Raise(ErrorKind::Verification, "SHA-256 failed");
  return digest;
}

Sha256 Sha256OfFile(const std::string& path, std::uint64_t* size_out, const std::function<void()>& between_blocks) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) Raise(ErrorKind::FileNotFound, path);
  if (!std::filesystem::is_regular_file(path, ec)) Raise(ErrorKind::PathFileAccess, path);
  std::unique_ptr<std::FILE, Deleter<std::fclose>> file(std::fopen(path.c_str(), "rb"));
  if (!file) Raise(ErrorKind::PathFileAccess, path);
  Sha256Stream hash;
  std::vector<std::uint8_t> block(kReadBlock);
  for (std::size_t blocks = 1;; ++blocks) {
    std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    hash.Update(std::span<const std::uint8_t>(block.data(), got));
    if (got < block.size()) break;
    if (between_blocks && blocks % kBlocksPerCallback == 0) between_blocks();
  }
  if (std::ferror(file.get())) Raise(ErrorKind::PathFileAccess, path);
  if (size_out) *size_out = hash.size();
  return hash.Final();
}

void CheckArchive(const std::string& path, const ArchiveExpectation& expected,
                  const std::function<void()>& between_blocks) {
  std::uint64_t size = 0;
  Sha256 digest = Sha256OfFile(path, &size, between_blocks);
  if (size != expected.size)
    Raise(ErrorKind::Verification, "archive size " + std::to_string(size) + " where the manifest states " +
                                       std::to_string(expected.size));
  if (digest != expected.sha256) Raise(ErrorKind::Verification, "archive SHA-256 does not match the manifest");
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

bool ParseSha256Hex(std::string_view text, Sha256& out) {
  if (text.size() != out.size() * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256 parsed{};
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    parsed[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  out = parsed;
  return true;
}

}  // namespace qlx::trust

namespace qlx::core {

std::string UpdatePublicKey = qlx::build::kUpdatePublicKey;

namespace {

// Sizes and digests of the pending updates, from the verified manifest.
std::array<std::optional<qlx::trust::ArchiveExpectation>, 256> ArchiveDigests{};

bool Signed() { return !UpdatePublicKey.empty(); }

}  // namespace

void FetchManifestSignature() {
  if (!Signed()) return;
  DownloadFile(UpdateBaseUrl + qlx::trust::kSignatureFileName, ProgramFile(qlx::trust::kSignatureCopy));
}

bool ManifestSignatureValid() {
  if (!Signed()) return true;
  const std::string signature = ProgramFile(qlx::trust::kSignatureCopy);
  bool valid = false;
  try {
    qlx::trust::CheckManifestSignature(ProgramFile(kManifestCopy), signature, UpdatePublicKey);
    valid = true;
  } catch (const qlx::Failure&) {
  }
  try {
    if (qlx::Services().FindPlainFile(signature)) qlx::Services().DeleteFile(signature);
  } catch (const qlx::Failure&) {
    // A copy that cannot be deleted is written over by the next start's download.
  }
  return valid;
}

void ReadArchiveDigests(unsigned from, unsigned to) {
  ArchiveDigests.fill(std::nullopt);
  if (!Signed()) return;
  for (unsigned n = from; n <= to && n < ArchiveDigests.size(); ++n)
    ArchiveDigests[n] = qlx::trust::ReadArchiveExpectation(ProgramFile(kManifestCopy), n);
}

ArchiveCheck::ArchiveCheck(unsigned n) : n_(n) {
  if (Signed()) hash_ = std::make_unique<qlx::trust::Sha256Stream>();
}

void ArchiveCheck::Add(std::span<const std::uint8_t> bytes) {
  if (hash_) hash_->Update(bytes);
}

void ArchiveCheck::Check(const std::string& path) {
  if (!hash_) return;
  try {
    if (n_ >= ArchiveDigests.size() || !ArchiveDigests[n_])
      qlx::Raise(qlx::ErrorKind::Verification, "no size and digest for update " + std::to_string(n_));
    const qlx::trust::ArchiveExpectation& expected = *ArchiveDigests[n_];
    const std::uint64_t size = hash_->size();
    if (size != expected.size)
      qlx::Raise(qlx::ErrorKind::Verification, "archive size " + std::to_string(size) +
                                                   " where the manifest states " + std::to_string(expected.size));
    if (hash_->Final() != expected.sha256)
      qlx::Raise(qlx::ErrorKind::Verification, "archive SHA-256 does not match the manifest");
  } catch (const qlx::Failure&) {
    try {
      if (qlx::Services().FindPlainFile(path)) qlx::Services().DeleteFile(path);
    } catch (const qlx::Failure&) {
    }
    throw;
  }
}

}  // namespace qlx::core
