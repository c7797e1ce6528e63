// The connector target and its HTTPS client, against a TLS loopback endpoint signed by a
// throw-away root, through the real gateway.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cells/connector_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "support/fake_tool_endpoint.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace corvane::invocation::testing {
namespace {

using corvane::testing::CannedReply;
using corvane::testing::FakeToolEndpoint;
using cells::ConnectorDef;
using cells::ConnectorRegistry;

// Fills the struct directly, without the catalogue's admission rule. That is how the tests can put
// connectors into a registry that parsing would have rejected.
ConnectorDef connector(std::string id, std::string url, SandboxTier tier = SandboxTier::Tier2Jail) {
  ConnectorDef def;
  def.id = id;
  def.slug = id + "-slug";
  def.name = id;
  def.version = "1";
  def.transport.url = std::move(url);
  def.sandbox_tier = tier;
  return def;
}

// `reference` may be a connector's id or its slug; the target resolves it.
Invocation connector_call(std::string reference, json::Value payload) {
  return make_invocation(TargetKind::Connector, "thread-1", std::move(reference), "call", std::move(payload));
}

// A detail object without the key gives an empty string, so a prefix check then fails and prints
// an empty text.
std::string detail_text(const InvocationOutcome& outcome) { return outcome.detail.value("detail", std::string()); }

// Each member needs the one before it: the certificates are written into `dir`, the endpoint
// serves with them, and the client trusts their root. Members are initialised in declaration
// order, so this order must be kept.
struct ConnectorTargetTest : ::testing::Test {
  corvane::testing::TempDir dir;
  // Runs while the fixture is being constructed, where there is no test body to return from, so a
  // failure to make the certificates is thrown.
  corvane::testing::TestCertificates certs = [this] {
    auto made = corvane::testing::make_test_certificates(dir.path());
    if (!made) throw std::runtime_error(made.error().message());
    return *made;
  }();
  FakeToolEndpoint endpoint{corvane::testing::LoopbackTlsFiles{certs.server_certificate, certs.server_key, {}}};
  // Without the extra root the client would have no reason to accept the endpoint's certificate,
  // and calls would end in the TLS handshake.
  net::HttpClient tls_client = *net::HttpClient::create({.extra_root_ca_file = certs.root_certificate});

  // The endpoint base, e.g. "https://127.0.0.1:{port}/api".
  std::string api() const { return endpoint.url("/api"); }

  // `allow_private` defaults to true because the endpoint is on loopback, which the egress guard
  // otherwise refuses.
  std::shared_ptr<cells::ConnectorTarget> make_target(ConnectorRegistry registry,
                                                        cells::ConnectorCallLimits limits = {},
                                                        bool allow_private = true) {
    return std::make_shared<cells::ConnectorTarget>(
        std::make_shared<const ConnectorRegistry>(std::move(registry)),
        std::make_shared<cells::HttpConnectorClient>(tls_client, limits, allow_private));
  }

  // Each connector has one role. "tickets" works and carries a trailing slash, "off" is excluded,
  // "hosted" breaks only the https rule, "nearby" breaks only the tier rule, and "dead" points at
  // a port where no listener is expected.
  ConnectorRegistry sample_registry() {
    ConnectorRegistry registry;
    registry.connectors = {connector("tickets", api() + "/"), connector("off", api()),
                           connector("hosted", "http://c.example", SandboxTier::Tier3Microvm),
                           connector("nearby", api(), SandboxTier::Tier1Subprocess),
                           connector("dead", "https://127.0.0.1:1/api")};
    registry.excluded = {"off"};
    return registry;
  }
};

TEST_F(ConnectorTargetTest, ThroughTheGatewayWithProvenance) {
  endpoint.set_reply(CannedReply{200, "application/json", R"({"ticket": 7})"});
  GatewayFixture fixture;
  targets::register_invocation_target(fixture.targets, make_target(sample_registry()));
  auto gateway = fixture.build();

  // The id and the slug must lead to the same connector, and the provenance names the id "tickets"
  // in both cases.
  for (const std::string reference : {"tickets", "tickets-slug"}) {
    InvocationOutcome outcome = gateway->invoke(connector_call(reference, {{"tool", "create"}, {"args", {{"t", "x"}}}}));
    EXPECT_EQ(outcome.variant, OutcomeVariant::Ok) << json::to_compact(outcome.detail);
    EXPECT_EQ(outcome.result, (json::Value{{"ticket", 7}}));
    EXPECT_EQ(parse_provenance_list(outcome.detail), std::vector<Provenance>{Provenance::connector("tickets")});
  }
  auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/create");  // the endpoint's trailing "/" is not doubled
  // The args are the whole body and the tool name goes into the path, whereas a cell call puts
  // both into the body.
  EXPECT_EQ(requests[0].body, R"({"t":"x"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("Authorization"));

  // No args: the body is JSON null.
  gateway->invoke(connector_call("tickets", {{"tool", "ping"}}));
  EXPECT_EQ(endpoint.requests().back().body, "null");
}

// A payload that cannot be decoded leaves readiness as it was. One that decodes updates it even if
// the connector is unknown, as "ghost" shows.
TEST_F(ConnectorTargetTest, ReadinessFollowsTheLastDecodedPayload) {
  auto target = make_target(sample_registry());
  EXPECT_EQ(target->readiness(), targets::TargetReadiness::degraded("no enabled connectors"));
  target->invoke(connector_call("tickets", {{"nope", 1}}), {});
  EXPECT_EQ(target->readiness(), targets::TargetReadiness::degraded("no enabled connectors"));
  target->invoke(connector_call("ghost", {{"tool", "x"}}), {});
  EXPECT_EQ(target->readiness(), targets::TargetReadiness::ready());
  // The circuit key is the reference as the caller wrote it. It is not resolved, so a slug and its
  // id give different keys.
  EXPECT_EQ(target->circuit_key(connector_call("tickets-slug", {})), "tickets-slug");
}

// Runs through each stage at which a call can fail: payload, lookup, dial, HTTP status, decoding
// and tool name. All of them end as Error with a null result.
TEST_F(ConnectorTargetTest, Failures) {
  auto target = make_target(sample_registry());
  const std::string url = api() + "/create";
  struct Row {
    std::string reference;
    json::Value payload;
    CannedReply reply;
    std::string detail;
  };
  // An empty reply in a row means that the call fails before any answer counts. In the array form
  // the tool may stand alone, so `[""]` decodes and fails only at the tool check, while `[]` fails
  // on its length.
  const std::vector<Row> rows = {
      {"tickets", {{"args", 1}}, {}, "connector payload: missing field `tool`"},
      {"tickets", json::Value::array(), {}, "connector payload: invalid length 0, expected struct ConnectorPayload with 2 elements"},
      {"tickets", 5, {}, "connector payload: invalid type: integer `5`, expected struct ConnectorPayload"},
      {"ghost", {{"tool", "create"}}, {}, "unknown connector ghost"},
      {"off", {{"tool", "create"}}, {}, "connector off is disabled"},
      {"dead", {{"tool", "create"}}, {}, "connector dial https://127.0.0.1:1/api/create: "},
      {"tickets", {{"tool", "create"}}, {502, "text/plain", "bad"}, fmt::format("connector {} → HTTP 502 Bad Gateway", url)},
      {"tickets", {{"tool", "create"}}, {200, "text/plain", "hello"}, fmt::format("connector {} decode: ", url)},
      {"tickets", json::Value::array({""}), {}, "connector tool '' is not a path segment"},
      {"tickets", json::Value::array({".."}), {}, "connector tool '..' is not a path segment"},
  };
  for (const Row& row : rows) {
    endpoint.set_reply(row.reply);
    InvocationOutcome outcome = target->invoke(connector_call(row.reference, row.payload), {});
    EXPECT_EQ(outcome.variant, OutcomeVariant::Error) << row.detail;
    // Compared as a prefix, since the dial and decode messages go on with text from the layers
    // below.
    EXPECT_TRUE(detail_text(outcome).starts_with(row.detail)) << detail_text(outcome);
    EXPECT_TRUE(outcome.result.is_null());
  }

  // The target applies the admission rule itself at call time, so a registry filled without the
  // catalogue parser is covered too.
  for (const std::string reference : {"hosted", "nearby-slug"}) {
    InvocationOutcome denied = target->invoke(connector_call(reference, {{"tool", "x"}}), {});
    EXPECT_EQ(denied.variant, OutcomeVariant::Denied);
    ASSERT_TRUE(denied.denial);
    EXPECT_EQ(denied.denial->policy, "connector:sandbox-only");
    EXPECT_EQ(denied.denial->guidance, "attach a sandbox-only (remote https, host-isolated) connector");
    // The reason names the id even when the call used the slug: the first six letters of
    // "nearby-slug" are "nearby". This works only while both ids here are six letters long.
    EXPECT_TRUE(denied.denial->reason.starts_with(fmt::format("connector '{}' rejected: ", reference.substr(0, 6))));
  }
}

// Characters that would end or split a path segment are percent-encoded, so "../x" is sent as
// "..%2Fx" and stays below "/api/". A dot inside a name, as in "ok.v2", is kept.
TEST_F(ConnectorTargetTest, ToolsAreOnePathSegment) {
  auto target = make_target(sample_registry());
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"../x", "/api/..%2Fx"}, {"a?b", "/api/a%3Fb"}, {"a b#c", "/api/a%20b%23c"}, {".", ""}, {"ok.v2", "/api/ok.v2"},
  };
  for (const auto& [tool, path] : rows) {
    // The endpoint keeps requests from earlier rows, so each row counts from here. An empty path
    // in a row means that no request may be sent.
    auto before = endpoint.requests().size();
    target->invoke(connector_call("tickets", {{"tool", tool}}), {});
    auto requests = endpoint.requests();
    if (path.empty()) {
      EXPECT_EQ(requests.size(), before) << tool;
    } else {
      ASSERT_EQ(requests.size(), before + 1) << tool;
      EXPECT_EQ(requests.back().target, path) << tool;
    }
  }
}

TEST_F(ConnectorTargetTest, RepliesAreCappedAndRedirectsNotFollowed) {
  cells::ConnectorCallLimits limits;
  limits.max_body_bytes = 1024;
  auto target = make_target(sample_registry(), limits);

  // The body is 2,002 bytes of valid JSON, an empty array padded with spaces, so only the
  // 1,024-byte cap can make it fail.
  endpoint.set_reply(CannedReply{200, "application/json", "[" + std::string(2000, ' ') + "]"});
  std::string too_big = detail_text(target->invoke(connector_call("tickets", {{"tool", "big"}}), {}));
  // Passing the cap is reported as a dial failure and not as a decode error, and the message names
  // the limit.
  EXPECT_TRUE(too_big.starts_with("connector dial ")) << too_big;
  EXPECT_NE(too_big.find("1024"), std::string::npos) << too_big;

  // The redirect leads back to the same endpoint, so following it would leave "/elsewhere" as the
  // last recorded path. The 302 is reported like any other status that is not a success.
  endpoint.set_redirect(302, endpoint.url("/elsewhere"));
  EXPECT_EQ(detail_text(target->invoke(connector_call("tickets", {{"tool", "go"}}), {})),
            fmt::format("connector {}/go → HTTP 302 Found", api()));
  EXPECT_EQ(endpoint.requests().back().path, "/api/go");
}

// Only the flag differs from the calls that succeed above, so the refusal comes from the guard. It
// happens before any request reaches the endpoint.
TEST_F(ConnectorTargetTest, WithoutTheAllowPrivateFlagTheGuardRefusesLoopback) {
  auto target = make_target(sample_registry(), {}, /*allow_private=*/false);
  std::string refused = detail_text(target->invoke(connector_call("tickets", {{"tool", "create"}}), {}));
  EXPECT_TRUE(refused.starts_with("AI error: egress refused: ")) << refused;
  EXPECT_TRUE(endpoint.requests().empty());
}

}  // namespace
}  // namespace corvane::invocation::testing
