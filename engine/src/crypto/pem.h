#pragma once
// Checks on PEM texts (certificates and private keys) and the operating system's trust
// store, for clients that hand PEM to a TLS library which would only complain at the
// handshake. Pure functions over their arguments (the trust store read aside), safe from any
// thread; no OpenSSL type leaves the .cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::crypto {

// How many X.509 certificates the PEM text holds; a Validation error with the parser's reason
// when a certificate block does not parse. Blocks of other kinds are skipped.
Result<std::size_t> count_pem_certificates(std::string_view pem);

// None when `key_pem` holds a private key that belongs to the first certificate of
// `certificate_pem`; otherwise what is wrong.
std::optional<std::string> check_pem_identity(std::string_view certificate_pem, std::string_view key_pem);

// The PEM text of the system trust store: the file named by `SSL_CERT_FILE` when that is
// set and not empty, else OpenSSL's default certificate file. Empty when it cannot be read.
std::string system_trust_store_pem();

}  // namespace corvane::crypto
