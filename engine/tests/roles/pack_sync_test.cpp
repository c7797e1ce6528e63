/*
 * Runs the pack download against a local fake release server and checks what is requested, what is
 * returned and how failures read. The fixture publishes a registry answer that points to a signed
 * pack, and trusts the test key and the server's origin; a test then changes an artifact or an
 * answer and calls sync_roles_pack. A sync asks for the registry, the pack and the signature, in
 * that order, so the recorded paths show how far it got. Later tests cover the choice of release
 * origin and the override of the trusted key.
 */
#include "roles/catalog/pack_sync.h"

#include <gtest/gtest.h>

#include <functional>

#include "account/service_origin.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "roles/pack_fixtures.h"
#include "support/fake_release_server.h"
#include "support/minisign_signer.h"

namespace corvane::roles {
namespace {

using testing::FakeReleaseServer;
using fixtures::signer;
using testing::MinisignSigner;

constexpr std::string_view kRegistryPath = "/v1/roles/stable/latest";

// A release service publishing one signed pack, trusted with the test key.
class PackSyncTest : public ::testing::Test {
 protected:
  // trust_ takes its origin from server_, so server_ has to be declared first: members are
  // initialised in declaration order.
  PackSyncTest() : trust_(RolesPackTrust{signer().public_key(), signer().key_id(), server_.origin()}) {
    pack_ = fixtures::pack_json();
    pack_url_ = server_.add_artifact("pack.json", pack_);
    signature_ = signer().sign(pack_);
    server_.add_artifact("pack.json.minisig", signature_);
    publish({{pack_url_, FakeReleaseServer::checksum_of(pack_)}});
  }

  void publish(const std::vector<FakeReleaseServer::RolesArtifact>& artifacts,
               std::optional<std::string> signature_url = std::nullopt, bool null_signature_url = false) {
    server_.set_answer(200, FakeReleaseServer::roles_registry(artifacts, std::move(signature_url), null_signature_url));
  }

  // Success is returned as text too, so a test that expects an error fails with a readable
  // comparison instead of reading an error that is not there.
  std::string failure() {
    auto synced = sync_roles_pack();
    if (synced) return "synced";
    return synced.error().display();
  }

  FakeReleaseServer server_;
  ScopedRolesPackTrust trust_;
  std::string pack_;
  std::string pack_url_;
  std::string signature_;
};

TEST_F(PackSyncTest, FetchesRegistryPackAndSignatureInOrderAndReturnsWhatItVerified) {
  auto synced = sync_roles_pack();
  ASSERT_TRUE(synced) << synced.error().display();
  EXPECT_EQ(synced->bytes, pack_);
  EXPECT_EQ(synced->signature, signature_);
  EXPECT_EQ(synced->pack.pack_version, "1.0.0");
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{std::string(kRegistryPath), "/artifacts/pack.json",
                                                       "/artifacts/pack.json.minisig"}));
}

TEST_F(PackSyncTest, TheSignatureUrlComesFromTheRegistryOrTheArtifact) {
  const std::string other_signature = server_.add_artifact("elsewhere.sig", signer().sign(pack_));
  struct Case {
    std::optional<std::string> signature_url;
    bool null_url;
    std::string requested;
  };
  // With no URL from the registry, the signature is looked for at the pack's URL plus ".minisig";
  // a URL that is given wins, even though the usual one exists on the server too.
  const Case cases[] = {
      {std::nullopt, false, "/artifacts/pack.json.minisig"},
      {std::nullopt, true, "/artifacts/pack.json.minisig"},
      {other_signature, false, "/artifacts/elsewhere.sig"},
  };
  for (const auto& c : cases) {
    publish({{pack_url_, FakeReleaseServer::checksum_of(pack_)}}, c.signature_url, c.null_url);
    const std::size_t before = server_.paths().size();
    EXPECT_EQ(failure(), "synced");
    EXPECT_EQ(server_.paths().back(), c.requested);
    EXPECT_EQ(server_.paths().size(), before + 3);
  }
  // The empty signature URL is requested as such: it fails before anything is sent.
  publish({{pack_url_, FakeReleaseServer::checksum_of(pack_)}}, "");
  const std::size_t before = server_.paths().size();
  const std::string got = failure();
  // The URL stands between "failed: " and the next colon; as it is empty, the two colons meet.
  EXPECT_TRUE(got.starts_with("roles-pack fetch failed: : ")) << got;
  EXPECT_EQ(server_.paths().size(), before + 2);  // the registry and the pack only
}

TEST_F(PackSyncTest, RegistryAndTransportFailuresAreFetchErrors) {
  const std::string registry_url = server_.origin() + std::string(kRegistryPath);
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;
    std::size_t requests;
  };
  // These rows stop at the registry, hence one request. The last body is well-formed JSON of more
  // than 70 * 1024 = 71680 bytes against a limit of 65536, so its size alone is at fault. Texts
  // are compared by prefix because the parser or the transport may add its own detail.
  const Case cases[] = {
      {"no artifact", 200, R"({"artifacts":[]})", "roles-pack fetch failed: registry release carries no artifact", 1},
      {"no artifacts key", 200, R"({"other":1})", "roles-pack fetch failed: registry release carries no artifact", 1},
      {"500", 500, "{}", "roles-pack fetch failed: HTTP status 500 for url (" + registry_url + ")", 1},
      {"not json", 200, "<html>", "roles-pack fetch failed: registry decode: ", 1},
      {"duplicate key", 200, R"({"artifacts":[],"artifacts":[]})", "roles-pack fetch failed: registry decode: duplicate field `artifacts`", 1},
      {"artifact url not text", 200, R"({"artifacts":[{"url":5}]})", "roles-pack fetch failed: registry decode: invalid type", 1},
      {"over 64 KiB", 200, R"({"artifacts":[],"pad":")" + std::string(70 * 1024, 'x') + "\"}",
       "roles-pack fetch failed: " + registry_url + ": ", 1},
  };
  for (const auto& c : cases) {
    server_.set_answer(c.status, c.body);
    const std::size_t before = server_.paths().size();
    const std::string got = failure();
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    EXPECT_EQ(server_.paths().size() - before, c.requests) << c.name;
  }
}

TEST_F(PackSyncTest, OnlyTheFirstArtifactIsUsed) {
  const std::string second = server_.add_artifact("second.json", "{}");
  // The second checksum is too short to match anything, so using that entry would fail the sync as
  // well as show up in the paths.
  publish({{pack_url_, FakeReleaseServer::checksum_of(pack_)}, {second, "sha256:00"}});
  EXPECT_EQ(failure(), "synced");
  for (const auto& path : server_.paths()) EXPECT_NE(path, "/artifacts/second.json");
}

TEST_F(PackSyncTest, PackAndSignatureStatusesAreNotLookedAtSoBadBodiesFailVerification) {
  struct Case {
    std::string name;
    std::function<std::string()> arrange;  // the pack URL to publish
    std::string expected;
  };
  const Case cases[] = {
      {"error page as pack", [&] { return server_.add_artifact("gone.json", "<html>Not Found</html>", 404); },
       "roles-pack SIGNATURE verification failed: Ed25519 verify failed (prehashed)"},
      {"redirected pack", [&] { return server_.add_redirect("moved.json", pack_url_); },
       "roles-pack SIGNATURE verification failed: Ed25519 verify failed (prehashed)"},
  };
  for (const auto& c : cases) {
    const std::string url = c.arrange();
    // The signature is a real one for the good pack, placed where the pack's URL leads to it. It
    // decodes, and the failure comes from the pack bytes: the body of an error page or a redirect
    // is treated as the pack.
    server_.add_artifact(url.substr(url.rfind('/') + 1) + ".minisig", signer().sign(pack_));
    publish({{url, FakeReleaseServer::checksum_of(pack_)}});
    const std::size_t before = server_.paths().size();
    EXPECT_EQ(failure(), c.expected) << c.name;
    // Following the redirect would have made a fourth request, for the real pack.
    EXPECT_EQ(server_.paths().size() - before, 3u) << c.name << ": a redirect is never followed";
  }
  // The pack is good this time and the signature is the error page; its '<' is no base64
  // character, so decoding fails and the status 500 is not mentioned.
  server_.add_artifact("pack.json.minisig", "<html>Server Error</html>", 500);
  publish({{pack_url_, FakeReleaseServer::checksum_of(pack_)}});
  const std::string got = failure();
  EXPECT_TRUE(got.starts_with("roles-pack SIGNATURE verification failed: base64: ")) << got;
}

TEST_F(PackSyncTest, APackOverItsCapFailsTheFetch) {
  // The checksum matches and the body is one byte over the cap. No signature is published for it:
  // the size ends the sync before one is needed.
  const std::string huge(kPackMaxBytes + 1, ' ');
  const std::string url = server_.add_artifact("huge.json", huge);
  publish({{url, FakeReleaseServer::checksum_of(huge)}});
  const std::string got = failure();
  EXPECT_TRUE(got.starts_with("roles-pack fetch failed: " + url + ": ")) << got;
}

TEST_F(PackSyncTest, URLsThatAreNeitherHttpsNorLoopbackAreRefused) {
  publish({{"http://releases.example/pack.json", "sha256:00"}});
  EXPECT_EQ(failure(),
            "roles-pack fetch failed: http://releases.example/pack.json: refusing to fetch a release from "
            "http://releases.example: releases are fetched only over https");
  // The registry was the last thing asked for: the refusal comes before a request for the pack, so
  // the short checksum plays no part.
  EXPECT_EQ(server_.paths().back(), kRegistryPath);
}

TEST(PackSyncOffline, AnUnreachableServiceIsAFetchErrorNamingTheRegistry) {
  // The origin ends in a slash, while the expected URL has a single one before "v1".
  ScopedRolesPackTrust trust(RolesPackTrust{signer().public_key(), signer().key_id(), "http://127.0.0.1:1/"});
  auto synced = sync_roles_pack();
  ASSERT_FALSE(synced);
  EXPECT_TRUE(synced.error().display().starts_with(
      "roles-pack fetch failed: http://127.0.0.1:1/v1/roles/stable/latest: "))
      << synced.error().display();
}

TEST(RolesReleaseOrigin, TheVariablesAreHonouredOutsideProductionOnly) {
  const std::string pinned(account::kDefaultReleaseEndpoint);
  const std::string refusal =
      "[role_rules] CORVANE_RELEASES_API/CORVANE_ROLES_CDN override REFUSED (production build) — using the pinned "
      "origin";
  struct Case {
    std::optional<std::string> env, releases, cdn;
    std::string origin;
    bool warned;
  };
  // "production" is matched exactly, so "Production" does not count. There a non-blank override is
  // refused with a warning, while a blank CORVANE_RELEASES_API is passed over silently and still
  // hides the CDN variable. Elsewhere CORVANE_RELEASES_API wins over CORVANE_ROLES_CDN whenever it
  // is set, and surrounding spaces and a final slash are removed.
  const Case cases[] = {
      {"production", "http://127.0.0.1:9", std::nullopt, pinned, true},
      {"production", std::nullopt, "http://127.0.0.1:9", pinned, true},
      {"production", "   ", "http://127.0.0.1:9", pinned, false},
      {"production", std::nullopt, std::nullopt, pinned, false},
      {std::nullopt, "http://127.0.0.1:9/", "http://127.0.0.1:8", "http://127.0.0.1:9", false},
      {"Production", " http://127.0.0.1:9 ", std::nullopt, "http://127.0.0.1:9", false},
      {std::nullopt, std::nullopt, "http://127.0.0.1:8", "http://127.0.0.1:8", false},
      {std::nullopt, "", "http://127.0.0.1:8", pinned, false},  // set, even empty: the CDN is not read
      {std::nullopt, "  ", std::nullopt, pinned, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env("CORVANE_ENV", c.env);
    ScopedEnv releases("CORVANE_RELEASES_API", c.releases);
    ScopedEnv cdn("CORVANE_ROLES_CDN", c.cdn);
    ScopedLogCapture logs;
    EXPECT_EQ(roles_release_origin(), c.origin) << c.releases.value_or("-") << " " << c.cdn.value_or("-");
    std::vector<LogEntry> entries = logs.entries();
    ASSERT_EQ(entries.size(), c.warned ? 1u : 0u) << c.releases.value_or("-");
    if (c.warned) {
      EXPECT_EQ(entries[0].level, LogLevel::Warn);
      EXPECT_EQ(entries[0].target, "corvane_engine::cli::role_rules::pack");
      EXPECT_EQ(entries[0].message, refusal);
    }
  }
}

TEST(RolesPackTrust, TheBuiltInKeyIsReplacedOnlyWhileAnOverrideLives) {
  const auto built_in = roles_pack_trust();
  EXPECT_EQ(built_in->public_key.size(), 32u);
  EXPECT_EQ(built_in->key_id.size(), 8u);
  EXPECT_EQ(built_in->origin, std::nullopt);
  {
    ScopedRolesPackTrust trust(RolesPackTrust{signer().public_key(), signer().key_id(), std::nullopt});
    EXPECT_EQ(roles_pack_trust()->key_id, signer().key_id());
  }
  // The override has gone out of scope, and the key read before it is back in force.
  EXPECT_EQ(roles_pack_trust()->key_id, built_in->key_id);
}

}  // namespace
}  // namespace corvane::roles
