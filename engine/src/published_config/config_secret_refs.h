#pragma once
// Secret references inside a published configuration: the entries that may hold "${NAME}"
// references get them substituted (see secrets/secret_resolver.h for the rules), and an entry
// that still lacks a secret is switched off. Safe from any thread.

#include "published_config/config_document.h"

namespace corvane::published_config {

// Substitutes the references of the configuration's model entries, MCP servers, cells and
// plugins with the vault scoped to the configuration's id, and disables every entry object
// that still lacks a secret. The "credential" of a model entry's "source" and "spec" is left
// as written: it names the variable the model registry reads when it fetches the weights.
void collect_config_secret_refs(ResolvedConfig& config);

}  // namespace corvane::published_config
