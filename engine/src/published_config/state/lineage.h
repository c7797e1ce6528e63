#pragma once
// Where a version's state came from: `lineage.json` in its version directory, written once
// when the version is started by a fork and never overwritten.

#include <optional>
#include <string>

#include "published_config/state/state_key.h"
#include "core/error.h"

namespace corvane::published_config::state {

struct Lineage {
  std::optional<std::string> parent;     // "{config_id}@{version}" of the version forked from
  std::optional<std::string> forked_at;  // UTC RFC 3339 with "+00:00"

  bool operator==(const Lineage&) const = default;
};

// Compact JSON in the order parent, forked_at; absent fields left out ("{}" when both are).
std::string lineage_json(const Lineage& lineage);

// Never fails: a missing, unreadable or invalid file reads as a lineage without both fields.
Lineage read_config_state_lineage(const ConfigStateKey& key);

// Creates the version directory and replaces `lineage.json` atomically.
Result<void> write_config_state_lineage(const Lineage& lineage, const ConfigStateKey& key);

}  // namespace corvane::published_config::state
