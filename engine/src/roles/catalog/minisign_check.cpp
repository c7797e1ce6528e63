/*
 * Checks a signature in stages, from finding its line, through decoding and the key id, to the
 * Ed25519 check, and returns the first problem met. The fixed blob size is settled early because
 * the later slicing depends on it.
 */
#include "roles/catalog/minisign_check.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/unicode_text.h"
#include "crypto/primitives.h"

namespace corvane::roles {
namespace {

// 2 algorithm bytes, 8 key id bytes and 64 signature bytes: 2 + 8 + 64 = 74. The signature
// therefore starts at offset 10.
constexpr std::size_t kBlobBytes = 74;
constexpr std::size_t kKeyIdOffset = 2;
constexpr std::size_t kSignatureOffset = kKeyIdOffset + kMinisignKeyIdBytes;

bool is_comment(std::string_view line) {
  return line.empty() || line.starts_with("untrusted comment:") || line.starts_with("trusted comment:");
}

// The first line that is not a comment, trimmed; lines end at "\n", a "\r" before it dropped.
std::optional<std::string_view> signature_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a further line feed the rest becomes empty, which ends the loop after this last
    // line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    if (!is_comment(line)) return line;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> verify_minisign(std::string_view message, std::string_view signature_text,
                                           std::string_view public_key, std::string_view key_id) {
  const auto line = signature_line(signature_text);
  if (!line) return std::string("no signature line");
  auto blob = base64_decode(*line);
  if (!blob) return fmt::format("base64: {}", blob.error().message());
  // Beyond this check the slices below, and `algorithm[0]` and `algorithm[1]`, are within bounds.
  if (blob->size() != kBlobBytes) return fmt::format("signature blob is {} bytes, expected {}", blob->size(), kBlobBytes);
  const std::string_view bytes = *blob;
  // Compared before any cryptography, so a signature made with another key gets its own message
  // instead of a plain verify failure.
  if (bytes.substr(kKeyIdOffset, kMinisignKeyIdBytes) != key_id) {
    return std::string("signature key id does not match the baked key");
  }
  if (auto problem = crypto::ed25519_public_key_problem(public_key)) return fmt::format("pubkey decode: {}", *problem);
  const std::string_view signature = bytes.substr(kSignatureOffset);
  const std::string_view algorithm = bytes.substr(0, 2);
  if (algorithm == "ED") {
    // The signed message here is the 64-byte digest, not the pack itself.
    if (crypto::ed25519_verify(crypto::blake2b512(message), signature, public_key)) return std::nullopt;
    return std::string("Ed25519 verify failed (prehashed)");
  }
  if (algorithm == "Ed") {
    if (crypto::ed25519_verify(message, signature, public_key)) return std::nullopt;
    return std::string("Ed25519 verify failed (pure)");
  }
  return fmt::format("unknown minisign algorithm [{}, {}]", static_cast<unsigned char>(algorithm[0]),
                     static_cast<unsigned char>(algorithm[1]));
}

}  // namespace corvane::roles
