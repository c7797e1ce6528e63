/*
 * Builds the signed-pack material that the pack tests share. sample_role makes a valid role,
 * role_json turns it into JSON, pack_json wraps a list of them in a document, and a test signs the
 * resulting bytes with signer().
 */
#pragma once
// Roles packs for the roles tests: valid roles, the pack document around them, and the
// test signing key made by `minisign`.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "roles/catalog/role_catalog.h"
#include "roles/role_record.h"
#include "support/minisign_signer.h"

namespace corvane::roles::fixtures {

// One key pair per test process: making one runs a program.
inline const testing::MinisignSigner& signer() {
  static const testing::MinisignSigner instance;
  return instance;
}

inline RoleRuleSet sample_role(std::string id, std::string embedding_text = "review the code for defects") {
  RoleRuleSet role;
  role.id = std::move(id);
  role.name = "Role";
  role.description = "Does one thing.";
  role.version = "1";
  role.components = {RoleComponent::Agent};
  role.selection.embedding_text = std::move(embedding_text);
  role.rules.task_flow = {TaskStep{"1", "Do it", true, true}};
  role.prompt_overlay = "Do it well.";
  return role;
}

// Goes through canonical_role_json, so a pack holds roles in the form the library itself writes;
// ordered_json keeps the key order.
inline nlohmann::ordered_json role_json(const RoleRuleSet& role) {
  return nlohmann::ordered_json::parse(canonical_role_json(role));
}

// A default-built spec gives a complete pack with two roles, so a test sets just the field it is
// about.
struct PackSpec {
  std::string version = "1.0.0";
  std::vector<RoleRuleSet> roles = {sample_role("role_def_alpha"), sample_role("role_def_beta", "plan the work")};
  std::string min_cli = "0.0.1";
  std::optional<std::string> max_cli;
  std::string product = "roles";
};

inline std::string pack_json(const PackSpec& spec = {}) {
  nlohmann::ordered_json pack = {{"schemaVersion", 1},
                                 {"product", spec.product},
                                 {"packVersion", spec.version},
                                 {"minCli", spec.min_cli}};
  // Without an upper limit the key is left out, not written as null.
  if (spec.max_cli) pack["maxCli"] = *spec.max_cli;
  pack["roles"] = nlohmann::ordered_json::array();
  for (const auto& role : spec.roles) pack["roles"].push_back(role_json(role));
  return pack.dump();
}

}  // namespace corvane::roles::fixtures
