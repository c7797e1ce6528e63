/*
 * Decodes data URLs into bytes or text. parse_data_url splits the URL at its first comma, and the
 * header before it selects the decoder: strict base64, or percent-decoding followed by UTF-8
 * repair. The base64 decoder checks symbols, length and padding before it produces output, and the
 * unused trailing bits afterwards. Faults come back as failure results with a message.
 */
#include "attachments/data_url.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "core/utf8_repair.h"

namespace corvane::attachments {

namespace {

constexpr std::string_view kPrefix = "data:";

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Never fails: a "%" without two hex digits after it is copied as it stands, so "%41%4" gives
// "A%4". A "+" stays a plus.
std::string percent_decode(std::string_view payload) {
  std::string out;
  out.reserve(payload.size());
  for (size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '%' && i + 2 < payload.size()) {
      const int high = hex_value(payload[i + 1]);
      const int low = hex_value(payload[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(payload[i]);
  }
  return out;
}

bool header_says_base64(std::string_view header) {
  size_t start = 0;
  while (true) {
    const size_t end = header.find(';', start);
    // Pieces are compared whole and untrimmed, so "text/plain;BASE64" matches but "text/plain;
    // base64" does not.
    const std::string_view piece = header.substr(start, end == std::string_view::npos ? end : end - start);
    if (to_lower_ascii(piece) == "base64") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

ExtractResult decode_base64_strict(std::string_view text) {
  // Symbols up to the first "=", each checked against the alphabet.
  size_t symbols = 0;
  while (symbols < text.size() && text[symbols] != '=') {
    const auto c = static_cast<unsigned char>(text[symbols]);
    if (base64_value(c) < 0) return extract_failure(fmt::format("Invalid symbol {}, offset {}.", c, symbols));
    ++symbols;
  }
  // One symbol beyond a group of four carries only 6 bits, too few for a byte.
  if (symbols % 4 == 1) return extract_failure(fmt::format("Invalid input length: {}", symbols));
  // Two leftover symbols need two "=", three need one and a full group none; the outer modulo
  // turns 4 into 0 for the full group.
  const size_t padding_needed = (4 - symbols % 4) % 4;
  for (size_t i = symbols; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Rejects anything but "=" after the first "=", and surplus padding: in "TQ===" the third "="
    // is reported as symbol 61, offset 4.
    if (c != '=' || i - symbols >= padding_needed) {
      return extract_failure(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
  }
  if (text.size() - symbols != padding_needed) return extract_failure("Invalid padding");

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    // For "TQ==" the values 19 and 16 give 19 * 64 + 16 = 1232 in 12 bits; the top 8 are 77, "M",
    // and 4 zero bits remain. Bits already written drift out at the top of the accumulator without
    // harm, since only the low ones are read.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(base64_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  // Bits left over by the last symbol must be zero, so every byte string has one text.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    // "TR==" ends here: its last symbol is 17, which leaves 1 in the 4 spare bits.
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    return extract_failure(fmt::format("Invalid last symbol {}, offset {}.", last, symbols - 1));
  }
  return out;
}

ExtractResult parse_data_url(std::string_view url) {
  if (url.substr(0, kPrefix.size()) != kPrefix) return extract_failure("not a data URL");
  const std::string_view rest = url.substr(kPrefix.size());
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return extract_failure("missing comma in data URL");
  const std::string_view header = rest.substr(0, comma);
  const std::string_view payload = rest.substr(comma + 1);
  if (header_says_base64(header)) {
    auto bytes = decode_base64_strict(payload);
    if (!bytes) return extract_failure("base64 decode: " + bytes.error());
    // Decoded bytes are returned unrepaired, since they may be a binary file; only the
    // percent-decoded branch is made valid UTF-8.
    return bytes;
  }
  return to_utf8_lossy(percent_decode(payload));
}

}  // namespace corvane::attachments
