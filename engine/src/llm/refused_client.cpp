/*
 * Answers capability and listing questions from the in-process model data, while every completion
 * or stream ends in an Ai error carrying the stored reason. No call here reaches a model, so
 * callers can still show local models that they cannot run.
 */
#include "llm/refused_client.h"

#include "llm/in_process.h"

namespace corvane::llm {

ModelCaps RefusedClient::capabilities(std::string_view model) const { return lookup_model_capabilities(model); }

Result<std::vector<ModelListing>> RefusedClient::list_models(std::stop_token stop) const {
  return list_in_process_models(default_model_runtimes(), std::move(stop));
}

Result<std::string> RefusedClient::complete(std::string_view, Messages, const std::optional<std::string>&, bool,
                                            std::stop_token) const {
  return fail(EngineError::ai(reason_));
}

Result<ModelStream> RefusedClient::stream(std::string_view, Messages, const std::optional<std::string>&,
                                          CancelSignal cancel) const {
  cancel.release();
  return fail(EngineError::ai(reason_));
}

std::shared_ptr<const ModelClient> host_execution_refused_error() {
  // Built on the first call and kept; it owns a copy of the constant's text.
  static const auto shared = std::make_shared<const RefusedClient>(std::string(kHostExecutionRefusal));
  return shared;
}

}  // namespace corvane::llm
