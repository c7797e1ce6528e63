#pragma once
// `RefusedClient`: the local model client installed when this engine may not run local
// models. The rest of the engine keeps a client to call; every completion and stream on it
// fails with the same refusal, an Ai error whose text is `reason` unchanged (shown as
// "AI error: {reason}"). It never changes after it is built; share it freely.

#include <memory>
#include <string>

#include "llm/client.h"

namespace corvane::llm {

// The refusal when the boot sequence finds local models would run on the host.
inline constexpr std::string_view kHostExecutionRefusal =
    "host model execution is not available in release builds — sandbox-only execution is mandatory";

class RefusedClient final : public ModelClient {
 public:
  explicit RefusedClient(std::string reason) : reason_(std::move(reason)) {}

  const std::string& reason() const { return reason_; }

  std::string_view name() const override { return "refused"; }
  ModelCaps capabilities(std::string_view model) const override;
  // The in-process runtimes' models (listing loads no model).
  Result<std::vector<ModelListing>> list_models(std::stop_token stop) const override;
  Result<std::string> complete(std::string_view model, Messages messages, const std::optional<std::string>& system,
                               bool json, std::stop_token stop) const override;
  bool routes_to_external_cli(std::string_view) const override { return false; }
  bool is_remote(std::string_view) const override { return false; }
  // Lets go of `cancel` and fails; no channel is made.
  Result<ModelStream> stream(std::string_view model, Messages messages, const std::optional<std::string>& system,
                             CancelSignal cancel) const override;

 private:
  std::string reason_;
};

// The one shared client refusing with `kHostExecutionRefusal`: what runs local models when a
// development build would otherwise run them on the host.
std::shared_ptr<const ModelClient> host_execution_refused_error();

}  // namespace corvane::llm
