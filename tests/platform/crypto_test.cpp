// The crypto seam (platform/crypto.h), one table per primitive. Every case is
// fixed data, so each provider (OpenSSL here, CNG in the Windows build) runs the
// same table: keys and signatures were made once with the openssl command and
// the digests are the published SHA-256 test vectors.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/digest_hex.h"

#include "platform/failure.h"
#include "platform/pem.h"

namespace qlx {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// ---- SHA-256 -------------------------------------------------------------

TEST(Sha256Hasher, DigestsOfThePublishedVectorsWhateverTheCuts) {
  struct Case {
    const char* what;
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million 'a'", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Piece sizes around the 64-byte block and the 56-byte padding limit, plus
  // the download's portion and the hashing of a file's read blocks.
  const std::size_t cuts[] = {1, 3, 55, 56, 63, 64, 65, 1024, 64 * 1024};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes = Bytes(c.message);
    Sha256Hasher whole;
    whole.Update(bytes);
    EXPECT_EQ(test::Hex(whole.Final()), c.digest) << c.what << " in one piece";
    for (std::size_t cut : cuts) {
      if (cut > bytes.size() && cut > 1) continue;
      Sha256Hasher pieces;
      for (std::size_t at = 0; at < bytes.size(); at += cut)
        pieces.Update(std::span<const std::uint8_t>(bytes).subspan(at, std::min(cut, bytes.size() - at)));
      pieces.Update({});  // an empty piece changes nothing
      EXPECT_EQ(test::Hex(pieces.Final()), c.digest) << c.what << " in pieces of " << cut;
    }
  }
}

TEST(Sha256Hasher, IsSpentOnceFinished) {
  Sha256Hasher hash;
  hash.Update(Bytes("abc"));
  hash.Final();
  for (int call = 0; call < 2; ++call) {
    try {
      if (call == 0) hash.Update(Bytes("more"));
      else hash.Final();
      ADD_FAILURE() << "call " << call << " after Final was accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), ErrorKind::InvalidProcedureCall) << "call " << call;
    }
  }
}

// ---- ECDSA P-256 -----------------------------------------------------------

// Two P-256 key pairs, A and B; only their public halves are kept here.
const char* const kKeyA =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE4X00JUcquc3xLUozb9iy494l5e5L\n"
    "yW/roE43Iqv1tarp302ET/6Ivk0iJVTFaQUAztegtNrXHSsTF+QFumpvTQ==\n"
    "-----END PUBLIC KEY-----\n";
const char* const kKeyB =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAECFSxCWnFlCMjO/hDtxM2O7UYsTna\n"
    "ZYupx5G4K4wRK0beWnngW5T3NtJ1AxfZNSo9D9HqWA8kzWR8AkxSbKRewQ==\n"
    "-----END PUBLIC KEY-----\n";

const std::string kMessage = "[Status]\r\nNome=QS417\r\n";
// r || s of kMessage, by A and by B.
const std::string kByA =
    "2206568226A95DCFBDC6BC1053AA7025EE318145969C25CE5AC97CB431FAA93D"
    "DD9CA377C1EBC971DB70F4A13D9AE83960DEECE21FA6F47BF582CA1FC8851529";
const std::string kByB =
    "81AD71FA454F20F22BAE33CEFF1BCCFAEF84EA1627B9DB142BDC6A1C62BC9DB7"
    "BCCC40485F8134727B0A36646AEB09D4711B5C3A7DA804A58926AB3DCA3A6B50";
// A's signature of "u20.rar", whose s is below 2^248: its first byte is zero.
const std::string kShortS =
    "6C00CBAB395656C261DCFF6F0BE9EB69A6B54ACC1707CB5D096FFCCA85731012"
    "0018039D61D88C15DAE47093FC0E162763C4C0975771A53AF2562D6D8EAAEC3E";
// The order of the P-256 group: r and s must lie in 1..n-1.
const std::string kOrder = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

TEST(VerifyP256Signature, OnlyTheSignatureOfTheExactBytesByTheKeyIsValid) {
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::uint8_t> signature;
    const char* key;
    bool valid;
  };
  std::string changed = kMessage;
  changed[10] ^= 0x01;
  const std::vector<std::uint8_t> good = FromHex(kByA);
  std::vector<std::uint8_t> swapped(good.begin() + 32, good.end());
  swapped.insert(swapped.end(), good.begin(), good.begin() + 32);
  std::vector<std::uint8_t> flipped = good;
  flipped[63] ^= 0x80;
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  const Case cases[] = {
      {"the signature by the key", kMessage, good, kKeyA, true},
      {"s with a leading zero byte", "u20.rar", FromHex(kShortS), kKeyA, true},
      {"one byte of the message changed", changed, good, kKeyA, false},
      {"a byte more of the message", kMessage + "\n", good, kKeyA, false},
      {"an empty message", "", good, kKeyA, false},
      {"signed by another key", kMessage, FromHex(kByB), kKeyA, false},
      {"checked against the wrong key", kMessage, good, kKeyB, false},
      {"the other key's own signature", kMessage, FromHex(kByB), kKeyB, true},
      {"r and s swapped", kMessage, swapped, kKeyA, false},
      {"one bit of s flipped", kMessage, flipped, kKeyA, false},
      {"one byte short", kMessage, {good.begin(), good.end() - 1}, kKeyA, false},
      {"one byte long", kMessage, longer, kKeyA, false},
      {"empty", kMessage, {}, kKeyA, false},
      {"r and s zero", kMessage, std::vector<std::uint8_t>(64, 0), kKeyA, false},
      {"r and s all ones (above the order)", kMessage, std::vector<std::uint8_t>(64, 0xFF), kKeyA, false},
      {"s equal to the order", kMessage, FromHex(kByA.substr(0, 64) + kOrder), kKeyA, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyP256Signature(Bytes(c.message), c.signature, c.key), c.valid) << c.what;
  }
}

TEST(VerifyP256Signature, KeysThatAreNotP256PublicKeysRaise) {
  struct Case {
    const char* what;
    std::string pem;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not base64", "-----BEGIN PUBLIC KEY-----\n****\n-----END PUBLIC KEY-----\n"},
      {"base64 of no key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
      {"a P-256 key cut short", std::string(kKeyA).substr(0, 90) + "\n-----END PUBLIC KEY-----\n"},
      {"a P-384 key",
       "-----BEGIN PUBLIC KEY-----\n"
       "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAExzX2Yy5K6Csev4ErBUaG9DGCErQmmcZf\n"
       "/+tPBmyRkWD6dA4Sb4WfMRCMkWjZTu0hzYnseItpfBuNq3HkU4M5MkY0GXMBpHO4\n"
       "LmXVwTwECSzOyu2bkcR2bkiW5oEnQbzO\n"
       "-----END PUBLIC KEY-----\n"},
      {"a secp256k1 key (another 256-bit curve)",
       "-----BEGIN PUBLIC KEY-----\n"
       "MFYwEAYHKoZIzj0CAQYFK4EEAAoDQgAE2y594tPtUM05TMbBtaBfx50yJ2jUOkmn\n"
       "MgUoiTCIVsDBhdtYI3KlZe0JG9Z8JiPntRpPZxlcAWaFZ8BwBEDLKQ==\n"
       "-----END PUBLIC KEY-----\n"},
      {"a P-256 key whose point is marked compressed",
       "-----BEGIN PUBLIC KEY-----\n"
       "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAC4X00JUcquc3xLUozb9iy494l5e5L\n"
       "yW/roE43Iqv1tarp302ET/6Ivk0iJVTFaQUAztegtNrXHSsTF+QFumpvTQ==\n"
       "-----END PUBLIC KEY-----\n"},
      {"an Ed25519 key",
       "-----BEGIN PUBLIC KEY-----\n"
       "MCowBQYDK2VwAyEAOQMUkki0goGvKHZj0I5Y1tFe14uazXkSNCMhMgrxlVg=\n"
       "-----END PUBLIC KEY-----\n"},
      {"an RSA key",
       "-----BEGIN PUBLIC KEY-----\n"
       "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC0TsUsVtBX/l0YtGQ+wQY2ZWQ5\n"
       "q6RMxbnXKxTIsZ5sEgxnXtCPRTE7OcMwmaeqUG3NMNLyHAg7ls6/0KFy/8C/JiU1\n"
       "LdDJ3+t82cWswY6p1/uZdRrkDmzZ933G7xXoKlV528IGGmJyDwz2wj3hjBSbp0Y4\n"
       "Ke5RDVD7ijqoSabqUQIDAQAB\n"
       "-----END PUBLIC KEY-----\n"},
      // A throw-away key made for this row: a private key is never a verifying key.
      {"a P-256 private key",
       "-----BEGIN PRIVATE KEY-----\n"
       "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg1FLirf5ha+Jq9tm/\n"
       "+SCsTxpbEbjHB67id6wx6lD1Fk2hRANCAAQe3ssXigEbd+v0u08Ad2QHQRt0ZbNW\n"
       "BVRN8k+gtMoOT7FJAZK/SFH6TFiGJOl3/oKKqu+fZDE54Gx+YpdtKksL\n"
       "-----END PRIVATE KEY-----\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(IsP256PublicKey(c.pem)) << c.what;
    try {
      VerifyP256Signature(Bytes(kMessage), FromHex(kByA), c.pem);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), ErrorKind::Verification) << c.what;
    }
  }
  EXPECT_TRUE(IsP256PublicKey(kKeyA));
  EXPECT_TRUE(IsP256PublicKey(kKeyB));
}

// The PEM text rule (platform/pem.h) and the providers reading a key in every
// form it takes: one rule, whatever reads the key.
TEST(PemText, OneRuleForEveryReaderOfAKey) {
  const std::string body_a = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE4X00JUcquc3xLUozb9iy494l5e5L"
                             "yW/roE43Iqv1tarp302ET/6Ivk0iJVTFaQUAztegtNrXHSsTF+QFumpvTQ==";
  EXPECT_EQ(PemText(body_a), kKeyA) << "written in lines of 64, as the keys file's keys are given back";
  struct Case { const char* what; std::string text; std::optional<std::string> body; };
  const Case cases[] = {
      {"as written", kKeyA, body_a},
      {"CR LF line ends", "-----BEGIN PUBLIC KEY-----\r\n" + body_a.substr(0, 64) + "\r\n" + body_a.substr(64) +
                              "\r\n-----END PUBLIC KEY-----\r\n", body_a},
      {"one line, spaces in it", "-----BEGIN PUBLIC KEY----- " + body_a.substr(0, 10) + " " + body_a.substr(10) +
                                     "-----END PUBLIC KEY-----", body_a},
      {"text around the block", "a comment\n" + std::string(kKeyA) + "more\n", body_a},
      {"no END line", "-----BEGIN PUBLIC KEY-----\n" + body_a + "\n", std::nullopt},
      {"END before BEGIN", "-----END PUBLIC KEY-----\n" + body_a + "\n-----BEGIN PUBLIC KEY-----\n", std::nullopt},
      {"an empty body", "-----BEGIN PUBLIC KEY-----\n\r\n -----END PUBLIC KEY-----\n", std::nullopt},
      {"a tab in the body", "-----BEGIN PUBLIC KEY-----\n\t" + body_a + "\n-----END PUBLIC KEY-----\n", std::nullopt},
      {"a header line", "-----BEGIN PUBLIC KEY-----\nProc-Type: 4,ENCRYPTED\n" + body_a + "\n-----END PUBLIC KEY-----\n",
       std::nullopt},
      {"another label", "-----BEGIN RSA PUBLIC KEY-----\n" + body_a + "\n-----END RSA PUBLIC KEY-----\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PemBase64(c.text), c.body) << c.what;
    // The provider reads a key exactly when the rule finds its body.
    EXPECT_EQ(IsP256PublicKey(c.text), c.body.has_value()) << c.what;
    if (c.body) {
      EXPECT_TRUE(VerifyP256Signature(Bytes(kMessage), FromHex(kByA), c.text)) << c.what;
    }
  }
  EXPECT_EQ(PemBase64("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----", "PRIVATE KEY"), "AAAA");
}

}  // namespace
}  // namespace qlx
