#include "update/update_checker.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/fake_release_server.h"

namespace corvane::update {
namespace {

using testing::FakeReleaseServer;

UpdateResponse flat(std::string version, std::string min_supported = "", bool forced = false) {
  UpdateResponse response;
  response.version = std::move(version);
  response.min_supported_version = std::move(min_supported);
  response.forced = forced;
  return response;
}

TEST(ReleaseQueryTest, UrlKeepsValuesAsGivenAndDropsTrailingSlashes) {
  EXPECT_EQ(release_query_url("https://r.example//", "engine", "stable", "0.0.1"),
            "https://r.example/v1/engine/stable/latest?platform=linux&arch=amd64&current=0.0.1");
  EXPECT_EQ(release_query_url("http://127.0.0.1:9", "engine", " beta", "0.0.1"),
            "http://127.0.0.1:9/v1/engine/ beta/latest?platform=linux&arch=amd64&current=0.0.1");
}

TEST(NormalizeUpdateResponseTest, FlatVersionsDecideAvailabilityAndCriticality) {
  struct Case {
    UpdateResponse response;
    std::string current;
    bool available;
    bool critical;
  };
  UpdateResponse claims_everything = flat("1..2", "9.9.9", true);
  claims_everything.update_available = claims_everything.critical = true;
  const Case cases[] = {
      {flat("v0.0.2-rc1"), "0.0.1", true, false},
      {flat("0.0.1+build7"), "0.0.1", false, false},
      {flat("0.1", "0.0.2"), "0.0.1", true, true},
      {flat("0.1", "0.0.1"), "0.0.1", true, false},
      {flat("0.1", "next"), "0.0.1", true, false},
      {flat("0.1", " ", true), "0.0.1", true, true},
      {flat("0.0.1", "0.0.2", true), "0.0.1", false, false},
      {flat("V1.2"), "0.0.1", false, false},
      {claims_everything, "0.0.1", false, false},
      {flat("1.0.0"), "dev", false, false},
  };
  for (const auto& c : cases) {
    auto normal = normalize_update_response(c.response, c.current);
    EXPECT_EQ(normal.update_available, c.available) << c.response.version;
    EXPECT_EQ(normal.critical, c.critical) << c.response.version;
    ASSERT_TRUE(normal.release);
    EXPECT_EQ(normal.release->version, c.response.version);
  }
}

TEST(NormalizeUpdateResponseTest, NestedOrVersionlessAnswersAreKeptAsSent) {
  UpdateResponse nested = flat("9.0.0", "", true);
  nested.release = ReleaseInfo{"2.0.0", "", {}};
  EXPECT_EQ(normalize_update_response(nested, "0.0.1"), nested);
  UpdateResponse versionless = flat("  ");
  versionless.update_available = true;
  versionless.artifacts = {ArtifactInfo{"linux", "amd64", "https://x/a", ""}};
  EXPECT_EQ(normalize_update_response(versionless, "0.0.1"), versionless);
}

TEST(NormalizeUpdateResponseTest, ArtifactSelection) {
  const ArtifactInfo mac{"darwin", "arm64", "https://x/mac", ""};
  const ArtifactInfo capitals{"Linux", "X86_64", "https://x/linux", ""};
  const ArtifactInfo amd{"linux", "amd64", "https://x/amd", ""};
  const ArtifactInfo bare{"", "", "https://x/any", ""};
  struct Case {
    std::vector<ArtifactInfo> artifacts;
    std::optional<ArtifactInfo> chosen;
  };
  const Case cases[] = {
      {{mac, capitals, amd}, capitals},
      {{mac}, std::nullopt},
      {{bare}, bare},
      {{bare, bare}, std::nullopt},
      {{mac, bare}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    UpdateResponse response = flat("1.0.0");
    response.artifact = ArtifactInfo{"linux", "amd64", "https://x/sent-alongside", ""};
    response.artifacts = c.artifacts;
    EXPECT_EQ(normalize_update_response(response, "0.0.1").artifact, c.chosen) << c.artifacts.size();
  }
}

TEST(DecodeUpdateResponseTest, ReadsBothFormsAndIgnoresUnknownKeys) {
  auto nested = decode_update_response(
      R"({"updateAvailable":true,"critical":false,"release":{"version":"1.2.0","changelog":["a"],"x":1},)"
      R"("artifact":{"url":"https://x/a","checksum":"sha256:00"},"later":{"deep":[1]}} )");
  ASSERT_TRUE(nested) << nested.error().text();
  EXPECT_TRUE(nested->update_available);
  EXPECT_EQ(nested->release, (ReleaseInfo{"1.2.0", "", {"a"}}));
  EXPECT_EQ(nested->artifact, (ArtifactInfo{"", "", "https://x/a", "sha256:00"}));

  auto flat_form = decode_update_response(
      R"({"version":"0.2.0","forced":true,"minSupportedVersion":"0.1","release":null,"artifact":null,)"
      R"("artifacts":[{"platform":"linux","arch":"amd64","url":"u"}]})");
  ASSERT_TRUE(flat_form) << flat_form.error().text();
  EXPECT_FALSE(flat_form->release);
  EXPECT_EQ(flat_form->artifacts.size(), 1u);
  EXPECT_EQ(decode_update_response("{}").value(), UpdateResponse{});
}

TEST(DecodeUpdateResponseTest, StrictRefusals) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"", "bad release response: EOF while parsing a value at line 1 column 0"},
      {R"({"critical":true,"critical":false})", "bad release response: duplicate field `critical`"},
      {R"({"updateAvailable":"yes"})",
       "bad release response: invalid type: string \"yes\", expected a boolean for field `updateAvailable`"},
      {R"({"version":null})", "bad release response: invalid type: null, expected a string for field `version`"},
      {R"({"changelog":["a",2]})", "bad release response: invalid type: integer `2`, expected a string"},
      {R"({"release":"1.0"})", "bad release response: invalid type: string \"1.0\", expected struct ReleaseInfo"},
      {R"({"release":{"version":"1","version":"2"}})", "bad release response: duplicate field `version`"},
      {R"({"artifacts":[{"url":1}]})", "bad release response: invalid type: integer `1`, expected a string"},
      {R"({"artifacts":{}})", "bad release response: invalid type: map, expected a sequence"},
      {R"([])", "bad release response: invalid type: sequence, expected struct UpdateResponse"},
      {R"({} {})", "bad release response: trailing characters"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_update_response(c.body);
    ASSERT_FALSE(decoded) << c.body;
    EXPECT_EQ(decoded.error().kind, UpdateErrorKind::Decode);
    EXPECT_EQ(decoded.error().text().rfind(c.text, 0), 0u) << decoded.error().text();
  }
}

class CheckForUpdateTest : public ::testing::Test {
 protected:
  FakeReleaseServer server;
  ScopedEnv origin{"CORVANE_RELEASES_API", server.origin() + "/"};
  AccountAccess account{[] { return std::optional<net::HttpHeader>({"X-Corvane-Key", "account-key"}); },
                        [] { return std::string("https://api.example"); }};
};

TEST_F(CheckForUpdateTest, AsksTheServiceAndNormalisesItsAnswer) {
  server.set_answer(200, R"({"version":"v0.0.2","artifacts":[{"platform":"linux","arch":"x86_64","url":"u"}]})");
  auto answer = check_for_update("engine", "beta", account);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_TRUE(answer->update_available);
  EXPECT_EQ(answer->artifact->url, "u");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/engine/beta/latest");
  EXPECT_EQ(seen[0].query, "platform=linux&arch=amd64&current=0.0.1");
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  // Plain http to an origin that is not the API's: the credential stays home.
  EXPECT_EQ(seen[0].headers.count("x-corvane-key"), 0u);
}

TEST_F(CheckForUpdateTest, CredentialGoesToTheApiOriginOnly) {
  account.api_base_url = [this] { return server.origin() + "/api"; };
  ASSERT_TRUE(check_for_update("engine", "stable", account));
  EXPECT_EQ(server.requests().at(0).headers["x-corvane-key"], "account-key");

  account.resolve_auth_header = [] { return std::optional<net::HttpHeader>(); };
  ASSERT_TRUE(check_for_update("engine", "stable", account));
  EXPECT_EQ(server.requests().at(1).headers.count("x-corvane-key"), 0u);
}

TEST_F(CheckForUpdateTest, FailuresCarryTheirKind) {
  server.set_answer(503, "down");
  EXPECT_EQ(check_for_update("engine", "stable", account).error().text(), "release service returned HTTP 503");
  server.set_answer(200, R"({"updateAvailable":1})");
  EXPECT_EQ(check_for_update("engine", "stable", account).error().kind, UpdateErrorKind::Decode);
  {
    ScopedEnv closed("CORVANE_RELEASES_API", "http://127.0.0.1:1");
    auto error = check_for_update("engine", "stable", account).error();
    EXPECT_EQ(error.kind, UpdateErrorKind::Network);
    EXPECT_EQ(error.text().rfind("release check failed: request to http://127.0.0.1:1/v1/engine/stable/latest", 0), 0u)
        << error.text();
  }
  ScopedEnv plain("CORVANE_RELEASES_API", "http://releases.example");
  EXPECT_EQ(check_for_update("engine", "stable", account).error().kind, UpdateErrorKind::Refused);
  EXPECT_EQ(server.query_count(), 2u);
}

TEST_F(CheckForUpdateTest, DownloadVerifiesTheChecksumAndSendsNoCredential) {
  const std::string& elf = FakeReleaseServer::elf_artifact();
  const std::string url = server.add_artifact("corvane", elf);
  auto bytes = download_artifact({"linux", "amd64", url, FakeReleaseServer::checksum_of(elf)});
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, elf);
  auto headers = server.requests().at(0).headers;
  EXPECT_EQ(headers.count("x-corvane-key") + headers.count("authorization"), 0u);
  EXPECT_NE(headers["accept"], "application/json");

  for (std::string checksum : {std::string(), FakeReleaseServer::checksum_of("other")}) {
    EXPECT_EQ(download_artifact({"", "", url, checksum}).error().text(), "checksum mismatch \xe2\x80\x94 update aborted");
  }
  const std::string missing = server.add_artifact("gone", "", 404);
  EXPECT_EQ(download_artifact({"", "", missing, "sha256:00"}).error(), (UpdateError{UpdateErrorKind::Http, "", 404}));
  EXPECT_EQ(download_artifact({"", "", "http://releases.example/corvane", ""}).error().kind, UpdateErrorKind::Refused);
}

}  // namespace
}  // namespace corvane::update
