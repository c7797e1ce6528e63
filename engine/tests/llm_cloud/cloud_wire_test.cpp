/*
 * Pins the plain-text side of talking to a cloud provider: the URL and headers built from the
 * client settings, the error text made from a failed reply, and the fields taken out of a good
 * one. The tests build their settings through one helper and compare whole strings or vectors, so
 * spacing and header order count. Malformed replies are expected to give empty results, not
 * errors.
 */
#include "llm/cloud/wire.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace corvane::llm::cloud {
namespace {

// Designated initialisers must follow the order in which CloudClientSettings declares its fields,
// so reordering that struct breaks this helper at compile time.
CloudClientSettings settings(CloudVendor vendor, std::string base_url, std::string auth_header = {},
                             std::string key = "sk-test") {
  return {.api_key = std::move(key), .base_url = std::move(base_url), .auth_header = std::move(auth_header),
          .vendor = vendor};
}

TEST(CloudWire, EndpointUrls) {
  struct Row {
    CloudVendor vendor;
    std::string base_url;
    std::string url;
  };
  // A blank base URL counts as unset and takes the vendor's default; Custom has no default, so
  // only the path is left. Trailing slashes are dropped, but a non-blank URL is not trimmed: `v1/
  // ` ends in a space, so its slash stays and the join gives `v1/ /chat/completions`.
  const Row rows[] = {
      {CloudVendor::Openai, "", "https://api.openai.com/v1/chat/completions"},
      {CloudVendor::Anthropic, "", "https://api.anthropic.com/v1/chat/completions"},
      {CloudVendor::Google, "", "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions"},
      {CloudVendor::Groq, "   ", "https://api.groq.com/openai/v1/chat/completions"},
      {CloudVendor::Mistral, "", "https://api.mistral.ai/v1/chat/completions"},
      {CloudVendor::Together, "", "https://api.together.xyz/v1/chat/completions"},
      {CloudVendor::Custom, "", "/chat/completions"},
      {CloudVendor::Custom, "https://llm.example/v2///", "https://llm.example/v2/chat/completions"},
      {CloudVendor::Openai, "https://proxy.example/v1/ ", "https://proxy.example/v1/ /chat/completions"},
      {CloudVendor::Custom, " https://x.example/v1", " https://x.example/v1/chat/completions"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(cloud_endpoint_url(settings(row.vendor, row.base_url), "chat/completions"), row.url) << row.base_url;
  }
  EXPECT_EQ(cloud_endpoint_url(settings(CloudVendor::Custom, ""), "models"), "/models");
}

TEST(CloudWire, Headers) {
  using H = egress::EgressHeader;
  // The flag picks the second header: `Content-Type` when true, `Accept` when false.
  EXPECT_EQ(cloud_request_headers(settings(CloudVendor::Openai, ""), true),
            (std::vector<H>{{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}}));
  // A custom header name is trimmed, but the key is sent with its spaces and without the `Bearer `
  // prefix.
  EXPECT_EQ(cloud_request_headers(settings(CloudVendor::Anthropic, "", "  x-api-key \t", " raw key "), false),
            (std::vector<H>{{"x-api-key", " raw key "}, {"Accept", "application/json"}}));
  // A header name of blanks only falls back to `Authorization` with `Bearer `.
  EXPECT_EQ(cloud_request_headers(settings(CloudVendor::Custom, "", "  "), false),
            (std::vector<H>{{"Authorization", "Bearer sk-test"}, {"Accept", "application/json"}}));
}

TEST(CloudWire, ErrorTexts) {
  const std::string html_hint =
      " and the response looks like a website, not an API. The Base URL ({}) probably points at the provider's "
      "marketing site \u2014 try the actual API host (e.g. https://api.deepseek.com/v1, https://api.openai.com/v1).";
  // fmt checks format strings at compile time, so a std::string held in a variable has to go
  // through `fmt::runtime`.
  auto html = [&](std::string head, std::string host) {
    return head + fmt::format(fmt::runtime(html_hint), host);
  };
  auto fix = [](std::string label, int status, std::string host, std::string base) {
    return fmt::format(
        "Cloud {} returned {}: the Base URL ({}) is the provider's website, not its API. Click the 'Fix Base URL' "
        "button (or change it to {} manually) and retest.",
        label, status, host, base);
  };
  struct Row {
    std::string base_url;
    std::string label;
    int status;
    std::string body;
    std::string text;
  };
  const std::string long_body(500, 'e');
  const Row rows[] = {
      {"", "chat", 404, "  <!DOCTYPE html><html>", html("Cloud chat returned 404", "the configured host")},
      {"https://llm.example/v1", "list-models", 403, "\n<HTML lang=en>", html("Cloud list-models returned 403", "llm.example")},
      {"https://www.anthropic.com/", "chat", 401, "{}", fix("chat", 401, "www.anthropic.com", "https://api.anthropic.com/v1")},
      {"https://https://groq.com", "chat", 401, "", fix("chat", 401, "groq.com", "https://api.groq.com/openai/v1")},
      {"http://https://groq.com", "chat", 401, "", "Cloud chat returned 401: "},
      {" https://chat.openai.com/x ", "chat", 401, "<html>", fix("chat", 401, "chat.openai.com", "https://api.openai.com/v1")},
      {"https://deepseek.com", "chat", 404, "", fix("chat", 404, "deepseek.com", "https://api.deepseek.com/v1")},
      {"https://OpenAI.com", "chat", 401, "bad key", "Cloud chat returned 401: bad key"},
      {"https://openai.com:443", "chat", 401, "x", "Cloud chat returned 401: x"},
      {"https://api.openai.com/v1", "chat", 500, long_body, "Cloud chat returned 500: " + long_body.substr(0, 160)},
      {"", "chat", 429, std::string(200, 'a') + "\xC3\xA9", "Cloud chat returned 429: " + std::string(160, 'a')},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(cloud_http_error_text(row.label, static_cast<std::uint16_t>(row.status), row.body,
                                    settings(CloudVendor::Custom, row.base_url)),
              row.text)
        << row.base_url;
  }
  // Every website host of the table, exactly.
  for (const char* host : {"anthropic.com", "www.anthropic.com", "claude.ai", "openai.com", "www.openai.com",
                           "chat.openai.com", "mistral.ai", "www.mistral.ai", "together.ai", "www.together.ai",
                           "together.xyz", "deepseek.com", "www.deepseek.com", "groq.com", "www.groq.com"}) {
    // The added path shows that only the host part is looked up.
    EXPECT_TRUE(vendor_api_base_for_website(std::string("https://") + host + "/pricing").has_value()) << host;
  }
  EXPECT_FALSE(vendor_api_base_for_website("https://gemini.google.com").has_value());
  EXPECT_FALSE(vendor_api_base_for_website("  ").has_value());
  // An empty host finds nothing, just like a blank URL.
  EXPECT_FALSE(vendor_api_base_for_website("https:///x").has_value());
}

TEST(CloudWire, ReplyFields) {
  struct Row {
    std::string reply;
    std::string content;
  };
  // Only the first choice is read, and content that is null, a number or absent gives an empty
  // string. The last row has an array at the top level, which must not fail either.
  const Row rows[] = {
      {R"({"choices":[{"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"},{"message":{"content":"no"}}],"usage":{}})", "hi"},
      {R"({"choices":[]})", ""},
      {R"({"choices":[{"message":{"content":null}}]})", ""},
      {R"({"choices":[{"message":{"content":7}}]})", ""},
      {R"({"choices":[{}]})", ""},
      {R"({"object":"x"})", ""},
      {R"([1,2])", ""},
  };
  // The parse result is dereferenced unchecked, so each reply in the table has to be valid JSON,
  // however odd its shape.
  for (const Row& row : rows) EXPECT_EQ(cloud_chat_reply_content(*json::parse(row.reply)), row.content) << row.reply;

  // Entries without a string `id` are skipped one by one: of the four, `{"id":5}` and `"b"` drop
  // out and the order of the others is kept.
  const auto listings =
      cloud_model_listings(*json::parse(R"({"data":[{"id":"a","owned_by":"x"},{"id":5},"b",{"id":"c"}],"object":"list"})"));
  // Stops the test here on a wrong count, since the next two lines index into the vector.
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0], ModelListing{.name = "a"});
  EXPECT_EQ(listings[1], ModelListing{.name = "c"});
  // `data` as an object instead of an array gives no listings.
  EXPECT_TRUE(cloud_model_listings(*json::parse(R"({"data":{}})")).empty());
}

}  // namespace
}  // namespace corvane::llm::cloud
