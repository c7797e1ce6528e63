#pragma once
// The local models a served configuration needs on this machine before it can serve turns:
// for each of the eleven role slots, the model its configuration binding names (a hub or ONNX
// model, or one pulled through an Ollama server), or the slot's built-in default model when
// neither the configuration nor `roles.json` binds the slot. Cloud and gateway bindings need
// nothing local. Reads the configuration and `roles.json`; safe from any thread.

#include <map>
#include <string>
#include <vector>

#include "model/catalog/warmup_ledger.h"
#include "published_config/config_document.h"
#include "published_config/model_spec.h"

namespace corvane::serve::warmup {

struct RequiredModel {
  published_config::ModelSource source;
  std::string slot;  // the role slot that asked for it
  std::string role;  // the built-in row's role, "ollama", or the slot name for complexityAnalyzer
  bool required = true;  // false for Ollama models: the configuration serves without them
};

// In slot order; a model whose store key an earlier slot already gave is left out, and so is
// the ONNX core built into the engine.
std::vector<RequiredModel> required_role_models(const published_config::ResolvedConfig& config);

// One Model item per required model: its store key as id, the configuration's version ("0"
// when none), its digest as detail, origin Official.
std::vector<model::WarmupItem> collect_model_warmup_items(const published_config::ResolvedConfig& config);

// Every item a configuration's warm-up covers, as the warm-up and its view list them: the
// required local models first, then the configuration's own items.
std::vector<model::WarmupItem> collect_warmup_items(const published_config::ResolvedConfig& config);

// Store key → source; a later model with the same key replaces an earlier one.
std::map<std::string, published_config::ModelSource> index_model_specs_by_store_key(
    const std::vector<RequiredModel>& models);

}  // namespace corvane::serve::warmup
