#include <gtest/gtest.h>

#include "net_guard/egress_guard.h"
#include "net_guard/url.h"

namespace corvane::net_guard {
namespace {

TEST(UrlResolve, ReferencesAgainstABase) {
  const Url base = parse_url("https://user:pw@host.example:8443/a/b/c?q=1#f").value();
  struct Case {
    std::string reference;
    std::string expected;
  };
  const Case cases[] = {
      {"http://other.example/x", "http://other.example/x"},
      {"//cdn.example/y?z", "https://cdn.example/y?z"},
      {"/root", "https://user:pw@host.example:8443/root"},
      {"d", "https://user:pw@host.example:8443/a/b/d"},
      {"../d", "https://user:pw@host.example:8443/a/d"},
      {"../../../../d", "https://user:pw@host.example:8443/d"},
      {"./", "https://user:pw@host.example:8443/a/b/"},
      {"..", "https://user:pw@host.example:8443/a/"},
      {"?n=2", "https://user:pw@host.example:8443/a/b/c?n=2"},
      {"#g", "https://user:pw@host.example:8443/a/b/c?q=1#g"},
      {"", "https://user:pw@host.example:8443/a/b/c?q=1"},
      {"/x/%2e%2E/y/.", "https://user:pw@host.example:8443/y/"},
      {"\\back\\slash", "https://user:pw@host.example:8443/back/slash"},
      {"https:rel", "https://user:pw@host.example:8443/a/b/rel"},
      {" /trimmed\n ", "https://user:pw@host.example:8443/trimmed"},
      {"https://new.example/p/../q", "https://new.example/q"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_url(base, c.reference);
    ASSERT_TRUE(resolved) << c.reference << ": " << resolved.error().message();
    EXPECT_EQ(resolved->href(), c.expected) << c.reference;
  }
  EXPECT_FALSE(resolve_url(base, "http://[bad/"));
  auto other = resolve_url(base, "mailto:someone@example.com");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->scheme, "mailto");
}

TEST(UrlResolve, RedirectRulesAreTheCallers) {
  std::vector<std::string> chain{"http://127.0.0.1:1/a"};
  auto strict = egress_redirect_policy("http://127.0.0.1:1/b", chain);
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->action, RedirectAction::Stop);
  EXPECT_EQ(strict->refusal, "egress refused: 127.0.0.1 is a private/loopback/link-local address");
  auto loose = egress_redirect_policy("http://127.0.0.1:1/b", chain, {.allow_private = true});
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->action, RedirectAction::Follow);
  // Metadata addresses stay refused whatever the caller allows.
  auto metadata = egress_redirect_policy("http://169.254.169.254/", chain, {.allow_private = true});
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->action, RedirectAction::Stop);

  for (size_t i = 0; i < 9; ++i) chain.push_back("http://127.0.0.1:1/" + std::to_string(i));
  EXPECT_TRUE(egress_redirect_policy("http://127.0.0.1:1/c", chain, {.allow_private = true, .max_redirects = 10}));
  chain.push_back("http://127.0.0.1:1/10");
  EXPECT_FALSE(egress_redirect_policy("http://127.0.0.1:1/c", chain, {.allow_private = true, .max_redirects = 10}));
}

}  // namespace
}  // namespace corvane::net_guard
