/*
 * Feeds signed bytes through pack verification and checks which failure is reported first, and
 * what a verified pack contains. The helper supplies a correct signature and checksum unless told
 * otherwise, so a case can break one thing and still reach the check it is about. The order kept
 * here is signature, checksum, JSON reading, version range, then the roles themselves. Failures
 * are compared by display text, which start-up also puts in its log lines.
 */
#include "roles/catalog/roles_pack.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "roles/pack_fixtures.h"
#include "support/minisign_signer.h"

namespace corvane::roles {
namespace {

using fixtures::pack_json;
using fixtures::PackSpec;
using fixtures::sample_role;
using fixtures::signer;
using testing::MinisignSigner;

// An absent argument means the right value for these bytes, so even malformed JSON arrives validly
// signed. An empty string is not absent: it is passed on as the checksum and must fail.
RolesPackResult<RolesPack> verify(const std::string& bytes, std::optional<std::string> checksum = std::nullopt,
                                  std::optional<std::string> signature = std::nullopt) {
  return verify_roles_pack(bytes, signature.value_or(signer().sign(bytes)), checksum.value_or(roles_pack_digest(bytes)),
                           kRolesEngineVersion, signer().public_key(), signer().key_id());
}

TEST(RolesPack, TheDigestIsPrefixedLowerCaseSha256) {
  const std::string digest = roles_pack_digest("abc");
  EXPECT_EQ(digest, "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Seven characters of "sha256:" plus 64 hex digits make 71.
  EXPECT_EQ(digest.size(), 71u);
}

TEST(RolesPack, ChecksRunInOrderAndStopAtTheFirstFailure) {
  // Applies one change to a default spec and serialises it, so each case states just its
  // difference from a valid pack.
  auto with = [](auto change) {
    PackSpec spec;
    change(spec);
    return pack_json(spec);
  };
  const std::string good = pack_json();
  std::string upper = roles_pack_digest(good);
  // Starts after the seven-character prefix and raises a to f alone, by 32 ('a' is 97, 'A' is 65).
  // The result names the same digest, so its refusal shows that checksums are compared exactly,
  // case included.
  std::transform(upper.begin() + 7, upper.end(), upper.begin() + 7, [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
  RoleRuleSet bad_second = sample_role("role_def_beta");
  bad_second.rules.task_flow.clear();
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> checksum;
    std::string expected;  // the error's display text; empty: verified
  };
  // The engine is 0.0.1 in these texts. Both bounds are inclusive: maxCli 0.0.1 passes, 0.0.0 does
  // not. An empty bound, or a null maxCli, sets no limit. The last case has two faults, a range
  // starting at 1 and a role without a task flow, and must report the range. A pack with no roles
  // is valid.
  const Case cases[] = {
      {"valid", good, std::nullopt, ""},
      {"upper-case checksum", good, upper, "roles-pack integrity check failed: expected " + upper + ", got " +
                                               roles_pack_digest(good)},
      {"checksum without prefix", good, roles_pack_digest(good).substr(7),
       "roles-pack integrity check failed: expected " + roles_pack_digest(good).substr(7)},
      {"no checksum", good, "", "roles-pack integrity check failed: expected , got sha256:"},
      {"integrity before the reader", "not json", "sha256:00", "roles-pack integrity check failed: expected sha256:00"},
      {"extra top-level key", R"({"schemaVersion":1,"product":"roles","packVersion":"1","minCli":"0","roles":[],"x":1})",
       std::nullopt,
       "malformed roles pack: unknown field `x`, expected one of `schemaVersion`, `product`, `packVersion`, `minCli`, "
       "`maxCli`, `roles` at line 1 column"},
      {"missing roles", R"({"schemaVersion":1,"product":"roles","packVersion":"1","minCli":"0"})", std::nullopt,
       "malformed roles pack: missing field `roles` at line 1 column"},
      {"trailing text", good + " x", std::nullopt, "malformed roles pack: trailing characters at line 1 column"},
      {"product Roles", with([](PackSpec& s) { s.product = "Roles"; }), std::nullopt,
       "malformed roles pack: product 'Roles' is not 'roles'"},
      {"maxCli 0.0.0", with([](PackSpec& s) { s.max_cli = "0.0.0"; }), std::nullopt,
       "roles-pack 1.0.0 incompatible with engine 0.0.1 (requires <= 0.0.0)"},
      {"minCli above", with([](PackSpec& s) { s.min_cli = "0.0.2"; }), std::nullopt,
       "roles-pack 1.0.0 incompatible with engine 0.0.1 (requires >= 0.0.2)"},
      {"maxCli empty", with([](PackSpec& s) { s.max_cli = ""; }), std::nullopt, ""},
      {"maxCli equal, minCli empty", with([](PackSpec& s) { s.max_cli = "0.0.1"; s.min_cli = ""; }), std::nullopt, ""},
      {"maxCli null", R"({"schemaVersion":1,"product":"roles","packVersion":"1","minCli":"0.0.1","maxCli":null,"roles":[]})",
       std::nullopt, ""},
      {"no roles", with([](PackSpec& s) { s.roles.clear(); }), std::nullopt, ""},
      {"second role invalid", with([&](PackSpec& s) { s.roles[1] = bad_second; }), std::nullopt,
       "malformed roles pack: role_def_beta: empty taskFlow"},
      {"compatibility before roles", with([&](PackSpec& s) { s.roles[1] = bad_second; s.min_cli = "1"; }), std::nullopt,
       "roles-pack 1.0.0 incompatible with engine 0.0.1 (requires >= 1)"},
  };
  for (const auto& c : cases) {
    auto verified = verify(c.bytes, c.checksum);
    if (c.expected.empty()) {
      // The streamed error is evaluated only when the expectation fails, which matters because a
      // successful result has no error to read.
      EXPECT_TRUE(verified) << c.name << ": " << verified.error().display();
    } else {
      ASSERT_FALSE(verified) << c.name;
      // Matching the beginning lets the JSON cases stop at "column", before a number that depends
      // on the exact bytes.
      EXPECT_TRUE(verified.error().display().starts_with(c.expected)) << c.name << ": " << verified.error().display();
    }
  }
}

TEST(RolesPack, TheSignatureIsCheckedBeforeTheChecksum) {
  const std::string good = pack_json();
  // Both the checksum and the signature are wrong here, so the kind of error shows which check ran
  // first.
  auto verified = verify(good, "sha256:00", signer().sign("other bytes"));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().kind, RolesPackError::Kind::Signature);
  EXPECT_EQ(verified.error().display(), "roles-pack SIGNATURE verification failed: Ed25519 verify failed (prehashed)");
}

TEST(RolesPack, AVerifiedPackKeepsItsFieldsAndRoleOrder) {
  PackSpec spec;
  spec.version = "2.3.4";
  spec.max_cli = "9";
  auto verified = verify(pack_json(spec));
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_EQ(verified->schema_version, 1u);
  EXPECT_EQ(verified->pack_version, "2.3.4");
  EXPECT_EQ(verified->max_cli, "9");
  ASSERT_EQ(verified->roles.size(), 2u);
  // Compares the whole role, so a field lost while writing or reading the JSON would show up.
  EXPECT_EQ(verified->roles[0], spec.roles[0]);
  EXPECT_EQ(verified->roles[1].id, "role_def_beta");
}

TEST(RolesPack, ErrorTextsFollowTheirVariants) {
  EXPECT_EQ(RolesPackError::fetch("x").display(), "roles-pack fetch failed: x");
  EXPECT_EQ(RolesPackError::malformed("y").display(), "malformed roles pack: y");
  EXPECT_EQ(RolesPackError::signature("z").display(), "roles-pack SIGNATURE verification failed: z");
}

}  // namespace
}  // namespace corvane::roles
