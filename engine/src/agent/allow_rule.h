#pragma once
// One rule of the command allowlist file `allow.json`: the tool it covers and the pattern a
// call's text must match. A rule is written as an object {"tool", "pattern"} (both strings,
// both required, other members ignored) or as the two-element array [tool, pattern]. The
// document around the rules and their matching live with the allowlist itself.

#include <string>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::agent {

struct AllowRule {
  std::string tool;
  std::string pattern;

  bool operator==(const AllowRule&) const = default;
};

// Strict: Serialization errors name the cause ("missing field `pattern`", "invalid type: …,
// expected a string for field `tool`", "invalid length 3, expected an allow rule of 2
// elements"). A member given twice is refused by the JSON reader before it gets here.
Result<AllowRule> allow_rule_from_json(const json::Value& value);
// The object form, keys in this order.
json::Ordered allow_rule_to_json(const AllowRule& rule);

}  // namespace corvane::agent
