#pragma once
// The published configuration document as the engine holds it: 38 top-level members in a
// fixed order, of which two texts and five switches are typed here and the other 31 stay the
// JSON values that were published, each interpreted by its own reader elsewhere.
//
// Reading is lenient at the top level (unknown members skipped, absent ones defaulted, a few
// alternative names accepted) and strict otherwise: a member of the wrong type, a member
// given twice (under either of its names) or malformed JSON rejects the whole document, with
// an error that names the line and column where reading stopped. Writing always emits all 38
// members under their primary names in the fixed order. Plain value type; copy freely.

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "crypto/seal.h"

namespace corvane::published_config {

struct ResolvedConfig {
  std::string config_id;
  std::string version;
  json::Value models;
  json::Value agents;
  json::Value schedulers;
  json::Value templates;
  json::Value skills;
  json::Value cells;
  json::Value connectors;
  json::Value mcp_servers;
  json::Value token_limits;
  json::Value directories;
  json::Value gateway_policies;
  json::Value plugins;
  json::Value hitl;
  json::Value contacts;
  json::Value role_rules;
  json::Value functionalities;
  json::Value review;
  json::Value loops;
  json::Value global_loops;
  json::Value execution_flow;
  json::Value media;
  json::Value machine_profile;
  bool complete_headless = false;
  bool cloud_distribution = false;
  bool memory_enabled = true;
  bool self_improving_skills = true;
  bool embedded_research = false;
  json::Value enterprise_prompt_size_pin;
  json::Value adaptation_model;
  json::Value device_use_model;
  json::Value device_use;
  json::Value resource_caps;
  json::Value token_caps;
  json::Value paths;
  json::Value selections;
  json::Value required_placeholders;

  bool operator==(const ResolvedConfig&) const = default;
};

// Reads one document (an object by member name, or an array by position) from JSON text;
// only white space may follow it. Errors are Serialization errors ending in
// "at line {l} column {c}".
Result<ResolvedConfig> read_resolved_config(std::string_view text);
// The document as an ordered JSON object of all 38 members.
json::Ordered resolved_config_to_json(const ResolvedConfig& config);
// Compact JSON text of `resolved_config_to_json`.
std::string write_resolved_config(const ResolvedConfig& config);

// The body of a sealed reply of the product's API.
struct Wrapper {
  crypto::Envelope sealed;

  bool operator==(const Wrapper&) const = default;
};

Result<Wrapper> read_wrapper(std::string_view text);

}  // namespace corvane::published_config
