#pragma once
// The TLS settings of an https broker link: the system trust store plus the roots of
// `CORVANE_BROKER_CA`, the server name taken from the URL, and a client identity from
// `CORVANE_MTLS_CLIENT_CERT` and `CORVANE_MTLS_CLIENT_KEY` only when both are set and not
// empty. The variables are read at every call, never cached. Safe from any thread. The
// settings hold only public material and the client key; never log them.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::link {

struct BrokerTlsConfig {
  std::string system_roots;  // PEM text of the system trust store (may be empty or malformed)
  std::string extra_roots;   // PEM text of `CORVANE_BROKER_CA`, when set
  std::string server_name;
  std::optional<std::string> client_certificate;  // PEM chain
  std::optional<std::string> client_key;          // PEM private key

  // The system roots followed by the extra roots.
  std::string root_certificates() const;
};

// Reads what the settings need. Io errors: "CORVANE_BROKER_CA: {}", "mTLS cert: {}",
// "mTLS key: {}" with the system's reason. The content is not checked here.
Result<BrokerTlsConfig> broker_tls_config(std::string_view url);

// What a TLS client would refuse when the settings are applied: a system store without any
// certificate, malformed PEM, a key that is not the certificate's, a server name that is
// neither a DNS name nor an IP address. None when they can be used.
std::optional<std::string> check_broker_tls_config(const BrokerTlsConfig& config);

// The rule for the server name: the URL text after "https://", cut at the first "/", then at
// the first ":" (an IPv6 literal in brackets gives the address inside them).
std::string broker_server_name(std::string_view url);

bool is_valid_server_name(std::string_view name);

}  // namespace corvane::link
