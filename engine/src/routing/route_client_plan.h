#pragma once
// What model client a local catalog entry routes to, decided without building it: the
// client kind and every setting the client takes (base URL, label, vendor, relay slug,
// opened API key, external command). The model clients themselves live with the model
// client layer; the routing layer turns a plan into one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/cloud/cloud_vendor.h"
#include "model/model_catalog.h"
#include "core/error.h"

namespace corvane::routing {

using llm::cloud::CloudVendor;
using llm::cloud::cloud_vendor_name;
using llm::cloud::parse_cloud_vendor;

// The relay's route slug of a model name: trimmed, ASCII lower case, only a-z, 0-9 and "-"
// kept; "planner" when nothing is left.
std::string relay_route_slug(std::string_view model);

struct RouteClientPlan {
  enum class Kind : std::uint8_t { Ollama, Cloud, ExternalCli, Relay };

  Kind kind = Kind::Ollama;
  std::string name;      // client label: "cloud:openai", "relay:planner", "external-cli:claude";
                         // empty for Ollama, whose client names itself
  std::string base_url;  // Ollama, Cloud, Relay
  // Cloud
  CloudVendor vendor = CloudVendor::Custom;
  std::string model;
  std::string api_key;  // opened from the entry; a secret, never logged
  std::string auth_header;
  // Relay
  std::string slug;
  // ExternalCli
  std::string binary;
  std::vector<std::string> args;
  std::string prompt_flag;
  std::optional<std::string> cli_model;
  std::uint32_t context_tokens = 0;
};

// Opens the entry's stored key with `vault_key` (registering it for redaction under
// "catalog:{name}") and decides the client. Fails only when the stored key cannot be opened.
Result<RouteClientPlan> plan_route_client(const model::CatalogEntry& entry, std::string_view vault_key);

}  // namespace corvane::routing
