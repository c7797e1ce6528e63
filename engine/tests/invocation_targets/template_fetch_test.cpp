// The template fetch: addresses, percent-encoding, prompt extraction, and fetches from the
// fake product API and the fake templates content service with the cache, the size bound,
// the credential rule and the origin rule.

#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "account/api_endpoint.h"
#include "core/seams.h"
#include "invocation/targets/template_fetch.h"
#include "published_config/config_fetch.h"
#include "support/fake_content_service.h"
#include "support/fake_template_api.h"

namespace corvane::invocation::targets {
namespace {

TEST(TemplateFetch, Addresses) {
  struct Row {
    std::string reference;
    std::optional<std::string> version;
    std::string api;
  };
  const std::vector<Row> rows = {
      {"greeting@2", std::nullopt, "https://api.test/v1/templates/greeting%402"},
      {" /welcome/ ", std::nullopt, "https://api.test/v1/templates/welcome"},
      {"a b", std::string("1.0@x"), "https://api.test/v1/templates/a%20b@1.0@x"},
      {"a", std::string(""), "https://api.test/v1/templates/a"},
      {"//", std::nullopt, "https://api.test/v1/templates/"},
  };
  for (const Row& row : rows) {
    // The view points into row.version, which outlives the call. A row without a version passes
    // nullopt.
    std::optional<std::string_view> version;
    if (row.version) version = *row.version;
    EXPECT_EQ(template_api_url("https://api.test//", row.reference, version), row.api) << row.reference;
  }
  // Content service addresses drop the tpl_def_ prefix and add .md, so " tpl_def_intro/ " becomes
  // intro.md. A trailing slash on the base does not double up.
  EXPECT_EQ(template_cdn_url("https://t.test/", " tpl_def_intro/ "), "https://t.test/intro.md");
  EXPECT_EQ(template_cdn_url("https://t.test", "tpl_def_a b"), "https://t.test/a%20b.md");
  // Trimming also covers the ideographic space U+3000 and the newline. Only the ends are cut, so
  // the slash inside x/y stays.
  EXPECT_EQ(template_reference_name("\u3000 //x/y// \n"), "x/y");
}

TEST(TemplateFetch, PercentEncodingMatchesPythonQuote) {
  // urllib.parse.quote(s, safe="-._~") of /usr/bin/python3 for each input.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {" ", "%20"}, {"/", "%2F"}, {"\xC3\xA9", "%C3%A9"}, {"@", "%40"},
      {"greeting@2", "greeting%402"}, {"a b/\xC3\xA9@x~-._", "a%20b%2F%C3%A9%40x~-._"}, {"Ab9", "Ab9"},
  };
  for (const auto& [text, encoded] : rows) {
    // Encoding works on bytes: the two UTF-8 bytes C3 A9 become %C3%A9. Letters, digits and - . _
    // ~ pass through unchanged.
    EXPECT_EQ(url_encode_component(text), encoded) << text;
    EXPECT_EQ(template_cdn_url("https://a", "tpl_def_x" + text + "x"), "https://a/x" + encoded + "x.md") << text;
  }
}

TEST(TemplateFetch, PromptExtraction) {
  // A JSON object is searched by key in a fixed order, not in the order written: body beats
  // markdown, and systemPrompt beats system_prompt. A value that is not a string is passed over,
  // as with 5, but a blank string ends the search. Valid JSON other than an object gives no
  // prompt, while text that fails to parse is used as it stands, trimmed.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"  # Hello\n\nBe brief.  \n", "# Hello\n\nBe brief."},
      {" \n\t ", std::nullopt},
      {R"({"prompt": "  Be kind  "})", "Be kind"},
      {R"({"prompt": " ", "content": "later"})", std::nullopt},  // the first string wins, even blank
      {R"({"prompt": 5, "content": " from content "})", "from content"},
      {R"({"markdown": "m", "body": "b"})", "b"},
      {R"({"system_prompt": "s", "systemPrompt": "S"})", "S"},
      {R"({"title": "no prompt"})", std::nullopt},
      {R"("just a string")", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"42", std::nullopt},
      {R"({"prompt": "x")", R"({"prompt": "x")"},  // not JSON: plain text
  };
  for (const auto& [body, prompt] : rows) EXPECT_EQ(extract_template_prompt(body), prompt) << body;
}

TEST(TemplateFetch, ContentServiceOrigin) {
  {
    // The inner block ends this guard before the next one sets the same variable, so the two never
    // overlap.
    ScopedEnv unset("CORVANE_TEMPLATES_CDN", std::nullopt);
    EXPECT_EQ(templates_cdn_base(), kDefaultTemplatesCdn);
  }
  ScopedEnv empty("CORVANE_TEMPLATES_CDN", "");
  EXPECT_EQ(templates_cdn_base(), "");
}

// The fake API and content service, a movable monotonic clock, and the engine pointed at both.
struct TemplateFetchService : ::testing::Test {
  // The API has to be started before its engine settings are taken. That is why settings is an
  // optional filled in here and not a plain member initialiser.
  TemplateFetchService() {
    api.start();
    settings.emplace(api.engine_settings());
  }

  std::size_t api_requests() const { return api.requests().size(); }

  // Members are built in the order declared and torn down in reverse. templates needs api and
  // origins needs content.base_url(), so each must stay below what it uses.
  ScopedEnv key{"CORVANE_KEY", "ck-template-key"};
  ScopedEnv config_api{"CORVANE_CONFIG_API", std::nullopt};
  corvane::testing::FakeProductApi api;
  corvane::testing::FakeTemplateApi templates{api};
  corvane::testing::FakeContentService content;
  corvane::testing::ScopedContentOrigins origins{content.base_url()};
  std::optional<corvane::testing::ScopedEngineSettings> settings;
  // Time moves only when a test adds to this counter. The clock seam holds its own shared pointer
  // to it, so the counter lives as long as the callback does.
  std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
  ScopedSeams clock{SeamOverrides{.monotonic_now = [seconds = seconds] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds->load()));
  }}};
};

TEST_F(TemplateFetchService, AnswersFromTheApi) {
  templates.publish_markdown("greeting@2", "\n# Greeting\nSay hello.\n");
  templates.publish_json("json-one", {{"systemPrompt", " You review code. "}});
  templates.publish_json("json-none", {{"title", "t"}});
  templates.publish("broken", corvane::testing::FakeApiReply::error(500, "boom"));
  struct Row {
    std::string reference;
    std::optional<std::string> prompt;
  };
  // An error reply, an unknown name and a JSON object without a prompt all look the same to the
  // caller: nullopt. " / " trims to an empty name.
  const std::vector<Row> rows = {
      {"greeting@2", "# Greeting\nSay hello."},
      {"json-one", "You review code."},
      {"json-none", std::nullopt},
      {"broken", std::nullopt},
      {"absent", std::nullopt},
      {" / ", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(fetch_template_prompt(row.reference), row.prompt) << row.reference;

  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 5u);  // the empty name sends nothing
  EXPECT_EQ(requests[0].method, "GET");
  // The fake reports the path with a plain "@", although the address itself carries %40.
  EXPECT_EQ(requests[0].path, "/v1/templates/greeting@2");
  EXPECT_EQ(requests[0].header("X-Corvane-Key"), "ck-template-key");
  EXPECT_TRUE(content.requests().empty());

  // With a different key required, the request still goes out and the API refuses it; the caller
  // sees only nullopt.
  templates.require_key("another-key");
  EXPECT_EQ(fetch_template_prompt("needs-key"), std::nullopt);
  EXPECT_EQ(api.requests().back().path, "/v1/templates/needs-key");
}

TEST_F(TemplateFetchService, OneRequestPerHour) {
  templates.publish_markdown("hourly", "Hourly prompt");
  EXPECT_EQ(fetch_template_prompt("hourly"), "Hourly prompt");
  // An entry serves for 3600 seconds. At 3599 the old text is still returned, and one second more
  // makes it stale, so the limit itself counts as expired.
  seconds->fetch_add(3599);
  // The text is changed while the entry is fresh, so a cached answer can be told from a fetched
  // one.
  templates.publish_markdown("hourly", "Changed");
  // " /hourly" trims to hourly and hits the same entry, so the cache goes by the trimmed name.
  EXPECT_EQ(fetch_template_prompt(" /hourly"), "Hourly prompt");
  EXPECT_EQ(api_requests(), 1u);
  seconds->fetch_add(1);
  EXPECT_EQ(fetch_template_prompt("hourly"), "Changed");
  EXPECT_EQ(api_requests(), 2u);
}

TEST_F(TemplateFetchService, SizeBound) {
  // The bound is inclusive: exactly kMaxTemplatePromptBytes passes and one byte more is refused.
  // The content service obeys the same bound.
  templates.publish_markdown("exact", std::string(kMaxTemplatePromptBytes, 'a'));
  templates.publish_markdown("over", std::string(kMaxTemplatePromptBytes + 1, 'a'));
  content.publish_markdown("over", std::string(kMaxTemplatePromptBytes + 1, 'b'));
  content.publish_markdown("far-over", std::string(kMaxTemplatePromptBytes + 2, 'b'));
  // value_or turns a missing prompt into size 0, so a failure is reported as a mismatch and an
  // empty optional is not read.
  EXPECT_EQ(fetch_template_prompt("exact").value_or("").size(), kMaxTemplatePromptBytes);
  EXPECT_EQ(fetch_template_prompt("over"), std::nullopt);
  EXPECT_EQ(fetch_template_prompt("over"), std::nullopt);
  EXPECT_EQ(api_requests(), 3u);  // a refused text is not cached
  EXPECT_EQ(fetch_template_prompt("tpl_def_over"), std::nullopt);
  EXPECT_EQ(fetch_template_prompt("tpl_def_far-over"), std::nullopt);
  EXPECT_EQ(content.requests().size(), 2u);
}

TEST_F(TemplateFetchService, TheCacheKeepsTheMostRecentlyUsedNames) {
  auto name = [](std::size_t i) { return fmt::format("tpl_def_n{}", i); };
  // The <= publishes one name more than the cache can hold, n0 up to n followed by the capacity.
  for (std::size_t i = 0; i <= kTemplateCacheCapacity; ++i) content.publish_markdown(fmt::format("n{}", i), "prompt");
  for (std::size_t i = 0; i < kTemplateCacheCapacity; ++i) ASSERT_EQ(fetch_template_prompt(name(i)), "prompt");
  // Without this touch n0 would be the oldest entry, and the next fetch would drop it in place of
  // n1.
  EXPECT_EQ(fetch_template_prompt(name(0)), "prompt");  // from the cache, now the most recent
  EXPECT_EQ(fetch_template_prompt(name(kTemplateCacheCapacity)), "prompt");  // forgets n1
  const auto requests = content.requests().size();
  // One request for each distinct name proves that the repeated fetch of n0 sent nothing.
  EXPECT_EQ(requests, kTemplateCacheCapacity + 1);
  EXPECT_EQ(fetch_template_prompt(name(0)), "prompt");
  EXPECT_EQ(content.requests().size(), requests);
  // A new request here confirms that n1 was the entry dropped.
  EXPECT_EQ(fetch_template_prompt(name(1)), "prompt");
  EXPECT_EQ(content.requests().size(), requests + 1);
}

TEST_F(TemplateFetchService, EachNameHasOneHome) {
  // Both services publish both names with different texts, so an answer from the wrong one would
  // show.
  templates.publish_markdown("tpl_def_intro", "from the API");
  templates.publish_markdown("plain", "from the API");
  content.publish_markdown("intro", "# Intro from the content service");
  content.publish_markdown("plain", "from the content service");

  EXPECT_EQ(fetch_template_prompt("tpl_def_intro"), "# Intro from the content service");
  EXPECT_EQ(api_requests(), 0u);
  ASSERT_EQ(content.requests().size(), 1u);
  EXPECT_EQ(content.requests()[0].target, "/intro.md");
  // The key goes to the product API only; the content service must not receive it.
  EXPECT_EQ(content.requests()[0].header("X-Corvane-Key"), std::nullopt);

  // Without a credential nothing is sent and the template is not found; the content service
  // is never asked for a plain name.
  ScopedEnv no_key("CORVANE_KEY", std::nullopt);
  // plain is published in both places, so nullopt cannot come from a missing text.
  EXPECT_EQ(fetch_template_prompt("plain"), std::nullopt);
  EXPECT_EQ(api_requests(), 0u);
  EXPECT_EQ(content.requests().size(), 1u);
}

TEST_F(TemplateFetchService, PlainHttpOffLoopbackIsRefusedBeforeAnyRequest) {
  std::atomic<int> lookups{0};
  // The resolver sends every host to loopback, and the origin below uses the fake's port. A
  // request that was let through would therefore reach the fake and be counted. Zero lookups shows
  // that the refusal comes from the address alone, before any name is resolved.
  ScopedSeams resolver{SeamOverrides{.resolve_host = [&lookups](const std::string&) -> Result<std::vector<std::string>> {
    ++lookups;
    return std::vector<std::string>{"127.0.0.1"};
  }}};
  const std::string port = content.base_url().substr(content.base_url().rfind(':'));
  ScopedEnv origin("CORVANE_TEMPLATES_CDN", "http://templates.example.test" + port);
  content.publish_markdown("remote", "should not be read");
  EXPECT_EQ(fetch_template_prompt("tpl_def_remote"), std::nullopt);
  EXPECT_EQ(lookups.load(), 0);
  EXPECT_TRUE(content.requests().empty());
}

}  // namespace
}  // namespace corvane::invocation::targets
