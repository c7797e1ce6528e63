/*
 * Checks which server addresses the engine takes from its environment and which URLs it will fetch
 * a release from. An override variable is honoured in staging or when CORVANE_ENV is unset, but in
 * production it is ignored and reported as refused. Scoped environment objects in nested blocks
 * let one test compare two environments while the override itself stays set.
 */
#include "account/service_origin.h"

#include <gtest/gtest.h>

#include "core/seams.h"

namespace corvane::account {
namespace {

TEST(ServiceOriginTest, OriginOverrideIsRefusedInProduction) {
  ScopedEnv origin("CORVANE_RELEASES_API", "http://127.0.0.1:1/");
  {
    ScopedEnv env("CORVANE_ENV", "staging");
    EXPECT_EQ(release_api_origin(), "http://127.0.0.1:1/");
    EXPECT_FALSE(release_origin_override_refused());
  }
  ScopedEnv env("CORVANE_ENV", "production");
  EXPECT_EQ(release_api_origin(), kDefaultReleaseEndpoint);
  EXPECT_TRUE(release_origin_override_refused());
}

TEST(ServiceOriginTest, ReleasesComeOnlyOverHttpsOrFromLoopback) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://releases.example/a", true}, {"http://127.0.0.1:8080/a", true}, {"http://127.9.9.9/a", true},
      {"http://localhost/a", true},         {"http://[::1]:1/a", true},        {"http://releases.example/a", false},
      {"http://10.0.0.1/a", false},         {"ftp://releases.example/a", false}, {"file:///bin/true", false},
      {"/v1/engine", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!release_fetch_refusal(c.url), c.allowed) << c.url;
  // The message names scheme, host and port only: the path and the token in the query are left
  // out, so a refusal can be shown without repeating them.
  EXPECT_EQ(*release_fetch_refusal("http://releases.example:81/x?token=secret"),
            "refusing to fetch a release from http://releases.example:81: releases are fetched only over https");
}

TEST(ServiceOriginTest, AnyOverrideVariableFollowsTheSameRule) {
  ScopedEnv origin("CORVANE_HUB_ORIGIN", "http://127.0.0.1:2");
  {
    ScopedEnv env("CORVANE_ENV", std::nullopt);
    EXPECT_EQ(origin_override("CORVANE_HUB_ORIGIN"), "http://127.0.0.1:2");
    EXPECT_FALSE(origin_override_refused("CORVANE_HUB_ORIGIN"));
  }
  ScopedEnv env("CORVANE_ENV", "production");
  EXPECT_EQ(origin_override("CORVANE_HUB_ORIGIN"), std::nullopt);
  EXPECT_TRUE(origin_override_refused("CORVANE_HUB_ORIGIN"));
  // An unset variable offers nothing to refuse, so the answer is false even in production.
  EXPECT_FALSE(origin_override_refused("CORVANE_UNSET_ORIGIN_FOR_TEST"));
}

}  // namespace
}  // namespace corvane::account
