// The site that tests/trust/tls_site_run.sh set up around this program: nginx
// on the Linux side of Wine, its ports and folder in the environment.
#include "tests/trust/tls_site.h"

#include <cstdlib>

namespace qlx::test {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A port number, or 0 when `text` is not one.
std::uint16_t Port(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
  return n <= 65535 ? static_cast<std::uint16_t>(n) : 0;
}

}  // namespace

TlsSite::~TlsSite() = default;  // the script stops the server

std::string TlsSite::Start() {
  if (!redirects.empty()) return "the site of tls_site_run.sh answers no redirects";
  const std::string unavailable = Environment("QLX_TLS_UNAVAILABLE");
  if (!unavailable.empty()) return unavailable;
  const std::string folder = Environment("QLX_TLS_DIR");
  good_port = Port(Environment("QLX_TLS_PORT"));
  wrong_name_port = Port(Environment("QLX_TLS_WRONG_NAME_PORT"));
  if (folder.empty() || good_port == 0 || wrong_name_port == 0)
    return "no https site: run the program through tests/trust/tls_site_run.sh --wine";
  folder_ = folder;
  return "";
}

}  // namespace qlx::test
