#include <gtest/gtest.h>

#include "core/json.h"
#include "net_guard/egress_guard.h"
#include "net_guard/url.h"
#include "platform/process.h"
#include "support/build_paths.h"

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

// What links on a page resolve to, against Node's WHATWG `URL` as the reference reader.
TEST(UrlResolve, LinksResolveAsNodesUrlDoes) {
  if (const auto reason = corvane::testing::node_unavailable_reason()) GTEST_SKIP() << *reason;
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"https://docs.example/guide/intro.html", "next.html"},
      {"https://docs.example/guide/intro.html", "../api/index.html"},
      {"https://docs.example/guide/intro.html", "./a/./b/../c.html?x=1&y=2"},
      {"https://docs.example/guide/intro.html", "/root#frag"},
      {"https://docs.example/guide/intro.html", "#only-fragment"},
      {"https://docs.example/guide/intro.html?q=1", ""},
      {"https://docs.example/guide/intro.html?q=1", "?other"},
      {"https://docs.example/guide/", "//cdn.example/lib.js"},
      {"https://docs.example/guide/", "HTTPS://Docs.Example:443/Upper/Case"},
      {"https://docs.example/guide/", "http://docs.example:80/plain"},
      {"https://docs.example/guide/", "https://other.example:8443"},
      {"https://docs.example/guide/", "mailto:someone@example.com"},
      {"https://docs.example/guide/", "with space/and \"quotes\".html"},
      {"https://docs.example/guide/", "caf\u00e9/na\u00efve?q=stra\u00dfe&t='x'"},
      {"https://docs.example/guide/", "a<b>{c}`d`|e^f"},
      {"https://docs.example/guide/", "\\back\\slashes\\"},
      {"https://docs.example/guide/", "  \t/trimmed/\n  "},
      {"https://docs.example/guide/", "%2e%2E/encoded-dots"},
      {"https://docs.example/guide/", "https://[::1]:8080/v6"},
      {"https://docs.example/guide/", "http://0x7f.1/numeric"},
      {"https://docs.example/guide/", "https://b\u00fccher.example/idn"},
      {"https://docs.example/guide/", "https:relative-with-scheme"},
      {"https://docs.example/guide/", "../../../../too-far"},
      {"https://docs.example/guide/", "?q=a b#f g"},
      {"http://127.0.0.1:8080/a/b", "c/d"},
      {"https://docs.example", "x"},
  };
  json::Value input = json::Value::array();
  for (const auto& [base, reference] : pairs) input.push_back(json::Value::array({base, reference}));
  platform::ProcessSpec spec;
  spec.argv = {corvane::testing::node_executable().string(), "-e",
               "let d='';process.stdin.on('data',c=>d+=c).on('end',()=>{"
               "process.stdout.write(JSON.stringify(JSON.parse(d).map(([b,r])=>{"
               "try{return new URL(r,b).href}catch(e){return null}})))})"};
  platform::RunOptions options;
  options.stdin_data = input.dump();
  options.timeout = std::chrono::seconds(60);
  auto ran = platform::run_process(spec, options);
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_EQ(ran->exit_code, 0) << ran->stderr_text;
  auto expected = json::parse(ran->stdout_text);
  ASSERT_TRUE(expected) << ran->stdout_text;
  ASSERT_EQ(expected->size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [base, reference] = pairs[i];
    auto parsed_base = parse_url(base);
    ASSERT_TRUE(parsed_base) << base;
    auto resolved = resolve_url(*parsed_base, reference);
    const json::Value& node = (*expected)[i];
    if (node.is_null()) {
      EXPECT_FALSE(resolved) << base << " + " << reference << " gave " << resolved->href();
    } else {
      ASSERT_TRUE(resolved) << base << " + " << reference << ": " << resolved.error().message();
      EXPECT_EQ(resolved->href(), node.get<std::string>()) << base << " + " << reference;
    }
  }
}

}  // namespace
}  // namespace corvane::net_guard
