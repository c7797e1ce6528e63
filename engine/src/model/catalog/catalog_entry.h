#pragma once
// Turns a model entry of the published configuration into a local model catalog entry, the
// way the binding of published roles fills the catalog.

#include <optional>
#include <string_view>

#include "published_config/model_entries.h"
#include "model/catalog/model_catalog.h"
#include "core/time_format.h"

namespace corvane::model {

// None for a model the engine runs itself (a local or ONNX provider, or a spec served by
// llama.cpp or ONNX Runtime). The entry's credential is stored encrypted with `vault_key`;
// a secret reference ("${…}", resolved elsewhere) or a blank credential stores no key, and
// a key that cannot be encrypted is dropped. Never fails.
std::optional<CatalogEntry> catalog_entry_from_model_spec(const published_config::ConfigModelEntry& spec,
                                                          std::string_view vault_key);

// The provider a published entry is reached through; none when the engine serves it.
std::optional<Provider> choose_catalog_provider(const published_config::ConfigModelEntry& spec);

// "createdAt" form: RFC 3339 in UTC with "+00:00", and 3, 6 or 9 fraction digits only when
// the sub-second part is not zero.
std::string catalog_timestamp(WallTime time);

}  // namespace corvane::model
