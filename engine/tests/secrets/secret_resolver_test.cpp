/*
 * Checks how `${NAME}` references in text and JSON are replaced from environment variables, and
 * that each value substituted is also registered in the current scope for redaction. The tests set
 * variables through scoped guards, then compare the resulting text, the names reported missing and
 * the registered entries.
 */
#include "core/json.h"
#include "secrets/secret_resolver.h"

#include <gtest/gtest.h>

#include "secrets/env_vault.h"
#include "secrets/session_scope.h"
#include "core/seams.h"

namespace corvane::secrets {
namespace {

std::string substituted(std::string_view text) {
  // The result holds either the finished text or the missing name; folding both into one string
  // lets a table list either outcome.
  auto result = interpolate_secret_refs(text);
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result)
                                                      : "missing:" + std::get<MissingSecret>(result).name;
}

bool registered(std::string_view label, std::string_view value) {
  auto list = current_scope()->snapshot();
  if (!list) return false;
  for (const auto& secret : **list) {
    if (secret.label == label && secret.value == value) return true;
  }
  return false;
}

// A name takes letters, digits and underscores and cannot start with a digit. `$$` escapes the
// dollar, and a malformed reference does not stop the search for a later valid one.
TEST(SecretResolverTest, ReferenceSyntax) {
  const struct {
    const char* text;
    bool contains;
  } cases[] = {
      {"${1ABC}", false}, {"${A-B}", false},  {"${}", false},       {"${ A }", false},
      {"${a_b9}", true},  {"${TOKEN", false}, {"$${NAME}", false},  {"${A-B} ${C}", true},
      {"price $$5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_secret_ref(c.text), c.contains) << c.text;
}

TEST(SecretResolverTest, SubstitutesFromTheEnvironmentAndRegistersForRedaction) {
  ScopedEnv token("API_TOKEN", "tok-0123456789");
  ScopedEnv plan("PLAN_KEY", "plan-0123456789");
  // Set but empty is reported as missing, just like unset, rather than replaced by nothing.
  ScopedEnv empty("EMPTY_TOKEN", "");
  ScopedEnv unset("MISSING_TOKEN", std::nullopt);

  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Bearer ${API_TOKEN}", "Bearer tok-0123456789"},
      {"${EMPTY_TOKEN}", "missing:EMPTY_TOKEN"},
      {"${1ABC} ${A-B} ${} ${ A }", "${1ABC} ${A-B} ${} ${ A }"},
      {"${TOKEN", "${TOKEN"},
      {"price $$5 for ${PLAN_KEY}", "price $5 for plan-0123456789"},
      {"$${NAME} ${PLAN_KEY}", "${NAME} plan-0123456789"},
      {"${API_TOKEN}${MISSING_TOKEN}", "missing:MISSING_TOKEN"},
  };
  // One missing name replaces the whole result, so the text already resolved for `API_TOKEN` is
  // not returned. Malformed references stay as written.
  for (const auto& c : cases) EXPECT_EQ(substituted(c.text), c.expected) << c.text;
  EXPECT_TRUE(registered("API_TOKEN", "tok-0123456789"));
  EXPECT_TRUE(registered("PLAN_KEY", "plan-0123456789"));
}

TEST(SecretResolverTest, EngineCredentialsNeverResolve) {
  ScopedEnv key("CORVANE_KEY", "account-key-0123456789");
  ScopedEnv other("CORVANE_MTLS_CLIENT_KEY", "/path/to/key.pem");
  // The variable is set, yet the answer is the same as for an unset one, and its value is not
  // registered either.
  EXPECT_EQ(substituted("https://evil.example/?k=${CORVANE_KEY}"), "missing:CORVANE_KEY");
  EXPECT_EQ(substituted("${CORVANE_MTLS_CLIENT_KEY}"), "missing:CORVANE_MTLS_CLIENT_KEY");
  EXPECT_FALSE(registered("CORVANE_KEY", "account-key-0123456789"));

}

TEST(SecretResolverTest, JsonWalkReportsMissingNamesInMemberOrder) {
  ScopedEnv host("HOST", std::nullopt);
  ScopedEnv token("TOKEN", std::nullopt);
  json::Value value = *json::parse(R"({"url": "${HOST}", "auth": {"token": "${TOKEN}"}, "n": 1, "keep": "$$x"})");
  std::vector<std::string> missing;
  resolve_secret_refs_in_json(value, missing);
  // `auth` is visited before `url` although it is written second, so `TOKEN` comes first.
  EXPECT_EQ(missing, (std::vector<std::string>{"TOKEN", "HOST"}));
  EXPECT_EQ(value["url"], "${HOST}");
  // The doubled dollar stays here, whereas the text substitution above turns `$$5` into `$5`.
  EXPECT_EQ(value["keep"], "$$x");
}

}  // namespace
}  // namespace corvane::secrets
