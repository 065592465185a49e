// The operator's signing on Windows, over CNG (bcrypt) and crypt32's Base64.
// The key files are the ones OpenSSL reads and writes on Linux, so a key made
// on either platform signs on the other: the public key as SubjectPublicKeyInfo
// ("BEGIN PUBLIC KEY"), the private key as PKCS#8 ("BEGIN PRIVATE KEY"), or
// encrypted PKCS#8 ("BEGIN ENCRYPTED PRIVATE KEY": PBES2 with PBKDF2 and
// HMAC-SHA-256 (HMAC-SHA-1 read too), AES-256-CBC), as OpenSSL makes them.
//
// Hand-written: the few DER structures of those files. CNG parses none of
// them (NCrypt's PKCS#8 import is not in Wine, where the tools are tested),
// and only these fixed shapes are read or written.
#include "tools/publish/signing.h"

#include "platform/text_win.h"  // <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "platform/pem.h"
#include "tools/publish/cli_common.h"

namespace qlx::publish {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every failure in this provider is raised as a Verification failure, the same kind the OpenSSL
// provider raises, so callers handle both providers alike.
[[noreturn]] void Fail(const std::string& what) { Raise(ErrorKind::Verification, what); }

// NTSTATUS is a signed LONG, so an error status, which has its top bit set, is printed as a
// negative decimal number in the message; success statuses pass through with no effect.
void Check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) Fail(std::string(what) + " failed (status " + std::to_string(status) + ")");
}

// ---- DER: the definite-length subset these files use --------------------------

constexpr std::uint8_t kSequence = 0x30, kInteger = 0x02, kOctetString = 0x04, kBitString = 0x03, kOid = 0x06,
                       kNull = 0x05, kContext0 = 0xA0, kContext1 = 0xA1;

// The OIDs hold only the DER content bytes, with no tag or length: Tlv(kOid, ...) wraps them when
// writing, and DerReader::Next(kOid) returns exactly this form, so reading compares them with ==.
const Bytes kOidEcPublicKey = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
const Bytes kOidPrime256v1 = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
const Bytes kOidPbes2 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0d};
const Bytes kOidPbkdf2 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0c};
const Bytes kOidHmacSha1 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x07};
const Bytes kOidHmacSha256 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x09};
const Bytes kOidAes256Cbc = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2a};

// Lengths under 128 take one byte; longer ones take 0x80 plus the count of big-endian length
// bytes, then those bytes with no leading zero. Example: 300 bytes of content, 0x012C, gives the
// length bytes 0x82 0x01 0x2C.
Bytes Tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes len;
    for (std::size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins already-encoded elements in order, forming the content that Tlv then wraps as a SEQUENCE.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Uses the fewest big-endian bytes, at least one, so 0 becomes 02 01 00; a zero byte is put in
// front when the top bit is set, so DER does not read the value as negative. 2048 gives 02 02 08
// 00, and 128 gives 02 02 00 80.
Bytes Int(std::uint32_t v) {
  Bytes b;
  do {
    b.insert(b.begin(), static_cast<std::uint8_t>(v & 0xFF));
    v >>= 8;
  } while (v != 0);
  if (b.front() & 0x80) b.insert(b.begin(), 0);
  return Tlv(kInteger, b);
}

// Reads the elements of one constructed value in order (a copy of its bytes).
class DerReader {
 public:
  // The reader owns its copy of the bytes, so a reader built from the temporary that Next returns
  // stays valid; data_ and size_ point into that copy, which is never resized after construction.
  explicit DerReader(Bytes data) : bytes_(std::move(data)), data_(bytes_.data()), size_(bytes_.size()) {}

  // PeekTag gives 0 at the end, a tag no caller tests for, so trailing optional fields that are
  // absent are simply skipped.
  bool AtEnd() const { return pos_ >= size_; }
  std::uint8_t PeekTag() const { return AtEnd() ? 0 : data_[pos_]; }

  // The content of the next element, which must carry `tag`.
  Bytes Next(std::uint8_t tag) {
    // At least a tag and one length byte must remain, and the tag must match. Long-form lengths of
    // one to four bytes are accepted; a count of zero (indefinite length) or above four rejects
    // the file.
    if (pos_ + 2 > size_ || data_[pos_] != tag) Fail("not a key file of the expected form");
    std::size_t at = pos_ + 1;
    std::size_t len = data_[at++];
    if (len & 0x80) {
      const std::size_t count = len & 0x7F;
      if (count == 0 || count > 4 || at + count > size_) Fail("not a key file of the expected form");
      len = 0;
      for (std::size_t i = 0; i < count; ++i) len = (len << 8) | data_[at++];
    }
    // Comparing len with size_ - at, rather than at + len with size_, keeps a huge declared length
    // from wrapping around; at never exceeds size_ here, so the subtraction cannot underflow.
    if (len > size_ - at) Fail("not a key file of the expected form");
    // Moving pos_ past the element means the next call reads its sibling; the content comes back
    // as a copy, ready to feed a nested DerReader.
    pos_ = at + len;
    return Bytes(data_ + at, data_ + at + len);
  }

  // Up to five content bytes allow a leading zero in front of a full four-byte value, so 00 FF FF
  // FF FF reads as 4294967295; a first byte with the top bit set (a negative number) or anything
  // above 32 bits is rejected.
  std::uint32_t NextInt() {
    const Bytes b = Next(kInteger);
    if (b.empty() || b.size() > 5 || (b.front() & 0x80)) Fail("not a key file of the expected form");
    std::uint64_t v = 0;
    for (std::uint8_t c : b) v = (v << 8) | c;
    if (v > 0xFFFFFFFFu) Fail("not a key file of the expected form");
    return static_cast<std::uint32_t>(v);
  }

 private:
  Bytes bytes_;
  const std::uint8_t* data_;
  std::size_t size_;
  // pos_ is the offset of the next unread element within bytes_.
  std::size_t pos_ = 0;
};

// ---- PEM ----------------------------------------------------------------------

std::string Pem(const char* label, const Bytes& der) {
  // The first call, with a null buffer, only learns the size; the second fills the buffer. With
  // CRYPT_STRING_NOCRLF the Base64 comes out as one line with no line breaks, which PemText then
  // frames with the label.
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!::CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), flags, nullptr, &size))
    Fail("cannot write Base64");
  std::string base64(size, '\0');
  if (!::CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), flags, base64.data(), &size))
    Fail("cannot write Base64");
  // The string is cut to the size the call reports, and any trailing null characters are dropped,
  // so none of them reach the PEM text.
  base64.resize(size);
  while (!base64.empty() && base64.back() == '\0') base64.pop_back();
  return PemText(base64, label);
}

// The DER between the BEGIN and END lines of `label`; nullopt when the text
// has no such block.
std::optional<Bytes> PemBody(std::string_view text, const std::string& label) {
  // Decoding uses the same size-then-fill pair of calls; a failure in either call also gives
  // nullopt, so the caller treats undecodable Base64 as if the block were absent.
  std::optional<std::string> base64 = PemBase64(text, label);
  if (!base64) return std::nullopt;
  DWORD size = 0;
  std::optional<Bytes> der;
  if (::CryptStringToBinaryA(base64->data(), static_cast<DWORD>(base64->size()), CRYPT_STRING_BASE64, nullptr, &size,
                             nullptr, nullptr)) {
    der.emplace(size);
    if (::CryptStringToBinaryA(base64->data(), static_cast<DWORD>(base64->size()), CRYPT_STRING_BASE64, der->data(),
                               &size, nullptr, nullptr))
      der->resize(size);
    else
      der.reset();
  }
  // The Base64 text is wiped before returning, whether or not decoding succeeded.
  Cleanse(*base64);  // a private key's, maybe
  return der;
}

// ---- the algorithms -------------------------------------------------------------

struct Provider {
  // A constructor whose open fails raises, so a constructed Provider always holds a handle; the
  // destructor closes it, and copying is deleted so the handle is closed only once.
  BCRYPT_ALG_HANDLE handle = nullptr;
  Provider(const wchar_t* algorithm, ULONG flags = 0) {
    Check(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags), "opening an algorithm");
  }
  ~Provider() { ::BCryptCloseAlgorithmProvider(handle, 0); }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
};

// The system-preferred generator needs no algorithm handle; this supplies the 16-byte salt and IV
// for each encrypted key.
Bytes Random(std::size_t n) {
  Bytes out(n);
  Check(::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG), "random bytes");
  return out;
}

// The passphrase bytes are used as given, with no terminator and no character conversion, so the
// same passphrase must reach both providers as the same bytes. The 32-byte output is the AES-256
// key.
Bytes Pbkdf2(const wchar_t* hash, std::string_view passphrase, const Bytes& salt, std::uint32_t iterations) {
  Provider prf(hash, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  Bytes key(32);
  Check(::BCryptDeriveKeyPBKDF2(prf.handle, reinterpret_cast<PUCHAR>(const_cast<char*>(passphrase.data())),
                                static_cast<ULONG>(passphrase.size()), const_cast<PUCHAR>(salt.data()),
                                static_cast<ULONG>(salt.size()), iterations, key.data(), 32, 0),
        "deriving the key from the passphrase");
  return key;
}

// AES-256-CBC with PKCS#7 padding; false for a decryption whose padding is
// wrong (a wrong passphrase, mostly).
bool Aes256Cbc(bool encrypt, const Bytes& key, Bytes iv, const Bytes& in, Bytes& out) {
  // CBC is set on the provider before the key is made from it. `iv` is taken by value because
  // BCryptEncrypt and BCryptDecrypt update the IV buffer they are given, and the caller's IV must
  // stay as it was.
  Provider aes(BCRYPT_AES_ALGORITHM);
  Check(::BCryptSetProperty(aes.handle, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                            sizeof(BCRYPT_CHAIN_MODE_CBC), 0),
        "choosing CBC");
  BCRYPT_KEY_HANDLE handle = nullptr;
  Check(::BCryptGenerateSymmetricKey(aes.handle, &handle, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                     static_cast<ULONG>(key.size()), 0),
        "making the AES key");
  ULONG size = 0;
  // One extra block of room covers the padding block that encryption can add: 138 bytes of input
  // become 144. Decryption needs less, and `size` reports the true length.
  out.assign(in.size() + 16, 0);
  const NTSTATUS status =
      encrypt ? ::BCryptEncrypt(handle, const_cast<PUCHAR>(in.data()), static_cast<ULONG>(in.size()), nullptr, iv.data(),
                                static_cast<ULONG>(iv.size()), out.data(), static_cast<ULONG>(out.size()), &size,
                                BCRYPT_BLOCK_PADDING)
              : ::BCryptDecrypt(handle, const_cast<PUCHAR>(in.data()), static_cast<ULONG>(in.size()), nullptr, iv.data(),
                                static_cast<ULONG>(iv.size()), out.data(), static_cast<ULONG>(out.size()), &size,
                                BCRYPT_BLOCK_PADDING);
  ::BCryptDestroyKey(handle);
  // A failed call, usually bad padding after decrypting with the wrong key, returns false rather
  // than raising, so the caller can word the message. The key is destroyed before the status is
  // examined, so failure leaves no handle open.
  if (!BCRYPT_SUCCESS(status)) return false;
  out.resize(size);
  return true;
}

// Written into every encrypted key this provider makes; reading uses whatever count the file
// itself states.
constexpr std::uint32_t kIterations = 2048;  // OpenSSL's own count for PKCS#8 keys

// The algorithm identifier shared by both key structures: the EC public key OID, with the named
// curve as its parameter.
Bytes AlgorithmEcP256() { return Tlv(kSequence, Cat({Tlv(kOid, kOidEcPublicKey), Tlv(kOid, kOidPrime256v1)})); }

// X || Y of a P-256 point, and its private scalar d.
struct KeyParts {
  // Each part is 32 bytes here: GenerateKeyPair slices them that way, and ReadPrivateKeyInfo
  // rejects any other size.
  Bytes x, y, d;
};

// The BIT STRING starts with 0x00 (no unused bits) and 0x04 (an uncompressed point), then X and Y:
// 66 bytes of content.
Bytes SubjectPublicKeyInfo(const KeyParts& k) {
  return Tlv(kSequence, Cat({AlgorithmEcP256(), Tlv(kBitString, Cat({{0x00, 0x04}, k.x, k.y}))}));
}

// An ECPrivateKey of version 1 holding the scalar and, under tag [1], the public point, wrapped in
// a PKCS#8 PrivateKeyInfo of version 0. The curve appears only in the outer algorithm, not as [0]
// parameters, and ReadPrivateKeyInfo accepts keys with or without them.
Bytes PrivateKeyInfo(const KeyParts& k) {
  const Bytes ec = Tlv(kSequence, Cat({Int(1), Tlv(kOctetString, k.d),
                                       Tlv(kContext1, Tlv(kBitString, Cat({{0x00, 0x04}, k.x, k.y})))}));
  return Tlv(kSequence, Cat({Int(0), AlgorithmEcP256(), Tlv(kOctetString, ec)}));
}

Bytes EncryptedPrivateKeyInfo(const Bytes& info, std::string_view passphrase) {
  // A fresh salt and IV each time, so encrypting the same key twice gives different files.
  const Bytes salt = Random(16), iv = Random(16);
  Bytes encrypted;
  if (!Aes256Cbc(true, Pbkdf2(BCRYPT_SHA256_ALGORITHM, passphrase, salt, kIterations), iv, info, encrypted))
    Fail("cannot encrypt the private key");
  // The pseudo-random function is named explicitly because a reader that finds none assumes
  // HMAC-SHA-1 (see Decrypt); the optional key length is left out.
  const Bytes kdf = Tlv(kSequence, Cat({Tlv(kOid, kOidPbkdf2),
                                        Tlv(kSequence, Cat({Tlv(kOctetString, salt), Int(kIterations),
                                                            Tlv(kSequence, Cat({Tlv(kOid, kOidHmacSha256), Tlv(kNull, {})}))}))}));
  const Bytes scheme = Tlv(kSequence, Cat({Tlv(kOid, kOidAes256Cbc), Tlv(kOctetString, iv)}));
  const Bytes algorithm = Tlv(kSequence, Cat({Tlv(kOid, kOidPbes2), Tlv(kSequence, Cat({kdf, scheme}))}));
  return Tlv(kSequence, Cat({algorithm, Tlv(kOctetString, encrypted)}));
}

// The PrivateKeyInfo inside an EncryptedPrivateKeyInfo.
Bytes Decrypt(const Bytes& der, std::string_view passphrase) {
  // Each Next both checks a tag and advances, so the fields must appear in exactly this order; the
  // encrypted bytes are taken from the top sequence before the algorithm is checked.
  DerReader outer(der);
  DerReader top(outer.Next(kSequence));
  DerReader algorithm(top.Next(kSequence));
  const Bytes encrypted = top.Next(kOctetString);
  if (algorithm.Next(kOid) != kOidPbes2) Fail("the private key is encrypted in a way this tool does not read");
  DerReader params(algorithm.Next(kSequence));
  DerReader kdf(params.Next(kSequence));
  DerReader scheme(params.Next(kSequence));
  if (kdf.Next(kOid) != kOidPbkdf2) Fail("the private key is encrypted in a way this tool does not read");
  DerReader kdf_params(kdf.Next(kSequence));
  const Bytes salt = kdf_params.Next(kOctetString);
  const std::uint32_t iterations = kdf_params.NextInt();
  // The optional key length, when present, must be 32. When the pseudo-random function is absent
  // it defaults to HMAC-SHA-1, which is why `hash` starts at SHA-1; HMAC-SHA-1 and HMAC-SHA-256
  // are the only ones accepted.
  if (kdf_params.PeekTag() == kInteger && kdf_params.NextInt() != 32) Fail("the private key's AES key is not 256 bits");
  const wchar_t* hash = BCRYPT_SHA1_ALGORITHM;  // the default PRF
  if (kdf_params.PeekTag() == kSequence) {
    DerReader prf(kdf_params.Next(kSequence));
    const Bytes oid = prf.Next(kOid);
    if (oid == kOidHmacSha256) hash = BCRYPT_SHA256_ALGORITHM;
    else if (oid != kOidHmacSha1) Fail("the private key is encrypted in a way this tool does not read");
  }
  if (scheme.Next(kOid) != kOidAes256Cbc) Fail("the private key is encrypted in a way this tool does not read");
  const Bytes iv = scheme.Next(kOctetString);
  // The IV must be exactly one AES block; the key size is fixed by Pbkdf2's 32-byte output.
  if (iv.size() != 16) Fail("not a key file of the expected form");
  Bytes info;
  // A wrong passphrase derives a wrong key, which most often shows up here as bad padding; when
  // the padding happens to look valid, the garbage that results is rejected by ReadPrivateKeyInfo
  // instead.
  if (!Aes256Cbc(false, Pbkdf2(hash, passphrase, salt, iterations), iv, encrypted, info))
    Fail("cannot read the private key (wrong passphrase, or not a PEM private key)");
  return info;
}

// Accepts only PKCS#8 version 0 with the EC algorithm and the P-256 curve, holding an ECPrivateKey
// of version 1 with a 32-byte scalar and its public point. Elements after the point are not
// examined.
KeyParts ReadPrivateKeyInfo(const Bytes& der) {
  DerReader outer(der);
  DerReader top(outer.Next(kSequence));
  if (top.NextInt() != 0) Fail("not a key file of the expected form");
  DerReader algorithm(top.Next(kSequence));
  if (algorithm.Next(kOid) != kOidEcPublicKey || algorithm.Next(kOid) != kOidPrime256v1)
    Fail("the private key is not an ECDSA P-256 key");
  DerReader ec_outer(top.Next(kOctetString));
  DerReader ec(ec_outer.Next(kSequence));
  if (ec.NextInt() != 1) Fail("not a key file of the expected form");
  KeyParts k;
  k.d = ec.Next(kOctetString);
  if (k.d.size() != 32) Fail("the private key is not an ECDSA P-256 key");
  // Optional [0] curve parameters are skipped unread, since the outer algorithm has already fixed
  // the curve.
  if (ec.PeekTag() == kContext0) ec.Next(kContext0);
  // The point is required because the CNG private blob needs X and Y next to d, and this code does
  // not compute the point from d.
  if (ec.PeekTag() != kContext1) Fail("the private key holds no public key (write it with it)");
  DerReader pub_outer(ec.Next(kContext1));
  const Bytes point = pub_outer.Next(kBitString);
  // The 66 bytes are the unused-bits byte 0, the marker 0x04, X in bytes 2 to 33 and Y in bytes 34
  // to 65.
  if (point.size() != 66 || point[0] != 0 || point[1] != 0x04) Fail("the private key's public point is not P-256");
  k.x.assign(point.begin() + 2, point.begin() + 34);
  k.y.assign(point.begin() + 34, point.end());
  return k;
}

}  // namespace

// `parts` is kept so that PublicPem can rebuild the public key from X and Y. When the object dies,
// the destructor body frees the key handle and wipes d, and the provider closes afterwards as a
// member.
struct Signer::Key {
  Provider ecdsa{BCRYPT_ECDSA_P256_ALGORITHM};
  BCRYPT_KEY_HANDLE key = nullptr;
  KeyParts parts;
  ~Key() {
    if (key != nullptr) ::BCryptDestroyKey(key);
    Cleanse(parts.d);
  }
  static void Cleanse(Bytes& b) { ::SecureZeroMemory(b.data(), b.size()); }
};

// The key is made in CNG, exported as a private blob, and written out as the same DER files that
// OpenSSL writes.
KeyPair GenerateKeyPair(std::string_view passphrase) {
  Provider ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  BCRYPT_KEY_HANDLE key = nullptr;
  Check(::BCryptGenerateKeyPair(ecdsa.handle, &key, 256, 0), "making a key pair");
  // `status` carries through finalizing and both exports, so the key handle is destroyed exactly
  // once before any failure is raised; the first export, with a null buffer, only learns the size.
  NTSTATUS status = ::BCryptFinalizeKeyPair(key, 0);
  ULONG size = 0;
  if (BCRYPT_SUCCESS(status)) status = ::BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, nullptr, 0, &size, 0);
  Bytes blob(size);
  if (BCRYPT_SUCCESS(status))
    status = ::BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), size, &size, 0);
  ::BCryptDestroyKey(key);
  Check(status, "exporting the key pair");
  // BCRYPT_ECCKEY_BLOB, then X, Y and d of cbKey bytes each.
  const auto* header = reinterpret_cast<const BCRYPT_ECCKEY_BLOB*>(blob.data());
  // A P-256 private blob is the header followed by X, Y and d of 32 bytes each, 96 bytes in all;
  // any other shape is refused.
  if (size != sizeof(BCRYPT_ECCKEY_BLOB) + 96 || header->cbKey != 32) Fail("not a P-256 key");
  const auto* p = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
  KeyParts k{Bytes(p, p + 32), Bytes(p + 32, p + 64), Bytes(p + 64, p + 96)};
  ::SecureZeroMemory(blob.data(), blob.size());
  Bytes info = PrivateKeyInfo(k);
  KeyPair pair;
  // An empty passphrase gives a plain "PRIVATE KEY"; otherwise the key is written as an "ENCRYPTED
  // PRIVATE KEY".
  pair.private_pem = passphrase.empty() ? Pem("PRIVATE KEY", info)
                                        : Pem("ENCRYPTED PRIVATE KEY", EncryptedPrivateKeyInfo(info, passphrase));
  pair.public_pem = Pem("PUBLIC KEY", SubjectPublicKeyInfo(k));
  ::SecureZeroMemory(info.data(), info.size());
  ::SecureZeroMemory(k.d.data(), k.d.size());
  return pair;
}

Signer::Signer(std::unique_ptr<Key> key) : key_(std::move(key)) {}
Signer::Signer(Signer&&) noexcept = default;
Signer& Signer::operator=(Signer&&) noexcept = default;
Signer::~Signer() = default;

// The encrypted label is tried first, then the plain one; neither present raises the same message
// the OpenSSL provider uses.
Signer Signer::FromPem(std::string_view private_pem, std::string_view passphrase, bool prompt) {
  Bytes info;
  if (auto encrypted = PemBody(private_pem, "ENCRYPTED PRIVATE KEY")) {
    std::string pass(passphrase);
    // The terminal is asked only for an encrypted key when no passphrase was given and `prompt` is
    // true; otherwise decryption runs with the passphrase as passed, even an empty one.
    if (pass.empty() && prompt) pass = AskPassphrase("Passphrase of the signing key: ", false);
    info = Decrypt(*encrypted, pass);
    Cleanse(pass);
  } else if (auto plain = PemBody(private_pem, "PRIVATE KEY")) {
    info = std::move(*plain);
  } else {
    Fail("cannot read the private key (wrong passphrase, or not a PEM private key)");
  }
  auto holder = std::make_unique<Key>();
  holder->parts = ReadPrivateKeyInfo(info);
  ::SecureZeroMemory(info.data(), info.size());
  // The zero-filled header gets the private P-256 magic and cbKey 32, and is then followed by X, Y
  // and d, the layout that BCryptImportKeyPair expects.
  Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB));
  auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  header->dwMagic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
  header->cbKey = 32;
  blob = Cat({blob, holder->parts.x, holder->parts.y, holder->parts.d});
  // CNG may reject a point or scalar it does not accept; the blob is wiped before that status is
  // acted on, and if the import fails, the holder's destructor still wipes d.
  const NTSTATUS status = ::BCryptImportKeyPair(holder->ecdsa.handle, nullptr, BCRYPT_ECCPRIVATE_BLOB, &holder->key,
                                                blob.data(), static_cast<ULONG>(blob.size()), 0);
  ::SecureZeroMemory(blob.data(), blob.size());
  if (!BCRYPT_SUCCESS(status)) Fail("the private key is not an ECDSA P-256 key");
  return Signer(std::move(holder));
}

Signature Signer::Sign(std::span<const std::uint8_t> message) const {
  // CNG's ECDSA signs a finished digest, so the message is first hashed with SHA-256; `status`
  // carries through so the hash handle is destroyed before any failure is raised.
  Provider sha256(BCRYPT_SHA256_ALGORITHM);
  BCRYPT_HASH_HANDLE hash = nullptr;
  Check(::BCryptCreateHash(sha256.handle, &hash, nullptr, 0, nullptr, 0, 0), "starting a hash");
  std::uint8_t digest[32];
  NTSTATUS status = ::BCryptHashData(hash, const_cast<PUCHAR>(message.data()), static_cast<ULONG>(message.size()), 0);
  if (BCRYPT_SUCCESS(status)) status = ::BCryptFinishHash(hash, digest, sizeof digest, 0);
  ::BCryptDestroyHash(hash);
  Check(status, "hashing");
  Signature signature{};
  ULONG size = 0;
  // For P-256, BCryptSignHash writes r and s as 32 big-endian bytes each, already the Signature
  // layout, so no DER conversion is needed here, unlike the OpenSSL provider.
  Check(::BCryptSignHash(key_->key, nullptr, digest, sizeof digest, signature.data(),
                         static_cast<ULONG>(signature.size()), &size, 0),
        "signing");
  if (size != signature.size()) Fail("a signature of " + std::to_string(size) + " bytes");
  return signature;
}

// The public key is rebuilt from the X and Y kept at load time.
std::string Signer::PublicPem() const { return Pem("PUBLIC KEY", SubjectPublicKeyInfo(key_->parts)); }

}  // namespace qlx::publish
