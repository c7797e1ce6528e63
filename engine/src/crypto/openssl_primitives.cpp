// The OpenSSL side of the primitives: HKDF and AES-256-GCM.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdlib>
#include <memory>

#include "crypto/primitives.h"

namespace corvane::crypto {
namespace {

struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxDeleter {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

void* param_bytes(std::string_view bytes) { return const_cast<char*>(bytes.data()); }

unsigned char* out_bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
const unsigned char* in_bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

SecretBytes hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, size_t length) {
  static const std::string kZeroSalt(32, '\0');
  if (salt.empty()) salt = kZeroSalt;
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  // A key that cannot be derived must never degrade into a predictable one; HKDF with
  // SHA-256 is always present in OpenSSL 3, so a failure here is a broken installation.
  if (!ctx) std::abort();
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, param_bytes(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, param_bytes(ikm), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, param_bytes(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) std::abort();
  return out;
}

std::optional<std::string> aes256gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
  if (key.size() != 32 || nonce.size() != kGcmNonceBytes || plaintext.size() > (size_t{1} << 31)) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, in_bytes(key), in_bytes(nonce)) != 1) {
    return std::nullopt;
  }
  std::string out(plaintext.size() + kAeadTagBytes, '\0');
  int written = 0;
  int final_written = 0;
  if (EVP_EncryptUpdate(ctx.get(), out_bytes(out), &written, in_bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out_bytes(out) + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAeadTagBytes, out_bytes(out) + written + final_written) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(written + final_written) + kAeadTagBytes);
  return out;
}

std::optional<std::string> aes256gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed) {
  if (key.size() != 32 || nonce.size() != kGcmNonceBytes || sealed.size() < kAeadTagBytes ||
      sealed.size() > (size_t{1} << 31)) {
    return std::nullopt;
  }
  std::string_view ciphertext = sealed.substr(0, sealed.size() - kAeadTagBytes);
  std::string tag(sealed.substr(ciphertext.size()));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, in_bytes(key), in_bytes(nonce)) != 1) {
    return std::nullopt;
  }
  std::string out(ciphertext.size(), '\0');
  int written = 0;
  int final_written = 0;
  if (EVP_DecryptUpdate(ctx.get(), out_bytes(out), &written, in_bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAeadTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out_bytes(out) + written, &final_written) != 1) {
    wipe_string(out);
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(written + final_written));
  return out;
}

}  // namespace corvane::crypto
