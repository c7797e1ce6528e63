/*
 * Extracts the host from a URL and writes it in one normal form, after the URL standard's parsing
 * rules, so that different spellings of a host compare equal. url_host cleans the input, reads the
 * scheme, cuts out the authority, drops credentials and port, and hands the rest to a host parser
 * chosen by scheme. Special schemes go through percent-decoding, IDNA and IPv4 detection; others
 * keep an opaque host. Bracketed IPv6 is parsed and written again in both cases. A URL that is
 * malformed or has no host gives nullopt. The functions keep no state.
 */
#include "invocation/targets/url_host.h"

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <unicode/uidna.h>

namespace corvane::invocation::targets {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Call only after is_ascii_hex has accepted c. Setting bit 0x20 lowers a letter's case, so 'F' and
// 'f' both give 15.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Compares exactly, so the scheme must already be in lower case. The answer decides whether a
// backslash counts as a slash and which host parser runs.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// '%' is not in this set because an opaque host keeps its percent escapes as written; the domain
// set below adds it.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Leading and trailing C0 controls and spaces are dropped; tabs and newlines anywhere are removed.
std::string clean_input(std::string_view input) {
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  }
  return out;
}

// Decodes in a single pass, and a '%' without two hex digits after it is copied as it is: "%41%zz"
// gives "A%zz". For "%2541" the result is "%41", whose remaining '%' the domain check then
// refuses.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  // Index of the first piece after "::", or -1 while none has been seen. A second "::" is an
  // error, since the split of zeros between the two would be ambiguous.
  int compress = -1;
  size_t pointer = 0;
  // Gives NUL past the end, so looking one character ahead needs no bounds check at the call.
  auto at = [&](size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const size_t length = input.size();

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (pointer < length) {
    // Eight pieces are already filled and input remains, so writing another would run past the
    // array.
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int digits = 0;
    while (digits < 4 && pointer < length && is_ascii_hex(at(pointer))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++digits;
    }
    if (pointer < length && at(pointer) == '.') {
      if (digits == 0) return std::nullopt;
      // The digits just read as hex were really the first decimal number of an embedded IPv4
      // address, so step back and read them again in base 10.
      pointer -= static_cast<size_t>(digits);
      // The IPv4 tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (pointer < length) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (pointer < length && is_ascii_digit(at(pointer))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A second digit after a leading zero is refused: "0" is fine, "01" is not.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two decimal numbers share one 16-bit piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8.
        // The index moves on after the second and fourth number.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (pointer < length && at(pointer) == ':') {
      ++pointer;
      // A single colon must be followed by something, so "1:2:" fails. A closing "::" gets through
      // because its second colon is handled at the top of the loop.
      if (pointer >= length) return std::nullopt;
    } else if (pointer < length) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces after "::" to the end, leaving zeros in the gap. For "1::2", compress is 2
  // and piece_index 3, so one swap exchanges slots 2 and 7 and gives 1:0:0:0:0:0:0:2. Without "::"
  // all eight pieces must have been written.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1;
  // Starting at 1 with a strict comparison keeps a lone zero piece from being shortened and lets
  // the first of two equal runs win.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (i == best_start) {
      // A piece before the run has already written its own colon, so only one more is needed:
      // 1:0:0:0:0:0:0:2 comes out as "[1::2]". At index 0 both colons are written here.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- IPv4 ----

// One part of an IPv4 host: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" gets this far with nothing left, and it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      // A digit outside the radix makes the whole part invalid, as with the 8 in "08", which is
      // read as octal.
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFF'FFFFull * 256) value = 0xFFFF'FFFFull * 256;  // saturate: already out of range
  }
  return value;
}

// The result has at least one part, even for empty text, so callers may use back() without a
// check. "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a domain must be read as IPv4, looking only at the last label and allowing one
// trailing dot. "foo.1" therefore goes to parse_ipv4 and fails there instead of passing as a name.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_ascii_hex(c)) return false;
    }
    return true;
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Only the last number may exceed 255, because it alone can cover several bytes.
    if (numbers[i] > 255) return std::nullopt;
  }
  const size_t count = numbers.size();
  // The last number fills the bytes the others leave. With two parts it has three bytes, so it
  // must be below 1 << 24; with four parts, below 256.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  // Earlier numbers go in from the top byte down: "127.1" gives 1 + (127 << 24), which is written
  // as 127.0.0.1.
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 0xFF, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF, ipv4 & 0xFF);
}

// ---- domains ----

// UTS #46 processing as the URL standard asks: non-transitional, bidi and joiner checks on,
// STD3 rules, hyphen checks and DNS length checks off.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the length it needs. The status must be reset before the second
    // call, as ICU functions do nothing when handed a failure status.
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<size_t>(length), '\0');
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  uidna_close(idna);
  // ICU reports these length and hyphen errors whatever the options, so they are masked out; other
  // errors still refuse the domain.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  if (out.empty()) return std::nullopt;
  return out;
}

// The order matters. Decoding comes first so IDNA sees the real characters; the forbidden check
// runs on the result, so a slash written as "%2F" is caught; and number detection comes last
// because IDNA maps characters such as full-width digits to ASCII.
std::optional<std::string> parse_special_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// No decoding, case change or IPv4 detection happens here. Controls and non-ASCII bytes are
// escaped one by one, so a UTF-8 "é" becomes "%C3%A9".
std::optional<std::string> parse_opaque_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  std::string out;
  for (unsigned char c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    if (c <= 0x1F || c > 0x7E) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Splits an authority into its host (credentials and port removed) or fails on a bad port.
std::optional<std::string_view> authority_host(std::string_view authority) {
  // The last '@' ends the credentials, so in "a@b@c" the host is "c".
  const size_t at = authority.rfind('@');
  std::string_view host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  bool inside_brackets = false;
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < host_and_port.size(); ++i) {
    const char c = host_and_port[i];
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    // Colons inside brackets belong to an IPv6 address: in "[::1]:80" only the one after ']'
    // starts the port.
    if (c == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return host_and_port;
  const std::string_view port = host_and_port.substr(colon + 1);
  std::uint32_t value = 0;
  for (char c : port) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value from overflowing however long the port is. An empty
    // port, as in "host:", is accepted.
    if (value > 65535) return std::nullopt;
  }
  return host_and_port.substr(0, colon);
}

// The authority runs to the first slash, '?' or '#'. A backslash ends it only for special schemes;
// elsewhere it stays in the text and the opaque parser refuses it.
std::string_view take_authority(std::string_view rest, bool special) {
  size_t end = 0;
  while (end < rest.size()) {
    const char c = rest[end];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    ++end;
  }
  return rest.substr(0, end);
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

}  // namespace

std::optional<std::string> url_host(std::string_view url) {
  const std::string input = clean_input(url);
  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < input.size() && (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) ||
                                  input[colon] == '+' || input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;
  std::string scheme = input.substr(0, colon);
  // Schemes ignore case, and the comparisons below expect lower case, so "HTTPS" is lowered first.
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special_scheme(scheme);

  if (scheme == "file") {
    // Unlike the other special schemes, a file URL must have two slashes before its host;
    // "file:/x" has only a path.
    if (rest.size() < 2 || !is_slash(rest[0], true) || !is_slash(rest[1], true)) return std::nullopt;
    const std::string_view host_text = take_authority(rest.substr(2), true);
    // A Windows drive letter ("file://C:/x") is a path, not a host.
    if (host_text.size() == 2 && is_ascii_alpha(host_text[0]) && (host_text[1] == ':' || host_text[1] == '|')) {
      return std::nullopt;
    }
    if (host_text.empty()) return std::nullopt;
    auto host = parse_special_host(host_text);
    // "localhost" in a file URL means this machine, so it counts as no host. The test follows
    // normalisation, so "LOCALHOST" matches too.
    if (!host || *host == "localhost") return std::nullopt;
    return host;
  }

  if (special) {
    // Special schemes take any run of slashes and backslashes before the authority.
    while (!rest.empty() && is_slash(rest.front(), true)) rest.remove_prefix(1);
  } else {
    // Without "//" there is no authority, so "mailto:a@b" has no host.
    if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/') return std::nullopt;
    rest.remove_prefix(2);
  }
  auto host_text = authority_host(take_authority(rest, special));
  if (!host_text) return std::nullopt;
  // Catches an authority with only credentials or a port, such as "user@" or ":80".
  if (host_text->empty()) return std::nullopt;
  return special ? parse_special_host(*host_text) : parse_opaque_host(*host_text);
}

}  // namespace corvane::invocation::targets
