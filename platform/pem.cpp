/*
 * Finds and writes PEM blocks as base64 text, never decoding it: PemBase64 cuts out the body
 * between the first BEGIN line of a label and the next END line, drops line breaks and spaces, and
 * checks what is left with IsBase64Line; PemText does the reverse and wraps a one-line body at 64
 * characters. IsBase64Line checks only the characters, not where '=' stands or whether the length
 * is a multiple of four.
 */
#include "platform/pem.h"

namespace qlx {

bool IsBase64Line(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '='))
      return false;
  return true;
}

std::optional<std::string> PemBase64(std::string_view text, std::string_view label) {
  const std::string head = "-----BEGIN " + std::string(label) + "-----";
  const std::string tail = "-----END " + std::string(label) + "-----";
  const std::size_t begin = text.find(head);
  if (begin == std::string_view::npos) return std::nullopt;
  // The END line is looked for only after the BEGIN line, so an END line that comes earlier is
  // ignored.
  const std::size_t end = text.find(tail, begin + head.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::string base64;
  // end - begin is longer than the body by head.size(), so push_back below never reallocates.
  base64.reserve(end - begin);  // one buffer: a private key's digits are not left in freed ones
  for (char c : text.substr(begin + head.size(), end - begin - head.size()))
    if (c != '\r' && c != '\n' && c != ' ') base64.push_back(c);
  // An empty body fails here too, since IsBase64Line rejects empty text.
  if (!IsBase64Line(base64)) return std::nullopt;
  return base64;
}

std::string PemText(std::string_view base64, std::string_view label) {
  std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
  // A 100-character body gives lines of 64 and 36; an empty one gives only the BEGIN and END
  // lines.
  for (std::size_t at = 0; at < base64.size(); at += 64) {
    pem += base64.substr(at, 64);
    pem += '\n';
  }
  return pem + "-----END " + std::string(label) + "-----\n";
}

}  // namespace qlx
