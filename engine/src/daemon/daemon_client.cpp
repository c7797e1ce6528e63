#include "daemon/daemon_client.h"

#include <array>
#include <functional>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "daemon/inference.h"
#include "llm/in_process.h"
#include "runtime/spawn.h"

namespace corvane::daemon {

using llm::CancelSignal;
using llm::Messages;
using llm::ModelCaps;
using llm::ModelListing;
using llm::ModelStream;
using llm::OllamaChatChunk;
using llm::OllamaMessage;
using llm::StreamItem;

namespace {

constexpr std::array<std::string_view, 11> kDaemonRoles = {
    "chat", "image", "audio", "video", "coding", "planner", "classify", "reviewer", "research", "guardrail",
    "summarization",
};

InferRequest infer_request(std::string_view model, Messages messages, const std::optional<std::string>& system,
                           std::optional<std::string> grammar, bool format_json) {
  return InferRequest{daemon_model_spec_for(model), system, to_wire_messages(messages), std::move(grammar),
                      format_json};
}

// What the exchange task hands the bridge: a piece of reply text, then its outcome.
using ExchangeEvent = std::variant<std::string, Result<void>>;

StreamItem final_item(std::optional<Result<void>> outcome) {
  if (!outcome) return fail(EngineError::ai("daemon stream ended without a result"));
  if (!*outcome) return fail(outcome->error());
  return OllamaChatChunk{"", std::nullopt, true, std::nullopt};
}

// The stream's producer: starts the exchange, forwards its pieces unless cancelled, then
// sends the one final item. Dropping the receiver stops it, and with it the exchange.
void bridge_inference(std::shared_ptr<DaemonHandle> handle, InferRequest request, CancelSignal cancel,
                      runtime::BoundedChannel<StreamItem>& sink, std::stop_token stop) {
  auto events = std::make_shared<runtime::Channel<ExchangeEvent>>();
  runtime::Task exchange;
  try {
    exchange = runtime::spawn("daemon inference", runtime::current_task_context(),
                              [handle, events, request = std::move(request)](std::stop_token exchange_stop) mutable {
                                auto outcome = run_daemon_inference(
                                    *handle, std::move(request),
                                    [&](std::string piece) { (void)events->send(std::move(piece)); }, exchange_stop);
                                (void)events->send(std::move(outcome));
                                events->close();
                              });
  } catch (const std::system_error& error) {
    (void)sink.send(fail(EngineError::ai(fmt::format("daemon inference failed: {}", error.what()))), stop);
    return;
  }

  std::optional<Result<void>> outcome;
  while (auto event = events->recv(stop)) {
    if (auto* piece = std::get_if<std::string>(&*event)) {
      // A piece the consumer no longer takes is dropped; the exchange goes on regardless.
      if (!cancel.is_cancelled()) (void)sink.send(OllamaChatChunk{"", OllamaMessage{"assistant", std::move(*piece)}, false, std::nullopt}, stop);
    } else {
      outcome = std::move(std::get<Result<void>>(*event));
    }
  }
  if (stop.stop_requested()) return;
  (void)sink.send(final_item(std::move(outcome)), stop);
  cancel.release();
}

}  // namespace

ModelSpec daemon_model_spec_for(std::string_view name) {
  for (auto role : kDaemonRoles) {
    if (name == role) return ModelSpec::role(std::string(name));
  }
  return ModelSpec::hash(std::string(name));
}

std::vector<WireMessage> to_wire_messages(Messages messages) {
  std::vector<WireMessage> wire;
  wire.reserve(messages.size());
  for (const auto& message : messages) wire.push_back({message.role, message.content});
  return wire;
}

DaemonClient::DaemonClient(std::shared_ptr<DaemonHandle> handle) : handle_(std::move(handle)) {}

std::shared_ptr<DaemonHandle> DaemonClient::handle() const {
  return handle_ ? handle_ : daemon_handle();
}

ModelCaps DaemonClient::capabilities(std::string_view model) const { return llm::lookup_model_capabilities(model); }

Result<std::vector<ModelListing>> DaemonClient::list_models(std::stop_token stop) const {
  return llm::list_in_process_models(llm::default_model_runtimes(), std::move(stop));
}

Result<std::string> DaemonClient::complete(std::string_view model, Messages messages,
                                           const std::optional<std::string>& system, bool json,
                                           std::stop_token stop) const {
  return collect_daemon_inference(*handle(), infer_request(model, messages, system, std::nullopt, json), std::move(stop));
}

Result<std::string> DaemonClient::complete_json(std::string_view model, Messages messages,
                                                const std::optional<std::string>& system,
                                                const std::optional<std::string>& grammar,
                                                std::stop_token stop) const {
  return collect_daemon_inference(*handle(), infer_request(model, messages, system, grammar, false), std::move(stop));
}

Result<ModelStream> DaemonClient::stream(std::string_view model, Messages messages,
                                         const std::optional<std::string>& system, CancelSignal cancel) const {
  auto producer = [handle = handle(), request = infer_request(model, messages, system, std::nullopt, false),
                   cancel = std::move(cancel)](runtime::BoundedChannel<StreamItem>& sink,
                                               std::stop_token stop) mutable {
    bridge_inference(std::move(handle), std::move(request), std::move(cancel), sink, std::move(stop));
  };
  return llm::start_stream<StreamItem>("daemon stream", llm::kModelStreamCapacity, std::move(producer));
}

}  // namespace corvane::daemon
