#pragma once
// `FundedPlannerClient`: the client of a catalog entry served by the hosted planner relay,
// where the account's included credit pays for planning. Every call tries the relay first;
// when it fails (credit used up, relay unreachable, refused) the call is answered by the
// embedded client with model "planner" instead, so planning goes on. The first fallback of
// a client tells the user once through the notice channel (`llm::relay::publish_notice`);
// every fallback logs a warning.
//
// A stream falls back only while no relay chunk has reached the caller: once one has, the
// relay's error ends the stream and no second reply follows on it.
//
// Holds its two clients (shared) and one flag set by an atomic exchange; safe from any
// thread. Built per routed call by `resolve_model_ref`.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "llm/client.h"

namespace corvane::routing {

inline constexpr std::string_view kFundedPlannerEmbeddedModel = "planner";
inline constexpr std::string_view kFundedPlannerCreditNotice =
    "Included cloud-planner credit is used up — planning now runs on the embedded model. Add your own cloud planner "
    "or top up in the console.";
inline constexpr std::string_view kFundedPlannerUnavailableNotice =
    "Cloud planner is unavailable right now — planning continues on the embedded model. Your work is unaffected.";

class FundedPlannerClient final : public llm::ModelClient {
 public:
  FundedPlannerClient(std::string embedded_model, std::shared_ptr<const llm::ModelClient> cloud,
                      std::shared_ptr<const llm::ModelClient> embedded);

  // The relay's name, capabilities and model list.
  std::string_view name() const override { return cloud_->name(); }
  llm::ModelCaps capabilities(std::string_view model) const override { return cloud_->capabilities(model); }
  Result<std::vector<llm::ModelListing>> list_models(std::stop_token stop) const override;
  Result<std::string> complete(std::string_view model, llm::Messages messages,
                               const std::optional<std::string>& system, bool json,
                               std::stop_token stop) const override;
  // The relay's `complete`, in JSON mode exactly when a grammar is given (the grammar stays
  // here); the fallback is the embedded `complete_json` with the grammar.
  Result<std::string> complete_json(std::string_view model, llm::Messages messages,
                                    const std::optional<std::string>& system,
                                    const std::optional<std::string>& grammar, std::stop_token stop) const override;
  // `routes_to_external_cli` false and `is_remote` true: the interface's defaults.
  Result<llm::ModelStream> stream(std::string_view model, llm::Messages messages,
                                  const std::optional<std::string>& system, llm::CancelSignal cancel) const override;

 private:
  // Set at construction, then read-only.
  std::string embedded_model_;
  std::shared_ptr<const llm::ModelClient> cloud_;
  std::shared_ptr<const llm::ModelClient> embedded_;
  // Set by the first fallback, never cleared; shared with the streams' producers.
  std::shared_ptr<std::atomic<bool>> degraded_;
};

// `FundedPlannerClient` over `cloud` with `embedded` serving model "planner".
std::shared_ptr<const llm::ModelClient> wrap_funded_planner(std::shared_ptr<const llm::ModelClient> cloud,
                                                            std::shared_ptr<const llm::ModelClient> embedded);

}  // namespace corvane::routing
