#include "net_guard/url.h"

#include <gtest/gtest.h>

namespace corvane::net_guard {
namespace {

TEST(UrlTest, ParsesHostsAsTheUrlStandardDoes) {
  struct Row {
    std::string input, scheme, host;
    HostKind kind;
    std::optional<std::uint16_t> port;
    std::string path;
  } rows[] = {
      {"https://Example.COM/a/b?q#f", "https", "example.com", HostKind::Domain, std::nullopt, "/a/b"},
      {"HTTP://LOCALHOST./", "http", "localhost.", HostKind::Domain, std::nullopt, "/"},
      {"http://example.com:80", "http", "example.com", HostKind::Domain, std::nullopt, "/"},
      {"https://example.com:8443/x", "https", "example.com", HostKind::Domain, 8443, "/x"},
      {"http://2130706433/", "http", "127.0.0.1", HostKind::Ipv4, std::nullopt, "/"},
      {"http://0x7f.1/", "http", "127.0.0.1", HostKind::Ipv4, std::nullopt, "/"},
      {"http://0177.0.0.01/", "http", "127.0.0.1", HostKind::Ipv4, std::nullopt, "/"},
      {"http://0xA9FEA9FE/", "http", "169.254.169.254", HostKind::Ipv4, std::nullopt, "/"},
      {"http://10.1/", "http", "10.0.0.1", HostKind::Ipv4, std::nullopt, "/"},
      {"http://1.2.3.4./", "http", "1.2.3.4", HostKind::Ipv4, std::nullopt, "/"},
      {"http://[::FFFF:127.0.0.1]:8080/", "http", "[::ffff:127.0.0.1]", HostKind::Ipv6, 8080, "/"},
      {"http://user:pw@evil.test@10.0.0.1/", "http", "10.0.0.1", HostKind::Ipv4, std::nullopt, "/"},
      {"http:\\\\example.com\\a", "http", "example.com", HostKind::Domain, std::nullopt, "/a"},
      {"  http://ex\tample.com/  ", "http", "example.com", HostKind::Domain, std::nullopt, "/"},
      {"http://%6c%6fcalhost/", "http", "localhost", HostKind::Domain, std::nullopt, "/"},
      {"http://\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94/",
       "http", "localhost", HostKind::Domain, std::nullopt, "/"},  // full-width letters
      {"http://b\xc3\xbc\x63her.example/", "http", "xn--bcher-kva.example", HostKind::Domain, std::nullopt, "/"},
      {"ftp://files.example/x", "ftp", "files.example", HostKind::Domain, std::nullopt, "/x"},
      {"file:///etc/passwd", "file", "", HostKind::None, std::nullopt, "/etc/passwd"},
      {"file://C:/x", "file", "", HostKind::None, std::nullopt, "/C:/x"},
      {"foo://b\xc3\xbc/x", "foo", "b%C3%BC", HostKind::Opaque, std::nullopt, "/x"},
      {"mailto:someone@example.com", "mailto", "", HostKind::None, std::nullopt, "someone@example.com"},
  };
  for (const auto& row : rows) {
    auto url = parse_url(row.input);
    ASSERT_TRUE(url) << row.input << ": " << url.error().message();
    EXPECT_EQ(url->scheme, row.scheme) << row.input;
    EXPECT_EQ(url->host, row.host) << row.input;
    EXPECT_EQ(url->host_kind, row.kind) << row.input;
    EXPECT_EQ(url->port, row.port) << row.input;
    EXPECT_EQ(url->path, row.path) << row.input;
  }
  auto full = parse_url("https://u:p@example.com:444/p?q=1#frag");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->href(), "https://u:p@example.com:444/p?q=1#frag");
  EXPECT_EQ(full->port_or_known_default(), 444);
  EXPECT_EQ(parse_url("http://[::1]/")->host_for_connect(), "::1");
  // The standard's serialisation of address hosts, beside the guard's own text.
  const std::pair<std::string_view, std::string_view> addresses[] = {
      {"::ffff:192.168.0.1", "::ffff:c0a8:1"}, {"1:0:0:2:0:0:0:3", "1:0:0:2::3"}, {"::", "::"},
      {"2001:DB8::1", "2001:db8::1"},          {"1::", "1::"},                      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  {"10.0.0.1", "10.0.0.1"},
  };
  for (const auto& [text, serialised] : addresses) EXPECT_EQ(IpAddress::parse(text)->url_text(), serialised) << text;
}

TEST(UrlTest, RefusesWhatTheStandardRefuses) {
  struct Row {
    std::string input, error;
  } rows[] = {
      {"example.com/path", "relative URL without a base"},
      {"/relative", "relative URL without a base"},
      {"http://", "empty host"},
      {"https://:443/", "empty host"},
      {"http://example.com:99999/", "invalid port number"},
      {"http://example.com:8a/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1.2.3.4]/", "invalid IPv6 address"},
      {"http://256.1.1.1/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://09.1/", "invalid IPv4 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://exa mple.com/", "invalid domain character"},
      {"http://exa%2fmple.com/", "invalid domain character"},
  };
  for (const auto& row : rows) {
    auto url = parse_url(row.input);
    ASSERT_FALSE(url) << row.input << " parsed to host " << url->host;
    EXPECT_EQ(url.error().message(), row.error) << row.input;
  }
}

}  // namespace
}  // namespace corvane::net_guard
