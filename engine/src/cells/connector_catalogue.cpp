/*
 * Reads a connector catalogue, screens each entry and answers lookups and listings over the
 * admitted ones. Loading tries the wrapped form first and then the bare list, and both lead to the
 * same screening. A document that cannot be read yields an error, while an entry that fails
 * screening only adds a message to the registry. Exclusion is separate from admission: it is
 * applied when the registry is queried.
 */
#include "cells/connector_catalogue.h"

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::cells {

using invocation::SandboxTier;
using invocation::sandbox_tier_display;
namespace {

constexpr std::string_view kCatalogueStruct = "struct ConnectorCatalogue";

// The catalogue's version: a 32-bit integer, read and not used further.
Result<void> check_version(const json::Value& version) {
  // The unsigned test must come first, since a non-negative integer also counts as an integer:
  // 18446744073709551615 read as signed would wrap to -1 and pass. 2147483647 fits, 2147483648
  // does not, and 1.0 is a float and is refused.
  const bool fits = version.is_number_unsigned()  ? version.get<std::uint64_t>() <= INT32_MAX
                    : version.is_number_integer() ? version.get<std::int64_t>() >= INT32_MIN &&
                                                        version.get<std::int64_t>() <= INT32_MAX
                                                  : false;
  if (fits) return {};
  if (version.is_number_integer()) {
    return fail(json::in_field(
        EngineError::serialization(fmt::format("invalid value: {}, expected i32", json::describe(version))), "version"));
  }
  return fail(json::in_field(json::invalid_type(version, "i32"), "version"));
}

// The first form: an object with "connectors" (and an optional "version"), or the array of
// exactly those two values.
Result<std::vector<ConnectorDef>> read_catalogue_form(const json::Value& document) {
  if (document.is_object()) {
    CORVANE_TRY(list, json::required_field(document, "connectors"));
    if (auto version = document.find("version"); version != document.end()) CORVANE_CHECK(check_version(*version));
    return deserialize_connector_def(*list);
  }
  // A bare list of entries also arrives here and has to fail for the caller to retry it: most
  // lengths fail the size test, and a list of two fails because its first entry is an object, not
  // a version number.
  if (document.is_array()) {
    if (document.size() != 2) {
      return fail(EngineError::serialization(
          fmt::format("invalid length {}, expected {} with 2 elements", document.size(), kCatalogueStruct)));
    }
    CORVANE_CHECK(check_version(document[0]));
    return deserialize_connector_def(document[1]);
  }
  return fail(json::invalid_type(document, kCatalogueStruct));
}

}  // namespace

// Exclusion is tested on the id of the connector found, so a reference by slug cannot get around
// an excluded id.
bool ConnectorRegistry::is_enabled(std::string_view reference) const {
  const ConnectorDef* def = find(reference);
  return def != nullptr && !excluded.contains(def->id);
}

// Id and slug are compared in one pass, so an earlier entry's slug wins over a later entry's id.
// The pointer refers into `connectors` and holds only while that vector is unchanged.
const ConnectorDef* ConnectorRegistry::find(std::string_view reference) const {
  for (const ConnectorDef& def : connectors) {
    if (def.id == reference || def.slug == reference) return &def;
  }
  return nullptr;
}

std::optional<std::string> connector_rejection(const ConnectorDef& def) {
  if (!def.transport.url.starts_with("https://")) {
    return fmt::format(
        "connector '{}' rejected: transport must be an https:// remote endpoint (got '{}') — connectors dial a cloud "
        "endpoint, never the host",
        def.id, def.transport.url);
  }
  // Relies on the enumerators being declared from least to most isolated; a reordering would
  // change which connectors are admitted.
  if (def.sandbox_tier <= SandboxTier::Tier1Subprocess) {
    return fmt::format(
        "connector '{}' rejected: sandbox_tier {} is host-adjacent — connectors require ≥ {} (they never run on the "
        "physical host)",
        def.id, sandbox_tier_display(def.sandbox_tier), sandbox_tier_display(SandboxTier::Tier2Jail));
  }
  return std::nullopt;
}

Result<ConnectorRegistry> load_connector_registry(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(EngineError::serialization(fmt::format("connector catalogue parse: {}", document.error().message())));
  auto entries = read_catalogue_form(*document);
  if (!entries) entries = deserialize_connector_def(*document);
  if (!entries) {
    return fail(EngineError::serialization(fmt::format("connector catalogue parse: {}", entries.error().message())));
  }
  ConnectorRegistry registry;
  for (ConnectorDef& def : *entries) {
    if (auto rejection = connector_rejection(def)) {
      registry.rejected.push_back(std::move(*rejection));
    } else {
      registry.connectors.push_back(std::move(def));
    }
  }
  return registry;
}

ConnectorRegistry parse_connector_catalogue(const json::Value& value) {
  if (value.is_null()) return {};
  // Going back through text gives a configuration value the same reading and screening as a
  // catalogue text.
  auto registry = load_connector_registry(json::to_compact(value));
  return registry ? std::move(*registry) : ConnectorRegistry{};
}

// The pointers borrow from `registry`, which must outlive the result.
std::vector<const ConnectorDef*> available_connectors(const ConnectorRegistry& registry) {
  std::vector<const ConnectorDef*> out;
  for (const ConnectorDef& def : registry.connectors) {
    if (!registry.excluded.contains(def.id)) out.push_back(&def);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> connector_listing(const ConnectorRegistry& registry) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ConnectorDef* def : available_connectors(registry)) {
    // A summary of white space alone falls back to the name. "  Mail  " with tools send and list
    // gives "Mail [send, list]".
    std::string_view summary = trim_unicode(def->summary);
    std::string text = summary.empty() ? def->name : std::string(summary);
    if (!def->tools.empty()) text += fmt::format(" [{}]", fmt::join(def->tools, ", "));
    out.emplace_back(def->id, std::move(text));
  }
  return out;
}

}  // namespace corvane::cells
