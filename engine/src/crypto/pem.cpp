// The OpenSSL side of the PEM checks.
#include "crypto/pem.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "core/seams.h"
#include "platform/atomic_file.h"

namespace corvane::crypto {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;
using Certificate = std::unique_ptr<X509, X509Deleter>;
using PrivateKey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Bio memory_bio(std::string_view text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

// The reason of the oldest queued OpenSSL error, and an empty queue afterwards.
std::string take_openssl_error(std::string_view fallback) {
  unsigned long code = ERR_peek_error();
  std::string reason;
  if (code != 0) {
    const char* text = ERR_reason_error_string(code);
    reason = text != nullptr ? text : "unknown error";
  } else {
    reason = fallback;
  }
  ERR_clear_error();
  return reason;
}

// True when the queued error only says that no further PEM block was found.
bool at_end_of_pem() {
  unsigned long code = ERR_peek_last_error();
  return code == 0 || (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE);
}

}  // namespace

Result<std::size_t> count_pem_certificates(std::string_view pem) {
  ERR_clear_error();
  Bio bio = memory_bio(pem);
  if (!bio) return fail(EngineError::internal("out of memory"));
  std::size_t count = 0;
  while (Certificate certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) ++count;
  if (!at_end_of_pem()) return fail(EngineError::validation(take_openssl_error("invalid certificate")));
  ERR_clear_error();
  return count;
}

std::optional<std::string> check_pem_identity(std::string_view certificate_pem, std::string_view key_pem) {
  ERR_clear_error();
  Bio certificate_bio = memory_bio(certificate_pem);
  Bio key_bio = memory_bio(key_pem);
  if (!certificate_bio || !key_bio) return std::string("out of memory");
  Certificate certificate(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) return "client certificate: " + take_openssl_error("no certificate found");
  // An empty passphrase callback result keeps OpenSSL from prompting on the terminal.
  auto no_passphrase = [](char*, int, int, void*) -> int { return 0; };
  PrivateKey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_passphrase, nullptr));
  if (!key) return "client key: " + take_openssl_error("no private key found");
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    take_openssl_error("");
    return std::string("client key does not match the client certificate");
  }
  return std::nullopt;
}

std::string system_trust_store_pem() {
  std::string path = X509_get_default_cert_file();
  if (auto named = env_get(X509_get_default_cert_file_env()); named && !named->empty()) path = *named;
  auto content = platform::read_file_if_exists(path);
  if (!content || !*content) return {};
  return std::move(**content);
}

}  // namespace corvane::crypto
