/*
 * Encodes bytes three at a time into four characters and decodes through a reverse table and a bit
 * accumulator. The alphabet chosen also decides the padding: the standard one writes and demands
 * it, the URL-safe one does neither.
 */
#include "core/base64.h"

#include <array>

#include <fmt/format.h>

namespace corvane {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view table_for(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
}

// Maps each byte value to its six-bit number, with -1 for bytes outside the alphabet. "=" is one
// of those, so padding must be stripped before the lookup.
std::array<int8_t, 256> reverse_of(std::string_view table) {
  std::array<int8_t, 256> reverse{};
  reverse.fill(-1);
  for (size_t i = 0; i < table.size(); ++i) reverse[static_cast<unsigned char>(table[i])] = static_cast<int8_t>(i);
  return reverse;
}

EngineError invalid(std::string detail) {
  return EngineError::serialization("invalid base64: " + detail);
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  std::string_view table = table_for(alphabet);
  bool pad = alphabet == Base64Alphabet::Standard;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // For example "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += table[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t n = byte(i) << 16;
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  static const auto standard = reverse_of(kStandard);
  static const auto url_safe = reverse_of(kUrlSafe);
  const auto& reverse = alphabet == Base64Alphabet::Standard ? standard : url_safe;

  std::string_view body = text;
  if (alphabet == Base64Alphabet::Standard) {
    if (text.size() % 4 != 0) return fail(invalid(fmt::format("length {} is not a multiple of 4", text.size())));
    size_t padding = 0;
    // At most two "=" are taken off. A third stays in the body and is refused below as an invalid
    // byte.
    while (padding < 2 && body.size() > 0 && body.back() == '=') {
      body.remove_suffix(1);
      ++padding;
    }
  }
  // One character left over carries six bits, too few for a byte. Only unpadded text can get here,
  // since the standard form has already passed the multiple-of-four test.
  if (body.size() % 4 == 1) return fail(invalid(fmt::format("invalid length {}", text.size())));

  std::string out;
  out.reserve(body.size() * 3 / 4);
  uint32_t accumulator = 0;
  int bits = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    int8_t value = reverse[static_cast<unsigned char>(body[i])];
    if (value < 0) return fail(invalid(fmt::format("invalid byte 0x{:02x} at offset {}", static_cast<unsigned char>(body[i]), i)));
    // The accumulator is never cleared: used bits move up and fall off the top of the unsigned
    // word. At most 12 bits are pending at once, so they are not lost.
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  // The leftover bits must be zero, or several texts would decode to the same bytes. "QQ" leaves
  // 0000 and gives "A"; "QR" leaves 0001 and is refused.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    return fail(invalid(fmt::format("non-zero trailing bits at offset {}", body.size() - 1)));
  }
  return out;
}

std::string base64_data_url(std::string_view mime_type, std::string_view bytes) {
  std::string url = "data:";
  url += mime_type;
  url += ";base64,";
  url += base64_encode(bytes);
  return url;
}

}  // namespace corvane
