/*
 * Splits URL text into a Url from left to right, and resolves a reference by building one absolute
 * text and parsing that. parse_url cleans the input, takes the scheme, cuts out the authority for
 * parse_authority and leaves the remainder to split_path_query_fragment. The table entry found for
 * the scheme travels along as a pointer, and null selects the looser rules for other schemes.
 * Hosts of special schemes pass through percent-decoding, domain mapping and the IPv4 parser in
 * that order, so different spellings of one address end as the same text.
 */
#include "net_guard/url.h"

#include <unicode/uidna.h>

#include <vector>

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::net_guard {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

constexpr SpecialScheme kSpecialSchemes[] = {
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", std::nullopt},
};

// Compares exactly, so the scheme must be lower case already, as parse_url stores it. The result
// points into the constant table and stays valid for the whole run.
const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

EngineError parse_error(std::string_view message) { return EngineError::validation(std::string(message)); }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything but a hex digit. parse_ipv4_number uses it for octal and decimal too, by
// comparing the result with the radix.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// A "%" without two hex digits after it stays as written. Decoding runs once: "%2541" gives "%41",
// whose "%" parse_host then rejects.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the set for opaque hosts: a "%" left over after decoding is refused, as are the
// remaining controls and DEL.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// UTS #46 ToASCII with the standard's settings: no hyphen checks, no DNS length checks.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  bool punycode = domain.find("xn--") != std::string::npos || domain.find("XN--") != std::string::npos;
  if (ascii && !punycode) return to_lower_ascii(domain);
  // Percent-decoding can yield any bytes, such as a lone 0xFF from "%FF", so they are checked
  // before ICU reads them.
  if (!is_valid_utf8(domain)) return fail(parse_error("invalid international domain name"));

  // Opened on first use and kept for the process; other threads wait while one initialises it. A
  // failed open is remembered as null, so later calls fail too instead of trying again.
  static UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  if (!idna) return fail(parse_error("invalid international domain name"));
  // ICU reports these in info.errors, not in status. Masking them lets through empty labels,
  // over-long names and misplaced hyphens; any other bit still fails the name.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Punycode can lengthen a name, hence the extra room. If it were still too small, ICU would
  // report an overflow in status and the name would be refused, not cut short.
  std::string out(domain.size() * 4 + 64, '\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length < 0) {
    return fail(parse_error("invalid international domain name"));
  }
  out.resize(static_cast<size_t>(length));
  return out;
}

// One part of a numeric IPv4 host: "0x" hexadecimal, a leading "0" octal, else decimal.
// Values are saturated, which is enough to tell "too large".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part comes from two dots in a row, as in "1..2", and is no number. A bare "0x" is
  // one, with the value 0.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // A single "0" does not get here and stays decimal; "010" leaves "10" to be read in base 8,
    // which is 8.
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Growth stops once the value passes 2^40. The largest step before that gives 2^40 * 16 + 15,
    // well inside 64 bits, and a stopped value still exceeds the limits in parse_ipv4_host, which
    // are at most 2^32.
    value = value > (std::uint64_t{1} << 40) ? value : value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Returns at least one part, so callers may use back() unchecked: "1.2." gives "1", "2" and "",
// and an empty host gives one empty part. The parts are views into host, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Judges by the last part, after dropping one trailing dot: "1.2.3.4." and "foo.0x1" count,
// "1.2.3.com" does not. "09" counts although it is no valid octal number, so parse_ipv4_host
// reports an error for it rather than passing it on as a domain.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && parse_ipv4_number(last);
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail(parse_error("invalid IPv6 address"));
    auto address = IpAddress::parse(input.substr(1, input.size() - 2));
    // A dotted quad between brackets is refused. to_string then gives equal addresses one
    // spelling.
    if (!address || address->is_v4) return fail(parse_error("invalid IPv6 address"));
    return "[" + address->to_string() + "]";
  }
  if (!special) {
    // An opaque host: kept as written, with controls and non-ASCII bytes percent-encoded.
    std::string out;
    for (unsigned char c : input) {
      if (is_forbidden_host_char(c)) return fail(parse_error("invalid domain character"));
      if (c <= 0x1f || c > 0x7e) {
        out += fmt::format("%{:02X}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return fail(ascii.error());
  // Checked after the mapping, because an input that is not empty can map to nothing, such as a
  // lone soft hyphen.
  if (ascii->empty()) return fail(parse_error("empty host"));
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_char(c)) return fail(parse_error("invalid domain character"));
  }
  auto ipv4 = parse_ipv4_host(*ascii);
  if (!ipv4) return fail(ipv4.error());
  if (*ipv4) return (*ipv4)->to_string();
  return std::move(*ascii);
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view text, const SpecialScheme* special) {
  // "host:" with nothing after the colon means the same as "host".
  if (text.empty()) return std::optional<std::uint16_t>();
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return fail(parse_error("invalid port number"));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so value is at most 65535 * 10 + 9 before the test and cannot wrap,
    // however long the text is.
    if (value > 65535) return fail(parse_error("invalid port number"));
  }
  auto port = static_cast<std::uint16_t>(value);
  if (special && special->default_port == port) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(port);
}

// Expects a url whose host_kind is still None; the branch for an empty host leaves that value in
// place for file.
Result<void> parse_authority(std::string_view authority, Url& url, const SpecialScheme* special) {
  // The last "@" ends the credentials: "a@b@h" has the user name "a@b" and the host "h".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    size_t colon = userinfo.find(':');
    // The first colon splits the pair, so "u:p:q" gives the password "p:q". Without a colon, npos
    // makes substr take the whole text.
    url.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
  }
  std::string_view host_text = authority;
  std::string_view port_text;
  bool has_port = false;
  // An IPv6 host holds colons itself, so the port is looked for only after the closing bracket.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(parse_error("invalid IPv6 address"));
    host_text = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail(parse_error("invalid port number"));
      port_text = rest.substr(1);
      has_port = true;
    }
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host_text = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    has_port = true;
  }

  bool is_file = special && special->name == "file";
  if (host_text.empty()) {
    if (special && !is_file) return fail(parse_error("empty host"));
    if (has_port || !url.username.empty() || !url.password.empty()) return fail(parse_error("empty host"));
    if (!is_file) url.host_kind = HostKind::Opaque;  // "scheme://" with an empty host
    return {};
  }
  auto host = parse_host(host_text, special != nullptr);
  if (!host) return fail(host.error());
  url.host = std::move(*host);
  if (url.host.front() == '[') {
    url.host_kind = HostKind::Ipv6;
    url.ip = IpAddress::parse(url.host.substr(1, url.host.size() - 2));
  } else if (special && (url.ip = IpAddress::parse(url.host))) {
    url.host_kind = HostKind::Ipv4;
  } else {
    url.host_kind = special ? HostKind::Domain : HostKind::Opaque;
  }
  if (is_file && url.host == "localhost") {
    url.host.clear();
    url.host_kind = HostKind::None;
  }
  auto port = parse_port(port_text, special);
  if (!port) return fail(port.error());
  url.port = *port;
  return {};
}

// The percent-encode sets of the URL standard: controls, space and non-ASCII bytes always, then
// the characters each part may not hold as written.
enum class UrlPart { Path, OpaquePath, Query, SpecialQuery, Fragment };

// "%" is in none of the sets, so existing escapes pass through and encoding a text twice changes
// nothing more. resolve_url depends on this when it parses the base's encoded path again.
bool needs_percent_encoding(unsigned char c, UrlPart part) {
  if (c < 0x20 || c > 0x7E) return true;
  if (part == UrlPart::OpaquePath) return false;
  switch (c) {
    case ' ': case '"': case '<': case '>': return true;
    case '`': return part == UrlPart::Path || part == UrlPart::Fragment;
    case '#': return part != UrlPart::Fragment;
    case '?': case '{': case '}': return part == UrlPart::Path;
    case '\'': return part == UrlPart::SpecialQuery;
    default: return false;
  }
}

std::string percent_encode(std::string_view text, UrlPart part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Plain char may be negative for non-ASCII bytes, which would break both the range test and
    // the table index. Byte 0xE9 becomes "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if (needs_percent_encoding(byte, part)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Needs the host already set in url, since has_host() helps to choose the path's encoding.
void split_path_query_fragment(std::string_view rest, Url& url, bool special) {
  // The fragment is cut first because it may hold a "?": "/a#b?c" has the fragment "b?c" and no
  // query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), UrlPart::Fragment);
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    // A bare "?" stores an empty query rather than none, so href() writes the "?" back.
    url.query = percent_encode(rest.substr(question + 1), special ? UrlPart::SpecialQuery : UrlPart::Query);
    rest = rest.substr(0, question);
  }
  // "mailto:a b" and the like: a path that is no list of segments keeps all but controls.
  const bool opaque = !special && !url.has_host() && !rest.starts_with('/');
  url.path = percent_encode(rest, opaque ? UrlPart::OpaquePath : UrlPart::Path);
  if (special) {
    // Runs on the path alone, so backslashes in the query and fragment stay. remove_dot_segments
    // can then split at "/" only.
    for (char& c : url.path) {
      if (c == '\\') c = '/';
    }
    if (url.path.empty()) url.path = "/";
  }
}

// The encoded spelling counts as a dot because parse_url leaves "%2e" undecoded in the path.
bool is_dot_segment(std::string_view segment) { return segment == "." || to_lower_ascii(segment) == "%2e"; }

bool is_double_dot_segment(std::string_view segment) {
  std::string lower = to_lower_ascii(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A special URL's path ("/…") without its "." and ".." segments; a dot segment at the end
// leaves a trailing "/".
std::string remove_dot_segments(std::string_view path) {
  // Serves as a stack of views into path. ".." pops the latest segment and does nothing on an
  // empty stack, so it cannot climb above the root: "/a/b/../c" gives "/a/c", and "/../x" gives
  // "/x".
  std::vector<std::string_view> kept;
  std::string_view rest = path.substr(path.starts_with('/') ? 1 : 0);
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot_segment(segment)) {
      if (!kept.empty()) kept.pop_back();
      // The empty segment yields the trailing slash: "/a/b/.." pops b and ends as "/a/".
      if (last) kept.push_back("");
    } else if (is_dot_segment(segment)) {
      if (last) kept.push_back("");
    } else {
      // Empty segments are kept as well, so "/a//b" stays unchanged.
      kept.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (auto segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

// The scheme of a reference that begins with one ("http:…"), lower-cased; none otherwise.
std::optional<std::string> reference_scheme(std::string_view text) {
  size_t colon = text.find(':');
  // The tests keep relative references apart from schemes: "1:x" fails on its first character, and
  // "a/b:c" fails in the loop because of its "/".
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return to_lower_ascii(text.substr(0, colon));
}

// The base's "scheme://userinfo@host:port" part.
std::string origin_part(const Url& base) {
  // Clears the tail of a copy and lets href() write the rest, so the prefix is spelled as in the
  // base itself.
  Url origin = base;
  origin.path.clear();
  origin.query.reset();
  origin.fragment.reset();
  return origin.href();
}

}  // namespace

bool Url::is_special() const { return special_scheme(scheme) != nullptr; }

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port) return port;
  const SpecialScheme* special = special_scheme(scheme);
  // Empty for file and for schemes outside the table, where no port can be assumed.
  return special ? special->default_port : std::nullopt;
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_known_default() == b.port_or_known_default();
}

std::string Url::host_for_connect() const {
  if (host_kind == HostKind::Ipv6) return host.substr(1, host.size() - 2);
  return host;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (has_host() || scheme == "file") {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += fmt::format(":{}", *port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<std::optional<IpAddress>> parse_ipv4_host(std::string_view host) {
  if (!ends_in_a_number(host)) return std::optional<IpAddress>();
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(parse_error("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(parse_error("invalid IPv4 address"));
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(parse_error("invalid IPv4 address"));
  }
  // The last number may fill all the bytes the earlier ones leave: with four parts the limit is
  // 2^8, with two 2^24, with one 2^32. There are one to four parts here, so the shift stays
  // between 8 and 32.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(parse_error("invalid IPv4 address"));
  std::uint64_t value = numbers.back();
  // Puts the earlier parts into the top bytes: "192.168.257" adds 192 << 24 and 168 << 16 to 257,
  // which gives 192.168.1.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return std::optional<IpAddress>(IpAddress::v4({static_cast<std::uint8_t>(value >> 24),
                                                 static_cast<std::uint8_t>(value >> 16),
                                                 static_cast<std::uint8_t>(value >> 8),
                                                 static_cast<std::uint8_t>(value)}));
}

Result<Url> parse_url(std::string_view text) {
  // Owns the cleaned text that rest and the views cut from it point into, so it must live until
  // the fields of url are filled.
  std::string input = clean_input(text);
  std::string_view rest = input;
  size_t colon = rest.find(':');
  // No base is at hand here, so a text without a scheme is an error. resolve_url puts the base's
  // scheme in front of relative references before it calls this.
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(rest[0])) {
    return fail(parse_error("relative URL without a base"));
  }
  for (char c : rest.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return fail(parse_error("relative URL without a base"));
    }
  }
  Url url;
  url.scheme = to_lower_ascii(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  const SpecialScheme* special = special_scheme(url.scheme);

  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  // File and non-special schemes need two slashes for an authority: "file:/x" and "mailto:a" have
  // none. A backslash counts as a slash only with a special scheme.
  bool has_authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
  if (special && special->name != "file") {
    // Special URLs take their authority after any run of slashes, even none.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (has_authority) {
    rest.remove_prefix(2);
  }
  if (has_authority) {
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    // "file://C:/x": a Windows drive letter where the host would be begins the path.
    const std::string_view authority = rest.substr(0, end);
    if (special && special->name == "file" && authority.size() == 2 && is_ascii_alpha(authority[0]) &&
        (authority[1] == ':' || authority[1] == '|')) {
      // rest still starts with the drive letter, so "C:/x" becomes the path "/C:/x" and the URL
      // has no host. Without this branch the colon would be taken for the start of a port.
      split_path_query_fragment("/" + std::string(rest), url, true);
      return url;
    }
    if (auto parsed = parse_authority(rest.substr(0, end), url, special); !parsed) return fail(parsed.error());
    rest.remove_prefix(end);
  }
  split_path_query_fragment(rest, url, special != nullptr);
  return url;
}

Result<Url> resolve_url(const Url& base, std::string_view reference) {
  std::string input = clean_input(reference);
  std::string_view rest = input;
  auto scheme = reference_scheme(rest);
  if (scheme && (*scheme != base.scheme || !base.is_special())) {
    auto absolute = parse_url(rest);
    if (absolute && absolute->is_special()) absolute->path = remove_dot_segments(absolute->path);
    return absolute;
  }
  // "http:x" against an http base is relative to it, as browsers read it.
  if (scheme) rest.remove_prefix(scheme->size() + 1);
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  std::string absolute;
  // Over a special base, backslashes count here as they do in parse_url, so "/\h" names a new host
  // and is not taken for a path on the base.
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    absolute = base.scheme + ":" + std::string(rest);
  } else if (!rest.empty() && is_slash(rest[0])) {
    absolute = origin_part(base) + std::string(rest);
  } else {
    std::string path_query = base.path;
    // An empty reference or a fragment keeps the base's path and query, "?q" keeps the path, and
    // other text replaces what follows the last "/": "/a/b" with "c" gives "/a/c". The base's
    // fragment is not carried over.
    if (rest.empty() || rest[0] == '#') {
      if (base.query) path_query += "?" + *base.query;
    } else if (rest[0] != '?') {
      path_query.erase(path_query.rfind('/') == std::string::npos ? 0 : path_query.rfind('/') + 1);
      if (path_query.empty()) path_query = "/";
    }
    absolute = origin_part(base) + path_query + std::string(rest);
  }
  auto resolved = parse_url(absolute);
  // Done after the parse, when the query is split off and backslashes in the path are "/", so a
  // ".." in the query stays.
  if (resolved && resolved->is_special()) resolved->path = remove_dot_segments(resolved->path);
  return resolved;
}

std::optional<std::string_view> after_web_scheme(std::string_view text) {
  // Neither prefix begins the other, so their order does not matter.
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (text.starts_with(scheme)) return text.substr(scheme.size());
  }
  return std::nullopt;
}

std::string redact_url_userinfo(std::string_view url) {
  auto scheme_end = url.find("://");
  std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  auto at = url.substr(authority_start, authority_end - authority_start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

}  // namespace corvane::net_guard
