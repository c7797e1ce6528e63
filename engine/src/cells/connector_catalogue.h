#pragma once
// The connector catalogue screened into a `ConnectorRegistry`: only connectors that dial an
// https endpoint and declare a sandbox tier that never runs on the physical host (Tier2Jail or
// Tier3Microvm) are admitted; every other entry is left out with a rejection message, and the
// rest of the catalogue still loads. A registry is built once and then only read, so it is
// shared between threads without a lock.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "cells/connector_def.h"

namespace corvane::cells {

struct ConnectorRegistry {
  std::vector<ConnectorDef> connectors;  // admitted, in catalogue order
  std::set<std::string> excluded;        // ids switched off; empty for a catalogue
  std::vector<std::string> rejected;     // one message per refused entry, in order

  // True when an admitted connector's id or slug equals `reference` (the first such decides)
  // and its id is not excluded.
  bool is_enabled(std::string_view reference) const;
  // The first admitted connector whose id or slug equals `reference`.
  const ConnectorDef* find(std::string_view reference) const;
};

// The admission rule: none when `def` is admitted, else its rejection message ("connector
// '{}' rejected: transport must be an https:// remote endpoint (got '{}') — …" or "…
// sandbox_tier {} is host-adjacent — connectors require ≥ Tier2Jail …").
std::optional<std::string> connector_rejection(const ConnectorDef& def);

// The catalogue text as {"version"?, "connectors"} (or [version, connectors]), else as a
// bare list of entries. "connector catalogue parse: {}" with the second attempt's error when
// neither reads.
Result<ConnectorRegistry> load_connector_registry(std::string_view text);

// The configuration's catalogue value: null, or a value that does not load, gives the empty
// registry.
ConnectorRegistry parse_connector_catalogue(const json::Value& value);

// The admitted connectors whose id is not excluded, in catalogue order.
std::vector<const ConnectorDef*> available_connectors(const ConnectorRegistry& registry);

// One (id, text) per available connector: the trimmed summary (else the name), then " [a, b]"
// with its tools when it has any.
std::vector<std::pair<std::string, std::string>> connector_listing(const ConnectorRegistry& registry);

}  // namespace corvane::cells
