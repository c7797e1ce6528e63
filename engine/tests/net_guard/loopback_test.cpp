#include "net_guard/loopback.h"

#include <gtest/gtest.h>

#include "net_guard/url.h"

namespace corvane::net_guard {
namespace {

TEST(LoopbackTest, OnlyTheWholeHostOfThisMachineCounts) {
  struct Row {
    std::string_view host;
    bool loopback;
  } rows[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.3.2.1", true},
      {"127.255.255.255", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"evil.example", false},
      {"localhost.", false},
      {"mylocalhost", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"0.0.0.0", false},
      {"127.1", false},  // not a dotted quad; a parsed URL holds it as 127.0.0.1
      {"[127.0.0.1]", false},
      {"[::ffff:127.0.0.1]", false},
      {"::2", false},
      {"[::1", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_loopback_host(row.host), row.loopback) << '"' << row.host << '"';
}

TEST(LoopbackTest, CredentialsAndPlainHttpGoOnlyToHttpsOrThisMachine) {
  struct Row {
    std::string_view url;
    bool may_carry;
    bool loopback;
  } rows[] = {
      {"https://api.example.com", true, false},
      {"HTTPS://api.example.com:8443/v1", true, false},
      {"http://localhost", true, true},
      {"http://localhost:8080/x", true, true},
      {"http://LOCALHOST:8080", true, true},
      {"http://127.0.0.1", true, true},
      {"http://127.0.0.1:11434/", true, true},
      {"http://127.9.8.7:1", true, true},
      {"http://0x7f.1/", true, true},
      {"http://[::1]", true, true},
      {"http://[::1]:7000/path", true, true},
      {"http://localhost.evil.example", false, false},
      {"http://localhost.evil.example:8080/", false, false},
      {"http://127.0.0.1.evil.example", false, false},
      {"http://127.0.0.1.evil.example:80/x", false, false},
      {"http://localhost@evil.example/", false, false},
      {"http://evil.example/localhost", false, false},
      {"http://evil.example/?host=127.0.0.1", false, false},
      {"http://[::ffff:127.0.0.1]/", false, false},
      {"http://api.example.com", false, false},
      {"ftp://localhost/x", false, true},
      {"ws://127.0.0.1:9000", false, true},
      {"localhost:8080", false, false},
      {"not a url", false, false},
      {"", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(may_carry_credentials(row.url), row.may_carry) << '"' << row.url << '"';
    EXPECT_EQ(is_loopback_url(row.url), row.loopback) << '"' << row.url << '"';
    if (auto parsed = parse_url(row.url)) {
      EXPECT_EQ(may_carry_credentials(*parsed), row.may_carry) << row.url;
    }
  }
}

}  // namespace
}  // namespace corvane::net_guard
