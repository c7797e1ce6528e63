/*
 * Adapts the model client interface to the local engine. The three generating calls all go through
 * `start_llama_generation`; `complete` and `complete_json` share `collect`, which reads the stream
 * to its end, while `stream` hands it straight to the caller. Model listing and capabilities need
 * no loaded model.
 */
#include "llm/llama/llama_cpp_client.h"

#include <system_error>

#include "llm/json_grammar.h"
#include "llm/stream_collect.h"
#include "llm/llama/llama_engine.h"
#include "llm/llama/llama_settings.h"
#include "model/builtin_role_models.h"
#include "model/store_layout.h"

namespace corvane::llm::llama {

LlamaCppClient::LlamaCppClient(std::unique_ptr<LlamaEngine> engine) : engine_(std::move(engine)) {}

// Defined here because the header only forward-declares `LlamaEngine`, and destroying the
// `unique_ptr` needs the complete type.
LlamaCppClient::~LlamaCppClient() = default;

std::uint32_t LlamaCppClient::context_size() const { return engine_->n_ctx; }

ModelCaps LlamaCppClient::capabilities(std::string_view) const {
  return ModelCaps{engine_->n_ctx, true, false, false, true};
}

Result<std::vector<ModelListing>> LlamaCppClient::list_models(std::stop_token) const {
  std::vector<ModelListing> listings;
  for (const auto& row : model::default_local_models()) {
    ModelListing listing;
    listing.name = std::string(row.role);
    std::error_code error;
    // The `error_code` overload does not throw, so a model file that is absent leaves the size
    // unset and its row is still listed.
    auto size = std::filesystem::file_size(model::local_model_file_path(row), error);
    if (!error) listing.size = size;
    listing.family = std::string(row.repo);
    listing.parameter_size = std::string(row.size_label);
    listings.push_back(std::move(listing));
  }
  return listings;
}

Result<std::string> LlamaCppClient::collect(std::string_view model, Messages messages,
                                            const std::optional<std::string>& system,
                                            std::optional<std::string> grammar, std::stop_token stop) const {
  CancelSource cancel;  // kept until the reply is read; never cancelled
  // A generation can fail before it starts or while its stream is read; both errors pass through
  // `typed_grammar_decode`, so callers see the same kind either way.
  auto stream = start_llama_generation(*engine_, model, messages, system, cancel.signal(), std::move(grammar));
  if (!stream) return fail(typed_grammar_decode(stream.error()));
  auto reply = collect_model_stream(*stream, name(), std::move(stop));
  if (!reply) return fail(typed_grammar_decode(std::move(reply.error())));
  return reply;
}

Result<std::string> LlamaCppClient::complete(std::string_view model, Messages messages,
                                             const std::optional<std::string>& system, bool json,
                                             std::stop_token stop) const {
  std::optional<std::string> grammar;
  // Without `json` the grammar stays empty and the reply is unconstrained.
  if (json) grammar = std::string(kJsonValueGrammar);
  return collect(model, messages, system, std::move(grammar), std::move(stop));
}

Result<std::string> LlamaCppClient::complete_json(std::string_view model, Messages messages,
                                                  const std::optional<std::string>& system,
                                                  const std::optional<std::string>& grammar,
                                                  std::stop_token stop) const {
  return collect(model, messages, system, grammar, std::move(stop));
}

Result<ModelStream> LlamaCppClient::stream(std::string_view model, Messages messages,
                                           const std::optional<std::string>& system, CancelSignal cancel) const {
  // No grammar applies here, and the caller's own cancel signal goes to the generation, unlike in
  // `collect`.
  return start_llama_generation(*engine_, model, messages, system, std::move(cancel), std::nullopt);
}

std::shared_ptr<LlamaCppClient> new_local_engine() {
  // Each call builds a separate engine, so models and sessions are shared only by those who hold
  // the same client. The context size is read once, here.
  return std::make_shared<LlamaCppClient>(std::make_unique<LlamaEngine>(context_size_from_env()));
}

}  // namespace corvane::llm::llama
