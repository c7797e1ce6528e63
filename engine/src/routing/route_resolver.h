#pragma once
// Turning a role binding or a model name into a ready client: the binding resolver of the
// model gateway (`resolve_model_ref`) and the lookups it shares with the routing client. The
// catalog (`catalog.json`) and the vault key are read for every call, but parsed again only
// when the file's identity, size or time changed; the client of a catalog entry is built
// anew for each call. Safe from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "routing/resolved_binding.h"
#include "llm/client.h"
#include "model/catalog/model_catalog.h"

namespace corvane::routing {

using routing::ResolvedBinding;

// `ModelRef` → ready binding; `resolve_model_ref` bound to an embedded client.
// Filled by `build_routing_client` (routing/routing_client.cpp), which boot reaches through
// `new_routing_client` (serve/boot/models_phase.cpp).
using BindingResolver = std::function<Result<ResolvedBinding>(const model::ModelRef&)>;

// The catalog as it is on disk now (empty when missing or unreadable).
std::shared_ptr<const std::vector<model::CatalogEntry>> current_model_catalog();

// The first entry whose `id` equals `id` / whose `name` equals `name`; null when none.
const model::CatalogEntry* find_catalog_entry_by_id(const std::vector<model::CatalogEntry>& catalog,
                                                    std::string_view id);
const model::CatalogEntry* find_catalog_entry_by_name(const std::vector<model::CatalogEntry>& catalog,
                                                      std::string_view name);

// The entry's client, built with the current vault key.
Result<std::shared_ptr<const llm::ModelClient>> build_entry_client(const model::CatalogEntry& entry);

// Embedded {id}: {id, "embedded", the embedded client, embedded}. Catalog {entry_id, name}:
// the entry with that id (Ai "catalog model '{name}' is no longer in the catalog" when there
// is none), its client built with the vault key (its errors unchanged), {entry's model,
// entry's name, client, not embedded}. A funded-planner entry's relay client is wrapped in a
// `FundedPlannerClient` that falls back to `embedded` with model "planner".
Result<ResolvedBinding> resolve_model_ref(const std::shared_ptr<const llm::ModelClient>& embedded,
                                          const model::ModelRef& ref);

}  // namespace corvane::routing
