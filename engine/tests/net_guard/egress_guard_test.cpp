/*
 * Pins down which URLs and addresses the egress guard refuses, with and without private addresses
 * allowed. The checks build on one another: is_ip_blocked judges a single address,
 * is_egress_url_blocked judges a URL without any lookup, and check_egress_url also resolves the
 * name and hands back the addresses to connect to. egress_redirect_policy applies such a check to
 * every hop of a chain. Tests that resolve names first install a fake resolver, so their answers
 * do not depend on the network.
 */
#include "net_guard/egress_guard.h"

#include <gtest/gtest.h>

#include "core/seams.h"

namespace corvane::net_guard {
namespace {

// A resolver that knows a few names and fails for every other one.
ScopedSeams fake_resolver() {
  // The replacement lasts as long as the returned object, so a test must keep it in a named local;
  // a discarded result would restore the real resolver at once. The localhost entries carry the
  // trailing dot because the guard keeps it in the host it looks up.
  return ScopedSeams({.resolve_host = [](const std::string& host) -> Result<std::vector<std::string>> {
    if (host == "public.example") return std::vector<std::string>{"93.184.216.34", "2606:2800:220:1::1"};
    if (host == "mixed.example") return std::vector<std::string>{"93.184.216.34", "10.1.2.3"};
    if (host == "localhost." || host == "LOCALHOST.") return std::vector<std::string>{"127.0.0.1"};
    if (host == "mapped.example") return std::vector<std::string>{"::ffff:169.254.169.254"};
    if (host == "empty.example") return std::vector<std::string>{};
    if (host == "metadata-v6.example") return std::vector<std::string>{"2606:2800:220:1::1", "fd00:ec2::254"};
    return fail(EngineError::io("resolve " + host + ": Name or service not known"));
  }});
}

TEST(EgressGuardTest, AddressTables) {
  struct Row {
    std::string address;
    bool blocked, blocked_with_private;
  } rows[] = {
      {"0.0.0.0", true, true},           {"0.1.2.3", true, true},          {"169.254.169.254", true, true},
      {"255.255.255.255", true, true},   {"192.0.2.1", true, true},        {"198.51.100.7", true, true},
      {"203.0.113.9", true, true},       {"10.0.0.1", true, false},        {"172.16.0.1", true, false},
      {"172.31.255.255", true, false},   {"172.32.0.1", false, false},     {"192.168.1.1", true, false},
      {"127.0.0.1", true, false},        {"100.64.0.1", true, false},      {"100.128.0.1", false, false},
      {"224.0.0.1", false, false},       {"8.8.8.8", false, false},        {"::ffff:127.0.0.1", true, false},
      {"::ffff:169.254.169.254", true, true}, {"::ffff:8.8.8.8", false, false}, {"fe80::1", true, true},
      {"febf::1", true, true},           {"ff02::1", true, true},          {"::", true, true},
      {"::1", true, false},              {"fd00::1", true, false},         {"fc00::1", true, false},
      {"::127.0.0.1", true, false},      {"2001:4860:4860::8888", false, false},
      // Metadata services by address, refused in every mode, in every form that carries them.
      {"100.100.100.200", true, true},   {"192.0.0.192", true, true},      {"169.254.170.2", true, true},
      {"fd00:ec2::254", true, true},     {"fd20:ce::254", true, true},     {"fd00:ec2::253", true, false},
      {"::ffff:100.100.100.200", true, true}, {"64:ff9b::6464:64c8", true, true},
      // IPv4 carried inside IPv6 forms is judged as that IPv4 address.
      {"64:ff9b::7f00:1", true, false},  {"64:ff9b::808:808", false, false}, {"64:ff9b::a00:1", true, false},
      {"2002:7f00:1::", true, false},    {"2002:a9fe:a9fe::1", true, true}, {"2002:808:808::1", false, false},
      {"::7f00:1", true, false},         {"::a9fe:a9fe", true, true},      {"::808:808", false, false},
      {"::ffff:0:7f00:1", true, false},  {"::ffff:0:a9fe:a9fe", true, true}, {"::ffff:0:808:808", false, false},
      // Deprecated site-local.
      {"fec0::1", true, true},           {"feff::1", true, true},
  };
  for (const auto& row : rows) {
    auto address = IpAddress::parse(row.address);
    ASSERT_TRUE(address) << row.address;
    EXPECT_EQ(is_ip_blocked(*address, false), row.blocked) << row.address;
    EXPECT_EQ(is_ip_blocked(*address, true), row.blocked_with_private) << row.address << " (allow private)";
  }
}

TEST(EgressGuardTest, ResolvingCheckMessages) {
  auto seams = fake_resolver();
  struct Row {
    std::string url;
    bool allow_private;
    std::string error;  // empty: passes
  } rows[] = {
      {"ftp://files.example/", false, "egress refused: scheme 'ftp' is not allowed (http/https only)"},
      {"javascript:alert(1)", true, "egress refused: scheme 'javascript' is not allowed (http/https only)"},
      {"not a url", false, "bad url not a url: relative URL without a base"},
      {"https://LOCALHOST./", false, "egress refused: 'localhost.' is a metadata/loopback host"},
      {"https://LOCALHOST./", true, ""},
      {"http://METADATA.GOOGLE.INTERNAL./", true, "egress refused: 'metadata.google.internal.' is a metadata/loopback host"},
      {"http://Metadata/", true, "egress refused: 'metadata' is a metadata/loopback host"},
      {"http://metadata.goog/", true, "egress refused: 'metadata.goog' is a metadata/loopback host"},
      {"http://INSTANCE-DATA/", true, "egress refused: 'instance-data' is a metadata/loopback host"},
      {"http://instance-data.ec2.internal/", true, "egress refused: 'instance-data.ec2.internal' is a metadata/loopback host"},
      {"http://169.254.169.254/latest/meta-data", true, "egress refused: '169.254.169.254' is a metadata/loopback host"},
      {"http://2852039166/", true, "egress refused: '169.254.169.254' is a metadata/loopback host"},
      {"http://0xa9.0376.43518/", true, "egress refused: '169.254.169.254' is a metadata/loopback host"},
      {"http://10.0.0.1/", false, "egress refused: 10.0.0.1 is a private/loopback/link-local address"},
      {"http://10.0.0.1/", true, ""},
      {"http://0177.1/", false, "egress refused: 127.0.0.1 is a private/loopback/link-local address"},
      {"http://192.0.2.1/", true, "egress refused: 192.0.2.1 is a private/loopback/link-local address"},
      {"http://[::ffff:127.0.0.1]/", false, "egress refused: ::ffff:127.0.0.1 is a private/loopback/link-local address"},
      {"http://[::ffff:127.0.0.1]/", true, ""},
      {"http://[fe80::1]/", true, "egress refused: fe80::1 is a private/loopback/link-local address"},
      {"http://[::1]/", false, "egress refused: ::1 is a private/loopback/link-local address"},
      {"http://[fd00::1]/", true, ""},
      {"http://100.100.100.200/", true, "egress refused: '100.100.100.200' is a metadata/loopback host"},
      {"http://[fd00:ec2::254]/", true, "egress refused: '[fd00:ec2::254]' is a metadata/loopback host"},
      {"http://[fd20:ce::254]:80/", true, "egress refused: '[fd20:ce::254]' is a metadata/loopback host"},
      {"http://[64:ff9b::7f00:1]/", false, "egress refused: 64:ff9b::7f00:1 is a private/loopback/link-local address"},
      {"http://[64:ff9b::7f00:1]/", true, ""},
      {"http://[2002:7f00:1::]/", false, "egress refused: 2002:7f00:1:: is a private/loopback/link-local address"},
      {"http://[fec0::1]/", true, "egress refused: fec0::1 is a private/loopback/link-local address"},
      {"https://metadata-v6.example/", true,
       "egress refused: metadata-v6.example resolves to the blocked address fd00:ec2::254"},
      {"http://[2001:db8::1]/", false, ""},
      {"https://public.example/", false, ""},
      {"https://mixed.example/", false, "egress refused: mixed.example resolves to the blocked address 10.1.2.3"},
      {"https://mixed.example/", true, ""},
      {"https://mapped.example/", true, "egress refused: mapped.example resolves to the blocked address ::ffff:169.254.169.254"},
      {"https://empty.example/", false, "egress refused: empty.example did not resolve"},
      {"https://nowhere.example/", false,
       "egress refused: cannot resolve nowhere.example: resolve nowhere.example: Name or service not known"},
  };
  for (const auto& row : rows) {
    auto result = check_egress_url(row.url, row.allow_private);
    if (row.error.empty()) {
      EXPECT_TRUE(result) << row.url << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << row.url;
      // Compares the whole error and not just its text, so a bad URL and a failed lookup must come
      // back as the same kind of error as a refusal.
      EXPECT_EQ(result.error(), EngineError::ai(row.error)) << row.url;
    }
  }
}

TEST(EgressGuardTest, ResolvingCheckHandsBackTheAddressesToPin) {
  auto seams = fake_resolver();
  // The caller is meant to connect to these addresses rather than look the name up again, since a
  // second lookup could give an answer that was never checked.
  auto vetted = check_egress_url("https://public.example/path", false);
  ASSERT_TRUE(vetted);
  EXPECT_EQ(vetted->host, "public.example");
  EXPECT_EQ(vetted->port, 443);
  ASSERT_EQ(vetted->addresses.size(), 2u);
  // The entry has the form host:port:addresses, with the port 443 taken from the https scheme. The
  // IPv6 address is put in brackets so that its colons cannot be confused with the separators.
  EXPECT_EQ(vetted->pinned_resolve_entry(), "public.example:443:93.184.216.34,[2606:2800:220:1::1]");
  auto literal = check_egress_url("http://[2001:db8::1]:8080/", false);
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal->port, 8080);
  // A literal address needs no lookup, so there is nothing to pin and no entry is produced.
  EXPECT_EQ(literal->pinned_resolve_entry(), std::nullopt);
}

// Teredo carries its server (bits 32-63) and its client (the last 32 bits, inverted); a
// local-use NAT64 prefix carries the address after /96, or after /48, /56 or /64 where the
// address ends in zeros. Refused when any carried address is.
TEST(EgressGuardTest, TeredoAndLocalNat64CarryTheirIpv4Addresses) {
  struct Row {
    std::string address;
    bool blocked, blocked_with_private;
  } rows[] = {
      // Teredo: client 169.254.169.254 (inverted: 5601:5601), public server 65.54.227.120.
      {"2001:0:4136:e378:8000:63bf:5601:5601", true, true},
      // Client 127.0.0.1 (80ff:fffe), client 10.0.0.1 (f5ff:fffe).
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", true, false},
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", true, false},
      // A private server and a public client (8.8.8.8: f7f7:f7f7).
      {"2001:0:a00:1:8000:63bf:f7f7:f7f7", true, false},
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", false, false},
      // Outside 2001::/32 nothing is decoded.
      {"2001:1:4136:e378:8000:63bf:5601:5601", false, false},
      // Local-use NAT64, /96.
      {"64:ff9b:1::a9fe:a9fe", true, true},
      {"64:ff9b:1::7f00:1", true, false},
      {"64:ff9b:1::808:808", false, false},
      // /48: 169.254 in bytes 6-7, 169.254 in bytes 9-10, the rest zero.
      {"64:ff9b:1:a9fe:a9:fe00::", true, true},
      // /64: 10.0.0.1 in bytes 9-12.
      {"64:ff9b:1:0:a:0:100::", true, false},
      // /56: 127 in byte 7, 0.0.1 in bytes 9-11 (read as /64 it is 0.0.1.0, refused always).
      {"64:ff9b:1:7f:0:1::", true, true},
      {"64:ff9b:1::", true, true},
      {"64:ff9b:1:808:8:800::", false, false},
  };
  for (const auto& row : rows) {
    auto address = IpAddress::parse(row.address);
    ASSERT_TRUE(address) << row.address;
    EXPECT_EQ(is_ip_blocked(*address, false), row.blocked) << row.address;
    EXPECT_EQ(is_ip_blocked(*address, true), row.blocked_with_private) << row.address << " (allow private)";
  }
  for (const std::string url : {"http://[2001:0:4136:e378:8000:63bf:5601:5601]/", "http://[64:ff9b:1::a9fe:a9fe]/"}) {
    auto parsed = parse_url(url);
    ASSERT_TRUE(parsed) << url;
    EXPECT_TRUE(is_egress_url_blocked(*parsed, true)) << url;
  }
}

// No fake resolver is installed because this check must not look names up. mixed.example therefore
// passes here although check_egress_url refuses it, so a pass says nothing about where a name
// leads.
TEST(EgressGuardTest, SynchronousCheckLooksAtTheUrlAlone) {
  struct Row {
    std::string url;
    bool allow_private, blocked;
  } rows[] = {
      {"https://mixed.example/", false, false},  // no lookup: names pass
      {"https://LOCALHOST./", false, true},      {"https://LOCALHOST./", true, false},
      {"http://METADATA./", true, true},         {"ftp://public.example/", true, true},
      {"http://[::ffff:10.0.0.1]/", false, true}, {"http://[::ffff:10.0.0.1]/", true, false},
      {"file:///etc/passwd", true, true},
  };
  for (const auto& row : rows) {
    auto url = parse_url(row.url);
    ASSERT_TRUE(url) << row.url;
    EXPECT_EQ(is_egress_url_blocked(*url, row.allow_private), row.blocked) << row.url;
  }
}

TEST(EgressGuardTest, RedirectPolicyFollowsFourVetsEachHopAndFailsTheFifth) {
  auto seams = fake_resolver();
  // The chain holds the URLs already requested, starting with the original one, and the caller
  // adds each followed hop. Hops 1 to 4 are judged with 1 to 4 entries and pass; the fifth meets 5
  // entries and fails.
  std::vector<std::string> chain{"https://public.example/0"};
  for (int hop = 1; hop <= 4; ++hop) {
    auto decision = egress_redirect_policy("https://public.example/" + std::to_string(hop), chain);
    ASSERT_TRUE(decision) << hop;
    EXPECT_EQ(decision->action, RedirectAction::Follow) << hop;
    ASSERT_TRUE(decision->target);
    // Each followed hop brings its own checked addresses, here the two of public.example, so the
    // next connection can be pinned just like the first.
    EXPECT_EQ(decision->target->addresses.size(), 2u);
    chain.push_back("https://public.example/" + std::to_string(hop));
  }
  auto fifth = egress_redirect_policy("https://public.example/5", chain);
  // Going over the limit is an error, unlike a refused target below, which is a normal decision to
  // stop.
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), EngineError::ai("too many redirects"));

  std::vector<std::string> start{"https://public.example/"};
  // The policy takes no flag for private addresses and refuses them: localhost and mixed.example
  // both stop the chain. A failed lookup and a foreign scheme also give Stop without a target, so
  // target may be read only after Follow.
  for (std::string refused : {"http://169.254.169.254/", "http://localhost/", "https://mixed.example/",
                              "https://nowhere.example/", "gopher://public.example/"}) {
    auto decision = egress_redirect_policy(refused, start);
    ASSERT_TRUE(decision) << refused;
    EXPECT_EQ(decision->action, RedirectAction::Stop) << refused;
    EXPECT_FALSE(decision->target) << refused;
  }
}

}  // namespace
}  // namespace corvane::net_guard
