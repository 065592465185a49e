// libFuzzer target for the transfer contract's rules on what a server sends
// (platform/http_contract.h): header lines, header values, the Content-Length
// fault and the body length, and the caller's request header lines. Input: a
// header block, a zero byte, then the sizes of the portions the connection
// brings (two bytes each). It asserts that the body never takes more than was
// announced, that a body counts as whole exactly when all of it came, and that
// request header lines carry nothing that starts another header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/http_contract.h"
#include "platform/numbers.h"

namespace http = qlx::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string_view block = input.substr(0, zero);
  const std::string_view portions = zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);

  http::HeaderList headers;
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t end = block.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? block.size() : end + 1;
    const std::size_t before = headers.size();
    http::AddHeaderLine(headers, block.substr(at, next - at));
    if (headers.size() > before + 1) std::abort();
    at = next;
  }
  for (const auto& [name, value] : headers) {
    if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) std::abort();
    if (!http::HasHeader(headers, name)) std::abort();
  }

  // The Content-Length: refused exactly when it is there and is no run of digits.
  const bool has_length = http::HasHeader(headers, "content-length");
  const std::string length_text = http::HeaderValue(headers, "CONTENT-LENGTH");
  if (http::ContentLengthFault(headers).empty() != (!has_length || qlx::IsDecimalDigits(length_text))) std::abort();

  http::BodyLength length(headers);
  if (length.announced() && !qlx::IsDecimalDigits(length_text)) std::abort();
  std::uint64_t received = 0;
  for (std::size_t i = 0; i + 1 < portions.size(); i += 2) {
    const std::size_t available = static_cast<std::uint8_t>(portions[i]) << 8 | static_cast<std::uint8_t>(portions[i + 1]);
    const std::size_t allowed = length.Allowed(available);
    if (allowed > available) std::abort();
    if (length.announced() && received + allowed > *length.announced()) std::abort();  // never beyond the body
    if (!length.announced() && allowed != available) std::abort();  // runs to the end of the connection
    length.Received(allowed);
    received += allowed;
    if (length.Complete() != (length.announced() && received == *length.announced())) std::abort();
  }
  if (length.ShortFault().empty() != (!length.announced() || received >= *length.announced())) std::abort();

  // The caller's request header lines: each one header, a name and a colon.
  try {
    const std::vector<std::string> lines = http::RequestHeaderLines(block);
    std::string joined;
    for (const std::string& line : lines) {
      if (line.empty() || line.find(':') == std::string::npos || line.find_first_of("\r\n") != std::string::npos)
        std::abort();
      joined += line + "\r\n";
    }
    if (http::RequestHeaderLines(joined) != lines) std::abort();
  } catch (const qlx::Failure& failure) {
    if (failure.kind() != qlx::ErrorKind::InvalidProcedureCall) std::abort();
  }
  return 0;
}
