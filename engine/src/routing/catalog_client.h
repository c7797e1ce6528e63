#pragma once
// The model client of one local catalog entry, built on the spot for a routed call: an
// Ollama client, an OpenAI-compatible cloud client, an external agent command line or the
// planner relay, with the entry's settings. The clients themselves live with the model
// client layer; this is the one place that decides which one an entry gets.

#include <memory>
#include <string_view>

#include "core/error.h"
#include "llm/client.h"
#include "model/catalog/model_catalog.h"

namespace corvane::routing {

// Opens the entry's stored API key with `vault_key` (registering a non-empty key for
// redaction under "catalog:{name}") and builds the entry's client:
//   ollama          -> Ollama client at `baseUrl`;
//   openai_api      -> cloud client, vendor custom;
//   cloud {vendor}  -> cloud client, vendor from the trimmed, lower-cased vendor text;
//   external_cli    -> command-line client ("-p", model unless blank, context 0/32768 -> 200000);
//   platform_funded -> relay client at `baseUrl` without trailing "/", slug of `model`.
// Fails only when the stored key cannot be opened.
Result<std::shared_ptr<const llm::ModelClient>> build_catalog_client(const model::CatalogEntry& entry,
                                                                     std::string_view vault_key);

}  // namespace corvane::routing
