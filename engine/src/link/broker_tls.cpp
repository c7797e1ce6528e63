/*
 * Collects the TLS settings for a broker connection from the URL, the system trust store and files
 * named by environment variables, and judges them in a separate step. Building the settings fails
 * only when a named file cannot be read; malformed PEM text or a bad server name passes through it
 * and is reported by the check, so a caller needs both steps.
 */
#include "link/broker_tls.h"

#include <arpa/inet.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/error.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "crypto/pem.h"
#include "platform/atomic_file.h"

namespace corvane::link {
namespace {

// The file's bytes; an Io error "{label}: {system text}" when it cannot be read.
Result<std::string> read_named_file(const std::string& path, std::string_view label) {
  auto content = platform::read_whole_file(path);
  if (content && *content) return std::move(**content);
  // The reader reports a missing file as success without content; ENOENT gives that case the same
  // error form as other system failures.
  const platform::OsError error = content ? platform::OsError{ENOENT} : content.error();
  return fail(error.to_engine_error(fmt::format("{}: {}", label, error.text())));
}

bool is_dns_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string BrokerTlsConfig::root_certificates() const {
  std::string all = system_roots;
  // Without this line break, the END line of the last system certificate and the BEGIN line of the
  // first extra one would run together, and neither marker would stand on its own line.
  if (!all.empty() && all.back() != '\n') all.push_back('\n');
  all += extra_roots;
  return all;
}

std::string broker_server_name(std::string_view url) {
  std::string_view rest = url.substr(url.substr(0, 8) == "https://" ? 8 : 0);
  rest = rest.substr(0, rest.find('/'));
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close != std::string_view::npos) return std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool is_valid_server_name(std::string_view name) {
  std::string text(name);
  in_addr v4{};
  in6_addr v6{};
  // Addresses are tried first, since the colons of an IPv6 address would fail the label rules
  // below. `inet_pton` needs a terminated string, hence the copy.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1) return true;
  if (name.empty() || name.size() > 253) return false;
  if (name.back() == '.') name.remove_suffix(1);
  std::size_t start = 0;
  // The bound includes the end so that an empty last label is still seen: "a.." loses one dot
  // above, and the empty label after the remaining dot is refused. The name "." is refused
  // likewise.
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_dns_label_char(c)) return false;
    }
    start = end + 1;
  }
  return true;
}

Result<BrokerTlsConfig> broker_tls_config(std::string_view url) {
  BrokerTlsConfig config;
  config.system_roots = crypto::system_trust_store_pem();
  config.server_name = broker_server_name(url);
  if (auto path = env_setting("CORVANE_BROKER_CA")) {
    auto content = read_named_file(*path, "CORVANE_BROKER_CA");
    if (!content) return fail(content.error());
    config.extra_roots = std::move(*content);
  }
  auto certificate_path = env_setting("CORVANE_MTLS_CLIENT_CERT");
  auto key_path = env_setting("CORVANE_MTLS_CLIENT_KEY");
  // The client identity is a pair: with only one variable set, neither file is read and both
  // fields stay empty.
  if (certificate_path && key_path) {
    auto certificate = read_named_file(*certificate_path, "mTLS cert");
    if (!certificate) return fail(certificate.error());
    auto key = read_named_file(*key_path, "mTLS key");
    if (!key) return fail(key.error());
    config.client_certificate = std::move(*certificate);
    config.client_key = std::move(*key);
  }
  return config;
}

// Returns the first problem found as text, or none. System roots are required even when extra
// roots are given.
std::optional<std::string> check_broker_tls_config(const BrokerTlsConfig& config) {
  auto system = crypto::count_pem_certificates(config.system_roots);
  if (!system || *system == 0) return std::string("the system trust store holds no usable certificate");
  if (!config.extra_roots.empty()) {
    auto extra = crypto::count_pem_certificates(config.extra_roots);
    if (!extra) return fmt::format("CORVANE_BROKER_CA: {}", extra.error().message());
    if (*extra == 0) return std::string("CORVANE_BROKER_CA holds no certificate");
  }
  if (config.client_certificate && config.client_key) {
    if (auto problem = crypto::check_pem_identity(*config.client_certificate, *config.client_key)) return problem;
  }
  if (!is_valid_server_name(config.server_name)) {
    return fmt::format("invalid server name \"{}\"", config.server_name);
  }
  return std::nullopt;
}

}  // namespace corvane::link
