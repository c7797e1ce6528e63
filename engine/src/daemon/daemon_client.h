#pragma once
// `DaemonClient`: the model client that runs local models inside the sandboxed local model
// daemon, never in the engine. Every call is one inference exchange ("infer", then
// "infer_chunk" pieces and "infer_done", or "error") on the engine's one daemon connection,
// held for the whole exchange, so exchanges of all callers run one at a time and their frames
// never interleave. An "error" reply fails only its own call; a broken exchange (transport
// failure, unexpected reply, or a daemon silent longer than the handle's frame limit) drops
// the connection; the next call attaches anew, starting the daemon again when it is gone.
// There is no fallback to running the model in the engine.
//
// A stream runs its exchange in a task of its own that collects pieces without waiting for
// the consumer; a bridge (the stream's producer) forwards them. The caller's cancel signal
// stops only the forwarding: the exchange runs to its end and its final item (the done chunk
// or the failure) still arrives. Dropping the receiver ends both tasks, closing the
// connection if the exchange was still running (the next call attaches anew).
//
// The client keeps no state of its own; share it freely.

#include <memory>
#include <string_view>
#include <vector>

#include "daemon/daemon_handle.h"
#include "daemon/inference.h"
#include "daemon/protocol.h"
#include "llm/client.h"

namespace corvane::daemon {

// By role for the twelve daemon role names ("chat", "image", "audio", "video", "coding",
// "executor", "planner", "classify", "reviewer", "research", "guardrail", "summarization"),
// compared exactly; by hash, with the name unchanged, for anything else (the empty name too).
// "executor" is the model a planned turn's nodes run on; the daemon runs it on its coding model.
ModelSpec daemon_model_spec_for(std::string_view name);

// Role and content of every message, in order; nothing else is carried.
std::vector<WireMessage> to_wire_messages(llm::Messages messages);

class DaemonClient final : public llm::ModelClient {
 public:
  // `handle` none: the engine's daemon handle.
  explicit DaemonClient(std::shared_ptr<DaemonHandle> handle = nullptr);

  std::string_view name() const override { return "daemon"; }
  llm::ModelCaps capabilities(std::string_view model) const override;
  // The in-process runtimes' models, from a list built for this call.
  Result<std::vector<llm::ModelListing>> list_models(std::stop_token stop) const override;
  Result<std::string> complete(std::string_view model, llm::Messages messages, const std::optional<std::string>& system,
                               bool json, std::stop_token stop) const override;
  // The grammar goes to the daemon; JSON mode stays off.
  Result<std::string> complete_json(std::string_view model, llm::Messages messages,
                                    const std::optional<std::string>& system,
                                    const std::optional<std::string>& grammar, std::stop_token stop) const override;
  bool is_remote(std::string_view) const override { return false; }
  // Never fails itself: an unreachable daemon is the stream's only item.
  Result<llm::ModelStream> stream(std::string_view model, llm::Messages messages, const std::optional<std::string>& system,
                             llm::CancelSignal cancel) const override;

 private:
  std::shared_ptr<DaemonHandle> handle() const;

  std::shared_ptr<DaemonHandle> handle_;
};

}  // namespace corvane::daemon
